#!/usr/bin/env bash
# Runs a command in a private session: its own D-Bus session bus, with HOME and
# the XDG folders in a scratch folder. Every process started in it is ended,
# and the folder removed, before the script exits.
# Usage: private-session.sh command [args...]
set -euo pipefail

if [ "${KIVO_SESSION_INNER:-}" != 1 ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kivo-session.XXXXXX")
  session_pid=
  cleanup() {
    # The bus and the daemons it started live in the session; end whatever of
    # it is left. Asked by its session, not by its process group: once the
    # group is empty its id is free, and with few process ids (32768 on many
    # machines) another test's program that leads a group of its own (timeout
    # does) may get it within the seconds this waits, and would be ended with
    # its test. Only a program that starts a session of its own takes the id
    # as a session's.
    if [ -n "$session_pid" ]; then
      pkill -TERM -s "$session_pid" 2>/dev/null || true
      wait "$session_pid" 2>/dev/null || true
      # Processes of the session may still be writing into the folder while they end.
      for _ in $(seq 1 50); do
        pgrep -s "$session_pid" >/dev/null 2>&1 || break
        sleep 0.1
      done
      pkill -KILL -s "$session_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch" 2>/dev/null || { sleep 0.5; rm -rf "$scratch"; } || true
  }
  trap cleanup EXIT
  # HOME and the XDG folders are private before the bus starts: the services it
  # activates (the accessibility bus launcher, the keyring) inherit the bus's
  # environment and put their sockets in XDG_RUNTIME_DIR. A runtime folder shared
  # with the other tests running at the same time would let one session's
  # accessibility bus replace, and on exit remove, another's socket.
  export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
  export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # A session and process group of its own, led by setsid itself, so the
  # group id is the pid we get back. The bus and what it starts do not see
  # the X display: the accessibility bus would otherwise publish its address
  # on the shared X server's root window, where it outlives this session.
  KIVO_SESSION_INNER=1 KIVO_SESSION_DISPLAY="${DISPLAY:-}" \
    env -u DISPLAY setsid dbus-run-session -- "$0" "$@" &
  session_pid=$!
  status=0
  wait "$session_pid" || status=$?
  exit "$status"
fi

if [ -n "${KIVO_SESSION_DISPLAY:-}" ]; then export DISPLAY=$KIVO_SESSION_DISPLAY; fi
exec "$@"
