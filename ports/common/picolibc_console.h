// The semihosting console and the heap of the boards that use picolibc
// (picolibc_console.cpp).
#ifndef BRIV_PICOLIBC_CONSOLE_H
#define BRIV_PICOLIBC_CONSOLE_H

#include <stddef.h>

// The heap's bounds, from the board's linker script.
extern "C" char __heap_start[];
extern "C" char __heap_end[];

namespace briv {

// Writes out what the standard output and error hold of an unfinished line.
void console_flush(void);
// The most the heap has grown so far: the bytes sbrk handed out.
size_t heap_used(void);

}  // namespace briv

#endif
