#!/usr/bin/env bash
# The web team's loop: builds the development shell (`cmake --preset dev`)
# and runs it. It shows the development server at http://localhost:3000/
# (start `next dev` in the web app first, or pass --demo), with hot reload and
# the web inspector (Ctrl+Shift+I), and starts no server of its own.
#
# Usage: scripts/dev.sh [--demo] [SHELL ARGUMENTS...]
#   --demo  also start the bundled demo server on port 3000 as the development
#           server, and stop it when the shell ends
set -euo pipefail
cd "$(dirname "$0")/.."

demo=
if [ "${1:-}" = --demo ]; then demo=1; shift; fi

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

if [ -n "$demo" ]; then
  PORT=3000 HOSTNAME=127.0.0.1 node build-dev/resources/standalone/apps/web/server.js &
  server=$!
  trap 'kill $server 2>/dev/null || true' EXIT
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "dev.sh: built build-dev/quillmeadow-desktop; running it needs a display" >&2
  exit 1
fi
build-dev/quillmeadow-desktop "$@"
