#!/usr/bin/env bash
# The journeys' test desktop around a command: a private session (its own D-Bus session bus,
# HOME and XDG folders, with-keyring.sh / with-atspi.sh), an unlocked keyring, the accessibility
# bus and a sound server that plays into a null sink. The X display and its window manager are
# those of scripts/test.sh; the tray's StatusNotifierWatcher is the test's own
# (tests/support/status_tray.hpp). Every process started here is ended here (and the private
# session ends whatever is left of its process group). KIVO_TEST_DESKTOP=1 tells the command
# it runs on this desktop.
# Usage: desktop.sh command [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
session_tools=$here/../../libs/platform-x11/tests
if [ "${KIVO_DESKTOP_INNER:-}" != 1 ]; then
  export KIVO_DESKTOP_INNER=1
  exec "$session_tools/with-keyring.sh" "$session_tools/with-atspi.sh" "$0" "$@"
fi

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A journey that ended before it took the accessibility bus's address off the shared display's
# root window (PublishedAccessibilityBus) would point the next one's Qt applications at a bus that
# is gone.
xprop -root -remove AT_SPI_BUS 2>/dev/null || true

export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse
pulseaudio --daemonize=no --exit-idle-time=-1 -n --load=module-null-sink \
  --load=module-native-protocol-unix >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do
  [ -S "$PULSE_RUNTIME_PATH/native" ] && break
  sleep 0.05
done
[ -S "$PULSE_RUNTIME_PATH/native" ] || { echo "desktop.sh: the sound server did not start" >&2; exit 1; }

export KIVO_TEST_DESKTOP=1
"$@"
