// The stack of a board: its size, and its watermark (board.h). picolibc.ld
// puts the stack at the top of RAM: __stack is its top, __stack_size,
// defined here from the build's BRIV_BOARD_STACK_SIZE, its size.
#include "board.h"

#include <stdint.h>

#include "briv_build_id.h"

__asm__(".global __stack_size\n.set __stack_size, " BRIV_STR(BRIV_BOARD_STACK_SIZE) "\n");

extern "C" char __stack[];
extern "C" char __stack_size[];

namespace briv {

namespace {

constexpr uint32_t STACK_PAINT = 0x5354414b;
// What is left unpainted below the painter's own frame: its frame and the
// call's, with room to spare.
constexpr uintptr_t PAINT_MARGIN = 64;

uintptr_t stack_bottom(void)
{
    return reinterpret_cast<uintptr_t>(__stack) - reinterpret_cast<uintptr_t>(__stack_size);
}

}  // namespace

void board_stack_paint(void)
{
    volatile uint32_t here = 0;
    const uintptr_t limit = reinterpret_cast<uintptr_t>(&here) - PAINT_MARGIN;
    for (uintptr_t p = stack_bottom(); p < limit; p += 4) {
        *reinterpret_cast<volatile uint32_t*>(p) = STACK_PAINT;
    }
}

size_t board_stack_used(size_t* stack_size)
{
    const uintptr_t top = reinterpret_cast<uintptr_t>(__stack);
    uintptr_t p = stack_bottom();
    while (p < top && *reinterpret_cast<const volatile uint32_t*>(p) == STACK_PAINT) {
        p += 4;
    }
    *stack_size = reinterpret_cast<uintptr_t>(__stack_size);
    return top - p;
}

}  // namespace briv
