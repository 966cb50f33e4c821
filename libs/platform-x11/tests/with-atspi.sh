#!/usr/bin/env bash
# Runs a command on a private accessibility bus: its own D-Bus session bus,
# where the accessibility bus starts by D-Bus activation, with HOME and the
# XDG folders in a scratch folder. The bus address is handed on explicitly,
# so a stale one left on the X server's root window is never used. Every
# process started here is ended, and the folder removed, before the script
# exits. Usage: with-atspi.sh command [args...]
set -euo pipefail

if [ "${KIVO_ATSPI_INNER:-}" != 1 ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kivo-atspi.XXXXXX")
  session_pid=
  cleanup() {
    if [ -n "$session_pid" ]; then
      kill -TERM -- "-$session_pid" 2>/dev/null || true
      wait "$session_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
  }
  trap cleanup EXIT
  KIVO_ATSPI_INNER=1 KIVO_ATSPI_SCRATCH="$scratch" setsid dbus-run-session -- "$0" "$@" &
  session_pid=$!
  status=0
  wait "$session_pid" || status=$?
  exit "$status"
fi

scratch=$KIVO_ATSPI_SCRATCH
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

reply=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress)
address=${reply#"('"}
export AT_SPI_BUS_ADDRESS=${address%"',)"}
export NO_AT_BRIDGE=0 GTK_A11Y=atk

timeout --kill-after=5 150 "$@"
