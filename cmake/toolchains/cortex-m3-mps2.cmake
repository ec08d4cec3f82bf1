# Bare-metal Cortex-M3 on the MPS2 board mps2-an385, under qemu-system-arm
# (the mps2 port, ports/mps2/).
#
#   cmake -S . -B build-m3 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/cortex-m3-mps2.cmake
set(BRIV_MPS2_TOOLCHAIN_BOARD mps2-an385)
set(BRIV_MPS2_TOOLCHAIN_CPU cortex-m3)
set(BRIV_MPS2_TOOLCHAIN_FLAGS "-mcpu=cortex-m3 -mthumb -fno-exceptions -fno-rtti")
include(${CMAKE_CURRENT_LIST_DIR}/../../ports/mps2/toolchain.cmake)
