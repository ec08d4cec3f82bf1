# The riscv-virt port's program tests: those of every board
# (boards/common/board_tests.cmake), and the checksums of other parameter
# sets against the host's.
# The clock check must be able to fail: shown on this board for the mtime.
set(BRIV_CLOCK_WILL_FAIL_TESTS ON)
include(${PROJECT_SOURCE_DIR}/boards/common/board_tests.cmake)
include(${PROJECT_SOURCE_DIR}/tests/host_reference.cmake)
briv_host_reference_tests()
