# Bare-metal Cortex-M4F on an STM32F405 (the Netduino Plus 2), under
# qemu-system-arm -M netduinoplus2 (the stm32f405 port, ports/stm32f405/),
# with picolibc.
#
#   cmake -S . -B build-f405 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/cortex-m4-stm32f405.cmake
set(BRIV_ARM_PORT stm32f405)
set(BRIV_ARM_CPU cortex-m4)
set(BRIV_ARM_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
set(BRIV_ARM_QEMU -M netduinoplus2)
include(${CMAKE_CURRENT_LIST_DIR}/../../boards/arm/toolchain.cmake)
