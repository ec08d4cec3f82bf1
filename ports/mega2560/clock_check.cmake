# The board's clock against simavr's count of the core's cycles: two runs of
# the profile generation set, of 10 and of 30 iterations, differ by the 20
# iterations' batch time alone (setup and report are the same but for a few
# digits), so the difference of their "Total ticks" must be the difference of
# their cycles at 16 MHz, to within 3 ms (the report's extra digits at
# 115200 baud and the millisecond rounding of each batch).
#
#   cmake -DEMULATOR=<runner> -DPROGRAM=<elf> -P clock_check.cmake
cmake_minimum_required(VERSION 3.25)

function(run iterations ticks_var cycles_var)
  set(ENV{BRIV_SIMAVR_STATS} 1)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" 8 8 8 ${iterations} 0 0 1200
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "\nTotal ticks      : ([0-9]+)\n" )
    message(FATAL_ERROR "the run of ${iterations} iterations failed (${status}):\n${out}${err}")
  endif()
  set(${ticks_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  if(NOT err MATCHES "simavr-run: ([0-9]+) cycles")
    message(FATAL_ERROR "no cycle count from the runner:\n${err}")
  endif()
  set(${cycles_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

run(10 ticks_a cycles_a)
run(30 ticks_b cycles_b)
math(EXPR board_ms "(${cycles_b} - ${cycles_a}) / 16000")
math(EXPR clock_ms "${ticks_b} - ${ticks_a}")
math(EXPR off "${clock_ms} - ${board_ms}")
message(STATUS "20 iterations: ${clock_ms} ms on the board's clock, ${board_ms} ms of cycles at 16 MHz")
if(off GREATER 3 OR off LESS -3)
  message(FATAL_ERROR "the board's clock is off by ${off} ms over ${board_ms} ms")
endif()
if(NOT ticks_a GREATER 0)
  message(FATAL_ERROR "a batch of 10 iterations took ${ticks_a} ticks")
endif()
