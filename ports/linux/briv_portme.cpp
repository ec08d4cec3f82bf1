// Port layer for Linux: a monotonic clock, the C heap, POSIX threads for
// several contexts and the build identification texts.
#include "briv_portme.h"

#include <stdlib.h>
#include <time.h>
#if BRIV_NUM_CONTEXTS > 1
#include <pthread.h>
#endif

#include "briv_build_id.h"
#include "briv_clock.h"

namespace briv {

const char* const mem_name[3] = {"Static", "Heap", "Stack"};

const char* const briv_compiler_version = BRIV_COMPILER_VERSION;
const char* const briv_compiler_flags = BRIV_COMPILER_FLAGS;
// Where the Linux port keeps code and data, naming the port, so that a host's
// report is never taken for a board's.
const char* const briv_memory_location =
    "Linux port: code and data in main memory, the work area on the heap\n"
    "\t\t\t(aligned_alloc of the C library, one block per context)";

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

void portable_fini(port_state* port)
{
    port->port_id = 0;
}

// A work area starts on a boundary of context_separation bytes, and so does
// the next one: the areas of two contexts share no cache line, and every
// context's data lies at the same offsets within its lines as that of a
// one-context run. The size is rounded up to a whole number of boundaries,
// as aligned_alloc asks (AddressSanitizer's aligned_alloc refuses any other).
void* portable_malloc(size_t size)
{
    if (size > static_cast<size_t>(-1) - (context_separation - 1)) {
        return nullptr;
    }
    return aligned_alloc(context_separation, (size + context_separation - 1) & ~(size_t{context_separation} - 1));
}

void portable_free(void* block)
{
    free(block);
}

// A monotonic clock cannot jump when the system time is set during a batch;
// the wall clock is the fallback where there is none.
namespace {
#ifdef CLOCK_MONOTONIC
const clockid_t batch_clock = CLOCK_MONOTONIC;
#else
const clockid_t batch_clock = CLOCK_REALTIME;
#endif

port_time read_clock(void)
{
    struct timespec ts;
    clock_gettime(batch_clock, &ts);
    return port_time{static_cast<int64_t>(ts.tv_sec), static_cast<int64_t>(ts.tv_nsec)};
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

#if BRIV_NUM_CONTEXTS > 1
namespace {

// The gate of one parallel batch. Each worker reports itself waiting and
// holds until the batch goes (or is abandoned, when not every thread could be
// started); then it runs its context, reports itself finished and holds again
// until the batch has been timed. A worker that finished early thus exits
// only after the second clock read, and its exit (the release of its stack
// and its thread-local storage) shares no time with the others' work.
enum gate_phase { GATE_WAIT, GATE_GO, GATE_ABANDON, GATE_TIMED };

struct parallel_batch {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    gate_phase phase = GATE_WAIT;
    uint32_t waiting = 0;
    uint32_t finished = 0;
    void (*work)(void* data, uint32_t context) = nullptr;
    void* data = nullptr;
};

struct worker_arg {
    parallel_batch* batch;
    uint32_t context;
};

void* worker(void* p)
{
    const worker_arg* arg = static_cast<const worker_arg*>(p);
    parallel_batch* batch = arg->batch;
    pthread_mutex_lock(&batch->lock);
    ++batch->waiting;
    pthread_cond_broadcast(&batch->changed);
    while (batch->phase == GATE_WAIT) {
        pthread_cond_wait(&batch->changed, &batch->lock);
    }
    const bool go = batch->phase == GATE_GO;
    pthread_mutex_unlock(&batch->lock);
    if (!go) {
        return nullptr;
    }
    batch->work(batch->data, arg->context);
    pthread_mutex_lock(&batch->lock);
    ++batch->finished;
    pthread_cond_broadcast(&batch->changed);
    while (batch->phase != GATE_TIMED) {
        pthread_cond_wait(&batch->changed, &batch->lock);
    }
    pthread_mutex_unlock(&batch->lock);
    return nullptr;
}

// Sets the phase and wakes every waiting worker.
void open_gate(parallel_batch* batch, gate_phase phase)
{
    pthread_mutex_lock(&batch->lock);
    batch->phase = phase;
    pthread_cond_broadcast(&batch->changed);
    pthread_mutex_unlock(&batch->lock);
}

// Waits until `*counter` reaches `target`.
void await_count(parallel_batch* batch, const uint32_t* counter, uint32_t target)
{
    pthread_mutex_lock(&batch->lock);
    while (*counter < target) {
        pthread_cond_wait(&batch->changed, &batch->lock);
    }
    pthread_mutex_unlock(&batch->lock);
}

}  // namespace

bool portable_parallel_batch(uint32_t count, void (*work)(void* data, uint32_t context), void* data)
{
    static pthread_t threads[BRIV_NUM_CONTEXTS];
    static worker_arg args[BRIV_NUM_CONTEXTS];
    parallel_batch batch;
    batch.work = work;
    batch.data = data;

    uint32_t started = 1;
    for (; started < count; ++started) {
        args[started] = worker_arg{&batch, started};
        if (pthread_create(&threads[started], nullptr, worker, &args[started]) != 0) {
            break;
        }
    }
    const uint32_t workers = started - 1;
    await_count(&batch, &batch.waiting, workers);
    const bool all = started == count;
    if (all) {
        start_time();
        open_gate(&batch, GATE_GO);
        work(data, 0);
        await_count(&batch, &batch.finished, workers);
        stop_time();
        open_gate(&batch, GATE_TIMED);
    } else {
        open_gate(&batch, GATE_ABANDON);
    }
    for (uint32_t i = 1; i < started; ++i) {
        pthread_join(threads[i], nullptr);
    }
    pthread_mutex_destroy(&batch.lock);
    pthread_cond_destroy(&batch.changed);
    return all;
}
#endif

}  // namespace briv
