#!/usr/bin/env bash
# A newcomer's path. The README's first line, run literally on a fresh copy of
# the tree where GoogleTest cannot be found, builds the tool, says in one line
# that the tests are off, and leaves sample-gray.bmp and sample-view.bmp where
# it ran, which Pillow opens as gray images with the sample's levels. Then the
# README's folder recipes: no bitmap is skipped for the case of its name, and
# any failed file makes the status non-zero.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/common.sh
need python3-pil /usr/bin/python3 -c 'import PIL'
need util-linux command -v unshare
install_missing

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

first=$(readme_quick_start | head -n 1)
echo "the README's first line: $first"

# A fresh copy: every file git knows of or would add, as it is now; no build folder.
copy=$WORK/tovrin
mkdir "$copy"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
    if [ -e "$file" ]; then printf '%s\0' "$file"; fi
done | xargs -0 cp --parents -t "$copy"

# Out of sight: every place CMake could find GoogleTest in, its headers, its
# CMake package and its sources, each covered by an empty folder in a mount
# namespace of this run alone. Where no namespace can be had, the same is asked
# of CMake through the environment, so the line itself is still run unchanged.
hidden=()
for folder in /usr/include/gtest /usr/include/gmock /usr/src/googletest /usr/src/gtest \
              /usr/lib/cmake/GTest /usr/lib/*/cmake/GTest /usr/local/include/gtest /usr/local/lib/cmake/GTest; do
    if [ -d "$folder" ]; then hidden+=("$folder"); fi
done
if unshare --mount true 2>/dev/null; then
    run_hidden() {
        unshare --mount bash -c 'for folder in "${@:2}"; do mount -t tmpfs none "$folder"; done; bash -c "$1"' \
            sh "$1" "${hidden[@]}"
    }
else
    echo "no mount namespace here: GoogleTest is disabled through CMAKE_TOOLCHAIN_FILE instead"
    printf '%s\n' 'set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)' "set(TOVRIN_GOOGLETEST_SOURCE $WORK/none)" \
        > "$WORK/no-googletest.cmake"
    run_hidden() {
        CMAKE_TOOLCHAIN_FILE=$WORK/no-googletest.cmake bash -c "$1"
    }
fi

status=0
output=$(cd "$copy" && run_hidden "$first" 2>&1) || status=$?
[ "$status" = 0 ] || fail "the first line fails without GoogleTest (status $status):
$output"
[ "$(grep -c 'tests off: GoogleTest not found' <<<"$output")" = 1 ] ||
    fail "configure does not say once that the tests are off:
$output"
if grep -Eq 'CMake Warning|Could NOT find' <<<"$output"; then
    fail "configure warns without GoogleTest:
$output"
fi
[ ! -e "$copy/build/tests" ] || fail "the tests were configured without GoogleTest"
for result in sample-gray.bmp sample-view.bmp; do
    [ -f "$copy/$result" ] || fail "the first line left no $result where it ran"
done

/usr/bin/python3 - examples/sample.bmp "$copy/sample-gray.bmp" "$copy/sample-view.bmp" <<'PYTHON'
"""Pillow opens both results as gray images showing the sample's gray levels."""
import sys

from PIL import Image

source, *results = sys.argv[1:]


def level(red, green, blue):
    # tovrin's rule; Python floats are IEEE doubles, each operation rounded.
    return int(((green * 0.59 + red * 0.30) + blue * 0.11) + 0.5)


colour = Image.open(source).convert("RGB")
want = [level(*colour.getpixel((x, y))) for y in range(colour.height) for x in range(colour.width)]
for path in results:
    image = Image.open(path)
    image.load()
    if image.format != "BMP" or image.size != colour.size:
        sys.exit(f"{path}: {image.format} {image.size}, want a BMP of {colour.size}")
    if image.mode == "L":
        shown = list(image.getdata())
    elif image.mode == "P":
        palette = image.getpalette()
        entries = [tuple(palette[i:i + 3]) for i in range(0, len(palette), 3)]
        if any(len(set(entry)) != 1 for entry in entries):
            sys.exit(f"{path}: a palette that is not all gray")
        shown = [entries[index][0] for index in image.getdata()]
    else:
        sys.exit(f"{path}: mode {image.mode}, want a gray image")
    wrong = sum(have != expected for have, expected in zip(shown, want))
    if wrong:
        sys.exit(f"{path}: {wrong} of {len(want)} pixels show another gray level than the sample's")
    print(f"{path}: {image.mode}, every pixel the sample's gray level")
PYTHON

# The folder recipes, each run on a folder with every spelling of the
# extension, a name with a space, a folder named like a bitmap, an earlier
# result and one bad file; then on the same folder without the bad file.
mapfile -d '' recipes < <(awk '
    /^## / { section = ($0 == "## Converting a whole folder") }
    section && /^```/ { if (inside) { inside = 0; printf "%c", 0 } else inside = 1; next }
    section && inside' README.md)
[ ${#recipes[@]} -ge 2 ] || fail "found ${#recipes[@]} recipes in Converting a whole folder"
"$copy/build/tovrin" examples/sample.bmp "$WORK/want.bmp"
# The first recipe is tovrin-batch's, which the first line does not build.
cmake --build "$copy/build" -j2 --target tovrin-batch >/dev/null
for recipe in "${recipes[@]}"; do
    rm -rf "$WORK/run"
    mkdir -p "$WORK/run/photos/sub" "$WORK/run/photos/folder.bmp"
    for name in a.bmp sub/PHOTO.BMP sub/Mixed.Bmp "my photo.bmp"; do
        cp examples/sample.bmp "$WORK/run/photos/$name"
    done
    cp "$WORK/want.bmp" "$WORK/run/photos/old-gray.bmp"
    echo 'not a bitmap' > "$WORK/run/photos/bad.bmp"
    status=0
    output=$(cd "$WORK/run" && PATH=$copy/build:$PATH sh -c "$recipe" 2>&1) || status=$?
    [ "$status" != 0 ] || fail "a recipe ends with status 0 although a file failed:
$recipe"
    # tovrin-batch adds why in parentheses; the loop of tovrin runs gives the message alone.
    [ "$output" = "photos/bad.bmp: Error: Bad image format" ] ||
        [ "$output" = "photos/bad.bmp: Error: Bad image format (not a BMP)" ] ||
        fail "a recipe prints '$output', want the bad file and its message:
$recipe"
    for name in a sub/PHOTO sub/Mixed "my photo"; do
        cmp -s "$WORK/want.bmp" "$WORK/run/photos/$name-gray.bmp" ||
            fail "a recipe did not convert photos/$name:
$recipe"
    done
    made=$(cd "$WORK/run" && find photos -type f -iname '*-gray.bmp' | sort | tr '\n' ' ')
    [ "$made" = "photos/a-gray.bmp photos/my photo-gray.bmp photos/old-gray.bmp photos/sub/Mixed-gray.bmp photos/sub/PHOTO-gray.bmp " ] ||
        fail "a recipe made other files than expected: $made
$recipe"
    rm "$WORK/run/photos/bad.bmp"
    status=0
    output=$(cd "$WORK/run" && PATH=$copy/build:$PATH sh -c "$recipe" 2>&1) || status=$?
    [ "$status" = 0 ] && [ -z "$output" ] ||
        fail "a recipe ends with status $status and '$output' when every file converts:
$recipe"
done
echo "quick start step: ${SECONDS}s"
