# Prints the project's version, as project(tovrin VERSION x.y.z ...) in
# CMakeLists.txt sets it, for builds that do not configure the project:
#   cmake -P cmake/print_version.cmake
# python/setup.py reads the same line in Python (see project_version there).

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt" project_line
     REGEX "^project\\(tovrin VERSION [0-9]+\\.[0-9]+\\.[0-9]+[ )]")
if(NOT project_line MATCHES "^project\\(tovrin VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)[ )]")
    message(FATAL_ERROR "no 'project(tovrin VERSION x.y.z' line in CMakeLists.txt")
endif()
# message() writes to standard error; the version goes to standard output.
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${CMAKE_MATCH_1}")
