#!/usr/bin/env bash
# Cross-builds for 64-bit ARM and runs the whole suite under qemu-user: the
# portable loops, which every ARM machine runs, checked against the double
# rule over all colours, and every end-to-end test of the tool.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/common.sh
source .ci/lib/cross.sh
started=$SECONDS

cross_tools aarch64-linux-gnu aarch64

cross_suite build-aarch64 aarch64-linux-gnu
aarch64-linux-gnu-readelf -h build-aarch64/tovrin | grep -E "Class|Machine"
# The compiler must have vectorized the plain reduction: NEON's 3-way
# de-interleaving load in the portable variant.
disassembly=$(aarch64-linux-gnu-objdump -d --no-show-raw-insn \
    build-aarch64/CMakeFiles/tovrin_core.dir/gray/gray_kernels.cpp.o)
loads=$(grep -cE '\sld3\s' <<<"$disassembly" || true)
[ "$loads" -gt 0 ] || { echo "the portable reduction has no ld3: not vectorized" >&2; exit 1; }
echo "ld3 loads in the portable reduction: $loads"
echo "aarch64 step: $((SECONDS - started)) s"
