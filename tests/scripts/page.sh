#!/usr/bin/env bash
# Fast unit tests of the page's pure functions, in Node.
set -uo pipefail
cd "$(dirname "$0")/../.."
# The tests load the scripts as the build joins them.
if [ -z "${HALCYON_PAGE_BUILD:-}" ]; then
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DHALCYON_DEV=ON >/dev/null || exit 1
  cmake --build build --target page_scripts >/dev/null || { echo "page: 0 passed, 1 failed (join)"; exit 1; }
fi
cd tests/page
npm ci --no-audit --no-fund --silent || { echo "page: 0 passed, 1 failed (npm ci)"; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
node --test --test-reporter=spec 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
pass=$(sed -n 's/^ℹ pass \([0-9]*\)$/\1/p' "$log" | tail -1)
fail=$(sed -n 's/^ℹ fail \([0-9]*\)$/\1/p' "$log" | tail -1)
[ "$rc" -ne 0 ] && [ "${fail:-0}" = 0 ] && fail=1
echo "page: ${pass:-0} passed, ${fail:-0} failed"
exit "$rc"
