# The riscv-virt port: Brivalex on an rv32imac hart of QEMU's virt board,
# bare metal, with picolibc; console, command line and exit status through
# semihosting. cmake/toolchains/rv32imac-virt.cmake selects it.
#
# Memory map (the link's symbols for picolibc.ld): code, read-only data and
# the initial values of .data in the first MiB of DRAM at 0x80000000, which
# plays the part of flash; .data, .bss, the heap and, at the top, a 16 KiB
# stack in the 256 KiB of RAM from 0x80100000.

# The report's memory location, two lines; the port layer joins them with
# the line end and tabs of every port's text.
set(BRIV_BOARD_MEMORY_LINES
  "Code at 0x80000000, data, heap and stack at 0x80100000 in the virt board's DRAM"
  "(rv32imac, work area from picolibc malloc)")
include(${PROJECT_SOURCE_DIR}/ports/common/board.cmake)
set(BRIV_BOARD_STACK_SIZE 0x4000)
include(${PROJECT_SOURCE_DIR}/ports/common/picolibc.cmake)

set(BRIV_PORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup.cpp ${BRIV_BOARD_SOURCES})
set(BRIV_PORT_HOSTED OFF)
set(BRIV_PORT_THREADS OFF)
# The names the board and picolibc find unmangled: the start-up code's
# entry and the C library's hooks.
set(BRIV_PORT_UNMANGLED _start ${BRIV_PICOLIBC_UNMANGLED})

# briv_port_program(<target> [HEAP_SIZE <bytes>])
function(briv_port_program target)
  briv_picolibc_program(${target} FLASH 0x80000000 FLASH_SIZE 0x100000 RAM 0x80100000 RAM_SIZE 0x40000
    ${ARGN})
endfunction()
