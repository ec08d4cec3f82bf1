// What the ATmega2560 board code gives the port layer: the clock and the
// console (board.cpp).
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
uint64_t board_timer_count(void);

}  // namespace briv

#endif
