# Program tests of a picolibc board (boards/common/board.cmake), for the
# board's tests.cmake to include: what only the board can get wrong, with
# either console. Every test runs a program under
# CMAKE_CROSSCOMPILING_EMULATOR (boards/common/qemu-run), which follows the
# build's BRIVALEX_CONSOLE; the line protocol's own tests are in
# line_tests.cmake.

# --- build identification --------------------------------------------------
# No GoogleTest runs on the board, so the report's build texts are checked
# here: the compiler CMake found, the flags the modules were compiled with,
# and the memory map the program is linked for.
if(DEFINED briv_flags)  # one configuration: the text is known now
  list(GET BRIV_BOARD_MEMORY_LINES 0 briv_board_memory_1)
  list(GET BRIV_BOARD_MEMORY_LINES 1 briv_board_memory_2)
  briv_program_test(Board.BuildIdentification ARGS 0 0 0 1
    LINES "Compiler version : GCC${CMAKE_CXX_COMPILER_VERSION}"
      "Compiler flags   : ${briv_flags}"
      "Memory location  : ${briv_board_memory_1}"
      "\t\t\t${briv_board_memory_2}"
    LABELS "program;board")
endif()

# --- the command line --------------------------------------------------------
# A board whose console and reader are another board's, built for another
# core, sets BRIV_BOARD_LINE_TESTS OFF: these tests then run on that one.
if(NOT DEFINED BRIV_BOARD_LINE_TESTS)
  set(BRIV_BOARD_LINE_TESTS ON)
endif()
if(BRIV_BOARD_LINE_TESTS)
  # Arguments cross QEMU's option parser and the board's command-line reader:
  # empty ones, commas, blanks and quotes must arrive as given. Seeds "" ""
  # 0x66, a mask of "7,1" (read as 7) and the 6000-byte work area are the 6k
  # performance set only if every argument kept its place; position 6 is never
  # read. (The generic runner drops empty arguments, so this test runs the
  # program directly and matches its output.) The test reads the board's
  # console, standard output: what QEMU says of its model on standard error
  # ("Timer with period zero, disabling", a NIC without a peer) goes to
  # ArgumentsArriveIntact.stderr in the build's tests/ directory.
  add_test(NAME Board.ArgumentsArriveIntact
    COMMAND sh -c "\"$@\" 2>\"$0\"" ${CMAKE_CURRENT_BINARY_DIR}/ArgumentsArriveIntact.stderr
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:brivalex>
      "" "" 0x66 10 "7,1" "it's \"a b\", ''" 6000)
  # The report of the 6k performance set: its run-kind line first, then after
  # the report lines its checksum lines and the short batch's verdict.
  set(briv_board_6k "")
  foreach(line IN LISTS briv_standard_set_lines_6k-performance)
    string(REGEX REPLACE "([][.\\\\()*+?^$|])" "\\\\\\1" line "${line}")
    list(APPEND briv_board_6k "${line}")
  endforeach()
  list(POP_FRONT briv_board_6k briv_board_6k_first)
  list(JOIN briv_board_6k "\n" briv_board_6k_rest)
  set_tests_properties(Board.ArgumentsArriveIntact PROPERTIES LABELS "program;board"
    PASS_REGULAR_EXPRESSION "^${briv_board_6k_first}\n.*\n${briv_board_6k_rest}\nErrors detected\n$")

  if(BRIVALEX_CONSOLE STREQUAL "uart")
    include(${CMAKE_CURRENT_LIST_DIR}/line_tests.cmake)
  else()
    # Semihosting's reader holds 64 words (the program's name and 63
    # arguments) of at most 511 bytes in all; beyond that the board says so and
    # ends with status 2.
    set(briv_board_zeros "")
    foreach(i RANGE 1 59)
      list(APPEND briv_board_zeros 0)
    endforeach()
    briv_program_test(Board.FullCommandLine ARGS 0 0 0 10 ${briv_board_zeros}
      LINES ${briv_standard_set_lines_2K-performance}
      LAST "^Errors detected$" LABELS "program;board")
    briv_program_test(Board.TooManyArguments ARGS 0 0 0 10 ${briv_board_zeros} 0 STATUS 2 NO_STDOUT
      STDERR "brivalex: the command line has more than 64 arguments\n" LABELS "program;board")
    string(REPEAT "0" 600 briv_board_long)
    briv_program_test(Board.CommandLineTooLong ARGS 0 0 0 10 ${briv_board_long} STATUS 2 NO_STDOUT
      STDERR "brivalex: the command line is longer than 511 bytes\n" LABELS "program;board")
  endif()
endif()

# --- the clock -----------------------------------------------------------------
# The board's seconds against the host's, timed without -icount
# (clock_check.py): a rate 1% off either way fails. The port layer's clock
# in a program of its own (clock_main.cpp), timing 4 board seconds.
find_program(BRIV_BOARD_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_executable(brivalex_clock ${CMAKE_CURRENT_LIST_DIR}/clock_main.cpp)
target_link_libraries(brivalex_clock PRIVATE brivalex_port brivalex_warnings)
target_include_directories(brivalex_clock PRIVATE ${PROJECT_SOURCE_DIR}/src)
briv_port_program(brivalex_clock)
add_test(NAME Board.ClockKeepsTime
  COMMAND ${BRIV_BOARD_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/clock_check.py -- ${CMAKE_CROSSCOMPILING_EMULATOR}
    $<TARGET_FILE:brivalex_clock>)
set_tests_properties(Board.ClockKeepsTime PROPERTIES LABELS "program;board" TIMEOUT 120 COST 5)

# That the check can fail: the same program with the port layer built for a
# clock 1% fast and 1% slow, once per kind of timer (the board's tests.cmake
# sets BRIV_CLOCK_WILL_FAIL_TESTS on one board of each: the SysTick, the
# nRF51's TIMER, mtime), in the build of the board's default console (the
# timer is the same with the other). Each passes only when the check ran
# and named the clock as off, on its first run: a run of a wrong clock that
# happened to come out within the tolerance is not tried again.
if(BRIV_CLOCK_WILL_FAIL_TESTS AND BRIVALEX_CONSOLE STREQUAL BRIV_BOARD_DEFAULT_CONSOLE)
  foreach(off Fast Slow)
    if(off STREQUAL "Fast")
      math(EXPR briv_clock_hz "${BRIV_BOARD_CLOCK_HZ} * 99 / 100")  # counts read as more time
    else()
      math(EXPR briv_clock_hz "${BRIV_BOARD_CLOCK_HZ} * 101 / 100")
    endif()
    set(briv_clock_definitions ${BRIV_PORT_DEFINITIONS})
    list(FILTER briv_clock_definitions EXCLUDE REGEX "^BRIV_BOARD_CLOCK_HZ=")
    add_library(brivalex_port_clock${off} OBJECT ${BRIV_PORT_SOURCES})
    target_compile_definitions(brivalex_port_clock${off} PRIVATE "BRIV_COMPILER_FLAGS=\"${briv_flags_escaped}\""
      BRIV_NUM_CONTEXTS=1 ${briv_clock_definitions} BRIV_BOARD_CLOCK_HZ=${briv_clock_hz}ULL)
    target_include_directories(brivalex_port_clock${off} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(brivalex_port_clock${off} PRIVATE brivalex_warnings)
    add_executable(brivalex_clock${off} ${CMAKE_CURRENT_LIST_DIR}/clock_main.cpp)
    target_link_libraries(brivalex_clock${off} PRIVATE brivalex_port_clock${off} brivalex_warnings)
    target_include_directories(brivalex_clock${off} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    briv_port_program(brivalex_clock${off})
    add_test(NAME Board.ClockCheckFailsOnClock1Percent${off}
      COMMAND ${BRIV_BOARD_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/clock_check.py --attempts 1
        -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:brivalex_clock${off}>)
    set_tests_properties(Board.ClockCheckFailsOnClock1Percent${off} PROPERTIES LABELS "program;board"
      PASS_REGULAR_EXPRESSION "the board's second is not a second to within" TIMEOUT 120 COST 5)
  endforeach()
endif()

# --- faults ------------------------------------------------------------------
# A program that executes an undefined instruction ends with status 2 and a
# line on standard error from the board's fault handler (which names the
# exception or trap cause, different on every board), and prints nothing
# else. (On a UART, both streams are the one console.)
add_executable(brivalex_fault ${CMAKE_CURRENT_LIST_DIR}/fault_main.cpp)
target_link_libraries(brivalex_fault PRIVATE brivalex_port brivalex_warnings)
briv_port_program(brivalex_fault)
add_test(NAME Board.FaultEndsRun
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DPROGRAM=$<TARGET_FILE:brivalex_fault>
    -DONE_CONSOLE=${BRIV_PORT_ONE_CONSOLE} -P ${CMAKE_CURRENT_LIST_DIR}/fault_check.cmake)
set_tests_properties(Board.FaultEndsRun PROPERTIES LABELS "program;board")

# --- the heap ----------------------------------------------------------------
# The same program linked with a 4 KiB heap: the 2K sets still run, and the
# 6000-byte work area of the 6k sets is refused the way any port refuses a
# work area the heap cannot supply.
add_executable(brivalex_heap4k ${BRIV_DRIVER_SOURCE})
target_link_libraries(brivalex_heap4k PRIVATE brivalex_kernels brivalex_port brivalex_warnings)
briv_port_program(brivalex_heap4k HEAP_SIZE 4096)

briv_program_test(Board.SmallHeapRuns2K PROGRAM brivalex_heap4k ARGS 0 0 0 10
  LINES ${briv_standard_set_lines_2K-performance}
  LAST "^Errors detected$" LABELS "program;board")
briv_program_test(Board.SmallHeapRefuses6k PROGRAM brivalex_heap4k ARGS 0 0 0x66 10 0 0 6000 STATUS 1 NO_STDOUT
  STDERR "brivalex: cannot allocate a work area of 6000 bytes (free memory or use a smaller size)\n"
  LABELS "program;board")
