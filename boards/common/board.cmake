# A bare-metal board's port.cmake in a few lines: the board sets what is its
# own, then includes this file, which sets the whole port contract
# (cmake/port_contract.cmake) from the shared code of boards/ and picolibc.
#
# What the port.cmake sets first:
#   BRIV_BOARD_FAMILY           arm (boards/arm/) or riscv (boards/riscv/)
#   BRIV_BOARD_SOURCES          the board's own sources (its UART; its clock
#                               when the family's is not the board's)
#   BRIV_BOARD_DEFAULT_CONSOLE  uart or semihosting: the board's default
#   BRIV_BOARD_DEFAULT_CLOCK_HZ the rate of the board's clock (board_clock)
#   BRIV_BOARD_FLASH, BRIV_BOARD_FLASH_SIZE, BRIV_BOARD_RAM, BRIV_BOARD_RAM_SIZE
#                               the memory map: where code and read-only data
#                               are linked, where .data, .bss, the heap and
#                               the stack are
#   BRIV_BOARD_STACK_SIZE       the stack's bytes, at the top of RAM
#   BRIV_BOARD_MEMORY_LINES     the two lines of the report's memory location
#                               (the second without its leading tabs)
# and may set:
#   BRIV_BOARD_DEFINITIONS      the family's settings: BRIV_ARM_IRQ_LINES=<n>
#                               (default 0) and BRIV_ARM_BOARD_CLOCK (the
#                               board's own clock instead of the SysTick), or
#                               BRIV_RISCV_MTIME=<address> (default the
#                               CLINT's 0x0200BFF8)
#   BRIV_BOARD_UNMANGLED        the board's own names that must stay unmangled
#   BRIV_BOARD_LINE_BYTES, BRIV_BOARD_LINE_ARGS   the line's limits (line.cmake)
#   BRIV_BOARD_LAB_TESTS        the tests of the board in a lab, run on QEMU's
#                               model of it (the machine and core of the
#                               build's emulator) in a UART build that has the
#                               line protocol's tests: serial
#                               (Board.SerialPort: run --serial on a pty),
#                               serial-clock (that test also builds images
#                               whose clock rate is off, which the clock check
#                               must name), lava (Board.Lava: lava-job's jobs
#                               under lava-run); tests/CMakeLists.txt adds them
#   BRIV_BOARD_QEMU_MEMORY      with lava: the RAM QEMU's -m gives the machine,
#                               when lava-job's default (16 MB) is not one it
#                               accepts (16K)
#   BRIV_BOARD_QEMU_NIC         with lava: the network card model of a machine
#                               that cannot run without one (a job has no
#                               network device otherwise: -nic none)
#
# Cache settings:
#   BRIVALEX_CONSOLE     uart: the console, the command line and the end of a
#                        run go over the board's UART, with the line protocol
#                        (board_line.h), and the program runs on a board with
#                        no debugger; semihosting: they go to the debugger
#                        (or QEMU), and the program stops at its first call
#                        on a board without one
#   BRIV_BOARD_CLOCK_HZ  the rate board_clock counts at (default the board's)
#   and the line protocol's (line.cmake) in a UART build.

foreach(var BRIV_BOARD_FAMILY BRIV_BOARD_SOURCES BRIV_BOARD_DEFAULT_CONSOLE BRIV_BOARD_DEFAULT_CLOCK_HZ
    BRIV_BOARD_FLASH BRIV_BOARD_FLASH_SIZE BRIV_BOARD_RAM BRIV_BOARD_RAM_SIZE BRIV_BOARD_STACK_SIZE
    BRIV_BOARD_MEMORY_LINES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${CMAKE_PARENT_LIST_FILE}: set ${var} before including boards/common/board.cmake")
  endif()
endforeach()
foreach(test IN LISTS BRIV_BOARD_LAB_TESTS)
  if(NOT test MATCHES "^(serial|serial-clock|lava)$")
    message(FATAL_ERROR "BRIV_BOARD_LAB_TESTS holds '${test}': serial, serial-clock or lava")
  endif()
endforeach()
if(DEFINED BRIV_BOARD_QEMU_MEMORY AND NOT BRIV_BOARD_QEMU_MEMORY MATCHES "^[1-9][0-9]*[KMG]?$")
  message(FATAL_ERROR "BRIV_BOARD_QEMU_MEMORY is '${BRIV_BOARD_QEMU_MEMORY}': the RAM QEMU's -m takes (16, 16K)")
endif()
if(NOT BRIV_BOARD_FAMILY MATCHES "^(arm|riscv)$")
  message(FATAL_ERROR "BRIV_BOARD_FAMILY is '${BRIV_BOARD_FAMILY}': arm or riscv")
endif()
set(briv_boards_dir ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(briv_board_dir ${CMAKE_PARENT_LIST_FILE} DIRECTORY)
get_filename_component(briv_board_name ${briv_board_dir} NAME)

# --- the console ---------------------------------------------------------------
set(BRIVALEX_CONSOLE ${BRIV_BOARD_DEFAULT_CONSOLE} CACHE STRING
  "The board's console: uart (runs without a debugger) or semihosting")
set_property(CACHE BRIVALEX_CONSOLE PROPERTY STRINGS uart semihosting)
if(NOT BRIVALEX_CONSOLE MATCHES "^(uart|semihosting)$")
  message(FATAL_ERROR "BRIVALEX_CONSOLE is '${BRIVALEX_CONSOLE}': uart or semihosting")
endif()
set(BRIV_BOARD_CLOCK_HZ ${BRIV_BOARD_DEFAULT_CLOCK_HZ} CACHE STRING "The rate of the board's clock, in Hz")
if(NOT BRIV_BOARD_CLOCK_HZ MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "BRIV_BOARD_CLOCK_HZ is '${BRIV_BOARD_CLOCK_HZ}': give a rate in Hz")
endif()
message(STATUS "${briv_board_name} board: console ${BRIVALEX_CONSOLE}, clock ${BRIV_BOARD_CLOCK_HZ} Hz")

# --- the port contract -------------------------------------------------------------
set(BRIV_PORT_SOURCES
  ${BRIV_BOARD_SOURCES}
  ${briv_boards_dir}/${BRIV_BOARD_FAMILY}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/briv_portme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_stack.cpp)
list(LENGTH BRIV_BOARD_MEMORY_LINES briv_board_n)
if(NOT briv_board_n EQUAL 2)
  message(FATAL_ERROR "BRIV_BOARD_MEMORY_LINES must hold the two lines of the memory location text")
endif()
list(GET BRIV_BOARD_MEMORY_LINES 0 briv_board_memory_1)
list(GET BRIV_BOARD_MEMORY_LINES 1 briv_board_memory_2)
list(APPEND BRIV_PORT_DEFINITIONS ${BRIV_BOARD_DEFINITIONS}
  BRIV_BOARD_CLOCK_HZ=${BRIV_BOARD_CLOCK_HZ}ULL BRIV_BOARD_STACK_SIZE=${BRIV_BOARD_STACK_SIZE}
  "BRIV_BOARD_MEMORY=\"${briv_board_memory_1}\"" "BRIV_BOARD_MEMORY_NOTE=\"${briv_board_memory_2}\"")
if(BRIV_BOARD_FAMILY STREQUAL "riscv" AND NOT BRIV_BOARD_DEFINITIONS MATCHES "BRIV_RISCV_MTIME=")
  list(APPEND BRIV_PORT_DEFINITIONS BRIV_RISCV_MTIME=0x0200BFF8)
endif()
if(BRIV_BOARD_FAMILY STREQUAL "arm" AND NOT BRIV_BOARD_DEFINITIONS MATCHES "BRIV_ARM_IRQ_LINES=")
  list(APPEND BRIV_PORT_DEFINITIONS BRIV_ARM_IRQ_LINES=0)
endif()
if(BRIVALEX_CONSOLE STREQUAL "uart")
  include(${CMAKE_CURRENT_LIST_DIR}/line.cmake)
  list(APPEND BRIV_PORT_SOURCES ${BRIV_LINE_SOURCES})
  list(APPEND BRIV_PORT_DEFINITIONS BRIV_CONSOLE_UART)
  set(BRIV_PORT_ONE_CONSOLE ON)
else()
  list(APPEND BRIV_PORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/semihosting.cpp ${CMAKE_CURRENT_LIST_DIR}/command_words.cpp)
  set(BRIV_PORT_ONE_CONSOLE OFF)
endif()
include_directories(${CMAKE_CURRENT_LIST_DIR} ${briv_boards_dir}/${BRIV_BOARD_FAMILY} ${briv_board_dir})
set(BRIV_PORT_HOSTED OFF)
set(BRIV_PORT_THREADS OFF)
set(BRIV_PORT_FOOTPRINT ON)
# The reset entry and picolibc's hooks: the standard streams, sbrk and _exit.
if(BRIV_BOARD_FAMILY STREQUAL "arm")
  set(briv_board_entry Reset_Handler)
else()
  set(briv_board_entry _start)
endif()
set(BRIV_PORT_UNMANGLED ${briv_board_entry} stdin stdout stderr sbrk _exit ${BRIV_BOARD_UNMANGLED})

# The emulator's runner (boards/common/qemu-run) takes the console each image
# was built with from the image itself: the build's BRIVALEX_CONSOLE for its
# own programs, and the board's default for the images that checks build in
# trees of their own.

# briv_port_program(<target> [HEAP_SIZE <bytes>]): links a program for the
# board with picolibc's own linker script (picolibc.ld) placed by the board's
# memory map, the board's start-up code instead of picolibc's
# (-nostartfiles), and no C++ library; HEAP_SIZE ends the heap that many
# bytes after .bss instead of at the stack. A map file lands beside the
# program.
function(briv_port_program target)
  cmake_parse_arguments(P "" "HEAP_SIZE" "" ${ARGN})
  foreach(sym FLASH FLASH_SIZE RAM RAM_SIZE)
    string(TOLOWER "${sym}" name)
    target_link_options(${target} PRIVATE "-Wl,--defsym=__${name}=${BRIV_BOARD_${sym}}")
  endforeach()
  if(P_HEAP_SIZE)
    target_link_options(${target} PRIVATE "-Wl,--defsym=__heap_end=__heap_start+${P_HEAP_SIZE}")
  endif()
  # g++ links the C++ library, which these toolchains do not have, with the
  # default libraries; the program needs picolibc and libgcc only.
  target_link_options(${target} PRIVATE -nostartfiles -nodefaultlibs "-Wl,--entry=${briv_board_entry}"
    "-Wl,-Map=$<TARGET_FILE:${target}>.map")
  target_link_libraries(${target} PRIVATE -Wl,--start-group c gcc -Wl,--end-group)
endfunction()
