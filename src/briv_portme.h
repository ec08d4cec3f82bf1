// Brivalex port layer: the only place where the benchmark touches the platform.
// A port to a new target replaces briv_portme.cpp and keeps these declarations.
#ifndef BRIV_PORTME_H
#define BRIV_PORTME_H

#include <stddef.h>
#include <stdint.h>

#include "brivalex.h"

// A timestamp as the clock delivers it.
struct port_time {
    int64_t sec;
    int64_t nsec;
};

// Elapsed time in milliseconds.
typedef int64_t briv_ticks;

// The number of benchmark contexts the driver runs and reports, set by the
// build (BRIVALEX_CONTEXTS); each runs on its own work area and, when there
// are several, on its own thread.
#ifndef BRIV_NUM_CONTEXTS
#define BRIV_NUM_CONTEXTS 1
#endif
constexpr uint32_t default_num_contexts = BRIV_NUM_CONTEXTS;
static_assert(default_num_contexts >= 1, "a run has at least one context");
extern const char* const mem_name[3];

// The compiler that built a module, for example "GCC12.2.0" or
// "Clang14.0.6": what every port's compiler version text holds.
#define BRIV_STR2(x) #x
#define BRIV_STR(x) BRIV_STR2(x)
#if defined(__clang__)
#define BRIV_COMPILER_VERSION \
    "Clang" BRIV_STR(__clang_major__) "." BRIV_STR(__clang_minor__) "." BRIV_STR(__clang_patchlevel__)
#elif defined(__GNUC__)
#define BRIV_COMPILER_VERSION \
    "GCC" BRIV_STR(__GNUC__) "." BRIV_STR(__GNUC_MINOR__) "." BRIV_STR(__GNUC_PATCHLEVEL__)
#else
#define BRIV_COMPILER_VERSION "GCC13.2.0"
#endif

// The build system passes the flags the benchmark modules are compiled with
// to the port module.
#ifndef BRIV_COMPILER_FLAGS
#define BRIV_COMPILER_FLAGS "-O2 -DPERFORMANCE_RUN=1  -lrt"
#endif

// Build identification texts printed by the report.
extern const char* const briv_compiler_version;
extern const char* const briv_compiler_flags;
extern const char* const briv_memory_location;

void portable_init(port_state* port, int* argc, char* argv[]);
void portable_fini(port_state* port);
void* portable_malloc(size_t size);
void portable_free(void* block);

void start_time(void);
void stop_time(void);
briv_ticks get_time(void);

#if BRIV_NUM_CONTEXTS > 1
// Runs `work` on contexts 0 to count - 1 at once as one timed batch, one
// thread each: every thread is started and waiting before start_time, the
// calling thread runs context 0, and stop_time follows the end of the last
// one. Returns false, having timed nothing, when the threads cannot be
// started. Only ports with threads provide it; a one-context build never
// calls it.
bool portable_parallel_batch(run_context* contexts, uint32_t count, void (*work)(run_context*));
#endif

// The tick count between two timestamps, the same on every port; get_time
// applies it to the last start_time/stop_time pair. The nanosecond
// difference is divided on its own (truncating toward zero) before it is
// added to the milliseconds of the second difference.
inline briv_ticks ticks_between(port_time start, port_time stop)
{
    const int64_t sec = stop.sec - start.sec;
    const int64_t nsec = stop.nsec - start.nsec;
    return sec * 1000 + nsec / 1000000;
}

// Ticks as seconds.
inline double time_in_secs(briv_ticks ticks)
{
    return static_cast<double>(ticks) / 1000.0;
}

#endif
