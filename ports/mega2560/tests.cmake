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

# The board holds a line of 127 bytes and 16 words, the program's name and
# 15 arguments; beyond either it says so and ends with status 2. The runner
# sends each argument in quotes, a blank between them: in a line of 127
# bytes, the first six arguments and the blanks take 25, leaving 102 for the
# last one's quotes and text (which still parses to 2000, the default work
# area). Past 64 bytes the line also overflows simavr's receive buffer of
# the USART, so the runner has to pace it.
string(REPEAT "0" 96 briv_avr_zeros)
briv_program_test(Board.LongestLine ARGS 0 0 0 10 0 0 ${briv_avr_zeros}2000
  LINES ${briv_standard_set_lines_2K-performance} "Brivalex Size    : 666"
  LAST "^Errors detected$" LABELS "program;board")
briv_program_test(Board.LineTooLong ARGS 0 0 0 10 0 0 0${briv_avr_zeros}2000 STATUS 2 NO_STDOUT
  STDERR "brivalex: the command line is longer than 127 bytes\n" LABELS "program;board")
set(briv_avr_words 0 0 0 10 0 0 0 0 0 0 0 0 0 0 0)
briv_program_test(Board.FullLine ARGS ${briv_avr_words}
  LINES ${briv_standard_set_lines_2K-performance} LAST "^Errors detected$" LABELS "program;board")
briv_program_test(Board.TooManyArguments ARGS ${briv_avr_words} 0 STATUS 2 NO_STDOUT
  STDERR "brivalex: the command line has more than 15 arguments\n" LABELS "program;board")

# A board without a terminal: no line arrives within BRIV_MEGA2560_LINE_WAIT
# seconds of board time, and the program runs the line built in. A second
# program, whose port module is built with the profile generation set as
# its line and a wait of one second.
add_library(brivalex_mega2560_port_line OBJECT ${BRIV_PORT_SOURCES})
target_compile_definitions(brivalex_mega2560_port_line PRIVATE
  "BRIV_COMPILER_FLAGS=\"${briv_flags_escaped}\"" BRIV_NUM_CONTEXTS=1
  BRIV_MEGA2560_BAUD=${BRIV_MEGA2560_BAUD}UL
  "BRIV_MEGA2560_COMMAND_LINE=\"8 8 8 10 0 0 1200\"" BRIV_MEGA2560_LINE_WAIT=1)
target_include_directories(brivalex_mega2560_port_line PRIVATE ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_SOURCE_DIR}/ports/common)
target_link_libraries(brivalex_mega2560_port_line PRIVATE brivalex_warnings)
add_executable(brivalex_mega2560_line ${BRIV_DRIVER_SOURCE})
target_link_libraries(brivalex_mega2560_line PRIVATE brivalex_kernels brivalex_mega2560_port_line brivalex_warnings)
target_include_directories(brivalex_mega2560_line PRIVATE ${PROJECT_SOURCE_DIR}/src)
briv_port_program(brivalex_mega2560_line)
briv_program_test(Board.BuiltInLine PROGRAM brivalex_mega2560_line
  LINES ${briv_standard_set_lines_profile-generation} LAST "^Errors detected$" LABELS "program;board")
set_tests_properties(Board.BuiltInLine PROPERTIES ENVIRONMENT BRIV_SIMAVR_NO_LINE=1)
# With a terminal, the line sent is the one that runs.
briv_program_test(Board.LineBeatsBuiltInLine PROGRAM brivalex_mega2560_line ARGS 1 0 0 10
  LINES ${briv_standard_set_lines_2K-validation} LAST "^Errors detected$" LABELS "program;board")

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

