// Port layer of the bare-metal boards whose start-up code counts
// milliseconds (board_millis, in board.h of the board's port folder): the
// clock, the C library's heap and the build identification texts. The build
// passes the two lines of the memory location text (BRIV_BOARD_MEMORY and
// BRIV_BOARD_MEMORY_NOTE, from the port's BRIV_BOARD_MEMORY_LINES).
//
// With BRIV_BOARD_FOOTPRINT defined, the last thing a run does is to print
// the RAM it used, after the report, on standard error, as one line:
//   brivalex footprint: heap H bytes (U in use), stack S of T bytes
// H is the most the heap grew (what the C library's malloc took from the
// board), U the bytes of heap blocks in use, with their headers, as the work
// area was freed: the work area and whatever the C library keeps (newlib's
// stream buffer and number-conversion blocks; nothing for picolibc). S is
// the deepest the main stack reached from reset to here, T the size of the
// stack region. The board's start-up code supplies board_heap_used and
// board_stack_used; the footprint test (tests/footprint_check.py) reads the
// line.
#include "briv_portme.h"

#include <stdlib.h>
#if defined(BRIV_BOARD_FOOTPRINT)
#include <malloc.h>
#include <stdio.h>
#endif

#include "board.h"
#include "briv_build_id.h"
#include "briv_clock.h"

namespace briv {

const char* const mem_name[3] = {"Static", "Heap", "Stack"};

const char* const briv_compiler_version = BRIV_COMPILER_VERSION;
const char* const briv_compiler_flags = BRIV_COMPILER_FLAGS;
const char* const briv_memory_location = BRIV_BOARD_MEMORY "\n\t\t\t" BRIV_BOARD_MEMORY_NOTE;

namespace {
port_time start_time_val;
port_time stop_time_val;
#if defined(BRIV_BOARD_FOOTPRINT)
size_t heap_in_use;
#endif
}  // namespace

void portable_init(port_state* port, int* argc, char* argv[])
{
    (void)argc;
    (void)argv;
    port->port_id = 1;
}

void portable_fini(port_state* port)
{
#if defined(BRIV_BOARD_FOOTPRINT)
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
#if defined(BRIV_BOARD_FOOTPRINT)
    heap_in_use = mallinfo().uordblks;
#endif
    free(block);
}

namespace {
// The board's millisecond count as a timestamp (once in the image, not in
// each of start_time and stop_time).
__attribute__((noinline)) port_time read_clock(void)
{
    const uint64_t ms = board_millis();
    return port_time{static_cast<int64_t>(ms / 1000), static_cast<int64_t>(ms % 1000) * 1000000};
}
}  // namespace

void start_time(void)
{
    start_time_val = read_clock();
}

void stop_time(void)
{
    stop_time_val = read_clock();
}

briv_ticks get_time(void)
{
    return ticks_between(start_time_val, stop_time_val);
}

}  // namespace briv
