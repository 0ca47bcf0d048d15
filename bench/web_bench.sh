#!/usr/bin/env bash
# Builds the page, the wasm kernel benchmark page, the native tool and the
# 6000 x 4000 photo and its 8-bit counterpart, then times them in headless
# Chromium (bench/web_bench.mjs), and the browser's own ways of reading a file
# and making a Blob (bench/web_io_bench.mjs). Needs what .ci/steps/95-web.sh
# installs.
#
#   bench/web_bench.sh [WORK-FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

npm ci --prefix "$root/web" --no-audit --no-fund --loglevel=error
cmake -S "$root" -B "$work/build" -DTOVRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j2 --target tovrin >/dev/null
g++ -std=c++20 -O2 -I"$root/bench" "$root/bench/make_bitmaps.cpp" -o "$work/make_bitmaps"
[ -f "$work/colour.bmp" ] || "$work/make_bitmaps" "$work"
"$root/web/build.sh" "$work/site"
em++ -std=c++20 -O2 -msimd128 -ffp-contract=off -fno-fast-math -I"$root" -I"$root/bench" \
    "$root/bench/wasm_kernels_bench.cpp" "$root"/gray/*.cpp "$root"/bitmap/*.cpp \
    -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1 -sENVIRONMENT=web -o "$work/kernels.js"
# A page of our own around it: emscripten's HTML output needs a minifier Debian lacks.
echo '<!DOCTYPE html><title>tovrin kernels</title><script src="kernels.js"></script>' >"$work/kernels.html"
node "$root/bench/web_bench.mjs" "$work/site/index.html" "$work/kernels.html" "$work/build/tovrin" \
    "$work/colour.bmp" "$work/palette.bmp"
node "$root/bench/web_io_bench.mjs" "$work/colour.bmp"
