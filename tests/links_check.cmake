# Checks that every relative link of the README, of docs/*.md and of the ports'
# READMEs names a file or directory of the source tree (an #anchor after it is
# checked by docs_check.py).
#
#   cmake -DSOURCE_DIR=<tree> -P links_check.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB pages "${SOURCE_DIR}/docs/*.md" "${SOURCE_DIR}/ports/*/README.md")
list(PREPEND pages "${SOURCE_DIR}/README.md")
set(broken "")
set(count 0)
foreach(page IN LISTS pages)
  file(READ "${page}" text)
  # Brackets and semicolons would split CMake's lists.
  string(REPLACE "[" "{" text "${text}")
  string(REPLACE "]" "}" text "${text}")
  string(REPLACE ";" "," text "${text}")
  get_filename_component(dir "${page}" DIRECTORY)
  file(RELATIVE_PATH name "${SOURCE_DIR}" "${page}")
  string(REGEX MATCHALL "}\\([^)]+\\)" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^}\\(([^)#]*).*\\)$" "\\1" target "${link}")
    if(target STREQUAL "" OR target MATCHES "^[a-z]+:")
      continue()  # an anchor of the page itself, or a URL
    endif()
    math(EXPR count "${count} + 1")
    if(NOT EXISTS "${dir}/${target}")
      string(APPEND broken "  ${name}: ${target}\n")
    endif()
  endforeach()
endforeach()
if(broken)
  message(FATAL_ERROR "links to nothing:\n${broken}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "no relative link found in README.md, docs/*.md and ports/*/README.md")
endif()
message(STATUS "${count} relative links resolve")
