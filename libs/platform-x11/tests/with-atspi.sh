#!/usr/bin/env bash
# Runs a command on a private accessibility bus, in a private session
# (private-session.sh) where the accessibility bus starts by D-Bus activation.
# The bus address is handed on explicitly, so a stale one left on the X
# server's root window is never used. KIVO_SESSION_TIMEOUT (seconds, default 150)
# bounds the command. Usage: with-atspi.sh command [args...]
set -euo pipefail
if [ "${KIVO_SESSION_INNER:-}" != 1 ]; then exec "$(dirname "$0")/private-session.sh" "$0" "$@"; fi

reply=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress)
address=${reply#"('"}
export AT_SPI_BUS_ADDRESS=${address%"',)"}
export NO_AT_BRIDGE=0 GTK_A11Y=atk

timeout --kill-after=5 "${KIVO_SESSION_TIMEOUT:-150}" "$@"
