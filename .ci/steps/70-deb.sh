#!/usr/bin/env bash
# Build the Debian package and check its files and its control fields; then
# unpack it and use what it holds: the tool, the manual page, the CMake package.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/install_checks.sh

need python3-debian /usr/bin/python3 -c 'import debian.copyright'
ensure_commands man-db:man groff-base:groff dpkg-dev:dpkg-shlibdeps file:file binutils:objdump

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
build_package_tree
rm -f "$PACKAGE_BUILD"/tovrin_*.deb
(cd "$PACKAGE_BUILD" && cpack -G DEB >/dev/null)
architecture=$(dpkg --print-architecture)
version=$(project_version)
deb=$PACKAGE_BUILD/tovrin_${version}_$architecture.deb
[ -f "$deb" ] || fail "no $deb; made: $(ls "$PACKAGE_BUILD"/*.deb 2>/dev/null)"

echo "dpkg-deb -c $deb"
dpkg-deb -c "$deb" | tee "$WORK/listing"
listed=$(awk '/^-/ { print $6 }' "$WORK/listing" | sort)
want=$(printf '%s\n' \
    ./usr/bin/tovrin \
    ./usr/bin/tovrin-batch \
    ./usr/share/man/man1/tovrin.1.gz \
    ./usr/share/man/man1/tovrin-batch.1.gz \
    ./usr/share/doc/tovrin/copyright \
    ./usr/include/tovrin/bitmap/bitmap_file.h \
    ./usr/include/tovrin/bitmap/messages.h \
    ./usr/include/tovrin/bitmap/pixel_buffer.h \
    ./usr/include/tovrin/gray/gray_convert.h \
    ./usr/include/tovrin/gray/gray_kernels.h \
    ./usr/lib/libtovrin_core.a \
    ./usr/lib/cmake/tovrin/tovrinConfig.cmake \
    ./usr/lib/cmake/tovrin/tovrinConfigVersion.cmake \
    ./usr/lib/cmake/tovrin/tovrinTargets.cmake \
    ./usr/lib/cmake/tovrin/tovrinTargets-release.cmake | sort)
[ "$listed" = "$want" ] || fail "the package's files differ:
$(diff <(echo "$want") <(echo "$listed"))"
grep -E '^-rwxr-xr-x root/root .* \./usr/bin/tovrin$' "$WORK/listing" >/dev/null ||
    fail "usr/bin/tovrin is not an executable owned by root"
grep -E '^-rw-r--r-- root/root .* \./usr/share/doc/tovrin/copyright$' "$WORK/listing" >/dev/null ||
    fail "usr/share/doc/tovrin/copyright is not a plain file readable by all"

dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tovrin ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), want $version"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
grep -Eqx '[^<>]+ <[^<>@ ]+@[^<> ]+>' <<<"$(field Maintainer)" ||
    fail "Maintainer is not a name and an address: $(field Maintainer)"
# Every shared library the tool needs must come with a package it depends on.
needed=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/tovrin > "$WORK/tovrin-needed" &&
    objdump -p "$WORK/tovrin-needed" | awk '/NEEDED/ { print $2 }')
grep -q '^libc\.so' <<<"$needed" || fail "the tool needs no C library? $needed"
for library in $needed; do
    case "$library" in
        libc.so.* | libm.so.* | ld-linux*.so.*) package=libc6 ;;
        libstdc++.so.*) package=libstdc++6 ;;
        libgcc_s.so.*) package=libgcc-s1 ;;
        *) fail "unexpected shared library $library" ;;
    esac
    grep -qw -- "$package" <<<"$(field Depends)" || fail "Depends lacks $package for $library: $(field Depends)"
done

root=$WORK/root
dpkg-deb -x "$deb" "$root"
file "$root/usr/bin/tovrin" | grep -q ', stripped' || fail "usr/bin/tovrin is not stripped"
check_tool "$root/usr/bin/tovrin"
check_man_page "$root/usr/share/man/man1/tovrin.1.gz"
check_version_and_licence "$root/usr"

# The version header other code includes says the same.
cat > "$WORK/version.c" <<'C'
#include <stdio.h>
#include "tovrin_version.h"
int main(void) {
    printf("%s %d.%d.%d\n", TOVRIN_VERSION_STRING, TOVRIN_VERSION_MAJOR, TOVRIN_VERSION_MINOR,
           TOVRIN_VERSION_PATCH);
    return 0;
}
C
gcc -std=c99 -Wall -Werror -I "$PACKAGE_BUILD/generated" "$WORK/version.c" -o "$WORK/version-header"
[ "$("$WORK/version-header")" = "$version $version" ] ||
    fail "tovrin_version.h says $("$WORK/version-header"), want $version"
check_consumer -DCMAKE_PREFIX_PATH="$root/usr"

echo "package step: ${SECONDS}s"
