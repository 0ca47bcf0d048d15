#!/usr/bin/env bash
# The README and the guides in docs/ work as written: the README's length,
# every relative link, and every block of commands a guide marks as runnable.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/common.sh
need pkg-config command -v pkg-config
install_missing
[ -x build/tovrin ] || fail "build/ is not built: run the README's test command first"
start=$(date +%s)
bash .ci/lib/check_guides.sh build
echo "guides step: $(($(date +%s) - start)) s"
