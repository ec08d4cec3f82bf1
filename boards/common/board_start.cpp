// The start of a run on every picolibc board, after the core family's reset
// code has set the stack pointer (and what else the family needs before any
// compiled code runs): memory, clock, console, constructors, command line,
// main and the end of the run (board.h).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "board.h"

extern "C" {
// From picolibc.ld.
extern char __data_start[];
extern char __data_source[];
extern char __data_size[];
extern char __bss_start[];
extern char __bss_size[];
extern char __tls_base[];

// From picolibc.
void __libc_init_array(void);
void _set_tls(void* tls);

int main(int argc, char* argv[]);
}

namespace briv {

void board_start(void)
{
#if defined(BRIV_FOOTPRINT)
    board_stack_paint();
#endif
    // .data (and the thread-local template, which picolibc's errno lives in)
    // from its load address, .bss zeroed; nothing before this reads either.
    memcpy(__data_start, __data_source, reinterpret_cast<uintptr_t>(__data_size));
    memset(__bss_start, 0, reinterpret_cast<uintptr_t>(__bss_size));
    _set_tls(__tls_base);
    board_clock_start();
    board_console_open();
    __libc_init_array();
    int argc = 0;
    char** argv = nullptr;
    board_command_line(&argc, &argv);
    exit(main(argc, argv));
}

}  // namespace briv
