# The microbit port: Brivalex on the BBC micro:bit (Nordic nRF51822, a
# Cortex-M0 at 16 MHz with 256 KiB of flash and 16 KiB of RAM), bare metal,
# as qemu-system-arm -M microbit emulates it, with picolibc; console, command
# line and exit status through semihosting.
# cmake/toolchains/cortex-m0-microbit.cmake selects it.
#
# Memory map (the link's symbols for picolibc.ld): the vector table, code,
# read-only data and the initial values of .data in flash at 0x00000000;
# .data, .bss, the heap and, at the top, a 2 KiB stack in the RAM at
# 0x20000000.

# The report's memory location, two lines; the port layer joins them with
# the line end and tabs of every port's text.
set(BRIV_BOARD_MEMORY_LINES
  "Code in flash at 0x00000000, data, heap and stack in RAM at 0x20000000"
  "(microbit nRF51822, work area from picolibc malloc)")
include(${PROJECT_SOURCE_DIR}/ports/common/board.cmake)
set(BRIV_BOARD_STACK_SIZE 0x800)
include(${PROJECT_SOURCE_DIR}/ports/common/picolibc.cmake)

set(BRIV_PORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup.cpp ${BRIV_BOARD_SOURCES})
set(BRIV_PORT_HOSTED OFF)
set(BRIV_PORT_THREADS OFF)
# The names the board and picolibc find unmangled: the vector table's
# handlers and the C library's hooks.
set(BRIV_PORT_UNMANGLED Reset_Handler TIMER0_IRQHandler ${BRIV_PICOLIBC_UNMANGLED})

# briv_port_program(<target> [HEAP_SIZE <bytes>])
function(briv_port_program target)
  briv_picolibc_program(${target} FLASH 0x00000000 FLASH_SIZE 0x40000 RAM 0x20000000 RAM_SIZE 0x4000
    ENTRY Reset_Handler ${ARGN})
endfunction()
