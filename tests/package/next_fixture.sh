#!/usr/bin/env bash
# Builds the Next.js fixture (tests/package/next-app: one App Router page whose
# client component reads the start-up link through the page bridge) the way
# the web team builds its app: npm ci from the lock file, next build with
# output 'standalone', then .next/static and public copied into the
# standalone tree. Prints the standalone folder (for package.sh --web-bundle)
# as its last line.
#
# Usage: tests/package/next_fixture.sh [OUT_DIR] [MARK]   (default: build-pkg-next, A)
#   MARK names the build in its pages' code (letters only): two marks, two
#   builds whose scripts differ.
# The Node.js that runs the build: `node` on the PATH, or $NODE (20.9 or newer).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "${1:-$root/build-pkg-next}" && realpath "${1:-$root/build-pkg-next}")
export QM_FIXTURE_MARK=${2:-A}
[[ $QM_FIXTURE_MARK =~ ^[A-Za-z]{1,20}$ ]] || { echo "next_fixture.sh: the mark must be letters only: $QM_FIXTURE_MARK" >&2; exit 1; }

node=${NODE:-$(command -v node)}
"$node" -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 9) ? 0 : 1)' ||
  { echo "next_fixture.sh: $node is Node.js $("$node" --version); Next.js 16 needs 20.9 or newer (set NODE)" >&2; exit 1; }
export PATH="$(dirname "$(realpath "$node")"):$PATH" NEXT_TELEMETRY_DISABLED=1

# Built in a copy: node_modules and .next stay out of the checkout.
rm -rf "$out/app"
cp -a "$root/tests/package/next-app" "$out/app"
web=$out/app/apps/web
(cd "$web" && npm ci --no-audit --no-fund && npx --no-install next build)

standalone=$web/.next/standalone
[ -f "$standalone/apps/web/server.js" ] || { echo "next_fixture.sh: next build left no apps/web/server.js in $standalone" >&2; exit 1; }
cp -a "$web/.next/static" "$standalone/apps/web/.next/static"
cp -a "$web/public" "$standalone/apps/web/public"
echo "$standalone"
