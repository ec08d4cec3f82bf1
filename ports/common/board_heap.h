// The heap of a bare-metal board: the bytes between the linker script's
// __heap_start and __heap_end, handed out by the C library's sbrk hook.
#ifndef BRIV_BOARD_HEAP_H
#define BRIV_BOARD_HEAP_H

#include <stddef.h>

namespace briv {

// Moves the break by `incr` bytes and returns the old one, or (void*)-1,
// with errno ENOMEM, when the heap would grow past its end or shrink below
// its start: what newlib's _sbrk and picolibc's sbrk return.
void* board_heap_grow(ptrdiff_t incr);
// The most the heap has grown so far: the bytes the C library took.
size_t board_heap_used(void);

}  // namespace briv

#endif
