#!/usr/bin/env bash
# libtovrin as another project gets it: installed with DESTDIR staging and then
# moved elsewhere (both tovrin.pc and the CMake package must follow), one public
# header, a shared library that exports only tovrin_ functions, and the example
# built with pkg-config and with find_package, writing what the tool writes.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/install_checks.sh

ensure_commands binutils:nm pkgconf:pkg-config gcc:cc

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
build_package_tree
DESTDIR=$WORK/stage cmake --install "$PACKAGE_BUILD" --prefix /opt/tovrin >/dev/null
mv "$WORK/stage/opt/tovrin" "$WORK/moved"
root=$WORK/moved

[ "$(cd "$root/include" && find . ! -type d)" = ./tovrin/tovrin.h ] ||
    fail "installed headers: $(cd "$root/include" && find . ! -type d | tr '\n' ' ')"
check_exports "$root/lib/libtovrin.so.1"

# The header alone, as strict C99 and as C++.
for compiler in "cc -x c -std=c99" "c++ -x c++ -std=c++11"; do
    echo '#include <tovrin/tovrin.h>' | $compiler -Wall -Wextra -Wpedantic -Werror -I"$root/include" \
        -fsyntax-only - || fail "the header does not compile with $compiler"
done

"$root/bin/tovrin" examples/sample.bmp "$WORK/tool.bmp" || fail "the tool cannot convert the sample"
check_example() {  # check_example PROGRAM HOW
    "$1" examples/sample.bmp "$WORK/example.bmp" >/dev/null || fail "the example built $2 fails"
    cmp -s "$WORK/tool.bmp" "$WORK/example.bmp" || fail "the example built $2 writes other bytes than the tool"
}

export PKG_CONFIG_PATH=$root/lib/pkgconfig
[ "$(pkg-config --modversion tovrin)" = "$(cmake -P cmake/print_version.cmake)" ] || fail "pkg-config gives version $(pkg-config --modversion tovrin)"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror examples/c/gray.c -o "$WORK/example-pc" $(pkg-config --cflags --libs tovrin) \
    -Wl,-rpath,"$root/lib" || fail "the example does not build with pkg-config"
grep -q 'NEEDED *libtovrin\.so\.1$' <<<"$(objdump -p "$WORK/example-pc")" || fail "the example does not use libtovrin.so.1"
check_example "$WORK/example-pc" "with pkg-config"
# A bitmap over 16 MiB (2400 x 2400, 24 bits): the example reads a file of any size.
/usr/bin/python3 - "$WORK/big.bmp" <<'PY'
import struct, sys
side, pixels = 2400, 2400 * 2400 * 3
header = b"BM" + struct.pack("<IHHIIiiHHIIiiII", 54 + pixels, 0, 0, 54, 40, side, side, 1, 24, 0, pixels,
                             2835, 2835, 0, 0)
with open(sys.argv[1], "wb") as out:
    out.write(header + bytes(range(251)) * (pixels // 251) + bytes(pixels % 251))
PY
"$root/bin/tovrin" "$WORK/big.bmp" "$WORK/big-tool.bmp" || fail "the tool cannot convert a 17 MB bitmap"
"$WORK/example-pc" "$WORK/big.bmp" "$WORK/big-example.bmp" >/dev/null || fail "the example fails on a 17 MB bitmap"
cmp -s "$WORK/big-tool.bmp" "$WORK/big-example.bmp" || fail "the example writes other bytes than the tool for a 17 MB bitmap"

cmake -S examples/c -B "$WORK/example-cmake" -DCMAKE_PREFIX_PATH="$root" >/dev/null ||
    fail "find_package(tovrin) fails"
cmake --build "$WORK/example-cmake" >/dev/null || fail "the example does not build with find_package"
check_example "$WORK/example-cmake/tovrin_example" "with find_package"

echo "library step: ${SECONDS}s"
