# `cpack -G DEB` in a build folder makes two packages of what `cmake --install`
# installs, below /usr: tovrin_<version>_<arch>.deb (the tool and the shared
# library) and tovrin-dev_<version>_<arch>.deb (see the end of this file). In a
# Windows build (the mingw-w64 cross build too) `cpack -G ZIP` makes
# tovrin-<version>-win64.zip, one folder holding the component "tool":
# tovrin.exe, tovrin-batch.exe and their documents. The version is the project's, as CPack takes it
# by default.

set(CPACK_PACKAGE_NAME tovrin)
set(CPACK_PACKAGE_VENDOR "the tovrin authors")
set(TOVRIN_PACKAGE_MAINTAINER "the tovrin authors <maintainers@tovrin.invalid>" CACHE STRING
    "Name and address for the Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${TOVRIN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TOVRIN_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE ${TOVRIN_SPDX_LICENSE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a bitmap into an 8-bit gray bitmap, exactly")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "tovrin turns a Windows bitmap (24-bit colour or 8-bit palette) into an"
    "8-bit gray bitmap with a one-entry palette, and expands such a bitmap into"
    "one with a full gray palette. Every output byte is fixed, down to the"
    "rounding of the luminance."
    ""
    "The package also holds libtovrin, the same conversions as a C library.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(TOVRIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TOVRIN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    # What dpkg-shlibdeps finds for a build with GCC 12 on Debian 12.
    # (the shared library uses the C++ runtime even where the tool does not).
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 9)")
endif()
# Debian keeps manual pages compressed, and wants a copyright file and a change
# log in each package's /usr/share/doc/<package>.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake
    ${CMAKE_CURRENT_LIST_DIR}/debian_docs.cmake)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL tool)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    # Two packages, one per install component (cmake/install.cmake): tovrin for
    # users of the tool or the shared library, tovrin-dev for building against it.
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL tool development)
    set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tovrin)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME tovrin-dev)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "tovrin (= ${PROJECT_VERSION})")
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
    # CPack puts the summary in front as the synopsis line.
    set(CPACK_DEBIAN_TOOL_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
    string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
        "libtovrin development files: header, static library, pkg-config and CMake files"
        "The header tovrin/tovrin.h declares tovrin's conversions and gray rules as C"
        "functions; pkg-config --cflags --libs tovrin or find_package(tovrin) and the"
        "target tovrin::tovrin link them.")
    # A shlibs file and the ldconfig trigger for libtovrin.so.1.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
    set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
    # For cmake/debian_docs.cmake, which runs inside CPack.
    set(CPACK_TOVRIN_COPYRIGHT ${PROJECT_BINARY_DIR}/copyright)
    set(CPACK_TOVRIN_COMPONENT_PACKAGES tool tovrin development tovrin-dev)
endif()

include(CPack)
