# The mps2 port: Brivalex on Arm's MPS2 FPGA boards (mps2-an385 Cortex-M3,
# mps2-an386 Cortex-M4F, mps2-an500 Cortex-M7), bare metal, as
# qemu-system-arm emulates them. The toolchain files
# cmake/toolchains/cortex-m{3,4,7}-mps2.cmake select it and name the board.
if(NOT BRIV_ARM_QEMU MATCHES "-M;(mps2-an(385|386|500))")
  message(FATAL_ERROR "BRIVALEX_PORT=mps2 builds with cmake/toolchains/cortex-m3-mps2.cmake, "
    "cortex-m4-mps2.cmake or cortex-m7-mps2.cmake (-DCMAKE_TOOLCHAIN_FILE=...), which name the board")
endif()
set(BRIV_MPS2_BOARD ${CMAKE_MATCH_1})

set(BRIV_BOARD_FAMILY arm)
set(BRIV_BOARD_SOURCES ${CMAKE_CURRENT_LIST_DIR}/uart.cpp)
# An MPS2 board has no debug probe of its own: its console is UART0.
set(BRIV_BOARD_DEFAULT_CONSOLE uart)
# The SysTick counts the 25 MHz processor clock of the FPGA images.
set(BRIV_BOARD_DEFAULT_CLOCK_HZ 25000000)
# ZBT SSRAM1 plays the part of flash; SSRAM2&3 holds data, heap and stack.
set(BRIV_BOARD_FLASH 0x00000000)
set(BRIV_BOARD_FLASH_SIZE 0x400000)
set(BRIV_BOARD_RAM 0x20000000)
set(BRIV_BOARD_RAM_SIZE 0x400000)
set(BRIV_BOARD_STACK_SIZE 0x4000)
set(BRIV_BOARD_MEMORY_LINES
  "Code in ZBT SSRAM1 at 0x00000000, data, heap and stack in ZBT SSRAM2&3 at 0x20000000"
  "(${BRIV_MPS2_BOARD}, work area from picolibc malloc)")
# On a serial port, with images whose clock is off, and under LAVA (on the
# Cortex-M3's image, which has the line protocol's tests: tests.cmake).
set(BRIV_BOARD_LAB_TESTS serial lava serial-clock)
include(${PROJECT_SOURCE_DIR}/boards/common/board.cmake)
