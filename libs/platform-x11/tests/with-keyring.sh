#!/usr/bin/env bash
# Runs a command against a private Secret Service: its own D-Bus session bus
# and an unlocked keyring daemon, with HOME and the XDG folders in a scratch
# folder. Every process started here is ended, and the folder removed, before
# the script exits. Usage: with-keyring.sh command [args...]
set -euo pipefail

if [ "${KIVO_KEYRING_INNER:-}" != 1 ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kivo-keyring.XXXXXX")
  session_pid=
  cleanup() {
    # The bus and the keyring daemon live in the process group of the session;
    # end whatever of it is left.
    if [ -n "$session_pid" ]; then
      kill -TERM -- "-$session_pid" 2>/dev/null || true
      wait "$session_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
  }
  trap cleanup EXIT
  # A session and process group of its own, led by setsid itself, so the
  # group id is the pid we get back.
  KIVO_KEYRING_INNER=1 KIVO_KEYRING_SCRATCH="$scratch" \
    setsid dbus-run-session -- "$0" "$@" &
  session_pid=$!
  status=0
  wait "$session_pid" || status=$?
  exit "$status"
fi

scratch=$KIVO_KEYRING_SCRATCH
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Unlocking first creates the default keyring with a known password; without
# it the first write would wait for a password prompt.
eval "$(printf 'kivo-test' | gnome-keyring-daemon --unlock --components=secrets)"
eval "$(gnome-keyring-daemon --start --components=secrets)"

# Bounded, so a hung Secret Service call cannot outlive the test.
timeout --kill-after=5 100 "$@"
