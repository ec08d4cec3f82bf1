# Checks that the program exports no name of its own outside namespace briv,
# so that it links into firmware that has its own crc16, iterate or
# get_time. Every symbol with external linkage that the program's own
# objects define and the program keeps must demangle to briv::..., unless it
# is one of the names the platform must find unmangled: main, and the port's
# list (BRIV_PORT_UNMANGLED in its port.cmake: vector-table handlers, the C
# library's hooks).
#
#   cmake -DNM=<nm> -DPROGRAM=<file> -DOBJECTS=<obj>|<obj>... -DUNMANGLED=<name>|... -P symbols_check.cmake
cmake_minimum_required(VERSION 3.25)

# The defined symbols with external linkage of a file, demangled, one per
# list entry (a demangled name may hold blanks, never a semicolon).
function(external_symbols out file)
  execute_process(COMMAND "${NM}" -C -g --defined-only "${file}"
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} ${file} failed (${result}):\n${errors}")
  endif()
  string(REPLACE ";" "," text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; an object file's lines have an address too.
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(NOT line STREQUAL "" AND NOT line MATCHES ":$")
      message(FATAL_ERROR "cannot read this line of ${NM} ${file}:\n  ${line}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" objects "${OBJECTS}")
string(REPLACE "|" ";" unmangled "${UNMANGLED}")
list(APPEND unmangled main)

external_symbols(program_names "${PROGRAM}")
set(own "")
list(REMOVE_ITEM objects "")
foreach(obj IN LISTS objects)
  external_symbols(names "${obj}")
  list(APPEND own ${names})
endforeach()
list(REMOVE_DUPLICATES own)

set(outside "")
set(inside 0)
foreach(name IN LISTS own)
  if(NOT name IN_LIST program_names)
    continue()  # left out of the program by the linker
  endif()
  if(name MATCHES "^(__|DW\\.ref\\.)")
    # Names reserved for the implementation: what the compiler adds to our
    # objects (sanitizer and profiler data, PIC thunks, references to the
    # exception-handling personality).
    continue()
  elseif(name MATCHES "^briv::")
    math(EXPR inside "${inside} + 1")
  elseif(NOT name IN_LIST unmangled)
    list(APPEND outside "${name}")
  endif()
endforeach()

if(outside)
  list(JOIN outside "\n  " text)
  message(FATAL_ERROR "the program's own objects export these names outside namespace briv:\n  ${text}\n"
    "(give them internal linkage, put them in namespace briv, or, if the platform must find them "
    "by that name, add them to the port's BRIV_PORT_UNMANGLED)")
endif()
# The check reads the names it means to: the program's entry points are there.
foreach(pattern IN ITEMS "^main$" "^briv::iterate\\(" "^briv::crc16\\(")
  set(found FALSE)
  foreach(name IN LISTS program_names)
    if(name MATCHES "${pattern}")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${NM} -C shows no name matching ${pattern} in ${PROGRAM}")
  endif()
endforeach()

message(STATUS "${inside} names, all in namespace briv besides main and the port's unmangled list")
