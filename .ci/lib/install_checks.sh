# Helpers of the install, library, batch and package steps; sourced by them.
source .ci/lib/common.sh

# ensure_commands PACKAGE:COMMAND... installs the packages whose command is missing.
ensure_commands() {
    local pair
    for pair in "$@"; do
        need "${pair%%:*}" command -v "${pair#*:}"
    done
    install_missing
}

# The tree the install, library, batch and package steps install from; each
# of them builds it (build_package_tree), so each runs on its own.
PACKAGE_BUILD=build-package

build_package_tree() {
    cmake -S . -B "$PACKAGE_BUILD" -DTOVRIN_BUILD_TESTS=OFF -DTOVRIN_WARNINGS_AS_ERRORS=ON \
        -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
    cmake --build "$PACKAGE_BUILD" -j2 >/dev/null
}

# check_files ROOT EXPECTED...: the files and links below ROOT are exactly EXPECTED.
check_files() {
    local root=$1
    shift
    local want have
    want=$(printf '%s\n' "$@" | sort)
    have=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
    [ "$have" = "$want" ] || fail "files below $root differ:
$(diff <(echo "$want") <(echo "$have"))"
}

# check_names_messages NAME TEXT: TEXT names every message the tool can print.
check_names_messages() {
    local message messages=()
    mapfile -t messages < <(sed -n 's/^constexpr const char\* [A-Za-z]* = "\(.*\)";$/\1/p' \
                            lib/status.cpp app/run.cpp | sed 's/\\"/"/g')
    [ ${#messages[@]} -ge 6 ] || fail "found only ${#messages[@]} messages in lib/status.cpp and app/run.cpp"
    for message in "${messages[@]}"; do
        grep -qF -- "$message" <<<"$2" || fail "$1 does not name the message: $message"
    done
}

# check_man_page PAGE (plain or gzipped): renders without a warning and names
# every message the tool can print.
check_man_page() {
    local page=$1 warnings text
    warnings=$(gzip -dcf "$page" | groff -man -ww -z 2>&1) || fail "groff failed on $page"
    [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
    text=$(MANWIDTH=80 man -l "$page" 2>"$WORK/man.err") || fail "man -l $page failed"
    [ ! -s "$WORK/man.err" ] || fail "man -l $page warns: $(cat "$WORK/man.err")"
    check_names_messages "$page" "$text"
}

# check_tool TOVRIN: the installed tool runs, refuses a bad call and converts the sample.
check_tool() {
    local tovrin=$1 output status=0
    output=$("$tovrin" 2>&1) || status=$?
    [ "$status" = 255 ] && [ "$output" = 'usage: tovrin.exe "image1.bmp" "image2.bmp" [/r]' ] ||
        fail "$tovrin without arguments: status $status, output '$output'"
    "$tovrin" examples/sample.bmp "$WORK/gray.bmp" || fail "$tovrin cannot convert the sample"
    "$tovrin" "$WORK/gray.bmp" "$WORK/view.bmp" /r || fail "$tovrin cannot expand the sample"
    # 61 pixels a row are 64 bytes; 41 rows behind 58 or 1078 header bytes.
    [ "$(stat -c %s "$WORK/gray.bmp")" = $((58 + 64 * 41)) ] || fail "wrong size of the gray sample"
    [ "$(stat -c %s "$WORK/view.bmp")" = $((1078 + 64 * 41)) ] || fail "wrong size of the expanded sample"
}

# check_consumer CMAKE-ARGUMENTS...: builds tests/consumer, a C project of its
# own, with -DCMAKE_PREFIX_PATH=<prefix> (the installed package) or
# -DTOVRIN_SOURCE_DIR=<tree> (add_subdirectory), and runs its program for each
# name of the library.
check_consumer() {
    local build=$WORK/consumer-build name
    rm -rf "$WORK/consumer" "$build"
    cp -r tests/consumer "$WORK/consumer"
    cmake -S "$WORK/consumer" -B "$build" "$@" >/dev/null || fail "the consumer cannot find tovrin with $*"
    cmake --build "$build" -j2 >/dev/null || fail "the consumer does not build with $*"
    for name in tovrin tovrin_static core; do
        "$build/tovrin_consumer_$name" || fail "the consumer gets wrong values through tovrin::$name with $*"
    done
}

# check_exports LIBRARY: the shared library exports the C interface and nothing else.
check_exports() {
    local exported
    exported=$(nm -D --defined-only "$1" | awk '{ print $3 }' | sort)
    [ -n "$exported" ] || fail "$1 exports nothing"
    grep -v '^tovrin_' <<<"$exported" && fail "$1 exports more than tovrin_ symbols"
    for function in tovrin_status_message tovrin_version tovrin_convert_file tovrin_convert_memory \
        tovrin_free tovrin_gray_from_bgr tovrin_gray_from_rgb tovrin_gray_table tovrin_kernel_note \
        tovrin_refusal_reason tovrin_refusal_reason_file tovrin_bitmap_kind; do
        grep -qx "$function" <<<"$exported" || fail "$1 does not export $function"
    done
    [ "$(objdump -p "$1" | awk '/SONAME/ { print $2 }')" = libtovrin.so.1 ] || fail "$1: soname is not libtovrin.so.1"
}

# Every file the install step puts below its prefix, by component.
TOOL_FILES=(bin/tovrin bin/tovrin-batch share/man/man1/tovrin.1 share/man/man1/tovrin-batch.1
    share/doc/tovrin/copyright lib/libtovrin.so.1 "lib/libtovrin.so.$(cmake -P cmake/print_version.cmake)")
DEVELOPMENT_FILES=(
    include/tovrin/tovrin.h
    lib/libtovrin.a
    lib/libtovrin.so
    lib/pkgconfig/tovrin.pc
    lib/cmake/tovrin/tovrinConfig.cmake
    lib/cmake/tovrin/tovrinConfigVersion.cmake
    lib/cmake/tovrin/tovrinTargets.cmake
    lib/cmake/tovrin/tovrinTargets-release.cmake
)

# The version everything must carry: the one project() in CMakeLists.txt sets.
project_version() {
    local version
    version=$(cmake -P cmake/print_version.cmake)
    [ -n "$version" ] || fail "no version in project() of CMakeLists.txt"
    echo "$version"
}

# check_version_and_licence ROOT: what is installed below ROOT (a prefix, or
# usr/ of an unpacked package) names the project's version and its licence.
check_version_and_licence() {
    local root=$1 version heading found
    version=$(project_version)
    heading=$(gzip -dcf "$root"/share/man/man1/tovrin.1* | head -n 1)
    grep -Eq "^\.TH TOVRIN 1 [0-9]{4}-[0-9]{2}-[0-9]{2} \"tovrin ${version//./\\.}\" " <<<"$heading" ||
        fail "the manual page does not carry version $version: $heading"

    # find_package, as another project runs it: the version file accepts
    # exactly this version, and the package names its licence.
    mkdir -p "$WORK/version-probe"
    cat > "$WORK/version-probe/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(version_probe NONE)
find_package(tovrin $version EXACT REQUIRED)
message(STATUS "found tovrin \${tovrin_VERSION} \${tovrin_SPDX_LICENSE}")
CMAKE
    found=$(cmake -S "$WORK/version-probe" -B "$WORK/version-probe/build" -DCMAKE_PREFIX_PATH="$root" 2>&1) ||
        fail "find_package(tovrin $version EXACT) fails below $root: $found"
    grep -qx -- "-- found tovrin $version MIT" <<<"$found" ||
        fail "find_package(tovrin) below $root gives: $(grep 'found tovrin' <<<"$found")"
    rm -rf "$WORK/version-probe"

    /usr/bin/python3 - "$root/share/doc/tovrin/copyright" LICENSE <<'PYTHON' || fail "$root/share/doc/tovrin/copyright"
"""Reads the copyright file with Debian's own parser and holds it against LICENSE."""
import re
import sys

from debian.copyright import Copyright

copyright_path, licence_path = sys.argv[1:]
with open(copyright_path, encoding="utf-8") as stream:
    parsed = Copyright(stream, strict=True)
licence = open(licence_path, encoding="utf-8").read()
holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
terms = licence[licence.index("Permission is hereby granted"):]


def words(text):
    return text.split()


problems = []
if parsed.header.upstream_name != "tovrin":
    problems.append(f"Upstream-Name {parsed.header.upstream_name!r}")
files = parsed.find_files_paragraph("bin/tovrin")
if files is None or files.files != ("*",):
    problems.append("no Files: * paragraph")
else:
    if files.copyright != holder:
        problems.append(f"Copyright {files.copyright!r}, want {holder!r}")
    if files.license.synopsis != "Expat":
        problems.append(f"License {files.license.synopsis!r}, want Expat (SPDX MIT)")
texts = {paragraph.license.synopsis: paragraph.license.text for paragraph in parsed.all_license_paragraphs()}
if words(texts.get("Expat", "")) != words(terms):
    problems.append("the Expat licence text is not the terms in LICENSE")
if problems:
    sys.exit("copyright file: " + "; ".join(problems))
PYTHON
}
