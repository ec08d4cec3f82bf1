# Bare-metal RISC-V rv32imac on the SiFive E board (the FE310 of a HiFive1),
# under qemu-system-riscv32 -M sifive_e (the sifive-e port, ports/sifive-e/),
# with picolibc.
#
#   cmake -S . -B build-fe310 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/rv32imac-sifive-e.cmake
set(BRIV_RISCV_PORT sifive-e)
set(BRIV_RISCV_QEMU -M sifive_e -cpu sifive-e31)
include(${CMAKE_CURRENT_LIST_DIR}/../../boards/riscv/toolchain.cmake)
