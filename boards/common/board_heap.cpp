// The heap of a bare-metal board (board_heap.h).
#include "board.h"

#include <errno.h>
#include <stdint.h>

// From the linker script: from the end of .bss to the bottom of the stack
// region, or a smaller size given at link time.
extern "C" char __heap_start[];
extern "C" char __heap_end[];

namespace briv {

namespace {
uintptr_t heap_top;   // the current break; 0 before the first call
uintptr_t heap_high;  // the highest break so far
}  // namespace

void* board_heap_grow(ptrdiff_t incr)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(__heap_start);
    const uintptr_t end = reinterpret_cast<uintptr_t>(__heap_end);
    const uintptr_t top = heap_top == 0 ? start : heap_top;
    // The size of the change, in unsigned arithmetic so that even the most
    // negative increment has one.
    const uintptr_t change = incr >= 0 ? static_cast<uintptr_t>(incr) : 0u - static_cast<uintptr_t>(incr);
    const bool fits = incr >= 0 ? change <= end - top : change <= top - start;
    if (!fits) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(UINTPTR_MAX);
    }
    heap_top = incr >= 0 ? top + change : top - change;
    if (heap_top > heap_high) {
        heap_high = heap_top;
    }
    return reinterpret_cast<void*>(top);
}

size_t board_heap_used(void)
{
    return heap_high == 0 ? 0 : heap_high - reinterpret_cast<uintptr_t>(__heap_start);
}

}  // namespace briv
