# The riscv-virt port: Brivalex on an rv32imac hart of QEMU's virt board,
# bare metal, with picolibc; console, command line and exit status through
# semihosting. cmake/toolchains/rv32imac-virt.cmake selects it.
#
# Memory map (the link's symbols for picolibc.ld): code, read-only data and
# the initial values of .data in the first MiB of DRAM at 0x80000000, which
# plays the part of flash; .data, .bss, the heap and, at the top, a 16 KiB
# stack in the 256 KiB of RAM from 0x80100000.

include(${PROJECT_SOURCE_DIR}/ports/common/picolibc.cmake)

set(BRIV_PORT_SOURCES
  ${PROJECT_SOURCE_DIR}/ports/common/briv_portme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${BRIV_PICOLIBC_BOARD_SOURCES})
set(BRIV_PORT_HOSTED OFF)
# The report's memory location, two lines; the port layer joins them with
# the line end and tabs of every port's text.
set(BRIV_BOARD_MEMORY_LINES
  "Code at 0x80000000, data, heap and stack at 0x80100000 in the virt board's DRAM"
  "(rv32imac, work area from picolibc malloc)")
set(BRIV_PORT_THREADS OFF)
# The shared pieces include the board's board.h, the board's pieces the
# shared headers.
set_property(SOURCE ${BRIV_PORT_SOURCES} APPEND PROPERTY INCLUDE_DIRECTORIES
  ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/ports/common)
briv_board_memory_text(${PROJECT_SOURCE_DIR}/ports/common/briv_portme.cpp)

# briv_port_program(<target> [HEAP_SIZE <bytes>])
function(briv_port_program target)
  briv_picolibc_program(${target} FLASH 0x80000000 FLASH_SIZE 0x100000 RAM 0x80100000 RAM_SIZE 0x40000
    STACK_SIZE 0x4000 ${ARGN})
endfunction()
