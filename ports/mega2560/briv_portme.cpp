// Port layer for the ATmega2560: Timer1 as the clock, avr-libc's heap in the
// internal SRAM, and the build identification texts, kept in flash like
// every constant text of the driver. The console, the clock's interrupt and
// the parameter line are in board.cpp.
#include "briv_portme.h"

#include <avr/pgmspace.h>
#include <stdlib.h>

#include "board.h"
#include "briv_build_id.h"
#include "briv_clock.h"

namespace briv {

static const char mem_static[] PROGMEM = "Static";
static const char mem_heap[] PROGMEM = "Heap";
static const char mem_stack[] PROGMEM = "Stack";
const char* const mem_name[3] = {mem_static, mem_heap, mem_stack};

static const char version_text[] PROGMEM = BRIV_COMPILER_VERSION;
static const char flags_text[] PROGMEM = BRIV_COMPILER_FLAGS;
static const char location_text[] PROGMEM =
    "Code and constant text in flash, data, heap and stack in the 8 KB internal SRAM\n"
    "\t\t\t(ATmega2560 at 16 MHz, work area from avr-libc malloc)";
const char* const briv_compiler_version = version_text;
const char* const briv_compiler_flags = flags_text;
const char* const briv_memory_location = location_text;

// Timer1 counts of the last start_time and stop_time; they are turned into
// time only in get_time, so that the two calls do nothing but read the clock.
static uint64_t start_count;
static uint64_t stop_count;

void portable_init(port_state* port, int* argc, char* argv[])
{
    (void)argc;
    (void)argv;
    port->port_id = 1;
}

void portable_fini(port_state* port)
{
#if defined(BRIV_MEGA2560_FOOTPRINT)
    board_print_footprint();
#endif
    port->port_id = 0;
}

void* portable_malloc(size_t size)
{
    return malloc(size);
}

void portable_free(void* block)
{
#if defined(BRIV_MEGA2560_FOOTPRINT)
    board_note_heap();
#endif
    free(block);
}

void start_time(void)
{
    start_count = board_timer_count();
}

void stop_time(void)
{
    stop_count = board_timer_count();
}

// A Timer1 count as a timestamp in whole milliseconds (250 counts each), as
// a millisecond clock gives it: the ticks between two are the difference of
// their milliseconds.
static port_time as_time(uint64_t count)
{
    constexpr uint32_t counts_per_ms = BOARD_TIMER_HZ / 1000;
    static_assert(counts_per_ms * 1000 == BOARD_TIMER_HZ, "a millisecond is a whole number of Timer1 counts");
    const uint64_t ms = count / counts_per_ms;
    return port_time{static_cast<int64_t>(ms / 1000u), static_cast<int64_t>(ms % 1000u) * 1000000};
}

briv_ticks get_time(void)
{
    return ticks_between(as_time(start_count), as_time(stop_count));
}

}  // namespace briv
