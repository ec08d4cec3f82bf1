# 64-bit IBM Z: big-endian, 64-bit pointers, unsigned char.
# Debian's s390x-linux-gnu-g++ builds, qemu-s390x runs what is built.
#
#   cmake -S . -B build-cross/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake
set(BRIV_CROSS_TRIPLET s390x-linux-gnu)
set(BRIV_CROSS_PROCESSOR s390x)
set(BRIV_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
