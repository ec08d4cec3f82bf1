# The stm32f405 port: Brivalex on an STM32F405 (a Cortex-M4F with 1 MiB of
# flash and 128 KiB of SRAM; QEMU's netduinoplus2), bare metal.
# cmake/toolchains/cortex-m4-stm32f405.cmake selects it.
set(BRIV_BOARD_FAMILY arm)
set(BRIV_BOARD_SOURCES ${CMAKE_CURRENT_LIST_DIR}/uart.cpp)
# USART1, on a USB serial adapter: the console of a board without a probe.
set(BRIV_BOARD_DEFAULT_CONSOLE uart)
# The SysTick counts the processor clock: QEMU's is 168 MHz whatever the
# code programs; a board left on its 16 MHz HSI oscillator, as this port
# leaves it, counts 16 MHz (configure with -DBRIV_BOARD_CLOCK_HZ=16000000).
set(BRIV_BOARD_DEFAULT_CLOCK_HZ 168000000)
set(BRIV_BOARD_FLASH 0x08000000)
set(BRIV_BOARD_FLASH_SIZE 0x100000)
set(BRIV_BOARD_RAM 0x20000000)
set(BRIV_BOARD_RAM_SIZE 0x20000)
set(BRIV_BOARD_STACK_SIZE 0x4000)
set(BRIV_BOARD_MEMORY_LINES
  "Code in flash at 0x08000000, data, heap and stack in SRAM at 0x20000000"
  "(STM32F405, work area from picolibc malloc)")
include(${PROJECT_SOURCE_DIR}/boards/common/board.cmake)
