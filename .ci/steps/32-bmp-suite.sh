#!/usr/bin/env bash
# The public BMP suite of good, questionable and bad bitmaps, kept out of the
# tree: fetched once from the system's Debian archive into a cache under
# ~/.cache, then run through the documented build's tovrin, library and
# tovrin-batch --any-bmp (tests/bmp_suite_check.py). Where step 20 left its
# sanitized build, through that too, so that every file runs under ASan and
# UBSan. A fetch that fails fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/common.sh
need python3-pil /usr/bin/python3 -c 'import PIL'
need imagemagick test -x /usr/bin/convert
need xz-utils command -v xz
install_missing

ensure_tool
cmake --build build -j2 --target tovrin-batch tovrin_convert_with_flags >/dev/null ||
    fail "build/ has no tovrin_convert_with_flags: configure it with the tests (GoogleTest)"
/usr/bin/python3 tests/bmp_suite_check.py build
if [ -f build-sanitized/CMakeCache.txt ]; then
    cmake --build build-sanitized -j2 --target tovrin tovrin-batch tovrin_convert_with_flags >/dev/null
    echo "== the same through build-sanitized/"
    # The table again would say nothing new: the counts and any failure.
    ASAN_OPTIONS=detect_leaks=1 /usr/bin/python3 tests/bmp_suite_check.py build-sanitized | grep -v '^|'
else
    echo "no build-sanitized/ (step 20 makes it): the run under the sanitizers is left out"
fi
echo "BMP suite step: ${SECONDS}s"
