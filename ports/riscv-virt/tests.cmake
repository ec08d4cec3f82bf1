# The riscv-virt port's program tests: those of every board
# (boards/common/board_tests.cmake), and the checksums of other parameter
# sets against the host's.
# The clock check must be able to fail: shown on this board for the mtime.
set(BRIV_CLOCK_WILL_FAIL_TESTS ON)
# Under QEMU's -icount the UART build's wait for a line passes a board second
# in about 1.7 host seconds (5 s took 8.3): a wait of 2 board seconds still
# gives the runner seconds of host time to answer the ready line.
set(BRIV_LINE_TEST_WAIT 2)
include(${PROJECT_SOURCE_DIR}/boards/common/board_tests.cmake)
include(${PROJECT_SOURCE_DIR}/tests/host_reference.cmake)
briv_host_reference_tests()
