# Checks that the program's kernel code starts on a 64-byte boundary
# (ports/linux/briv_kernel_align.cpp, the first of the kernel objects, which
# holds no code): the first function of the first kernel object with code
# must sit at an address that is a multiple of 64.
# It fails when the link order changes, or a linker does not keep the
# alignment, and the kernels' speed would again follow the driver's length.
#
#   cmake -DNM=<nm> -DPROGRAM=<file> -DOBJECTS=<first kernel obj>|<obj>... -P kernel_alignment_check.cmake
cmake_minimum_required(VERSION 3.25)

function(defined_code out file)
  execute_process(COMMAND "${NM}" --defined-only "${file}"
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} ${file} failed (${result}):\n${errors}")
  endif()
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" objects "${OBJECTS}")
set(name "")
foreach(first IN LISTS objects)
  defined_code(lines "${first}")
  foreach(line IN LISTS lines)
    # The function at offset 0 of the object's code section.
    if(line MATCHES "^0+ [Tt] (.+)$")
      set(name "${CMAKE_MATCH_1}")
      break()
    endif()
  endforeach()
  if(NOT name STREQUAL "")
    break()
  endif()
endforeach()
if(name STREQUAL "")
  message(FATAL_ERROR "no function at the start of the code of any of ${OBJECTS}")
endif()

defined_code(lines "${PROGRAM}")
set(address "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9a-fA-F]+) [Tt] (.+)$" AND CMAKE_MATCH_2 STREQUAL name)
    if(NOT address STREQUAL "")
      message(FATAL_ERROR "${PROGRAM} defines ${name} twice")
    endif()
    set(address "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(address STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} does not define ${name}, the first function of ${first}")
endif()
# The low two hexadecimal digits hold the address modulo 256.
string(REGEX MATCH "..$" low "${address}")
math(EXPR offset "0x${low} % 64")
if(NOT offset EQUAL 0)
  message(FATAL_ERROR "the kernel code of ${PROGRAM} starts at 0x${address} (${name}), "
    "${offset} bytes past a 64-byte boundary")
endif()
message(STATUS "the kernel code starts at 0x${address} (${name}), on a 64-byte boundary")
