# The mps2 port's program tests: those of every board
# (boards/common/board_tests.cmake), and the checksums of other parameter
# sets against the host's.
# The SysTick's clock check must be able to fail: shown once, on the Cortex-M3.
if(BRIV_MPS2_BOARD STREQUAL "mps2-an385")
  set(BRIV_CLOCK_WILL_FAIL_TESTS ON)
endif()
include(${PROJECT_SOURCE_DIR}/boards/common/board_tests.cmake)
include(${PROJECT_SOURCE_DIR}/tests/host_reference.cmake)
briv_host_reference_tests()
