// Preloaded into a Linux program of several contexts by
// timed_interval_check.py, to show what the program does between its two
// clock reads and what it takes from the heap.
// - clock_gettime, which the C library answers without entering the kernel,
//   enters it here, so that strace lists every clock read among the system
//   calls of all threads;
// - every block taken from the heap is counted, with its bytes, and the two
//   numbers are written at exit to the file that BRIV_PROBE_HEAP names.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

extern "C" {
// The C library's own allocator, under the names it exports for wrappers.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {
std::atomic<unsigned long> blocks{0};
std::atomic<unsigned long> bytes{0};

void* counted(void* block, size_t size)
{
    if (block != nullptr) {
        blocks.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(size, std::memory_order_relaxed);
    }
    return block;
}

__attribute__((destructor)) void write_heap_figures()
{
    const char* path = getenv("BRIV_PROBE_HEAP");
    if (path == nullptr) {
        return;
    }
    char line[64];
    const int n = snprintf(line, sizeof line, "%lu %lu\n", blocks.load(), bytes.load());
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && n > 0) {
        const ssize_t written = write(fd, line, static_cast<size_t>(n));
        (void)written;
    }
    if (fd >= 0) {
        close(fd);
    }
}
}  // namespace

extern "C" {
int clock_gettime(clockid_t clock, struct timespec* ts)
{
    return static_cast<int>(syscall(SYS_clock_gettime, clock, ts));
}

void* malloc(size_t size)
{
    return counted(__libc_malloc(size), size);
}

void* calloc(size_t count, size_t size)
{
    return counted(__libc_calloc(count, size), count * size);
}

void* realloc(void* block, size_t size)
{
    return counted(__libc_realloc(block, size), size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size), size);
}

void* memalign(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** block, size_t alignment, size_t size)
{
    void* p = counted(__libc_memalign(alignment, size), size);
    if (p == nullptr) {
        return 12;  // ENOMEM
    }
    *block = p;
    return 0;
}

void free(void* block)
{
    __libc_free(block);
}
}
