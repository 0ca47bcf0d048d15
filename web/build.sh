#!/usr/bin/env bash
# Builds the browser page: web/build.sh OUTDIR writes OUTDIR/index.html, one
# file that holds the page, its worker and two WebAssembly builds of the
# library (with and without SIMD), so it works opened from disk as well as
# from any static host. Needs Debian's emscripten (and its node), and cmake.
set -euo pipefail
out=${1:?usage: web/build.sh OUTDIR}
root=$(cd "$(dirname "$0")/.." && pwd)
# Debian's emscripten finds its JavaScript packages (acorn) only through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(cmake -P "$root/cmake/print_version.cmake")
# Every source of the library, whatever files it is split into.
sources=("$root"/bitmap/*.cpp "$root"/gray/*.cpp "$root"/lib/*.cpp)
# Exact IEEE doubles: no contraction into fused multiply-adds, no fast math.
# Exceptions on, since the library reports failures by throwing inside.
flags=(-std=c++20 -O2 -ffp-contract=off -fno-fast-math -fexceptions -Wall -Wextra -Wpedantic
    -I"$root" -I"$root/include" -DTOVRIN_STATIC -DTOVRIN_VERSION_STRING="\"$version\""
    -sMODULARIZE=1 -sEXPORT_NAME=createTovrin -sENVIRONMENT=worker,node -sALLOW_MEMORY_GROWTH=1
    -sEXPORTED_FUNCTIONS=_tovrin_convert_memory,_tovrin_free,_tovrin_refusal_reason,_tovrin_bitmap_kind,_tovrin_status_message,_tovrin_version,_malloc,_free
    -sEXPORTED_RUNTIME_METHODS=UTF8ToString)

em++ "${flags[@]}" -msimd128 "${sources[@]}" -o "$work/simd.js" &
simd=$!
em++ "${flags[@]}" "${sources[@]}" -o "$work/scalar.js"
wait "$simd"

mkdir -p "$out"
python3 "$root/web/assemble.py" "$root/web" "$work" "$version" >"$out/index.html"
echo "$out/index.html: $(wc -c <"$out/index.html") bytes;" \
    "wasm $(wc -c <"$work/simd.wasm") (SIMD) and $(wc -c <"$work/scalar.wasm") (scalar) bytes"
