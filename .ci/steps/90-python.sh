#!/usr/bin/env bash
# The Python package as a user gets it: a clean clone of this commit, a new
# virtual environment on Debian's python3 with its system packages, the
# documented `pip install --no-build-isolation ./python`, and the package's
# tests run against that installation and the tool. Every test must run: a
# skip (Dask missing, no tool to compare with) fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/common.sh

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
# The encoders whose bitmaps any_bmp=True is held against.
need python3-pil "$python" -c 'import PIL'
need imagemagick test -x /usr/bin/convert
need graphicsmagick command -v gm
need netpbm command -v ppmtobmp
install_missing

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
git clone -q . "$WORK/tovrin"

# The tool the conversions are compared with: the documented build's.
ensure_tool
tool=$PWD/build/tovrin

# The install command python/README.md gives, run as written in the clone's root
# with pyenv's or any other python3 first on PATH; every Markdown file that
# gives a venv command gives this one.
install=$(grep -x '[^ ]*python3 -m venv .*' python/README.md) ||
    fail "python/README.md gives no single 'python3 -m venv' install command"
[ "$(wc -l <<<"$install")" = 1 ] || fail "python/README.md gives several install commands: $install"
grep -rnx --include='*.md' --exclude-dir='build*' --exclude-dir=env --exclude-dir=node_modules \
    '[^ ]*python3 -m venv .*' . | grep -vF -- ":$install" &&
    fail "these install commands differ from python/README.md's: $install"
cd "$WORK"
(cd tovrin && PIP_DISABLE_PIP_VERSION_CHECK=1 bash -c "$install") || fail "the documented install fails: $install"
# The installed package, not the clone's source folder, is what the tests import.
tovrin/env/bin/python -c 'import sys, tovrin; assert tovrin.__file__.startswith(sys.prefix), tovrin.__file__; print("tovrin", tovrin.__version__, "from", tovrin.__file__)'

TOVRIN_EXE=$tool tovrin/env/bin/python -m pytest -p no:cacheprovider -rs tovrin/python/tests | tee pytest.log
if grep -Eq '[0-9]+ skipped' pytest.log; then
    echo "FAIL: tests were skipped in CI (reasons above)" >&2
    exit 1
fi
echo "python step: ${SECONDS}s"
