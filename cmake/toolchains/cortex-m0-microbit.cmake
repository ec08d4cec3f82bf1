# Bare-metal Cortex-M0 on the BBC micro:bit (nRF51822), under qemu-system-arm
# (the microbit port, ports/microbit/), with Debian's arm-none-eabi GCC and
# picolibc.
#
#   cmake -S . -B build-m0 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/cortex-m0-microbit.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m0)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)

# --specs=picolibc.specs gives the headers and the libraries of the
# thumb/v6-m multilib, and links with --gc-sections, which drops every
# function and variable the program does not use when each has its own
# section. The flags are part of CMAKE_CXX_FLAGS, so the report's "Compiler
# flags" line shows them.
set(briv_m0_flags
  "--specs=picolibc.specs -mcpu=cortex-m0 -mthumb -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti")
set(CMAKE_C_FLAGS_INIT "${briv_m0_flags}")
set(CMAKE_CXX_FLAGS_INIT "${briv_m0_flags}")

# A test program cannot link without the port's start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/lib/picolibc/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(BRIVALEX_PORT microbit CACHE STRING "Port layer: linux, or a directory under ports/")

# `${CMAKE_CROSSCOMPILING_EMULATOR} brivalex ARGS...` runs the ELF on the
# emulated board with ARGS as its command line.
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/../../ports/common/qemu-run qemu-system-arm -M microbit --)
