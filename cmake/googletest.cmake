# tovrin_find_googletest() sets TOVRIN_GOOGLETEST when GoogleTest can be had,
# with the targets GTest::gtest and GTest::gtest_main.
#
# Native builds use the installed GoogleTest. A cross build needs one built for
# its target, so it builds GoogleTest from the sources Debian's googletest
# package ships, as does a host that has those sources but no package.
macro(tovrin_find_googletest)
    set(TOVRIN_GOOGLETEST OFF)
    if(NOT CMAKE_CROSSCOMPILING)
        find_package(GTest QUIET)
    endif()
    set(TOVRIN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build with the tests")
    if(GTest_FOUND)
        set(TOVRIN_GOOGLETEST ON)
    elseif(EXISTS ${TOVRIN_GOOGLETEST_SOURCE}/CMakeLists.txt)
        set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        # With MSVC, the same C runtime DLL as the tool rather than GoogleTest's static default.
        set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
        # It keeps our flags but not warnings as errors: its warnings are not ours to fix.
        get_directory_property(tovrin_options COMPILE_OPTIONS)
        set(googletest_options ${tovrin_options})
        list(REMOVE_ITEM googletest_options -Werror /WX)
        set_directory_properties(PROPERTIES COMPILE_OPTIONS "${googletest_options}")
        add_subdirectory(${TOVRIN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
        set_directory_properties(PROPERTIES COMPILE_OPTIONS "${tovrin_options}")
        set(TOVRIN_GOOGLETEST ON)
    endif()
endmacro()
