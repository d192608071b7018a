#!/usr/bin/env bash
# Builds the bench's Next.js app (bench/next-app) as a standalone server, the
# way the web team builds theirs: npm ci from the lock file, next build with
# output 'standalone', .next/static and public copied into the standalone
# tree. Built in a copy under OUT_DIR (default build-bench-next); node_modules
# is kept there and reinstalled only when the lock file changes, and the app
# is rebuilt only when its sources change. Prints the standalone folder (its
# apps/web/server.js is what the shell starts) as its last line.
#
# Usage: bench/next-app/build.sh [OUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "${1:-$root/build-bench-next}" && realpath "${1:-$root/build-bench-next}")
src=$root/bench/next-app
export NEXT_TELEMETRY_DISABLED=1

node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 9) ? 0 : 1)' ||
  { echo "build.sh: Node.js $(node --version) is too old; Next.js 16 needs 20.9 or newer" >&2; exit 1; }
command -v npm >/dev/null || { echo "build.sh: npm is missing (bash scripts/install-deps.sh package installs it)" >&2; exit 1; }

web=$out/app/apps/web
mkdir -p "$web"
lock_sum=$(sha256sum "$src/apps/web/package-lock.json" "$src/apps/web/package.json" | sha256sum | cut -c1-16)
if [ "$(cat "$out/npm.stamp" 2>/dev/null)" != "$lock_sum" ] || [ ! -d "$web/node_modules" ]; then
  cp "$src/apps/web/package.json" "$src/apps/web/package-lock.json" "$web/"
  (cd "$web" && npm ci --no-audit --no-fund --prefer-offline >&2)
  echo "$lock_sum" >"$out/npm.stamp"
fi

source_sum=$( (cd "$src" && find apps/web -path apps/web/node_modules -prune -o -type f -print0 | sort -z | xargs -0 sha256sum) | sha256sum | cut -c1-16)
standalone=$web/.next/standalone
if [ "$(cat "$out/build.stamp" 2>/dev/null)" != "$source_sum" ] || [ ! -f "$standalone/apps/web/server.js" ]; then
  rm -rf "$web/app" "$web/public" "$web/.next"
  cp -a "$src/apps/web/app" "$src/apps/web/public" "$src/apps/web/next.config.mjs" "$web/"
  (cd "$web" && npx --no-install next build >&2)
  [ -f "$standalone/apps/web/server.js" ] || { echo "build.sh: next build left no apps/web/server.js in $standalone" >&2; exit 1; }
  cp -a "$web/.next/static" "$standalone/apps/web/.next/static"
  cp -a "$web/public" "$standalone/apps/web/public"
  echo "$source_sum" >"$out/build.stamp"
fi
echo "$standalone"
