# Bare-metal ATmega2560 (8-bit AVR, 16 MHz, 8 KB RAM, 256 KB flash) with
# Debian's avr-g++ and avr-libc, run under simavr (the mega2560 port,
# ports/mega2560/).
#
#   cmake -S . -B build-avr -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/avr-mega2560.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR avr)

set(CMAKE_C_COMPILER avr-gcc)
set(CMAKE_CXX_COMPILER avr-g++)

# The processor flags are part of CMAKE_CXX_FLAGS, so the report's "Compiler
# flags" line shows them, and the link uses them to pick avr-libc's device
# start-up code and library. avr-g++ 5.4 has no C++ library, so nothing may
# need exceptions or run-time type information. -mrelax lets the linker turn
# each call and jump whose target is near into its two-byte relative form.
set(BRIV_MEGA2560_MCU atmega2560)
set(CMAKE_C_FLAGS_INIT "-mmcu=${BRIV_MEGA2560_MCU}")
set(CMAKE_CXX_FLAGS_INIT "-mmcu=${BRIV_MEGA2560_MCU} -mrelax -fno-exceptions -fno-rtti")

# A test program cannot link without the port's start-up hooks.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/lib/avr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(BRIVALEX_PORT mega2560 CACHE STRING "Port layer: linux, or a directory under ports/")

# `${CMAKE_CROSSCOMPILING_EMULATOR} brivalex ARGS...` runs the ELF under
# simavr with ARGS as its parameter line. The runner is a small host program
# (ports/mega2560/runner/) that ports/mega2560/port.cmake builds beside the
# program, in this directory of the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/simavr-run/simavr-run)
