// What the ATmega2560 board code gives the port layer and the line protocol
// (boards/common/board_line.cpp): the clock, the UART and the end of a run
// (board.cpp).
#ifndef BRIV_MEGA2560_BOARD_H
#define BRIV_MEGA2560_BOARD_H

#include <stdint.h>

namespace briv {

// The processor clock of the board (an Arduino Mega 2560's crystal).
constexpr uint32_t BOARD_CPU_HZ = 16000000;
// Timer1 counts the processor clock divided by 64: one count every 4 us.
constexpr uint32_t BOARD_TIMER_DIVIDER = 64;
constexpr uint32_t BOARD_TIMER_HZ = BOARD_CPU_HZ / BOARD_TIMER_DIVIDER;

// Timer1 counts since start-up, extended to 64 bits by its overflow
// interrupt (once every 65536 counts, 262 ms): it does not wrap within the
// life of a board.
uint64_t board_clock(void);

// USART0: sends a byte; a byte received, or -1 when none is waiting.
void board_uart_put(char c);
int board_uart_get(void);
// Sleeps for good once the last byte has left USART0.
[[noreturn]] void board_halt(void);

#if defined(BRIV_FOOTPRINT)
// The footprint build's figures (BRIVALEX_FOOTPRINT=ON): the
// start-up code paints the free RAM; board_note_heap records how far the
// heap has grown (the work area's release calls it first), and
// board_print_footprint prints, after the report,
//   brivalex footprint: heap H bytes (U in use), stack S of T bytes
// H the bytes the heap took from the bottom of RAM, U those of them in use
// (the work area, the only block), S the deepest the stack reached below the
// top of RAM, T the RAM above the heap it had.
void board_note_heap(void);
void board_print_footprint(void);
#endif

}  // namespace briv

#endif
