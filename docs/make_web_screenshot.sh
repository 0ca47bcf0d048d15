#!/usr/bin/env bash
# Makes docs/web-page.png, the README's picture of the page in a browser:
# builds the page (web/build.sh) and the tool, makes the files to show, and
# has headless Chromium convert them (docs/web_screenshot.mjs).
# Needs what .ci/steps/95-web.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

npm ci --prefix web --no-audit --no-fund --loglevel=error
cmake -S . -B build-docs -DTOVRIN_BUILD_TESTS=OFF >/dev/null
cmake --build build-docs --target tovrin >/dev/null
web/build.sh "$work/site" >/dev/null

cp examples/sample.bmp "$work/sample.bmp"
build-docs/tovrin examples/sample.bmp "$work/sample-gray.bmp"
g++ -std=c++20 -O2 -Ibench bench/make_bitmaps.cpp -o "$work/make_bitmaps"
"$work/make_bitmaps" "$work" 96 64
echo "Shopping list: milk, bread." >"$work/notes.bmp"
node docs/web_screenshot.mjs "$work/site/index.html" "$work" docs/web-page.png
echo "docs/web-page.png"
