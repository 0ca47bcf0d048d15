# Sourced by .ci/run and every step, from the root of the tree: the package
# helpers, a way to fail, the README's quick start and the documented build.
source .ci/lib/packages.sh

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The README's first fenced block, the quick start: the line that builds and
# runs the tool, then the line that builds and runs the tests.
readme_quick_start() {
    awk '/^```/ { if (inside) exit; inside = 1; next } inside' README.md
}

# ensure_tool: build/tovrin, the documented build's tool, up to date. After
# .ci/run this costs nothing; a step run on its own configures build/ here.
ensure_tool() {
    if [ ! -f build/CMakeCache.txt ]; then
        cmake -S . -B build -DTOVRIN_WARNINGS_AS_ERRORS=ON >/dev/null
    fi
    cmake --build build -j2 --target tovrin >/dev/null
}
