# The stm32f405 port's program tests: those of every board, and the
# checksums of other parameter sets against the host's.
# Under QEMU's -icount this board's wait for a line, a loop that reads the
# USART's status, passes a board second in about 6.6 host seconds (5 s took
# 33 s): a wait of 1 board second still gives the runner seconds of host time
# to answer the ready line, however busy the host.
set(BRIV_LINE_TEST_WAIT 1)
include(${PROJECT_SOURCE_DIR}/boards/common/board_tests.cmake)
include(${PROJECT_SOURCE_DIR}/tests/host_reference.cmake)
briv_host_reference_tests()
