# Bare-metal Cortex-M4 with its single-precision FPU on the MPS2 board
# mps2-an386, under qemu-system-arm (the mps2 port,
# ports/mps2/), with picolibc.
#
#   cmake -S . -B build-m4 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/cortex-m4-mps2.cmake
set(BRIV_ARM_PORT mps2)
set(BRIV_ARM_CPU cortex-m4)
set(BRIV_ARM_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
set(BRIV_ARM_QEMU -M mps2-an386 -cpu cortex-m4)
include(${CMAKE_CURRENT_LIST_DIR}/../../boards/arm/toolchain.cmake)
