// Port layer for Arm's MPS2 boards (mps2-an385 Cortex-M3, mps2-an386
// Cortex-M4F, mps2-an500 Cortex-M7), on the board or under qemu-system-arm:
// the SysTick millisecond clock, newlib's heap in SSRAM2 and the build
// identification texts. The start-up code and the console are in startup.cpp
// and syscalls.cpp.
#include "briv_portme.h"

#include <stdlib.h>
#if defined(BRIV_MPS2_FOOTPRINT)
#include <malloc.h>
#include <stdio.h>
#endif

#include "board.h"
#include "briv_build_id.h"
#include "briv_clock.h"

// The build system passes the board the program is linked for.
#ifndef BRIV_MPS2_BOARD
#define BRIV_MPS2_BOARD "mps2"
#endif

namespace briv {

const char* const mem_name[3] = {"Static", "Heap", "Stack"};

const char* const briv_compiler_version = BRIV_COMPILER_VERSION;
const char* const briv_compiler_flags = BRIV_COMPILER_FLAGS;
// The memory map of ports/mps2/mps2.ld.
const char* const briv_memory_location =
    "Code in ZBT SSRAM1 at 0x00000000, data, heap and stack in ZBT SSRAM2&3 at 0x20000000\n"
    "\t\t\t(" BRIV_MPS2_BOARD ", work area from newlib malloc)";

namespace {
port_time start_time_val;
port_time stop_time_val;
}  // namespace

void portable_init(port_state* port, int* argc, char* argv[])
{
    (void)argc;
    (void)argv;
    port->port_id = 1;
}

// With BRIV_MPS2_FOOTPRINT defined (the CMake option of the same name), the
// last thing a run does is to print the RAM it used, after the report, on
// standard error, as one line:
//   brivalex footprint: heap H bytes (U in use), stack S of T bytes
// H is the most the heap grew (what newlib's malloc took from the board in
// its 4 KiB steps), U the bytes of heap blocks in use, with their headers, as
// the work area was freed: the work area, the C library's stream buffer and
// its number-conversion blocks, none of which is freed earlier. S is the
// deepest the main stack reached from reset to here, T the size of the stack
// region. The footprint test (tests/footprint_check.py) reads the line.
#if defined(BRIV_MPS2_FOOTPRINT)
namespace {
size_t heap_in_use;
}  // namespace
#endif

void portable_fini(port_state* port)
{
#if defined(BRIV_MPS2_FOOTPRINT)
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
#if defined(BRIV_MPS2_FOOTPRINT)
    heap_in_use = mallinfo().uordblks;
#endif
    free(block);
}

namespace {
// The SysTick count as a timestamp: whole milliseconds.
port_time read_clock(void)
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
