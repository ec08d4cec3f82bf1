# The board's clock against a stopwatch: runs the program without -icount,
# where QEMU's timers follow the host's clock, and checks that the batch's
# "Total ticks" is the host's milliseconds. A SysTick with the wrong reload
# value or clock source still validates every checksum, but measures board
# seconds of the wrong length; this catches that.
#
#   cmake -DEMULATOR=<list> -DPROGRAM=<elf> -DITERATIONS=<n> -P clock_check.cmake
#
# The batch is part of the whole run the host times (QEMU's start, setup and
# report are the rest), so its ticks must be at most the host's milliseconds
# and at least half of them.
cmake_minimum_required(VERSION 3.25)

set(ENV{BRIV_QEMU_ICOUNT} off)
string(TIMESTAMP start "%s%f" UTC)
execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}" 0 0 0 ${ITERATIONS}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
string(TIMESTAMP stop "%s%f" UTC)

if(NOT status EQUAL 0 OR NOT out MATCHES "\nTotal ticks      : ([0-9]+)\n")
  message(FATAL_ERROR "the run failed (status ${status}):\n${out}${err}")
endif()
set(ticks ${CMAKE_MATCH_1})
# Microseconds since the epoch: 16 digits, well within math()'s 64 bits.
math(EXPR host_ms "(${stop} - ${start}) / 1000")
math(EXPR low "${host_ms} / 2")
message(STATUS "batch: ${ticks} board ticks; whole run: ${host_ms} ms of host time")
if(ticks GREATER host_ms OR ticks LESS low)
  message(FATAL_ERROR "the batch took ${ticks} board milliseconds in a run of ${host_ms} host milliseconds: "
    "the board's millisecond is not a millisecond")
endif()
