# The shared part of the Arm boards' toolchain files (cmake/toolchains/
# cortex-m*-*.cmake): a bare-metal build with Debian's arm-none-eabi-g++ and
# picolibc, for a board port, run under qemu-system-arm through
# boards/common/qemu-run.
#
# A toolchain file sets
#   BRIV_ARM_PORT       the port (a directory under ports/)
#   BRIV_ARM_CPU        the processor, for CMake (cortex-m3, ...)
#   BRIV_ARM_FLAGS      the compiler's processor flags
#   BRIV_ARM_QEMU       the QEMU options that pick the board and processor
# then includes this file.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR ${BRIV_ARM_CPU})

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)

# --specs=picolibc.specs gives the headers and the libraries of the
# processor's multilib, and links with --gc-sections, which drops every
# function and variable the program does not use when each has its own
# section. The flags are part of CMAKE_CXX_FLAGS, so the report's "Compiler
# flags" line shows them. -fno-exceptions: with exceptions on, the placement
# new of an array in briv_matrix checks its length and calls
# __cxa_throw_bad_array_new_length, which would link an exception runtime.
set(briv_arm_flags
  "--specs=picolibc.specs ${BRIV_ARM_FLAGS} -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti")
set(CMAKE_C_FLAGS_INIT "${briv_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${briv_arm_flags}")

# A test program cannot link without the port's start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/lib/picolibc/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The toolchain alone selects the port, so that board, processor, flags and
# emulator always agree.
set(BRIVALEX_PORT ${BRIV_ARM_PORT} CACHE STRING "Port layer: linux, or a directory under ports/")

# `${CMAKE_CROSSCOMPILING_EMULATOR} brivalex ARGS...` runs the ELF on the
# emulated board with ARGS as its command line (the board's port.cmake adds
# the console it was built with).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../common/qemu-run qemu-system-arm ${BRIV_ARM_QEMU} --)
