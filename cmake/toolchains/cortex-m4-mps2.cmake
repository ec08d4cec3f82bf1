# Bare-metal Cortex-M4 with its single-precision FPU on the MPS2 board
# mps2-an386, under qemu-system-arm (the mps2 port, ports/mps2/).
#
#   cmake -S . -B build-m4 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/cortex-m4-mps2.cmake
set(BRIV_MPS2_TOOLCHAIN_BOARD mps2-an386)
set(BRIV_MPS2_TOOLCHAIN_CPU cortex-m4)
set(BRIV_MPS2_TOOLCHAIN_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16 -fno-exceptions -fno-rtti")
include(${CMAKE_CURRENT_LIST_DIR}/../../ports/mps2/toolchain.cmake)
