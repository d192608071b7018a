#!/usr/bin/env bash
# Runs a command with a display: the current one, or a private Xvfb server
# when there is none. (No X authority file: WebKit's sandboxed web process
# could not read one. No reset when the last client leaves: a window opening
# during a reset, between two tests, would be refused.)
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi

fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -ac -noreset -nolisten tcp -screen 0 1920x1200x24 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r display_number <"$fifo"
rm -f "$fifo"
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY=":$display_number"
export NO_AT_BRIDGE=1
"$@"
