#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and real-window).
# Usage: scripts/test.sh [default|asan|tsan]
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-default}"
bash scripts/install-deps.sh test
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
bash scripts/with-display.sh ctest --preset "$preset"
