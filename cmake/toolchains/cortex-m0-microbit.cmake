# Bare-metal Cortex-M0 on the BBC micro:bit (nRF51822), under qemu-system-arm
# (the microbit port, ports/microbit/), with picolibc.
#
#   cmake -S . -B build-m0 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/cortex-m0-microbit.cmake
set(BRIV_ARM_PORT microbit)
set(BRIV_ARM_CPU cortex-m0)
set(BRIV_ARM_FLAGS "-mcpu=cortex-m0 -mthumb")
set(BRIV_ARM_QEMU -M microbit)
include(${CMAKE_CURRENT_LIST_DIR}/../../boards/arm/toolchain.cmake)
