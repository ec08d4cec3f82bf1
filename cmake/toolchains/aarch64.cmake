# 64-bit ARM: little-endian, 64-bit pointers, unsigned char.
# Debian's aarch64-linux-gnu-g++ builds, qemu-aarch64 runs what is built.
#
#   cmake -S . -B build-cross/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64.cmake
set(BRIV_CROSS_TRIPLET aarch64-linux-gnu)
set(BRIV_CROSS_PROCESSOR aarch64)
set(BRIV_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
