#!/usr/bin/env bash
# The journeys' test desktop around a command: a private session (its own D-Bus session bus,
# HOME and XDG folders, with-keyring.sh / with-atspi.sh), an unlocked keyring, the accessibility
# bus, a StatusNotifierWatcher and a sound server that plays into a null sink. The X display
# and its window manager are those of scripts/test.sh. Every process started here is ended here
# (and the private session ends whatever is left of its process group).
# Usage: desktop.sh SNI_WATCHER command [args...]
# The command finds the watcher's registrations, one "item bus-name/path" line each, in
# $KIVO_TRAY_ITEMS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
session_tools=$here/../../libs/platform-x11/tests
if [ "${KIVO_DESKTOP_INNER:-}" != 1 ]; then
  export KIVO_DESKTOP_INNER=1
  exec "$session_tools/with-keyring.sh" "$session_tools/with-atspi.sh" "$0" "$@"
fi

watcher=$1
shift
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

export KIVO_TRAY_ITEMS=$XDG_RUNTIME_DIR/tray-items
"$watcher" >"$KIVO_TRAY_ITEMS" &
pids+=($!)
export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse
pulseaudio --daemonize=no --exit-idle-time=-1 -n --load=module-null-sink \
  --load=module-native-protocol-unix >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do
  grep -q '^ready$' "$KIVO_TRAY_ITEMS" 2>/dev/null && [ -S "$PULSE_RUNTIME_PATH/native" ] && break
  sleep 0.05
done
grep -q '^ready$' "$KIVO_TRAY_ITEMS" || { echo "desktop.sh: the StatusNotifierWatcher did not start" >&2; exit 1; }
[ -S "$PULSE_RUNTIME_PATH/native" ] || { echo "desktop.sh: the sound server did not start" >&2; exit 1; }

"$@"
