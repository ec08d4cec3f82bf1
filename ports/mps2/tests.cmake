# The mps2 port's own program tests, beside the generic ones of
# tests/CMakeLists.txt (which includes this file after briv_program_test):
# what only the board can get wrong. Every test runs a program under
# CMAKE_CROSSCOMPILING_EMULATOR (ports/mps2/qemu-run).

# --- build identification --------------------------------------------------
# No GoogleTest runs on the board, so the report's build texts are checked
# here: the compiler CMake found, the flags the modules were compiled with,
# and the memory map the program is linked for.
if(DEFINED briv_flags)  # one configuration: the text is known now
  briv_program_test(Board.BuildIdentification ARGS 0 0 0 1
    LINES "Compiler version : GCC${CMAKE_CXX_COMPILER_VERSION}"
      "Compiler flags   : ${briv_flags}"
      "Memory location  : Code in ZBT SSRAM1 at 0x00000000, data, heap and stack in ZBT SSRAM2&3 at 0x20000000"
      "\t\t\t(${BRIV_MPS2_BOARD}, work area from newlib malloc)"
    LABELS "program;board")
endif()

# --- the command line --------------------------------------------------------
# Arguments cross QEMU's option parser and the board's command-line reader:
# empty ones, commas, blanks and quotes must arrive as given. Seeds "" ""
# 0x66, a mask of "7,1" (read as 7) and the 6000-byte work area are the 6k
# performance set only if every argument kept its place; position 6 is never
# read. (The generic runner drops empty arguments, so this test runs the
# program directly and matches its output.)
add_test(NAME Board.ArgumentsArriveIntact
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:brivalex>
    "" "" 0x66 10 "7,1" "it's \"a b\", ''" 6000)
# The report of the 6k performance set: its run-kind line first, then after
# the report lines its checksum lines and the short batch's verdict.
set(briv_mps2_6k "")
foreach(line IN LISTS briv_standard_set_lines_6k-performance)
  string(REGEX REPLACE "([][.\\\\()*+?^$|])" "\\\\\\1" line "${line}")
  list(APPEND briv_mps2_6k "${line}")
endforeach()
list(POP_FRONT briv_mps2_6k briv_mps2_6k_first)
list(JOIN briv_mps2_6k "\n" briv_mps2_6k_rest)
set_tests_properties(Board.ArgumentsArriveIntact PROPERTIES LABELS "program;board"
  PASS_REGULAR_EXPRESSION "^${briv_mps2_6k_first}\n.*\n${briv_mps2_6k_rest}\nErrors detected\n$")

# The reader holds 64 words (the program's name and 63 arguments) of at most
# 511 bytes in all; beyond that the board says so and ends with status 2.
set(briv_mps2_zeros "")
foreach(i RANGE 1 59)
  list(APPEND briv_mps2_zeros 0)
endforeach()
briv_program_test(Board.FullCommandLine ARGS 0 0 0 10 ${briv_mps2_zeros}
  LINES ${briv_standard_set_lines_2K-performance}
  LAST "^Errors detected$" LABELS "program;board")
briv_program_test(Board.TooManyArguments ARGS 0 0 0 10 ${briv_mps2_zeros} 0 STATUS 2 NO_STDOUT
  STDERR "brivalex: the command line has more than 64 arguments\n" LABELS "program;board")
string(REPEAT "0" 600 briv_mps2_long)
briv_program_test(Board.CommandLineTooLong ARGS 0 0 0 10 ${briv_mps2_long} STATUS 2 NO_STDOUT
  STDERR "brivalex: the command line is longer than 511 bytes\n" LABELS "program;board")

# --- the clock -----------------------------------------------------------------
# The board's milliseconds against the host's, in a run without -icount (about
# a second of host time).
add_test(NAME Board.ClockKeepsTime
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DPROGRAM=$<TARGET_FILE:brivalex>
    -DITERATIONS=2000 -P ${CMAKE_CURRENT_LIST_DIR}/clock_check.cmake)
set_tests_properties(Board.ClockKeepsTime PROPERTIES LABELS "program;board")

# --- the heap ----------------------------------------------------------------
# The same program linked with a heap of 4 KiB, one step of newlib's malloc:
# the 2K sets still run (their work area, the output buffer and the number
# conversion take some 3.2 KiB), and the 6000-byte work area of the 6k sets
# is refused the way any port refuses a work area the heap cannot supply.
add_executable(brivalex_mps2_heap4k ${BRIV_DRIVER_SOURCE})
target_link_libraries(brivalex_mps2_heap4k PRIVATE brivalex_kernels brivalex_port brivalex_warnings)
briv_port_program(brivalex_mps2_heap4k HEAP_SIZE 4096)

briv_program_test(Board.SmallHeapRuns2K PROGRAM brivalex_mps2_heap4k ARGS 0 0 0 10
  LINES ${briv_standard_set_lines_2K-performance}
  LAST "^Errors detected$" LABELS "program;board")
briv_program_test(Board.SmallHeapRefuses6k PROGRAM brivalex_mps2_heap4k ARGS 0 0 0x66 10 0 0 6000 STATUS 1 NO_STDOUT
  STDERR "brivalex: cannot allocate a work area of 6000 bytes (free memory or use a smaller size)\n"
  LABELS "program;board")

# --- the checksums of other parameter sets -------------------------------------
include(${PROJECT_SOURCE_DIR}/tests/host_reference.cmake)
briv_host_reference_tests()
