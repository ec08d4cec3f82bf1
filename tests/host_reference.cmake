# Checksums against the host: a board's build runs parameter sets that are
# not among the five standard ones (odd sizes, negative seeds, seeds of no
# standard set) on the board and in the Linux program built for the host from
# the same source, and compares the checksum lines of the two reports. The
# standard sets only prove the checksums the program knows; these prove that
# the board computes every other run as the host does.
#
# A board's tests.cmake calls
#
#   briv_host_reference_tests([MAX_SIZE <bytes>] [CASES "<name> <args>"...])
#
# after tests/CMakeLists.txt has defined briv_program_test. MAX_SIZE leaves
# out the cases whose work area the board cannot hold; CASES adds cases of
# the board's own, written as those below. The first test that
# needs it builds the host program (HostReference.BuildHostProgram, a CTest
# fixture) in host-reference/ of the build tree, with the host's default
# compiler, so that a clean clone needs nothing built beforehand.

include_guard(GLOBAL)

set(_briv_host_reference_dir ${CMAKE_CURRENT_LIST_DIR})

# Name, then the program's arguments: seeds 1 to 3, iterations, kernel mask,
# the unread position 6 and the work-area size.
set(_briv_host_reference_cases
  "OddSizeNegativeSeed 7 -3 0x1234 3 0 0 999"
  "AllSeedsMinusOne -1 -1 -1 2 0 0 2001"
  "SeedsWrapAt16Bits 0x7fff 0x8000 0x10005 2 7 0 4097"
  "StandardSeedsOddSize 0 0 0x66 2 0 0 6001"
  "SmallestWorkArea 3 5 7 4 0 0 360"
  "LargeOddSize -20 9 0x2b 1 0 0 8191")

function(briv_host_reference_tests)
  cmake_parse_arguments(H "" "MAX_SIZE" "CASES" ${ARGN})
  # The checksums are the kernels' work, the same code whatever the console:
  # a board's build of its other console (BRIVALEX_CONSOLE) leaves them to
  # the build of its default one.
  if(DEFINED BRIV_BOARD_DEFAULT_CONSOLE AND NOT BRIVALEX_CONSOLE STREQUAL BRIV_BOARD_DEFAULT_CONSOLE)
    return()
  endif()
  set(host_dir ${CMAKE_BINARY_DIR}/host-reference)
  if(NOT TEST HostReference.BuildHostProgram)
    add_test(NAME HostReference.BuildHostProgram
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${host_dir}
        -P ${_briv_host_reference_dir}/host_reference_build.cmake)
    set_tests_properties(HostReference.BuildHostProgram PROPERTIES
      FIXTURES_SETUP briv_host_program LABELS "program;board" TIMEOUT 600)
  endif()
  foreach(entry IN LISTS _briv_host_reference_cases H_CASES)
    separate_arguments(entry UNIX_COMMAND "${entry}")
    list(POP_FRONT entry name)
    list(GET entry 6 size)
    if(DEFINED H_MAX_SIZE AND size GREATER H_MAX_SIZE)
      continue()
    endif()
    add_test(NAME HostReference.${name}
      COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
        -DPROGRAM=$<TARGET_FILE:brivalex> -DHOST_PROGRAM=${host_dir}/brivalex "-DARGS=${entry}"
        -P ${_briv_host_reference_dir}/host_reference_check.cmake)
    set_tests_properties(HostReference.${name} PROPERTIES
      FIXTURES_REQUIRED briv_host_program LABELS "program;board")
  endforeach()
endfunction()
