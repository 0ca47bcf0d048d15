#!/bin/sh
# Fetches the public BMP suite (good g/, questionable q/ and bad b/ bitmaps,
# reference pictures in html/) into DEST, from the source package of Pillow,
# which carries it under Tests/images/bmp, in the system's own Debian archive.
# apt-get verifies the download against the archive's signed index. The
# system's apt setup is left alone: the source list (the system's own, read
# as deb-src), the package lists and the cache live in a temporary folder.
#   fetch_bmp_suite.sh DEST [ORIG_TARBALL]
# With ORIG_TARBALL (a pillow_*.orig.tar.* already at hand), nothing is fetched.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: fetch_bmp_suite.sh DEST [ORIG_TARBALL]" >&2
    exit 2
fi
dest=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -eq 2 ]; then
    tarball=$2
else
    command -v apt-get >/dev/null || { echo "fetch_bmp_suite.sh: no apt-get here" >&2; exit 1; }
    mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial"
    # The archives the system installs from, as source archives: deb822 files
    # and one-line lists alike.
    for list in /etc/apt/sources.list.d/*.sources; do
        if [ -f "$list" ]; then
            sed 's/^Types:.*$/Types: deb-src/' "$list" > "$work/parts/$(basename "$list")"
        fi
    done
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ -f "$list" ]; then
            sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" > "$work/parts/$(basename "$list")"
        fi
    done
    [ -n "$(ls "$work/parts")" ] || { echo "fetch_bmp_suite.sh: the system lists no archive" >&2; exit 1; }
    set -- -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/parts" \
        -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User=root
    # An archive that fails to answer is only warned of; the source is found or not below.
    apt-get "$@" -qq update >"$work/update.log" 2>&1 || cat "$work/update.log" >&2
    if ! (cd "$work" && apt-get "$@" -qq source --download-only pillow) >"$work/source.log" 2>&1; then
        cat "$work/source.log" >&2
        echo "fetch_bmp_suite.sh: the archive gave no source package of Pillow" >&2
        exit 1
    fi
    tarball=$(ls "$work"/pillow_*.orig.tar.* | head -n 1)
fi

mkdir -p "$work/x"
tar -xf "$tarball" -C "$work/x" --wildcards '*/Tests/images/bmp/*'
suite=$(ls -d "$work"/x/*/Tests/images/bmp)
for set in g q b; do
    [ -d "$suite/$set" ] || { echo "fetch_bmp_suite.sh: $tarball has no $set/ in Tests/images/bmp" >&2; exit 1; }
done
# Whole or not at all: a stopped fetch leaves no half suite under DEST. Of
# two fetches at once, the one that comes second keeps the first one's.
mkdir -p "$(dirname "$dest")"
partial=$(mktemp -d "$dest.partial.XXXXXX")
mv "$suite" "$partial/bmp"
rm -rf "$dest"
mv -T "$partial/bmp" "$dest" 2>/dev/null || [ -d "$dest/g" ]
rm -rf "$partial"
echo "the BMP suite of $(basename "$tarball"): $(find "$dest" -name '*.bmp' | wc -l) bitmaps in $dest"
