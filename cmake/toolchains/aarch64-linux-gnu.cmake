# Cross-compiles for 64-bit ARM (aarch64) Linux and runs the tests under
# qemu-user:
#   cmake -S . -B build-aarch64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake

set(TOVRIN_CROSS_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
