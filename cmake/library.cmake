# libtovrin, the C library of include/tovrin/tovrin.h, built twice from the
# same objects: static (tovrin_lib, which the tool links so that it stays one
# self-contained file) and shared (tovrin_shared: libtovrin.so.1 on ELF
# systems, tovrin.dll with its import library on Windows). Only the tovrin_
# functions are exported: the C++ inside is compiled with hidden visibility,
# and on ELF a version script hides whatever a static runtime brings along.
#
# Inside this tree, and for projects that add it with add_subdirectory,
# tovrin::tovrin is the static library; the installed CMake package gives the
# shared one under that name (see cmake/install.cmake).

set(TOVRIN_PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/tovrin/tovrin.h)

function(tovrin_library target type)
    add_library(${target} ${type} ${TOVRIN_PUBLIC_HEADER}
        ${PROJECT_SOURCE_DIR}/lib/atomic_file.cpp
        ${PROJECT_SOURCE_DIR}/lib/conversions.cpp
        ${PROJECT_SOURCE_DIR}/lib/convert.cpp
        ${PROJECT_SOURCE_DIR}/lib/decoded_picture.cpp
        ${PROJECT_SOURCE_DIR}/lib/output_file.cpp
        ${PROJECT_SOURCE_DIR}/lib/pixels.cpp
        ${PROJECT_SOURCE_DIR}/lib/process_guard.cpp
        ${PROJECT_SOURCE_DIR}/lib/replacement_file.cpp
        ${PROJECT_SOURCE_DIR}/lib/status.cpp
        ${PROJECT_SOURCE_DIR}/lib/stream_conversion.cpp
    )
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:tovrin_core>)
    target_include_directories(${target}
        PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
        PRIVATE ${PROJECT_SOURCE_DIR}
    )
    target_compile_features(${target} PRIVATE cxx_std_20)
    target_compile_definitions(${target} PRIVATE
        TOVRIN_BUILDING_LIBRARY TOVRIN_VERSION_STRING="${PROJECT_VERSION}")
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME tovrin
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
    )
endfunction()

include(GNUInstallDirs)

tovrin_library(tovrin_lib STATIC)
# A consumer of the static library must not ask for the DLL's imports.
target_compile_definitions(tovrin_lib PUBLIC TOVRIN_STATIC)
if(MSVC)
    # tovrin.lib is the DLL's import library there.
    set_target_properties(tovrin_lib PROPERTIES OUTPUT_NAME tovrin_static)
endif()
set_target_properties(tovrin_lib PROPERTIES EXPORT_NAME tovrin_static)
# Installed, it may be linked into a C program by the C compiler's driver,
# which leaves out the C++ runtime the library needs. (Not in this tree: here
# CMake links with the C++ driver, and the tool's static runtime must stay so.)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
    target_link_libraries(tovrin_lib INTERFACE $<INSTALL_INTERFACE:stdc++>)
endif()

tovrin_library(tovrin_shared SHARED)
set_target_properties(tovrin_shared PROPERTIES
    EXPORT_NAME tovrin
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
)
if(CMAKE_SYSTEM_NAME MATCHES "Linux|BSD|GNU" OR CMAKE_SYSTEM_NAME STREQUAL "SunOS")
    set(tovrin_version_script ${PROJECT_SOURCE_DIR}/lib/tovrin.map)
    target_link_options(tovrin_shared PRIVATE "LINKER:--version-script=${tovrin_version_script}")
    # A fuzzing build instruments the library (fuzz/CMakeLists.txt), and only an
    # executable carries the sanitizer runtime that resolves those symbols.
    if(NOT TOVRIN_FUZZ)
        target_link_options(tovrin_shared PRIVATE "LINKER:--no-undefined")
    endif()
    set_property(TARGET tovrin_shared APPEND PROPERTY LINK_DEPENDS ${tovrin_version_script})
elseif(MINGW)
    # tovrin.dll (with libtovrin.dll.a to link it), as a Windows user looks for it.
    set_target_properties(tovrin_shared PROPERTIES PREFIX "")
    # The DLL carries its C++ runtime, like tovrin.exe: it loads on a bare Windows.
    target_link_options(tovrin_shared PRIVATE -static-libgcc -static-libstdc++ -static)
endif()

add_library(tovrin::tovrin ALIAS tovrin_lib)
add_library(tovrin::tovrin_static ALIAS tovrin_lib)
add_library(tovrin::tovrin_shared ALIAS tovrin_shared)
# The name of the C++ library of 1.0, kept for one release.
add_library(tovrin::core ALIAS tovrin_lib)
