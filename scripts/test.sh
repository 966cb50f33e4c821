#!/usr/bin/env bash
# Installs what is missing, builds kivo and runs every test (unit, integration,
# page and end-to-end) with CTest, then the fuzz targets over their seeds and a few seconds
# more (CTest label `fuzz`, in the clang build build/fuzz).
# Usage: scripts/test.sh [--sanitize] [ctest args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then sanitize=ON; shift; fi

bash scripts/setup.sh

build="$here/build/test"
if [ "$sanitize" = ON ]; then
  build="$here/build/test-sanitize"
  # Other libraries' caches kept until exit are no leaks of ours (the file says which and why);
  # every process the tests start inherits the options. The fast unwinder stops inside GLib's
  # allocator (GLib has no frame pointers) and would hide who called it. A full unwind of the top
  # twenty frames reaches, above the libraries' unnamed internal frames, the function that the
  # file names for each of their caches.
  export LSAN_OPTIONS="suppressions=$here/cmake/lsan-suppressions.txt:print_suppressions=0:fast_unwind_on_malloc=0:malloc_context_size=20${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_SANITIZE=$sanitize \
  -DKIVO_UPDATE_TEST_BUILD=ON
cmake --build "$build" --parallel "$(nproc)"
fuzz_build="$here/build/fuzz"
cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKIVO_FUZZ=ON -DKIVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" --target kivo_fuzz --parallel "$(nproc)"

# Tests never touch the user's files or desktop: a private home and runtime
# folder, and a private X server with a window manager for the desktop tests.
scratch=$(mktemp -d /tmp/kivo-test.XXXXXX)
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The server picks a free display itself and writes its number once it takes connections, so
# two runs started together never share one. It repeats no key (-r): the tests type with key
# presses, and a sender that a loaded machine holds up between a press and its release for longer
# than the repeat delay would type the key again (a select moved one step too far). The test of a
# held hotkey turns repeating on for itself.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -r 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! read -r display <"$scratch/display" || [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
# A window mapped while the window manager is still starting can be left unmanaged and never
# shown; start the tests once it has announced itself on the root window. A window manager that
# ended at its start is started again: without one every desktop test fails for no fault of its own.
wm_announced() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
for _ in 1 2 3; do
  openbox >>"$scratch/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 100); do
    wm_announced && break
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  wm_announced && break
  # (Most often it has already ended; under `set -e` a failing kill or wait would end the run.)
  kill "$wm_pid" 2>/dev/null || true
  wait "$wm_pid" 2>/dev/null || true
done
if ! wm_announced; then
  echo "the window manager did not start:" >&2
  cat "$scratch/openbox.log" >&2
  exit 1
fi

# The display, the window manager, the buses and the tools are all here: a test or benchmark
# that finds one of them missing fails instead of skipping (tests/support/desktop_complete.hpp).
export KIVO_TEST_DESKTOP_COMPLETE=1

cd "$build"
# kivo's standard error of this run's end-to-end tests (tests/support/kivo_stderr.hpp).
rm -rf kivo-stderr
ctest --output-on-failure --parallel "$(nproc)" "$@"
# Two fuzzing processes at a time leave the machine to the rest of the work.
ctest --test-dir "$fuzz_build" --output-on-failure --parallel 2 -L fuzz "$@"
