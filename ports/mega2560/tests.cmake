# The mega2560 port's own program tests, beside the generic ones of
# tests/CMakeLists.txt (which includes this file after briv_program_test):
# what only the board can get wrong. Every test runs a program under
# CMAKE_CROSSCOMPILING_EMULATOR (simavr-run, ports/mega2560/runner/).

# Parameter sets of no standard set against the Linux program of the host.
# The largest work area the board's RAM holds is about 7 KB (see the heap's
# limit below), so the 8191-byte case stays on the host; a 7000-byte one,
# some 90 bytes short of that limit, shows that the stack the heap leaves
# free is enough for the run.
include(${PROJECT_SOURCE_DIR}/tests/host_reference.cmake)
briv_host_reference_tests(MAX_SIZE 7000 CASES "LargestBoardArea 0x1234 -7 9 1 0 0 7000")

# --- build identification --------------------------------------------------
# No GoogleTest runs on the board, so the report's build texts are checked
# here: the compiler CMake found, the flags the modules were compiled with,
# and the board's memory (all of it read from flash).
if(DEFINED briv_flags)  # one configuration: the text is known now
  briv_program_test(Board.BuildIdentification ARGS 0 0 0 1
    LINES "Compiler version : GCC${CMAKE_CXX_COMPILER_VERSION}"
      "Compiler flags   : ${briv_flags}"
      "Memory location  : Code and constant text in flash, data, heap and stack in the 8 KB internal SRAM"
      "\t\t\t(ATmega2560 at 16 MHz, work area from avr-libc malloc)"
    LABELS "program;board")
endif()

# --- the parameter line ------------------------------------------------------
# The arguments cross the runner's quoting and the board's line reader:
# empty ones, commas, blanks and quotes must arrive as given. Seeds 1 "" ""
# and the 6000-byte work area are the 6k validation set only if every
# argument kept its place; "7,1" reads as mask 7, and position 6 is never
# read. One iteration: crcfinal is crclist. (The generic runner drops empty
# arguments, so this test runs the program directly and matches its output.)
set(briv_avr_6k "")
foreach(line IN LISTS briv_standard_set_lines_6k-validation)
  if(line MATCHES "^\\[0\\]crclist       : (0x[0-9a-f]+)$")
    set(briv_avr_6k_crclist ${CMAKE_MATCH_1})
  endif()
  if(NOT line MATCHES "crcfinal")
    string(REGEX REPLACE "([][.\\\\()*+?^$|])" "\\\\\\1" line "${line}")
    list(APPEND briv_avr_6k "${line}")
  endif()
endforeach()
list(POP_FRONT briv_avr_6k briv_avr_6k_first)
list(JOIN briv_avr_6k "\n" briv_avr_6k_rest)
add_test(NAME Board.ArgumentsArriveIntact
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:brivalex>
    1 "" "" 1 "7,1" "it's \"a b\", ''" 6000)
set_tests_properties(Board.ArgumentsArriveIntact PROPERTIES LABELS "program;board"
  PASS_REGULAR_EXPRESSION
  "^${briv_avr_6k_first}\n.*\n${briv_avr_6k_rest}\n\\[0\\]crcfinal      : ${briv_avr_6k_crclist}\nErrors detected\n$")

# The line protocol's limits (127 bytes, 15 arguments), refusals and built-in
# line. Past 64 bytes a line also overflows simavr's receive buffer of the
# USART, so the runner has to pace it.
set(BRIV_LINE_TEST_WAIT 1)
include(${PROJECT_SOURCE_DIR}/boards/common/line_tests.cmake)

# --- the clock -----------------------------------------------------------------
# The board's milliseconds against simavr's cycle count at 16 MHz.
add_test(NAME Board.ClockKeepsTime
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DPROGRAM=$<TARGET_FILE:brivalex>
    -P ${CMAKE_CURRENT_LIST_DIR}/clock_check.cmake)
set_tests_properties(Board.ClockKeepsTime PROPERTIES LABELS "program;board")

# --- memory ------------------------------------------------------------------
# A work area the 8 KB cannot hold beside the data and the stack a run needs
# is refused as any port refuses a work area its heap cannot supply.
briv_program_test(Board.HeapRefusesWhatDoesNotFit ARGS 0 0 0 1 0 0 7500 STATUS 1 NO_STDOUT
  STDERR "brivalex: cannot allocate a work area of 7500 bytes (free memory or use a smaller size)\n"
  LABELS "program;board")

