// What the MPS2 start-up code and system calls give the port layer: the
// millisecond clock and the memory the run used. The console, the command
// line and the exit are semihosting's (ports/common/semihosting.h).
#ifndef BRIV_MPS2_BOARD_H
#define BRIV_MPS2_BOARD_H

#include <stddef.h>
#include <stdint.h>

#include "board_heap.h"

namespace briv {

// The processor clock of the MPS2 FPGA images (and of QEMU's model of them).
constexpr uint32_t BOARD_CPU_HZ = 25000000;
// SysTick interrupts per second: one tick per millisecond.
constexpr uint32_t BOARD_TICK_HZ = 1000;

// The word the start-up code fills the free stack with before anything runs
// (a macro as well, for the reset handler's assembly).
#define BRIV_STACK_PAINT_WORD 0x5354414b
constexpr uint32_t BOARD_STACK_PAINT = BRIV_STACK_PAINT_WORD;

// Milliseconds since the SysTick was started, counted by its interrupt in
// 64 bits: it does not wrap within the life of a board.
uint64_t board_millis(void);

// The deepest the main stack has reached so far (bytes below its top that
// no longer hold the paint); stack_size gets the size of the stack region.
// The heap's figure is board_heap_used.
size_t board_stack_used(size_t* stack_size);

}  // namespace briv

#endif
