# Runs the fault program (fault_main.cpp) on the board and checks that the
# fault handler ended it: exit status 2, nothing on standard output, and one
# line on standard error that names the fault (its wording is the board's).
# With ONE_CONSOLE true, both streams arrive as standard output, which must
# then hold that line alone.
#
#   cmake -DEMULATOR=<list> -DPROGRAM=<elf> [-DONE_CONSOLE=ON] -P fault_check.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 60)
if(ONE_CONSOLE)
  set(err "${out}")
  set(out "")
endif()
if(NOT status STREQUAL "2" OR NOT out STREQUAL "" OR NOT err MATCHES "^brivalex: fault: [^\n]+\n$")
  message(FATAL_ERROR "the fault program did not end in the fault handler (exit status ${status}):\n"
    "--- standard output:\n${out}--- standard error:\n${err}")
endif()
message(STATUS "fault handled: ${err}")
