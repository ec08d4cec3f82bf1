# 32-bit PowerPC: big-endian, 32-bit pointers, unsigned char.
# Debian's powerpc-linux-gnu-g++ builds, qemu-ppc runs what is built.
#
#   cmake -S . -B build-cross/powerpc -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc.cmake
set(BRIV_CROSS_TRIPLET powerpc-linux-gnu)
set(BRIV_CROSS_PROCESSOR powerpc)
set(BRIV_CROSS_QEMU qemu-ppc)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
