# Bare-metal RISC-V rv32imac on QEMU's virt board, under qemu-system-riscv32
# (the riscv-virt port, ports/riscv-virt/), with picolibc.
#
#   cmake -S . -B build-rv32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/rv32imac-virt.cmake
#
# The hart is QEMU's rv32 without its floating-point extensions, so that misa
# names the extensions the build targets, started in machine mode at the
# ELF's entry (-bios none: no firmware).
set(BRIV_RISCV_PORT riscv-virt)
set(BRIV_RISCV_QEMU -M virt -cpu rv32,f=false,d=false -bios none)
include(${CMAKE_CURRENT_LIST_DIR}/../../boards/riscv/toolchain.cmake)
