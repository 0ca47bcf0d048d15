#!/usr/bin/env bash
# Install into a temporary prefix: the expected files and nothing else, a
# working tool, a manual page that renders cleanly, and a CMake package that
# another project finds and links. 62-library.sh checks the library itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/install_checks.sh

# All that this step and the package step need, installed at most once.
need python3-debian /usr/bin/python3 -c 'import debian.copyright'
ensure_commands man-db:man groff-base:groff dpkg-dev:dpkg-shlibdeps file:file

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
rm -rf "$PACKAGE_BUILD"
build_package_tree
prefix=$WORK/prefix
cmake --install "$PACKAGE_BUILD" --prefix "$prefix" >/dev/null

check_files "$prefix" "${TOOL_FILES[@]}" "${DEVELOPMENT_FILES[@]}"
check_tool "$prefix/bin/tovrin"
check_man_page "$prefix/share/man/man1/tovrin.1"
check_version_and_licence "$prefix"
check_consumer -DCMAKE_PREFIX_PATH="$prefix"

# The same project with tovrin added as a subdirectory instead.
check_consumer -DTOVRIN_SOURCE_DIR="$PWD"

echo "install step: ${SECONDS}s"
