# The stm32f405 port's program tests: those of every board, and the
# checksums of other parameter sets against the host's.
include(${PROJECT_SOURCE_DIR}/boards/common/board_tests.cmake)
include(${PROJECT_SOURCE_DIR}/tests/host_reference.cmake)
briv_host_reference_tests()
