# The shared part of cmake/toolchains/cortex-m*-mps2.cmake: a bare-metal
# Arm build with Debian's arm-none-eabi-g++ and newlib, for the MPS2 port,
# run under qemu-system-arm through ports/common/qemu-run.
#
# A toolchain file sets BRIV_MPS2_TOOLCHAIN_BOARD (the QEMU machine),
# BRIV_MPS2_TOOLCHAIN_CPU (the QEMU processor) and BRIV_MPS2_TOOLCHAIN_FLAGS
# (the compiler's processor flags), then includes this file.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR ${BRIV_MPS2_TOOLCHAIN_CPU})

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)

# The processor flags are part of CMAKE_CXX_FLAGS, so the report's "Compiler
# flags" line shows them, and the link uses them to pick newlib's matching
# multilib.
set(CMAKE_C_FLAGS_INIT "${BRIV_MPS2_TOOLCHAIN_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${BRIV_MPS2_TOOLCHAIN_FLAGS}")

# A test program cannot link without the port's start-up code and memory map.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The toolchain alone selects the port; ports/mps2/port.cmake takes the board
# from BRIV_MPS2_TOOLCHAIN_BOARD, so that board, processor, flags and
# emulator always agree.
set(BRIVALEX_PORT mps2 CACHE STRING "Port layer: linux, or a directory under ports/")

# `${CMAKE_CROSSCOMPILING_EMULATOR} brivalex ARGS...` runs the ELF on the
# emulated board with ARGS as its command line.
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/../common/qemu-run qemu-system-arm
  -M ${BRIV_MPS2_TOOLCHAIN_BOARD} -cpu ${BRIV_MPS2_TOOLCHAIN_CPU} --)
