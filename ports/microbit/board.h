// What the start-up code of the microbit port gives its port layer.
#ifndef BRIV_MICROBIT_BOARD_H
#define BRIV_MICROBIT_BOARD_H

#include <stdint.h>

#include "board_heap.h"
#include "board_stack.h"

namespace briv {

// Milliseconds since reset, counted in 64 bits by the interrupt of the
// nRF51's TIMER0: they do not wrap within the life of a board.
uint64_t board_millis(void);

}  // namespace briv

#endif
