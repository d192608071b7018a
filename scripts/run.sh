#!/usr/bin/env bash
# Installs what is missing, builds, and runs the shell on the bundled demo
# server. Without a display it runs under a virtual one, saves a screenshot,
# says where, and closes the window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
shell=build/quillmeadow-desktop

if [ -n "${DISPLAY:-}" ]; then
  exec "$shell" "$@"
fi

screenshot="$PWD/build/screenshot.png"
log=$(mktemp)
bash scripts/with-display.sh bash -c '
  "$1" "${@:4}" >"$2" 2>&1 &
  pid=$!
  # Wait for the demo page to be shown (its first request), at most 40 s.
  for _ in $(seq 400); do
    grep -q "\[next\] GET / " "$2" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  sleep 1.5  # let the page paint
  win=$(xwininfo -root -children | awk "/\"Quillmeadow\": \\(/ {print \$1; exit}")
  import -window "${win:-root}" "$3"
  kill -TERM $pid 2>/dev/null || true
  wait $pid || true
' _ "$shell" "$log" "$screenshot" "$@"
cat "$log"
rm -f "$log"
echo
echo "Screenshot of the window: $screenshot"
