// What the start-up code of the riscv-virt port gives its port layer.
#ifndef BRIV_RISCV_VIRT_BOARD_H
#define BRIV_RISCV_VIRT_BOARD_H

#include <stdint.h>

#include "board_heap.h"
#include "board_stack.h"

namespace briv {

// The machine timer's rate on QEMU's virt board (its device tree's
// timebase-frequency).
constexpr uint32_t BOARD_MTIME_HZ = 10000000;

// Milliseconds since reset, from the 64-bit machine timer (mtime): it does
// not wrap within the life of a board.
uint64_t board_millis(void);

}  // namespace briv

#endif
