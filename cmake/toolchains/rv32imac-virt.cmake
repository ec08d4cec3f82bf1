# Bare-metal RISC-V rv32imac on QEMU's virt board, under qemu-system-riscv32
# (the riscv-virt port, ports/riscv-virt/), with Debian's riscv64-unknown-elf
# GCC and picolibc.
#
#   cmake -S . -B build-rv32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/rv32imac-virt.cmake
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

set(BRIVALEX_PORT riscv-virt CACHE STRING "Port layer: linux, or a directory under ports/")

# `${CMAKE_CROSSCOMPILING_EMULATOR} brivalex ARGS...` runs the ELF on the
# emulated board with ARGS as its command line: on an rv32imac hart (QEMU's
# rv32 without its floating-point extensions, so that misa names the
# extensions the build targets), started in machine mode at the ELF's entry
# (-bios none: no firmware).
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/../../boards/common/qemu-run qemu-system-riscv32 -M virt -cpu rv32,f=false,d=false
  -bios none --)
