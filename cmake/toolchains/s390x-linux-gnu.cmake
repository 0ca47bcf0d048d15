# Cross-compiles for big-endian 64-bit s390x Linux and runs the tests under
# qemu-user:
#   cmake -S . -B build-s390x --toolchain cmake/toolchains/s390x-linux-gnu.cmake

set(TOVRIN_CROSS_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
