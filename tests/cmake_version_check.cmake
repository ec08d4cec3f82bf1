# Checks that the tree asks for one CMake version: every cmake_minimum_required
# of a CMakeLists.txt or a .cmake file, the presets' cmakeMinimumRequired and
# the README's "CMake X.Y or later" name the version of the top-level
# CMakeLists.txt.
#
#   cmake -DSOURCE_DIR=<tree> -P cmake_version_check.cmake
cmake_minimum_required(VERSION 3.25)

set(version_regex "^[ \t]*cmake_minimum_required\\(VERSION ([0-9.]+)")
file(STRINGS "${SOURCE_DIR}/CMakeLists.txt" top REGEX "${version_regex}")
if(NOT top MATCHES "${version_regex}")
  message(FATAL_ERROR "CMakeLists.txt: no cmake_minimum_required(VERSION ...)")
endif()
set(version "${CMAKE_MATCH_1}")

set(wrong "")
set(count 0)
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/*.cmake")
# Build directories inside the tree (any with a CMakeCache.txt) hold CMake's
# files, not the project's.
file(GLOB_RECURSE caches RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/CMakeCache.txt")
set(build_dirs "")
foreach(cache IN LISTS caches)
  get_filename_component(dir "${cache}" DIRECTORY)
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" dir "${dir}")
  list(APPEND build_dirs "${dir}")
endforeach()
list(JOIN build_dirs "|" build_regex)
foreach(file IN LISTS files)
  if(file MATCHES "^\\.git/" OR (build_regex AND file MATCHES "^(${build_regex})/"))
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "${version_regex}")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${version_regex}" found "${line}")
    math(EXPR count "${count} + 1")
    if(NOT CMAKE_MATCH_1 STREQUAL version)
      string(APPEND wrong "  ${file}: ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
endforeach()

file(READ "${SOURCE_DIR}/CMakePresets.json" presets)
string(JSON major GET "${presets}" cmakeMinimumRequired major)
string(JSON minor GET "${presets}" cmakeMinimumRequired minor)
if(NOT "${major}.${minor}" VERSION_EQUAL version)
  string(APPEND wrong "  CMakePresets.json: ${major}.${minor}\n")
endif()

file(READ "${SOURCE_DIR}/README.md" readme)
if(NOT readme MATCHES "CMake ([0-9.]+) or later")
  string(APPEND wrong "  README.md: no \"CMake X.Y or later\"\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL version)
  string(APPEND wrong "  README.md: ${CMAKE_MATCH_1}\n")
endif()

if(wrong)
  message(FATAL_ERROR "Not the CMake version ${version} of CMakeLists.txt:\n${wrong}")
endif()
message(STATUS "CMake ${version}: ${count} cmake_minimum_required, the presets and the README")
