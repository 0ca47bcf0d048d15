# What `cmake --install` puts under the prefix, in two components that the
# Debian package splits into two packages:
#   tool:        bin/tovrin and bin/tovrin-batch, their manual pages, and the shared library
#                (libtovrin.so.1; on Windows both programs have it linked in, and
#                tovrin.dll goes with the development files)
#   development: include/tovrin/tovrin.h, the static library, the link-time
#                name of the shared one, tovrin.pc and the CMake package.
# Both tovrin.pc and the CMake package find the prefix from where they lie, so
# a tree installed with --prefix or staged with DESTDIR works wherever it lands.

include(CMakePackageConfigHelpers)

set(TOVRIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tovrin)
set(TOVRIN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page carries the project's version.
set(TOVRIN_MAN_PAGE ${PROJECT_BINARY_DIR}/tovrin.1)
configure_file(docs/tovrin.1.in ${TOVRIN_MAN_PAGE} @ONLY)

# What the tool's users get is the component "tool": the Windows ZIP holds only
# that. Everything else (the library, its headers, the CMake package) goes into
# the Debian package and `cmake --install` as well.
if(WIN32)
    # A Windows download is one folder: the program beside its documents, which
    # are plain text since Windows has no man.
    install(TARGETS tovrin tovrin-batch RUNTIME DESTINATION . COMPONENT tool)
    install(FILES README.md DESTINATION . COMPONENT tool)
    install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT tool)
    find_program(TOVRIN_GROFF groff DOC "Renders the manual pages as text for the Windows folder")
    if(TOVRIN_GROFF)
        # configure_file above reruns CMake whenever tovrin's page changes, and
        # the batch page is a configure dependency, so the text never lags.
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/tovrin-batch.1)
        foreach(page IN ITEMS ${TOVRIN_MAN_PAGE} ${PROJECT_SOURCE_DIR}/docs/tovrin-batch.1)
            get_filename_component(name ${page} NAME_WE)
            execute_process(COMMAND ${TOVRIN_GROFF} -man -Tascii -P-cbou -rcR=1 -rHY=0 -dAD=l ${page}
                            OUTPUT_FILE ${PROJECT_BINARY_DIR}/${name}.txt COMMAND_ERROR_IS_FATAL ANY)
            install(FILES ${PROJECT_BINARY_DIR}/${name}.txt DESTINATION . COMPONENT tool)
        endforeach()
    else()
        message(STATUS "tovrin: no groff, so the manuals are left out of the Windows folder")
    endif()
else()
    install(TARGETS tovrin tovrin-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
    install(FILES ${TOVRIN_MAN_PAGE} docs/tovrin-batch.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

    # The licence in Debian's machine-readable copyright format, made from
    # LICENSE so that its text lives in one file.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE tovrin_license)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
    string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" tovrin_found "${tovrin_license}")
    set(TOVRIN_COPYRIGHT ${CMAKE_MATCH_1})
    string(FIND "${tovrin_license}" "Permission is hereby granted" tovrin_terms)
    if(NOT TOVRIN_COPYRIGHT OR tovrin_terms LESS 0)
        message(FATAL_ERROR "LICENSE has no copyright line or no terms")
    endif()
    string(SUBSTRING "${tovrin_license}" ${tovrin_terms} -1 tovrin_license)
    string(STRIP "${tovrin_license}" tovrin_license)
    # Continuation lines start with a space; an empty line is written " .".
    string(REPLACE "\n\n" "\n.\n" tovrin_license "${tovrin_license}")
    string(REPLACE "\n" "\n " TOVRIN_LICENSE_TEXT " ${tovrin_license}")
    configure_file(cmake/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)
endif()

# The shared library goes with the tool, except into the Windows ZIP, whose
# tovrin.exe has the library linked in.
if(WIN32)
    set(tovrin_library_component development)
else()
    set(tovrin_library_component tool)
endif()
install(TARGETS tovrin_shared tovrin_lib EXPORT tovrinTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${tovrin_library_component}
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
