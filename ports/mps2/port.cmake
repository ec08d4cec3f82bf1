# The MPS2 port: Brivalex on Arm's MPS2 FPGA boards, bare metal, as
# qemu-system-arm emulates them. The toolchain files
# cmake/toolchains/cortex-m{3,4,7}-mps2.cmake select it (BRIVALEX_PORT=mps2)
# and name the board (BRIV_MPS2_TOOLCHAIN_BOARD) with its processor; the root
# CMakeLists.txt includes this file before it defines its targets.
#
# Cache settings:
#   BRIV_MPS2_HEAP_SIZE  bytes of heap; empty for all of SSRAM2&3 between .bss
#                        and the stack
#   BRIV_MPS2_FOOTPRINT  ON: the program prints the heap and stack it used on
#                        standard error after the report (the footprint check)

set(BRIV_MPS2_DIR ${CMAKE_CURRENT_LIST_DIR})

# The board the program is linked for, as the toolchain file names it.
if(NOT BRIV_MPS2_TOOLCHAIN_BOARD MATCHES "^mps2-an(385|386|500)$")
  message(FATAL_ERROR "BRIVALEX_PORT=mps2 builds with one of the toolchain files "
    "cmake/toolchains/cortex-m3-mps2.cmake, cortex-m4-mps2.cmake or cortex-m7-mps2.cmake "
    "(-DCMAKE_TOOLCHAIN_FILE=...), which name the board")
endif()
set(BRIV_MPS2_BOARD ${BRIV_MPS2_TOOLCHAIN_BOARD})
message(STATUS "mps2 port: ${BRIV_MPS2_BOARD}, ${BRIV_MPS2_TOOLCHAIN_CPU}")

set(BRIV_MPS2_HEAP_SIZE "" CACHE STRING "Heap size in bytes (empty: all of SSRAM2&3 below the stack)")
option(BRIV_MPS2_FOOTPRINT "Print the heap and stack a run used on standard error after the report" OFF)
if(NOT BRIV_MPS2_HEAP_SIZE STREQUAL "" AND NOT BRIV_MPS2_HEAP_SIZE MATCHES "^[0-9]+$")
  message(FATAL_ERROR "BRIV_MPS2_HEAP_SIZE is '${BRIV_MPS2_HEAP_SIZE}': give a number of bytes, or nothing")
endif()

# The report's memory location: the memory map of mps2.ld and the board.
set(BRIV_BOARD_MEMORY_LINES
  "Code in ZBT SSRAM1 at 0x00000000, data, heap and stack in ZBT SSRAM2&3 at 0x20000000"
  "(${BRIV_MPS2_BOARD}, work area from newlib malloc)")
include(${PROJECT_SOURCE_DIR}/ports/common/board.cmake)

set(BRIV_PORT_SOURCES
  ${BRIV_MPS2_DIR}/startup.cpp
  ${BRIV_MPS2_DIR}/syscalls.cpp
  ${BRIV_BOARD_SOURCES})
set(BRIV_PORT_HOSTED OFF)
set(BRIV_PORT_THREADS OFF)
# The option that makes the program print the heap and stack it used, for
# the footprint test of the image.
set(BRIV_PORT_FOOTPRINT_OPTION BRIV_MPS2_FOOTPRINT)
# The names the board and newlib find unmangled: the vector table's
# handlers, and the system calls and hooks of the C library.
set(BRIV_PORT_UNMANGLED Reset_Handler SysTick_Handler _init _fini
  _write _read _close _fstat _isatty _lseek _sbrk _exit _getpid _kill)

if(BRIV_MPS2_FOOTPRINT)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/ports/common/briv_portme.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS BRIV_BOARD_FOOTPRINT)
endif()

# Links a program for the board: its own start-up code instead of the C
# library's (-nostartfiles), the memory map of mps2.ld, and newlib's full C
# library, whose printf has the 64-bit integer and floating-point formats the
# report uses. A map file lands beside the program. HEAP_SIZE links it with a
# heap of that many bytes instead of BRIV_MPS2_HEAP_SIZE (the tests link a
# program with a small heap this way).
#
#   briv_port_program(<target> [HEAP_SIZE <bytes>])
function(briv_port_program target)
  cmake_parse_arguments(P "" "HEAP_SIZE" "" ${ARGN})
  if(NOT DEFINED P_HEAP_SIZE)
    set(P_HEAP_SIZE "${BRIV_MPS2_HEAP_SIZE}")
  endif()
  target_link_options(${target} PRIVATE
    -nostartfiles
    "-T${BRIV_MPS2_DIR}/mps2.ld"
    "-Wl,-Map=$<TARGET_FILE:${target}>.map")
  if(NOT P_HEAP_SIZE STREQUAL "")
    target_link_options(${target} PRIVATE "-Wl,--defsym=__briv_heap_size=${P_HEAP_SIZE}")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${BRIV_MPS2_DIR}/mps2.ld)
endfunction()
