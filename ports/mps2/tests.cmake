# The mps2 port's program tests: those of every board
# (boards/common/board_tests.cmake), and the checksums of other parameter
# sets against the host's.
# The SysTick's clock check must be able to fail: shown once, on the Cortex-M3.
# The three boards have one UART (QEMU's CMSDK UART, the port's one driver):
# the line protocol's tests, the arguments' passage through it and the
# serial-port and LAVA tests (port.cmake) run on the Cortex-M3's image, and the M4 and M7 run what their core can change (the
# checksums, the levels, the clock, a fault, the heap, footprint and work).
string(COMPARE EQUAL "${BRIV_MPS2_BOARD}" "mps2-an385" BRIV_CLOCK_WILL_FAIL_TESTS)
set(BRIV_BOARD_LINE_TESTS ${BRIV_CLOCK_WILL_FAIL_TESTS})
include(${PROJECT_SOURCE_DIR}/boards/common/board_tests.cmake)
include(${PROJECT_SOURCE_DIR}/tests/host_reference.cmake)
briv_host_reference_tests()
