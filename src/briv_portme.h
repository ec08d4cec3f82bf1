// Brivalex port layer: the only place where the benchmark touches the
// platform. Every port (ports/<name>/) implements these declarations; the
// driver calls them and nothing else of the platform.
#ifndef BRIV_PORTME_H
#define BRIV_PORTME_H

#include <stddef.h>
#include <stdint.h>

#include "briv_kernels.h"  // port_state, the port layer's record in each run_context

namespace briv {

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

// The distance that keeps what one context writes off the cache lines that
// another reads: a cache line, or the pair of lines that some processors fetch
// together. A port that runs several contexts aligns their work areas to it.
constexpr size_t context_separation = 128;

// Build identification texts printed by the report.
extern const char* const briv_compiler_version;
extern const char* const briv_compiler_flags;
extern const char* const briv_memory_location;

// The start and end hooks. A port without a command line of its own may
// supply one through the argument count and vector.
void portable_init(port_state* port, int* argc, char* argv[]);
void portable_fini(port_state* port);
void* portable_malloc(size_t size);
void portable_free(void* block);

void start_time(void);
void stop_time(void);
briv_ticks get_time(void);

#if BRIV_NUM_CONTEXTS > 1
// Runs work(data, i) for contexts i = 0 to count - 1 at once as one timed
// batch, one thread each: every thread is started and waiting before
// start_time, the calling thread runs context 0, stop_time follows the end of
// the last one, and no thread exits before stop_time. Returns false, having
// timed nothing, when the threads cannot be started. Only ports with threads
// provide it; a one-context build never calls it.
bool portable_parallel_batch(uint32_t count, void (*work)(void* data, uint32_t context), void* data);
#endif

// Ticks as seconds.
inline double time_in_secs(briv_ticks ticks)
{
    return static_cast<double>(ticks) / 1000.0;
}

}  // namespace briv

#endif
