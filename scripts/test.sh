#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and real-window).
# Usage: scripts/test.sh [default|asan|tsan|fuzz|package|windows]
#   windows: the portable core cross-built for Windows, its tests under wine
#   package: the Debian package, built, installed, opened, upgraded and purged
#            (as root; see tests/package/package_test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-default}"
if [ "$preset" = package ]; then
  # The test builds the package itself; the default build folder only holds its ctest entry.
  bash scripts/install-deps.sh test package
  cmake --preset default >/dev/null
  exec bash scripts/with-display.sh ctest --preset package
fi
if [ "$preset" = windows ]; then
  bash scripts/install-deps.sh windows
  cmake --preset windows >/dev/null
  cmake --build --preset windows
  exec ctest --preset windows
fi
bash scripts/install-deps.sh test
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
bash scripts/with-display.sh ctest --preset "$preset"
