# The sifive-e port's program tests: those of every board, the checksums of
# other parameter sets against the host's, and the limit of its 16 KiB of
# RAM: a work area larger than the heap is refused in one line.
# Under QEMU's -icount this board's wait for a line passes a board second in
# about 1.8 host seconds (5 s took 9): Board.BuiltInLine waits 2 board
# seconds, not 5, to keep that test short.
set(BRIV_LINE_TEST_WAIT 2)
include(${PROJECT_SOURCE_DIR}/boards/common/board_tests.cmake)
include(${PROJECT_SOURCE_DIR}/tests/host_reference.cmake)
briv_host_reference_tests()
briv_program_test(Board.RefusesWorkAreaBeyondRam ARGS 0 0 0x66 10 0 0 16000 STATUS 1 NO_STDOUT
  STDERR "brivalex: cannot allocate a work area of 16000 bytes (free memory or use a smaller size)\n"
  LABELS "program;board")
