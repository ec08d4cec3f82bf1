// Port layer of the bare-metal boards whose start-up code counts
// milliseconds (board_millis, in board.h of the board's port folder): the
// clock, the C library's heap and the build identification texts. The build
// passes the two lines of the memory location text (BRIV_BOARD_MEMORY and
// BRIV_BOARD_MEMORY_NOTE, from the port's BRIV_BOARD_MEMORY_LINES).
#include "briv_portme.h"

#include <stdlib.h>

#include "board.h"

const char* const mem_name[3] = {"Static", "Heap", "Stack"};

const char* const briv_compiler_version = BRIV_COMPILER_VERSION;
const char* const briv_compiler_flags = BRIV_COMPILER_FLAGS;
const char* const briv_memory_location = BRIV_BOARD_MEMORY "\n\t\t\t" BRIV_BOARD_MEMORY_NOTE;

static port_time start_time_val;
static port_time stop_time_val;

void portable_init(port_state* port, int* argc, char* argv[])
{
    (void)argc;
    (void)argv;
    port->port_id = 1;
}

void portable_fini(port_state* port)
{
    port->port_id = 0;
}

void* portable_malloc(size_t size)
{
    return malloc(size);
}

void portable_free(void* block)
{
    free(block);
}

// The board's millisecond count as a timestamp.
static port_time read_clock(void)
{
    const uint64_t ms = briv::board_millis();
    return port_time{static_cast<int64_t>(ms / 1000), static_cast<int64_t>(ms % 1000) * 1000000};
}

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
