# The sifive-e port: Brivalex on the SiFive E board (the FE310 of a HiFive1:
# an rv32imac E31 core with 16 KiB of data RAM, code in its SPI flash), bare
# metal. cmake/toolchains/rv32imac-sifive-e.cmake selects it.
set(BRIV_BOARD_FAMILY riscv)
set(BRIV_BOARD_SOURCES ${CMAKE_CURRENT_LIST_DIR}/uart.cpp)
# A HiFive1 bridges UART0 to USB: its console.
set(BRIV_BOARD_DEFAULT_CONSOLE uart)
# QEMU's mtime counts at 10 MHz; a HiFive1's counts its 32,768 Hz crystal
# (configure with -DBRIV_BOARD_CLOCK_HZ=32768).
set(BRIV_BOARD_DEFAULT_CLOCK_HZ 10000000)
# Code in the flash after the boot loader's 4 MiB, data in the DTIM.
set(BRIV_BOARD_FLASH 0x20400000)
set(BRIV_BOARD_FLASH_SIZE 0x400000)
set(BRIV_BOARD_RAM 0x80000000)
set(BRIV_BOARD_RAM_SIZE 0x4000)
set(BRIV_BOARD_STACK_SIZE 0x800)
set(BRIV_BOARD_MEMORY_LINES
  "Code in SPI flash at 0x20400000, data, heap and stack in the 16 KiB DTIM at 0x80000000"
  "(SiFive E FE310, rv32imac, work area from picolibc malloc)")
# On a serial port and under LAVA; QEMU's sifive_e takes only its 16 KiB.
set(BRIV_BOARD_LAB_TESTS serial lava)
set(BRIV_BOARD_QEMU_MEMORY 16K)
include(${PROJECT_SOURCE_DIR}/boards/common/board.cmake)
