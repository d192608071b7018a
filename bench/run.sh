#!/usr/bin/env bash
# Builds in release mode and prints the benchmark table.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
bash scripts/with-display.sh node bench/run.mjs
