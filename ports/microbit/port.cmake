# The microbit port: Brivalex on the BBC micro:bit (Nordic nRF51822, a
# Cortex-M0 at 16 MHz with 256 KiB of flash and 16 KiB of RAM), bare metal,
# as qemu-system-arm -M microbit emulates it.
# cmake/toolchains/cortex-m0-microbit.cmake selects it.
set(BRIV_BOARD_FAMILY arm)
set(BRIV_BOARD_SOURCES ${CMAKE_CURRENT_LIST_DIR}/board.cpp)
# The board's USB interface chip bridges UART0 to the host: its console.
set(BRIV_BOARD_DEFAULT_CONSOLE uart)
# TIMER0 counts the 16 MHz clock divided by 16; TIMER0's interrupt (line 8)
# keeps its count running past 32 bits. The nRF51 has no SysTick.
set(BRIV_BOARD_DEFAULT_CLOCK_HZ 1000000)
set(BRIV_BOARD_DEFINITIONS BRIV_ARM_IRQ_LINES=9 BRIV_ARM_BOARD_CLOCK)
set(BRIV_BOARD_FLASH 0x00000000)
set(BRIV_BOARD_FLASH_SIZE 0x40000)
set(BRIV_BOARD_RAM 0x20000000)
set(BRIV_BOARD_RAM_SIZE 0x4000)
set(BRIV_BOARD_STACK_SIZE 0x800)
set(BRIV_BOARD_MEMORY_LINES
  "Code in flash at 0x00000000, data, heap and stack in RAM at 0x20000000"
  "(microbit nRF51822, work area from picolibc malloc)")
# On a serial port (LAVA's test, the same for every board, runs on mps2 and
# sifive-e).
set(BRIV_BOARD_LAB_TESTS serial)
include(${PROJECT_SOURCE_DIR}/boards/common/board.cmake)
