#!/usr/bin/env bash
# Installs what is missing, builds kivo and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=OFF
cmake --build build/release --parallel "$(nproc)" --target kivo
exec build/release/apps/desktop/kivo "$@"
