# The riscv-virt port's program tests: those of every semihosted board.
include(${PROJECT_SOURCE_DIR}/ports/common/semihost_tests.cmake)
