# 32-bit ARM, hard-float ABI: little-endian, 32-bit pointers, unsigned char.
# Debian's arm-linux-gnueabihf-g++ builds, qemu-arm runs what is built.
#
#   cmake -S . -B build-cross/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(BRIV_CROSS_TRIPLET arm-linux-gnueabihf)
set(BRIV_CROSS_PROCESSOR arm)
set(BRIV_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
