# The riscv-virt port: Brivalex on an rv32imac hart of QEMU's virt board,
# bare metal. cmake/toolchains/rv32imac-virt.cmake selects it.
set(BRIV_BOARD_FAMILY riscv)
set(BRIV_BOARD_SOURCES ${CMAKE_CURRENT_LIST_DIR}/uart.cpp)
# virt is QEMU's own machine, never a board on a desk: semihosting, which
# hands the exit status to QEMU, is its console; its NS16550A UART is the
# other.
set(BRIV_BOARD_DEFAULT_CONSOLE semihosting)
# mtime counts at the device tree's timebase-frequency.
set(BRIV_BOARD_DEFAULT_CLOCK_HZ 10000000)
# The first MiB of DRAM plays the part of flash; 256 KiB after it hold data,
# heap and stack.
set(BRIV_BOARD_FLASH 0x80000000)
set(BRIV_BOARD_FLASH_SIZE 0x100000)
set(BRIV_BOARD_RAM 0x80100000)
set(BRIV_BOARD_RAM_SIZE 0x40000)
set(BRIV_BOARD_STACK_SIZE 0x4000)
set(BRIV_BOARD_MEMORY_LINES
  "Code at 0x80000000, data, heap and stack at 0x80100000 in the virt board's DRAM"
  "(rv32imac, work area from picolibc malloc)")
include(${PROJECT_SOURCE_DIR}/boards/common/board.cmake)
