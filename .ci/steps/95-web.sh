#!/usr/bin/env bash
# The browser page: builds it with Debian's emscripten, drives it from disk in
# headless Chromium against the native tool, and runs the WebAssembly SIMD
# kernels over every colour under node, and the worker's file reading too.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/lib/common.sh
need emscripten command -v em++
need chromium test -x /usr/bin/chromium
need nodejs command -v node
need npm command -v npm
need unzip command -v unzip
need libgtest-dev test -f /usr/src/googletest/googletest/src/gtest-all.cc
install_missing

# puppeteer-core at the version the lock file pins, into web/node_modules.
npm ci --prefix web --no-audit --no-fund --loglevel=error

ensure_tool
site=$(mktemp -d)
trap 'rm -rf "$site"' EXIT
web/build.sh "$site"
# Where a guide gives the page's size ("index.html ... (about N KB)"), it is within a tenth of the real one.
bytes=$(wc -c <"$site/index.html")
for kb in $(grep -rhoE --include='*.md' --exclude-dir=node_modules 'index\.html[^.]*\(about [0-9]+ KB\)' README.md docs |
    grep -oE '[0-9]+ KB' | cut -d' ' -f1); do
    [ $((kb * 1000 * 10)) -ge $((bytes * 9)) ] && [ $((kb * 1000 * 10)) -le $((bytes * 11)) ] ||
        fail "the documents say the page is about $kb KB; it is $bytes bytes"
done
# The library's own conversions with the page's flag, to hold the page against.
cmake --build build -j2 --target tovrin_convert_with_flags >/dev/null ||
    fail "build/ has no tovrin_convert_with_flags: configure it with the tests (GoogleTest)"
node web/browser_test.mjs "$site/index.html" build/tovrin build/tests/tovrin_convert_with_flags
node --test web/worker_test.mjs web/zip_test.mjs
web/kernels_test.sh
echo "web step: ${SECONDS}s"
