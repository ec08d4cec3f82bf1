# 64-bit RISC-V: little-endian, 64-bit pointers, unsigned char.
# Debian's riscv64-linux-gnu-g++ builds, qemu-riscv64 runs what is built.
#
#   cmake -S . -B build-cross/riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/riscv64.cmake
set(BRIV_CROSS_TRIPLET riscv64-linux-gnu)
set(BRIV_CROSS_PROCESSOR riscv64)
set(BRIV_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
