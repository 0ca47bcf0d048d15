#!/usr/bin/env bash
# Cross-builds tovrin.exe with mingw-w64 and runs the whole suite under wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/common.sh
source .ci/lib/cross.sh
source .ci/lib/wine.sh
started=$SECONDS

need g++-mingw-w64-x86-64 command -v x86_64-w64-mingw32-g++-posix
need wine64 test -x "$WINE"
need googletest test -f /usr/src/googletest/CMakeLists.txt
install_missing

trap stop_wine EXIT
start_wine

cross_suite build-windows mingw-w64-x86_64
echo "windows step: $((SECONDS - started)) s"
