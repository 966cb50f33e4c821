#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, address and undefined-behaviour checks) in
# build/fuzz and fuzzes one target or all of them, one after the other.
# Usage: scripts/fuzz.sh [target|all] [seconds per target] [more libFuzzer options...]
#   scripts/fuzz.sh                  every target for 60 s
#   scripts/fuzz.sh records 600      one target for ten minutes
# New corpus entries collect in build/fuzz/fuzz/corpus/<target>/, findings (the input that
# crashed or broke a property) in build/fuzz/fuzz/findings/. Replay one with
#   build/fuzz/fuzz/kivo_fuzz_<target> <file>
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

which=${1:-all}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))

build="$here/build/fuzz"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKIVO_FUZZ=ON -DKIVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target kivo_fuzz

targets=()
if [ "$which" = all ]; then
  for f in "$build"/fuzz/targets/*; do targets+=("$(basename "$f")"); done
elif [ -f "$build/fuzz/targets/$which" ]; then
  targets=("$which")
else
  echo "fuzz.sh: no target $which; there are: $(ls "$build/fuzz/targets" | tr '\n' ' ')" >&2
  exit 2
fi

status=0
for t in "${targets[@]}"; do
  { read -r seeds; read -r dict; } <"$build/fuzz/targets/$t"
  work="$build/fuzz/corpus/$t"
  log="$build/fuzz/logs/$t.log"
  mkdir -p "$work" "$build/fuzz/findings" "$build/fuzz/logs"
  echo "== $t (${seconds}s)"
  # shellcheck disable=SC2086 # $dict is one option or nothing
  if ! "$build/fuzz/kivo_fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$build/fuzz/findings/$t-" \
      $dict "$@" "$work" "$seeds" >"$log" 2>&1; then
    status=1
    grep -a -E "ERROR|property broken|SUMMARY|Test unit written" "$log" | head -n 8 || true
  fi
  # The last status line carries the coverage reached and the speed.
  grep -a -E "^#[0-9]+" "$log" | tail -n 1 || true
  grep -a -E "stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$log" || true
done
exit $status
