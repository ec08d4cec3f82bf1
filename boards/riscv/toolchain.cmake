# The shared part of the RV32 boards' toolchain files (cmake/toolchains/
# rv32*-*.cmake): a bare-metal rv32imac build with Debian's
# riscv64-unknown-elf-g++ and picolibc, for a board port, run under
# qemu-system-riscv32 through boards/common/qemu-run.
#
# A toolchain file sets
#   BRIV_RISCV_PORT  the port (a directory under ports/)
#   BRIV_RISCV_QEMU  the QEMU options that pick the board and its hart
# then includes this file.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR riscv32)

set(CMAKE_C_COMPILER riscv64-unknown-elf-gcc)
set(CMAKE_CXX_COMPILER riscv64-unknown-elf-g++)

# --specs=picolibc.specs gives the headers and the libraries of the
# rv32imac/ilp32 multilib, and links with --gc-sections, which drops every
# function and variable the program does not use when each has its own
# section. -msave-restore saves and restores registers through shared
# routines instead of in every function: 600 bytes less code at -Os, for 1%
# of the speed at -O2. The flags are part of CMAKE_CXX_FLAGS, so the report's
# "Compiler flags" line shows them.
set(briv_rv32_flags
  "--specs=picolibc.specs -march=rv32imac -mabi=ilp32 -msave-restore -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti")
set(CMAKE_C_FLAGS_INIT "${briv_rv32_flags}")
set(CMAKE_CXX_FLAGS_INIT "${briv_rv32_flags}")

# A test program cannot link without the port's start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/lib/picolibc/riscv64-unknown-elf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(BRIVALEX_PORT ${BRIV_RISCV_PORT} CACHE STRING "Port layer: linux, or a directory under ports/")

# `${CMAKE_CROSSCOMPILING_EMULATOR} brivalex ARGS...` runs the ELF on the
# emulated board with ARGS as its command line (the board's port.cmake adds
# the console it was built with).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../common/qemu-run qemu-system-riscv32 ${BRIV_RISCV_QEMU} --)
