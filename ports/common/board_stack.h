// The stack watermark of the picolibc boards: the stack is painted with a
// known word at reset, and the paint left at the end tells how deep the
// stack ever went.
#ifndef BRIV_BOARD_STACK_H
#define BRIV_BOARD_STACK_H

#include <stddef.h>

namespace briv {

// Paints the stack from its bottom up to a little below the caller's frame;
// the start-up code calls it first thing.
void board_stack_paint(void);
// The deepest the stack has reached so far (bytes below its top that no
// longer hold the paint); stack_size gets the size of the stack region.
size_t board_stack_used(size_t* stack_size);

}  // namespace briv

#endif
