# Bare-metal Cortex-M7 with its double-precision FPU on the MPS2 board
# mps2-an500, under qemu-system-arm (the mps2 port,
# ports/mps2/), with picolibc.
#
#   cmake -S . -B build-m7 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/cortex-m7-mps2.cmake
set(BRIV_ARM_PORT mps2)
set(BRIV_ARM_CPU cortex-m7)
set(BRIV_ARM_FLAGS "-mcpu=cortex-m7 -mthumb -mfloat-abi=hard -mfpu=fpv5-d16")
set(BRIV_ARM_QEMU -M mps2-an500 -cpu cortex-m7)
include(${CMAKE_CURRENT_LIST_DIR}/../../boards/arm/toolchain.cmake)
