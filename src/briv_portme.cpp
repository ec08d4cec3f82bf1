// Port layer for Linux: wall clock, C heap and the build identification texts.
#include "briv_portme.h"

#include <stdlib.h>
#include <time.h>

#define BRIV_STR2(x) #x
#define BRIV_STR(x) BRIV_STR2(x)

// The compiler that built this module, for example "GCC12.2.0" or "Clang14.0.6".
#if defined(__clang__)
#define BRIV_COMPILER_VERSION \
    "Clang" BRIV_STR(__clang_major__) "." BRIV_STR(__clang_minor__) "." BRIV_STR(__clang_patchlevel__)
#elif defined(__GNUC__)
#define BRIV_COMPILER_VERSION \
    "GCC" BRIV_STR(__GNUC__) "." BRIV_STR(__GNUC_MINOR__) "." BRIV_STR(__GNUC_PATCHLEVEL__)
#else
#define BRIV_COMPILER_VERSION "GCC13.2.0"
#endif

// The build system passes the flags the benchmark modules are compiled with.
#ifndef BRIV_COMPILER_FLAGS
#define BRIV_COMPILER_FLAGS "-O2 -DPERFORMANCE_RUN=1  -lrt"
#endif

const char* const mem_name[3] = {"Static", "Heap", "Stack"};

const char* const briv_compiler_version = BRIV_COMPILER_VERSION;
const char* const briv_compiler_flags = BRIV_COMPILER_FLAGS;
const char* const briv_memory_location =
    "Please put data memory location here\n\t\t\t(e.g. code in flash, data on heap etc)";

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

static port_time read_clock(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return port_time{static_cast<int64_t>(ts.tv_sec), static_cast<int64_t>(ts.tv_nsec)};
}

void start_time(void)
{
    start_time_val = read_clock();
}

void stop_time(void)
{
    stop_time_val = read_clock();
}

// The nanosecond difference is divided on its own (truncating toward zero)
// before it is added to the milliseconds of the second difference.
briv_ticks ticks_between(port_time start, port_time stop)
{
    const int64_t sec = stop.sec - start.sec;
    const int64_t nsec = stop.nsec - start.nsec;
    return sec * 1000 + nsec / 1000000;
}

briv_ticks get_time(void)
{
    return ticks_between(start_time_val, stop_time_val);
}

double time_in_secs(briv_ticks ticks)
{
    return static_cast<double>(ticks) / 1000.0;
}
