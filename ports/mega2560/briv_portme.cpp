// Port layer for the ATmega2560: avr-libc's heap in the internal SRAM, and
// the build identification texts, kept in flash like every constant text of
// the driver. The clock (Timer1) is read as on every board
// (boards/common/board_time.cpp); the console and the clock's interrupt are
// in board.cpp.
#include "briv_portme.h"

#include <avr/pgmspace.h>
#include <stdlib.h>

#include "board.h"
#include "briv_build_id.h"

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

void portable_init(port_state* port, int* argc, char* argv[])
{
    (void)argc;
    (void)argv;
    port->port_id = 1;
}

void portable_fini(port_state* port)
{
#if defined(BRIV_FOOTPRINT)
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
#if defined(BRIV_FOOTPRINT)
    board_note_heap();
#endif
    free(block);
}

}  // namespace briv
