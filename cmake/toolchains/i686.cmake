# 32-bit x86: little-endian, 32-bit pointers, signed char.
# Debian's i686-linux-gnu-g++ builds, qemu-i386 runs what is built.
#
#   cmake -S . -B build-cross/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686.cmake
set(BRIV_CROSS_TRIPLET i686-linux-gnu)
set(BRIV_CROSS_PROCESSOR i686)
set(BRIV_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
