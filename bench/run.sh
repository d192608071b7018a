#!/usr/bin/env bash
# Builds in release mode, fetches the Node.js the package ships (kept in
# build-bench-node), builds the bench's Next.js app (npm ci and next build,
# both kept in build-bench-next between runs) and prints the benchmark tables.
# Environment: see bench/run.mjs (BENCH_RUNS, BENCH_APP_RUNS, BENCH_CACHE_RUNS, BENCH_ONLY).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
command -v npm >/dev/null || bash scripts/install-deps.sh package
# The Node.js the package ships (or BENCH_NODE), for the shell and for every peer's server.
node=${BENCH_NODE:-$(bash scripts/fetch-node.sh build-bench-node | tail -n 1)}
cmake --preset bench -DNODE_EXECUTABLE="$node" >/dev/null
cmake --build --preset bench
BENCH_NEXT_STANDALONE=$(bash bench/next-app/build.sh "${BENCH_NEXT_DIR:-$PWD/build-bench-next}" | tail -n 1)
export BENCH_NEXT_STANDALONE
BENCH_LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
export BENCH_LOAD
bash scripts/with-display.sh "$node" bench/run.mjs
