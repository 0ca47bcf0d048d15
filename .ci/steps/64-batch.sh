#!/usr/bin/env bash
# tovrin-batch as installed: it runs, gives the project version, converts a
# tree to the same bytes as the installed tovrin, and its manual page renders
# cleanly and names every message. The benchmark script still parses.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/install_checks.sh

ensure_commands man-db:man groff-base:groff

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
build_package_tree
prefix=$WORK/prefix
cmake --install "$PACKAGE_BUILD" --prefix "$prefix" >/dev/null
batch=$prefix/bin/tovrin-batch

version=$(cmake -P cmake/print_version.cmake)
[ "$("$batch" --version | head -n 1)" = "tovrin-batch (tovrin) $version" ] ||
    fail "tovrin-batch --version: $("$batch" --version | head -n 1), want $version"

mkdir -p "$WORK/tree/a b/c"
cp examples/sample.bmp "$WORK/tree/one.bmp"
cp examples/sample.bmp "$WORK/tree/a b/c/TWO.BMP"
printf 'BM' > "$WORK/tree/a b/broken.bmp"
status=0
"$batch" "$WORK/tree" >"$WORK/out" 2>"$WORK/err" || status=$?
[ "$status" = 1 ] || fail "tovrin-batch on a tree with one broken file: status $status"
grep -q '^2 converted, 0 skipped, 1 failed in [0-9.]* s$' "$WORK/out" || fail "summary: $(cat "$WORK/out")"
[ "$(cat "$WORK/err")" = "$WORK/tree/a b/broken.bmp: Error: Bad image format (cut short: 2 of 18 bytes)" ] ||
    fail "failure lines: $(cat "$WORK/err")"
"$prefix/bin/tovrin" examples/sample.bmp "$WORK/reference.bmp"
cmp "$WORK/reference.bmp" "$WORK/tree/one-gray.bmp" || fail "one-gray.bmp differs from tovrin's"
cmp "$WORK/reference.bmp" "$WORK/tree/a b/c/TWO-gray.bmp" || fail "TWO-gray.bmp differs from tovrin's"

page=$prefix/share/man/man1/tovrin-batch.1
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page"
[ -z "$warnings" ] || fail "groff warns on $page: $warnings"
text=$(MANWIDTH=80 man -l "$page" 2>"$WORK/man.err") || fail "man -l $page failed"
[ ! -s "$WORK/man.err" ] || fail "man -l $page warns: $(cat "$WORK/man.err")"
mapfile -t messages < <(sed -n 's/^constexpr const char\* [A-Za-z]* = "\(Error: .*\)";$/\1/p' \
                        lib/status.cpp)
[ ${#messages[@]} -ge 5 ] || fail "found only ${#messages[@]} error messages in lib/status.cpp"
for message in "${messages[@]}"; do
    grep -qF -- "$message" <<<"$text" || fail "$page does not name the message: $message"
done

python3 -c "import ast; ast.parse(open('bench/batch_compare.py').read())"
echo "batch step: ${SECONDS}s"
