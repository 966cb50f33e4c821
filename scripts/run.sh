#!/usr/bin/env bash
# Installs what is missing, builds kivo and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=OFF
cmake --build build/release --parallel "$(nproc)"
if [ -x build/release/apps/desktop/kivo ]; then
  exec build/release/apps/desktop/kivo "$@"
fi
echo "kivo: the desktop application is not built yet; see README.md" >&2
exit 1
