# The microbit port's program tests: those of every board, the
# checksums of other parameter sets against the host's, and the limit of its
# 16 KiB of RAM: a work area larger than the heap left beside
# .data, .bss and the stack is refused in one line, as on any port.
# The clock check must be able to fail: shown on this board for the nRF51 TIMER.
set(BRIV_CLOCK_WILL_FAIL_TESTS ON)
include(${PROJECT_SOURCE_DIR}/boards/common/board_tests.cmake)
include(${PROJECT_SOURCE_DIR}/tests/host_reference.cmake)
briv_host_reference_tests()

briv_program_test(Board.RefusesWorkAreaBeyondRam ARGS 0 0 0x66 10 0 0 16000 STATUS 1 NO_STDOUT
  STDERR "brivalex: cannot allocate a work area of 16000 bytes (free memory or use a smaller size)\n"
  LABELS "program;board")
