// The line protocol of a board whose console is a UART: how the board gets
// its command line and how it says that a run has ended, the same on every
// such board (the ATmega2560's USART0 included).
//
//   1. The board prints the ready line "=== brivalex ready ===" before it
//      reads anything, so that a host knows when the UART listens.
//   2. It reads one line, ended by CR or LF: at most BRIV_BOARD_LINE_BYTES
//      bytes of text (printable ASCII and tabs) holding at most
//      BRIV_BOARD_LINE_ARGS arguments, split as a POSIX shell splits words,
//      with quotes and nothing else (split_command_words). A longer line, one
//      with more words, or one with a byte that is not text is refused in one
//      line, and the run ends with status 2.
//   3. When no byte arrives within BRIV_BOARD_LINE_WAIT seconds (0: at once,
//      without reading), the board takes BRIV_BOARD_COMMAND_LINE, the line
//      built in: a board without a terminal still runs.
//   4. Once it has its line, the board prints the start line
//      "=== brivalex start ===" and runs: the host's clock checks the board's
//      from that line's arrival to the report's first line. The report
//      follows on the same UART, standard output and standard error alike.
//   5. The run ends with the marker line "=== brivalex exit status N ===",
//      N the exit status (a fault's is 2); then the processor halts.
#ifndef BRIV_BOARD_LINE_H
#define BRIV_BOARD_LINE_H

namespace briv {

// Steps 1 to 4's start line: argv[0] is "brivalex", the line's words follow.
void board_line_read(int* argc, char*** argv);
// Step 5.
[[noreturn]] void board_line_end(int status);
void board_put_number(unsigned value);  // in decimal, on the console

}  // namespace briv

#endif
