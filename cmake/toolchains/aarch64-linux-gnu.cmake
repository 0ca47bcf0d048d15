# Cross-compiles for 64-bit ARM (aarch64) Linux and runs the tests under
# qemu-user:
#   cmake -S . -B build-aarch64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TOVRIN_AARCH64_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TOVRIN_AARCH64_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TOVRIN_AARCH64_PREFIX}-g++)

set(TOVRIN_AARCH64_SYSROOT /usr/${TOVRIN_AARCH64_PREFIX})
set(CMAKE_FIND_ROOT_PATH ${TOVRIN_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L points qemu at the target's dynamic loader and libraries.
find_program(TOVRIN_QEMU NAMES qemu-aarch64 qemu-aarch64-static
             DOC "Runs the aarch64 test executables on this host")
if(TOVRIN_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVRIN_QEMU} -L ${TOVRIN_AARCH64_SYSROOT})
endif()
