# Program tests of the line protocol (board_line.h) on a board whose console
# is a UART, for the board's tests (board_tests.cmake, the ATmega2560's
# tests.cmake): the line's limits, its refusals and the line built in. Every
# test runs a program under CMAKE_CROSSCOMPILING_EMULATOR, which sends the
# arguments as one line, each in single quotes and a blank between them.
#
# Uses BRIV_BOARD_LINE_BYTES and BRIV_BOARD_LINE_ARGS (line.cmake).

# The longest line: six short arguments and their blanks take 25 bytes, the
# last one's quotes 2, and the rest is the last argument, which still reads
# as 2000, the default work area. One byte more is refused.
math(EXPR briv_line_zeros "${BRIV_BOARD_LINE_BYTES} - 27 - 4")
string(REPEAT "0" ${briv_line_zeros} briv_line_zeros)
briv_program_test(Board.LongestLine ARGS 0 0 0 10 0 0 ${briv_line_zeros}2000
  LINES ${briv_standard_set_lines_2K-performance} "Brivalex Size    : ${briv_standard_set_size_2K-performance}"
  LAST "^Errors detected$" LABELS "program;board")
briv_program_test(Board.LineTooLong ARGS 0 0 0 10 0 0 0${briv_line_zeros}2000 STATUS 2 NO_STDOUT
  STDERR "brivalex: the command line is longer than ${BRIV_BOARD_LINE_BYTES} bytes\n" LABELS "program;board")

# The most arguments, then one more.
set(briv_line_words 0 0 0 10)
math(EXPR briv_line_more "${BRIV_BOARD_LINE_ARGS} - 4")
foreach(i RANGE 1 ${briv_line_more})
  list(APPEND briv_line_words 0)
endforeach()
briv_program_test(Board.FullLine ARGS ${briv_line_words}
  LINES ${briv_standard_set_lines_2K-performance} LAST "^Errors detected$" LABELS "program;board")
briv_program_test(Board.TooManyArguments ARGS ${briv_line_words} 0 STATUS 2 NO_STDOUT
  STDERR "brivalex: the command line has more than ${BRIV_BOARD_LINE_ARGS} arguments\n" LABELS "program;board")

# Bytes that are not text (here the two of an é in UTF-8) are refused, not
# read as a number.
briv_program_test(Board.LineNotText ARGS 0 0 0 10 "1é" STATUS 2 NO_STDOUT
  STDERR "brivalex: the command line holds a byte that is not text\n" LABELS "program;board")

# A board without a terminal: no line arrives within BRIV_BOARD_LINE_WAIT
# seconds of board time, and the program runs the line built in. A second
# program, whose port module is built with the profile generation set as
# its line and a wait of BRIV_LINE_TEST_WAIT seconds (default 5): under
# QEMU's -icount a board second passes in a fraction of a host second, and
# qemu-run pokes QEMU's monitor until the UART has the line it wrote after
# the ready line. (simavr-run answers within the simulation, and sets 1.)
if(NOT DEFINED BRIV_LINE_TEST_WAIT)
  set(BRIV_LINE_TEST_WAIT 5)
endif()
set(briv_line_definitions ${BRIV_PORT_DEFINITIONS})
list(FILTER briv_line_definitions EXCLUDE REGEX "^BRIV_BOARD_(COMMAND_LINE|LINE_WAIT)=")
add_library(brivalex_port_line OBJECT ${BRIV_PORT_SOURCES})
target_compile_definitions(brivalex_port_line PRIVATE
  "BRIV_COMPILER_FLAGS=\"${briv_flags_escaped}\"" BRIV_NUM_CONTEXTS=1 ${briv_line_definitions}
  "BRIV_BOARD_COMMAND_LINE=\"8 8 8 10 0 0 1200\"" BRIV_BOARD_LINE_WAIT=${BRIV_LINE_TEST_WAIT})
target_include_directories(brivalex_port_line PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(brivalex_port_line PRIVATE brivalex_warnings)
add_executable(brivalex_line ${BRIV_DRIVER_SOURCE})
target_link_libraries(brivalex_line PRIVATE brivalex_kernels brivalex_port_line brivalex_warnings)
target_include_directories(brivalex_line PRIVATE ${PROJECT_SOURCE_DIR}/src)
briv_port_program(brivalex_line)
briv_program_test(Board.BuiltInLine PROGRAM brivalex_line
  LINES ${briv_standard_set_lines_profile-generation} LAST "^Errors detected$" LABELS "program;board")
set_tests_properties(Board.BuiltInLine PROPERTIES ENVIRONMENT BRIV_BOARD_NO_LINE=1 COST 5)
# With a terminal, the line sent is the one that runs.
briv_program_test(Board.LineBeatsBuiltInLine PROGRAM brivalex_line ARGS 1 0 0 10
  LINES ${briv_standard_set_lines_2K-validation} LAST "^Errors detected$" LABELS "program;board")
