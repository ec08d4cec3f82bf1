# The mps2 port's program tests: those of every semihosted board
# (ports/common/semihost_tests.cmake: build identification, the command
# line, the clock and a small heap), and the checksums of other parameter
# sets against the host's.
include(${PROJECT_SOURCE_DIR}/ports/common/semihost_tests.cmake)
include(${PROJECT_SOURCE_DIR}/tests/host_reference.cmake)
briv_host_reference_tests()
