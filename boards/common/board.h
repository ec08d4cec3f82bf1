// What a bare-metal board's own code (its port folder) and the code every
// board shares (boards/) give each other.
//
// A board supplies its clock and, for a UART console, its UART; its core
// family's start-up (boards/arm/, boards/riscv/) supplies the reset entry,
// the traps and, where the family has one, the timer. The rest is shared:
// the start of a run (board_start.cpp), the console over semihosting or the
// UART with the line protocol (console.cpp, board_line.cpp), the heap, the
// stack watermark and the port layer (briv_portme.cpp).
#ifndef BRIV_BOARD_H
#define BRIV_BOARD_H

#include <stddef.h>
#include <stdint.h>

// The build passes the board's settings (boards/common/board.cmake).
#ifndef BRIV_BOARD_CLOCK_HZ
#error "BRIV_BOARD_CLOCK_HZ: the board's clock rate, from the build"
#endif

namespace briv {

// --- the board's clock -------------------------------------------------------
// Counts since board_clock_start, at BRIV_BOARD_CLOCK_HZ, in 64 bits: they do
// not wrap within the life of a board. Reading it is all that start_time and
// stop_time do; get_time turns counts into milliseconds.
uint64_t board_clock(void);
// Starts the clock; the start-up code calls it before anything reads it.
void board_clock_start(void);

// --- the board's UART (a UART console build) ----------------------------------
// Sets the UART up for 8 data bits, no parity, one stop bit.
void board_uart_open(void);
// Sends a byte, waiting while the transmitter is full.
void board_uart_put(char c);
// A byte received, or -1 when none is waiting.
int board_uart_get(void);

// --- the end of a run ----------------------------------------------------------
// The processor stops for good: what a board does after its last line.
[[noreturn]] void board_halt(void);

// --- shared: the console (console.cpp) -----------------------------------------
// Opens the console: semihosting's standard streams, or the UART.
void board_console_open(void);
// The command line: semihosting's, or the line protocol's on the UART.
void board_command_line(int* argc, char*** argv);
// Ends the run with `status`: semihosting's exit, or the UART's end-of-run
// marker line and board_halt.
[[noreturn]] void board_exit(int status);
// Ends the run after a fault the board does not handle: `line` (one line,
// with its line end) on the console's error stream, then status 2.
[[noreturn]] void board_fault(const char* line);
// The same for an exception: "brivalex: fault: exception N (NAME)".
[[noreturn]] void board_exception_fault(uint32_t number, const char* name);

// --- shared: memory (board_start.cpp, board_heap.cpp, board_stack.cpp) ---------
// The start of a run, after the family's reset code: the stack watermark's
// paint (footprint builds), .data, .bss and the thread-local block, the
// clock, the console, the constructors, the command line, main and exit.
[[noreturn]] void board_start(void);
// Moves the heap's break by `incr` bytes and returns the old one, or
// (void*)-1 with errno ENOMEM when it would leave the heap: picolibc's sbrk.
void* board_heap_grow(ptrdiff_t incr);
// The most the heap has grown so far: the bytes the C library took.
size_t board_heap_used(void);
// Paints the stack from its bottom up to a little below the caller's frame.
void board_stack_paint(void);
// The deepest the stack has reached so far (bytes below its top that no
// longer hold the paint); stack_size gets the size of the stack region.
size_t board_stack_used(size_t* stack_size);

}  // namespace briv

#endif
