# Bare-metal Cortex-M3 on the MPS2 board mps2-an385, under qemu-system-arm (the mps2 port,
# ports/mps2/), with picolibc.
#
#   cmake -S . -B build-m3 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/cortex-m3-mps2.cmake
set(BRIV_ARM_PORT mps2)
set(BRIV_ARM_CPU cortex-m3)
set(BRIV_ARM_FLAGS "-mcpu=cortex-m3 -mthumb")
set(BRIV_ARM_QEMU -M mps2-an385 -cpu cortex-m3)
include(${CMAKE_CURRENT_LIST_DIR}/../../boards/arm/toolchain.cmake)
