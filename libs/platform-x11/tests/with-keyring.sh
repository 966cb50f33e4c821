#!/usr/bin/env bash
# Runs a command against a private Secret Service: an unlocked keyring daemon
# in a private session (private-session.sh). Usage: with-keyring.sh command [args...]
set -euo pipefail
if [ "${KIVO_SESSION_INNER:-}" != 1 ]; then exec "$(dirname "$0")/private-session.sh" "$0" "$@"; fi

# Unlocking first creates the default keyring with a known password; without
# it the first write would wait for a password prompt.
eval "$(printf 'kivo-test' | gnome-keyring-daemon --unlock --components=secrets)"
eval "$(gnome-keyring-daemon --start --components=secrets)"

# Bounded, so a hung Secret Service call cannot outlive the test
# (KIVO_SESSION_TIMEOUT seconds, default 100).
timeout --kill-after=5 "${KIVO_SESSION_TIMEOUT:-100}" "$@"
