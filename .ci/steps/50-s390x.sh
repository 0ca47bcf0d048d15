#!/usr/bin/env bash
# Cross-builds for big-endian s390x and runs the whole suite under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/common.sh
source .ci/lib/cross.sh
started=$SECONDS

cross_tools s390x-linux-gnu s390x

cross_suite build-s390x s390x-linux-gnu
s390x-linux-gnu-readelf -h build-s390x/tovrin | grep -E "Data|Machine"
echo "s390x step: $((SECONDS - started)) s"
