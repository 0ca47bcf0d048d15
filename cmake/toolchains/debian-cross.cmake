# The part every Debian cross toolchain file shares: the including file sets
# TOVRIN_CROSS_PROCESSOR (the first part of the GNU triplet, as in
# s390x-linux-gnu) and includes this. It uses Debian's cross compiler
# g++-<triplet>, the target's libraries below /usr/<triplet>, and qemu-user to
# run the built tests on this host.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TOVRIN_CROSS_PROCESSOR})

set(TOVRIN_CROSS_PREFIX ${TOVRIN_CROSS_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${TOVRIN_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TOVRIN_CROSS_PREFIX}-g++)

set(TOVRIN_CROSS_SYSROOT /usr/${TOVRIN_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH ${TOVRIN_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L points qemu at the target's dynamic loader and libraries.
find_program(TOVRIN_QEMU NAMES qemu-${TOVRIN_CROSS_PROCESSOR} qemu-${TOVRIN_CROSS_PROCESSOR}-static
             DOC "Runs the ${TOVRIN_CROSS_PROCESSOR} test executables on this host")
if(TOVRIN_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVRIN_QEMU} -L ${TOVRIN_CROSS_SYSROOT})
endif()
