# Sourced by the cross-build steps, after .ci/lib/common.sh.

# cross_tools TOOLCHAIN QEMU-ARCH: installs the cross compiler, qemu-user and
# the GoogleTest sources that cross_suite needs.
cross_tools() {
    need "g++-$1" command -v "$1-g++"
    need qemu-user command -v "qemu-$2"
    need googletest test -f /usr/src/googletest/CMakeLists.txt
    install_missing
}

# cross_suite BUILD-DIR TOOLCHAIN: builds the tool and its tests with
# cmake/toolchains/TOOLCHAIN.cmake and runs the whole suite through the
# toolchain's emulator.
cross_suite() {
    cmake -S . -B "$1" --toolchain "cmake/toolchains/$2.cmake" -DTOVRIN_WARNINGS_AS_ERRORS=ON \
        -DTOVRIN_BUILD_TESTS=ON
    cmake --build "$1" -j2
    ctest --test-dir "$1" --output-on-failure
}
