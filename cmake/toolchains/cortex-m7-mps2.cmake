# Bare-metal Cortex-M7 with its double-precision FPU on the MPS2 board
# mps2-an500, under qemu-system-arm (the mps2 port, ports/mps2/).
#
#   cmake -S . -B build-m7 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/cortex-m7-mps2.cmake
set(BRIV_MPS2_TOOLCHAIN_BOARD mps2-an500)
set(BRIV_MPS2_TOOLCHAIN_CPU cortex-m7)
set(BRIV_MPS2_TOOLCHAIN_FLAGS "-mcpu=cortex-m7 -mthumb -mfloat-abi=hard -mfpu=fpv5-d16 -fno-exceptions -fno-rtti")
include(${CMAKE_CURRENT_LIST_DIR}/../../ports/mps2/toolchain.cmake)
