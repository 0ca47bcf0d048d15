# What `cmake --install` puts under the prefix, in two components that the
# Debian package splits into two packages:
#   tool:        bin/tovrin, its manual page, and the shared library
#                (libtovrin.so.1; tovrin.dll on Windows)
#   development: include/tovrin/tovrin.h, the static library, the link-time
#                name of the shared one, tovrin.pc and the CMake package.
# Both tovrin.pc and the CMake package find the prefix from where they lie, so
# a tree installed with --prefix or staged with DESTDIR works wherever it lands.

include(CMakePackageConfigHelpers)

set(TOVRIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tovrin)
set(TOVRIN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS tovrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES docs/tovrin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

install(TARGETS tovrin_shared tovrin_lib EXPORT tovrinTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tool NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
)
install(FILES include/tovrin/tovrin.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tovrin COMPONENT development)

# tovrin.pc: the prefix is the folder two or three levels up from the file.
file(RELATIVE_PATH TOVRIN_PC_TO_PREFIX /${TOVRIN_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" TOVRIN_PC_TO_PREFIX "${TOVRIN_PC_TO_PREFIX}")
# A static link needs the C++ runtime the library was built with.
set(TOVRIN_PC_LIBS_PRIVATE "")
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(TOVRIN_PC_LIBS_PRIVATE -lstdc++)
endif()
configure_file(cmake/tovrin.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tovrin.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tovrin.pc DESTINATION ${TOVRIN_PKGCONFIG_DIR} COMPONENT development)

install(EXPORT tovrinTargets NAMESPACE tovrin:: DESTINATION ${TOVRIN_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/tovrinConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/tovrinConfig.cmake
    INSTALL_DESTINATION ${TOVRIN_CMAKE_DIR}
)
# The libraries are built for one architecture, so the version file also
# refuses a consumer whose pointer size differs.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tovrinConfigVersion.cmake
    COMPATIBILITY SameMajorVersion
)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/tovrinConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/tovrinConfigVersion.cmake
    DESTINATION ${TOVRIN_CMAKE_DIR} COMPONENT development
)
