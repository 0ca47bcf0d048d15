#!/usr/bin/env bash
# Builds tests/kernels_test.cpp for WebAssembly with SIMD, as the page's SIMD
# build compiles the kernels, and runs it under node: every variant of that
# build against the double rule over all 16,777,216 colours, and on odd
# shapes in place. Needs Debian's emscripten and libgtest-dev (its sources).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
gtest=${GTEST_SOURCE:-/usr/src/googletest/googletest}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

em++ -std=c++20 -O2 -msimd128 -ffp-contract=off -fno-fast-math -fexceptions -DGTEST_HAS_PTHREAD=0 \
    -I"$root" -I"$gtest/include" -I"$gtest" \
    "$gtest/src/gtest-all.cc" "$gtest/src/gtest_main.cc" "$root/tests/kernels_test.cpp" \
    "$root"/gray/*.cpp "$root"/bitmap/*.cpp \
    -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1 -sENVIRONMENT=node -o "$work/kernels_test.js"
node "$work/kernels_test.js"
