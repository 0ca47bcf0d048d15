#!/usr/bin/env bash
# The Python package as a user gets it: a clean clone of this commit, a new
# virtual environment on Debian's python3 with its system packages, the
# documented `pip install --no-build-isolation ./python`, and the package's
# tests run against that installation and the tool. Every test must run: a
# skip (Dask missing, no tool to compare with) fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/packages.sh

python=/usr/bin/python3
need python3 test -x "$python"
need python3-dev "$python" -c 'import os, sysconfig; assert os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h"))'
need python3-venv "$python" -c 'import ensurepip, venv'
need python3-setuptools "$python" -c 'import setuptools'
need python3-wheel "$python" -c 'import wheel'
need python3-numpy "$python" -c 'import numpy'
need python3-pytest "$python" -c 'import pytest'
need python3-dask "$python" -c 'import dask.array, dask.bag'
need python3-distributed "$python" -c 'import distributed'
install_missing

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
git clone -q . "$WORK/tovrin"

# The tool the conversions are compared with: the one .ci/run built, else one built here.
tool=$PWD/build/tovrin
if [ ! -x "$tool" ]; then
    cmake -S "$WORK/tovrin" -B "$WORK/tool" -DTOVRIN_BUILD_TESTS=OFF -DTOVRIN_INSTALL=OFF >/dev/null
    cmake --build "$WORK/tool" -j2 --target tovrin >/dev/null
    tool=$WORK/tool/tovrin
fi

cd "$WORK"
"$python" -m venv --system-site-packages env
(cd tovrin && PIP_DISABLE_PIP_VERSION_CHECK=1 ../env/bin/pip install -q --no-build-isolation ./python)
# The installed package, not the clone's source folder, is what the tests import.
env/bin/python -c 'import sys, tovrin; assert tovrin.__file__.startswith(sys.prefix), tovrin.__file__; print("tovrin", tovrin.__version__, "from", tovrin.__file__)'

TOVRIN_EXE=$tool env/bin/python -m pytest -p no:cacheprovider -rs tovrin/python/tests | tee pytest.log
if grep -Eq '[0-9]+ skipped' pytest.log; then
    echo "FAIL: tests were skipped in CI (reasons above)" >&2
    exit 1
fi
echo "python step: ${SECONDS}s"
