#!/usr/bin/env bash
# One minute of tovrin_fuzz on a copy of the seed corpus, when clang is here:
# the tool's runs, and the library's conversions and refusal reasons with and
# without TOVRIN_ANY_BMP (the corpus holds a seed of each kind it reads).
# A crash, a sanitizer report, a leak, a failed check or a run over ten
# seconds fails CI; the input that did it is kept in build-fuzz-ci/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/common.sh

need clang command -v clang++
install_missing
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
links_fuzzer() {
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
        clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o "${work}/probe"
}
need "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev" links_fuzzer
install_missing

cmake -S . -B build-fuzz-ci -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOVRIN_FUZZ=ON -DTOVRIN_BUILD_TESTS=OFF -DTOVRIN_WARNINGS_AS_ERRORS=ON
# Every target, as the documented fuzzing build does: a fuzzing tree builds them all.
cmake --build build-fuzz-ci -j2

rm -f "${work}/probe"
cp fuzz/corpus/* "${work}/"
./build-fuzz-ci/fuzz/tovrin_fuzz -max_total_time=60 -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build-fuzz-ci/ "${work}"
