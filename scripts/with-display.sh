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
xvfb_log=$(mktemp)
mkfifo "$fifo"
Xvfb -displayfd 3 -ac -noreset -nolisten tcp -screen 0 1920x1200x24 3>"$fifo" >"$xvfb_log" 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$fifo" "$xvfb_log"' EXIT
# Xvfb writes its display number once it accepts clients; an X server that
# ends (or hangs) before that leaves no display to run the command on.
display_number=""
read -r -t 30 display_number <"$fifo" || true
if ! [[ "$display_number" =~ ^[0-9]+$ ]]; then
  echo "with-display.sh: Xvfb did not report a display; its output:" >&2
  cat "$xvfb_log" >&2
  exit 1
fi
export DISPLAY=":$display_number"
export NO_AT_BRIDGE=1
"$@"
