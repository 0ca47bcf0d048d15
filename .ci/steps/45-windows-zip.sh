#!/usr/bin/env bash
# The Windows download: cpack makes the ZIP from the mingw-w64 cross build. It
# must hold one folder with tovrin.exe and tovrin-batch.exe, which need no DLL
# beside them, the README, the licence and both manuals as text; and both
# programs, run under wine, must write the same bytes as the Linux build.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/install_checks.sh
source .ci/lib/wine.sh
started=$SECONDS

need g++-mingw-w64-x86-64 command -v x86_64-w64-mingw32-g++-posix
need wine64 test -x "$WINE"
need groff-base command -v groff
need unzip command -v unzip
install_missing

WORK=$(mktemp -d)
cleanup() {
    stop_wine
    rm -rf "$WORK"
}
trap cleanup EXIT

build=build-windows-zip
cmake -S . -B "$build" --toolchain cmake/toolchains/mingw-w64-x86_64.cmake \
    -DTOVRIN_BUILD_TESTS=OFF -DTOVRIN_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j2 >/dev/null
rm -f "$build"/tovrin-*.zip
(cd "$build" && cpack >/dev/null)
version=$(project_version)
folder=tovrin-$version-win64
[ -f "$build/$folder.zip" ] || fail "no $build/$folder.zip; made: $(ls "$build"/*.zip 2>/dev/null)"
unzip -l "$build/$folder.zip"

unzip -q "$build/$folder.zip" -d "$WORK/unpacked"
check_files "$WORK/unpacked" "$folder/tovrin.exe" "$folder/tovrin-batch.exe" "$folder/README.md" \
    "$folder/LICENSE.txt" "$folder/tovrin.txt" "$folder/tovrin-batch.txt"
folder=$WORK/unpacked/$folder
cmp README.md "$folder/README.md" || fail "the ZIP's README.md is not the README"
cmp LICENSE "$folder/LICENSE.txt" || fail "the ZIP's LICENSE.txt is not the licence"
manual=$(cat "$folder/tovrin.txt")
grep -q "^tovrin $version  " <<<"$manual" || fail "tovrin.txt does not carry version $version"
grep -q '^DIAGNOSTICS$' <<<"$manual" || fail "tovrin.txt is not the rendered manual page"
check_names_messages tovrin.txt "$manual"
grep -q '^EXIT STATUS$' "$folder/tovrin-batch.txt" || fail "tovrin-batch.txt is not the rendered manual page"

# Windows' own DLLs only: the compiler's runtime (libstdc++, libgcc,
# winpthread) must be linked in, since nothing puts its DLLs beside the .exe.
for program in tovrin.exe tovrin-batch.exe; do
    imports=$(x86_64-w64-mingw32-objdump -p "$folder/$program" | awk '/DLL Name:/ { print $3 }')
    [ -n "$imports" ] || fail "$program imports no DLL at all?"
    for dll in $imports; do
        case "${dll,,}" in
            kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll | advapi32.dll | ntdll.dll) ;;
            *) fail "$program needs $dll, which Windows does not have: $(echo $imports)" ;;
        esac
    done
    echo "$program imports: $(echo $imports)"
done

# The Linux build's results, to compare with.
ensure_tool
mkdir "$WORK/linux" "$WORK/windows"
build/tovrin examples/sample.bmp "$WORK/linux/gray.bmp"
build/tovrin "$WORK/linux/gray.bmp" "$WORK/linux/view.bmp" /r

start_wine
cp examples/sample.bmp "$WORK/windows/"
(
    cd "$WORK/windows"
    "$WINE" "$folder/tovrin.exe" sample.bmp gray.bmp </dev/null || fail "tovrin.exe cannot convert the sample"
    "$WINE" "$folder/tovrin.exe" gray.bmp view.bmp /r </dev/null || fail "tovrin.exe cannot expand the sample"
    status=0
    printf 'usage: tovrin.exe "image1.bmp" "image2.bmp" [/r]\r\n' > want-usage
    "$WINE" "$folder/tovrin.exe" sample.bmp </dev/null > usage || status=$?
    [ "$status" = 255 ] || fail "tovrin.exe with one argument: status $status"
    cmp want-usage usage || fail "tovrin.exe with one argument prints: $(cat -A usage)"
)
# A folder with the sample and a file that is no bitmap: the sample's result
# beside it, one message, status 1.
mkdir -p "$WORK/batch/in"
cp examples/sample.bmp "$WORK/batch/in/Photo.BMP"
echo "not a bitmap" > "$WORK/batch/in/notes.bmp"
(
    cd "$WORK/batch"
    status=0
    "$WINE" "$folder/tovrin-batch.exe" -q in </dev/null 2>errors || status=$?
    [ "$status" = 1 ] || fail "tovrin-batch.exe on a folder with a bad file: status $status, $(cat errors)"
    grep -q 'notes.bmp: Error: Bad image format' errors || fail "tovrin-batch.exe says: $(cat errors)"
)
cmp "$WORK/linux/gray.bmp" "$WORK/batch/in/Photo-gray.bmp" || fail "tovrin-batch.exe's gray sample differs from Linux's"
cmp "$WORK/linux/gray.bmp" "$WORK/windows/gray.bmp" || fail "tovrin.exe's gray sample differs from Linux's"
cmp "$WORK/linux/view.bmp" "$WORK/windows/view.bmp" || fail "tovrin.exe's expanded sample differs from Linux's"
echo "windows zip step: $((SECONDS - started)) s"
