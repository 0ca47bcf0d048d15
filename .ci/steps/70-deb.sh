#!/usr/bin/env bash
# Build the two Debian packages and check their files and control fields; then
# unpack them together and use what they hold: the tool, the manual page, the
# shared library, the CMake package.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/install_checks.sh

need python3-debian /usr/bin/python3 -c 'import debian.copyright'
ensure_commands man-db:man groff-base:groff dpkg-dev:dpkg-shlibdeps file:file binutils:objdump

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
build_package_tree
rm -f "$PACKAGE_BUILD"/tovrin*.deb
(cd "$PACKAGE_BUILD" && cpack -G DEB >/dev/null)
architecture=$(dpkg --print-architecture)
version=$(project_version)
tool_deb=$PACKAGE_BUILD/tovrin_${version}_$architecture.deb
dev_deb=$PACKAGE_BUILD/tovrin-dev_${version}_$architecture.deb
for deb in "$tool_deb" "$dev_deb"; do
    [ -f "$deb" ] || fail "no $deb; made: $(ls "$PACKAGE_BUILD"/*.deb 2>/dev/null)"
done

# lintian: no error in either package, and each warning left is named and
# justified in docs/building.md.
need lintian command -v lintian
install_missing
lintian --fail-on error "$tool_deb" "$dev_deb" 2>&1 | tee "$WORK/lintian" ||
    fail "lintian finds errors in the packages"
for tag in $(awk '/^W: / { print $3 }' "$WORK/lintian" | sort -u); do
    grep -qw -- "$tag" docs/building.md || fail "lintian warning $tag is not explained in docs/building.md"
done

# check_listing DEB FILES...: the package holds exactly FILES below /usr (links included).
check_listing() {
    local deb=$1 listed want
    shift
    echo "dpkg-deb -c $deb"
    dpkg-deb -c "$deb" | tee "$WORK/listing"
    listed=$(awk '/^[-l]/ { print $6 }' "$WORK/listing" | sort)
    want=$(printf './usr/%s\n' "$@" | sort)
    [ "$listed" = "$want" ] || fail "the files of $deb differ:
$(diff <(echo "$want") <(echo "$listed"))"
}
# Debian keeps manual pages compressed.
tool_listing=()
for file in "${TOOL_FILES[@]}"; do
    case "$file" in share/man/*) file=$file.gz ;; esac
    tool_listing+=("$file")
done
check_listing "$tool_deb" "${tool_listing[@]}" share/doc/tovrin/changelog.gz
grep -E '^-rwxr-xr-x root/root .* \./usr/bin/tovrin$' "$WORK/listing" >/dev/null ||
    fail "usr/bin/tovrin is not an executable owned by root"
grep -E '^-rw-r--r-- root/root .* \./usr/share/doc/tovrin/copyright$' "$WORK/listing" >/dev/null ||
    fail "usr/share/doc/tovrin/copyright is not a plain file readable by all"
check_listing "$dev_deb" "${DEVELOPMENT_FILES[@]}" share/doc/tovrin-dev/copyright \
    share/doc/tovrin-dev/changelog.gz

field() { dpkg-deb -f "$1" "$2"; }
for deb in "$tool_deb" "$dev_deb"; do
    dpkg-deb -I "$deb"
    [ "$(field "$deb" Version)" = "$version" ] || fail "$deb Version: $(field "$deb" Version)"
    [ "$(field "$deb" Architecture)" = "$architecture" ] || fail "$deb Architecture: $(field "$deb" Architecture)"
    grep -Eqx '[^<>]+ <[^<>@ ]+@[^<> ]+>' <<<"$(field "$deb" Maintainer)" ||
        fail "$deb Maintainer is not a name and an address: $(field "$deb" Maintainer)"
done
[ "$(field "$tool_deb" Package)" = tovrin ] || fail "Package: $(field "$tool_deb" Package)"
[ "$(field "$tool_deb" Section)" = graphics ] || fail "Section: $(field "$tool_deb" Section)"
[ "$(field "$dev_deb" Package)" = tovrin-dev ] || fail "Package: $(field "$dev_deb" Package)"
grep -q "tovrin (= $version)" <<<"$(field "$dev_deb" Depends)" ||
    fail "tovrin-dev does not depend on its tovrin: $(field "$dev_deb" Depends)"
# Each listing is read whole before grep looks: a grep -q at the end of a pipe
# can end it early, and the writer's SIGPIPE fails the pipe under pipefail.
grep -qx './shlibs' <<<"$(dpkg-deb --ctrl-tarfile "$tool_deb" | tar -t)" || fail "tovrin has no shlibs file"

# Every shared library the tool and the library need must come with a package
# the tool's package depends on.
dpkg-deb -x "$tool_deb" "$WORK/root"
dpkg-deb -x "$dev_deb" "$WORK/root"
root=$WORK/root
needed=$(objdump -p "$root/usr/bin/tovrin" "$root/usr/lib/libtovrin.so.1" | awk '/NEEDED/ { print $2 }' | sort -u)
grep -q '^libc\.so' <<<"$needed" || fail "the tool needs no C library? $needed"
for library in $needed; do
    case "$library" in
        libc.so.* | libm.so.* | ld-linux*.so.*) package=libc6 ;;
        libstdc++.so.*) package=libstdc++6 ;;
        libgcc_s.so.*) package=libgcc-s1 ;;
        *) fail "unexpected shared library $library" ;;
    esac
    grep -qw -- "$package" <<<"$(field "$tool_deb" Depends)" ||
        fail "Depends lacks $package for $library: $(field "$tool_deb" Depends)"
done

grep -q ', stripped' <<<"$(file "$root/usr/bin/tovrin")" || fail "usr/bin/tovrin is not stripped"
check_exports "$root/usr/lib/libtovrin.so.1"
check_tool "$root/usr/bin/tovrin"
check_man_page "$root/usr/share/man/man1/tovrin.1.gz"
check_version_and_licence "$root/usr"

check_consumer -DCMAKE_PREFIX_PATH="$root/usr"

echo "package step: ${SECONDS}s"
