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

// The number of benchmark contexts the driver runs and reports.
constexpr uint32_t default_num_contexts = 1;
extern const char* const mem_name[3];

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
double time_in_secs(briv_ticks ticks);

// The tick count between two timestamps; get_time applies it to the last
// start_time/stop_time pair.
briv_ticks ticks_between(port_time start, port_time stop);

#endif
