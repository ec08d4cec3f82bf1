// Port layer of the picolibc boards: the C library's heap and the build
// identification texts (the clock is every board's, board_time.cpp). The build passes the two lines of the memory location text
// (BRIV_BOARD_MEMORY and BRIV_BOARD_MEMORY_NOTE, from the port's
// BRIV_BOARD_MEMORY_LINES).
//
// With BRIV_FOOTPRINT defined (BRIVALEX_FOOTPRINT=ON), the last thing a run does is to print
// the RAM it used, after the report, on standard error, as one line:
//   brivalex footprint: heap H bytes (U in use), stack S of T bytes
// H is the most the heap grew (what the C library's malloc took from the
// board), U the bytes of heap blocks in use, with their headers, as the work
// area was freed: the work area and whatever the C library keeps (picolibc
// keeps nothing). S is
// the deepest the main stack reached from reset to here, T the size of the
// stack region. The board's start-up code supplies board_heap_used and
// board_stack_used; the footprint test (tests/footprint_check.py) reads the
// line.
#include "briv_portme.h"

#include <stdlib.h>
#if defined(BRIV_FOOTPRINT)
#include <malloc.h>
#include <stdio.h>
#endif

#include "board.h"
#include "briv_build_id.h"

namespace briv {

const char* const mem_name[3] = {"Static", "Heap", "Stack"};

const char* const briv_compiler_version = BRIV_COMPILER_VERSION;
const char* const briv_compiler_flags = BRIV_COMPILER_FLAGS;
const char* const briv_memory_location = BRIV_BOARD_MEMORY "\n\t\t\t" BRIV_BOARD_MEMORY_NOTE;

#if defined(BRIV_FOOTPRINT)
namespace {
size_t heap_in_use;
}  // namespace
#endif

void portable_init(port_state* port, int* argc, char* argv[])
{
    (void)argc;
    (void)argv;
    port->port_id = 1;
}

void portable_fini(port_state* port)
{
#if defined(BRIV_FOOTPRINT)
    size_t stack_size = 0;
    const size_t stack = board_stack_used(&stack_size);
    const size_t heap = board_heap_used();
    fprintf(stderr, "brivalex footprint: heap %lu bytes (%lu in use), stack %lu of %lu bytes\n",
            static_cast<unsigned long>(heap), static_cast<unsigned long>(heap_in_use),
            static_cast<unsigned long>(stack), static_cast<unsigned long>(stack_size));
#endif
    port->port_id = 0;
}

void* portable_malloc(size_t size)
{
    return malloc(size);
}

void portable_free(void* block)
{
#if defined(BRIV_FOOTPRINT)
    heap_in_use = mallinfo().uordblks;
#endif
    free(block);
}

}  // namespace briv
