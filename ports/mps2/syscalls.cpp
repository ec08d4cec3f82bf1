// The system calls newlib needs on the MPS2 boards, and the command line.
//
// The console, the exit status and the command line go to the host through
// Arm semihosting (a BKPT 0xAB that QEMU, or a debug probe, answers). A board
// without a debugger attached replaces the console with its UART and the exit
// with whatever the board does at the end of a run (see docs/porting.md,
// "Bare-metal boards"); the heap part stays as it is.
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board.h"

namespace briv {

namespace {

// Semihosting operations (Arm's "Semihosting for AArch32 and AArch64", v2).
enum : uint32_t {
    SYS_OPEN = 0x01,
    SYS_WRITE = 0x05,
    SYS_READ = 0x06,
    SYS_GET_CMDLINE = 0x15,
    SYS_EXIT = 0x18,
    SYS_EXIT_EXTENDED = 0x20,
};

// Reason codes of SYS_EXIT.
enum : uint32_t {
    ADP_STOPPED_RUN_TIME_ERROR = 0x20023,
    ADP_STOPPED_APPLICATION_EXIT = 0x20026,
};

// One semihosting call: the operation in r0, the address of its parameter
// block in r1, the result in r0.
uint32_t semihost(uint32_t op, const void* params)
{
    register uint32_t r0 __asm__("r0") = op;
    register const void* r1 __asm__("r1") = params;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

uintptr_t addr(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// ---------------------------------------------------------------------------
// The console: the host's standard input, output and error, as file
// descriptors 0, 1 and 2. Semihosting's ":tt" opened for reading is the
// host's standard input, for writing its standard output and for appending
// its standard error.
constexpr int CONSOLE_FDS = 3;
uint32_t console_handle[CONSOLE_FDS];
bool console_open[CONSOLE_FDS];

bool is_console(int fd)
{
    return fd >= 0 && fd < CONSOLE_FDS && console_open[fd];
}

size_t text_length(const char* text)
{
    size_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

// Writes all of `len` bytes to a console handle; false when the host took
// fewer. SYS_WRITE returns the number of bytes it did not write.
bool console_write(uint32_t handle, const void* buf, size_t len)
{
    const uint32_t params[3] = {handle, static_cast<uint32_t>(addr(buf)), static_cast<uint32_t>(len)};
    return semihost(SYS_WRITE, params) == 0;
}

// ---------------------------------------------------------------------------
// The heap: from the end of .bss to the bottom of the stack region, or a
// smaller size given at link time (mps2.ld).
extern "C" char __heap_start[];
extern "C" char __heap_end[];

uintptr_t heap_top;   // the current break; 0 before the first _sbrk
uintptr_t heap_high;  // the highest break so far

// ---------------------------------------------------------------------------
// The command line. QEMU joins its -semihosting-config arg= entries with
// blanks (or, without them, gives the kernel's name and -append text); the
// program's arguments are read back from that text the way a POSIX shell
// splits words, with quotes and nothing else: blanks separate words, '...'
// and "..." quote blanks and the other quote character, and quoted pieces
// join the word around them, so '' is an empty argument. ports/mps2/qemu-run
// quotes every argument so that each arrives exactly as it was given.
constexpr size_t CMDLINE_BYTES = 512;
constexpr int MAX_ARGS = 64;
static_assert(CMDLINE_BYTES == 512 && MAX_ARGS == 64, "the messages of board_read_command_line name these");
char cmdline[CMDLINE_BYTES];
char* args[MAX_ARGS + 1];

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

void board_console_open(void)
{
    static const char tt[] = ":tt";
    for (int fd = 0; fd < CONSOLE_FDS; ++fd) {
        const uint32_t mode = fd == 0 ? 0u : fd == 1 ? 4u : 8u;  // "r", "w", "a"
        const uint32_t params[3] = {static_cast<uint32_t>(addr(tt)), mode, sizeof tt - 1};
        const uint32_t handle = semihost(SYS_OPEN, params);
        console_open[fd] = handle != UINT32_MAX;
        console_handle[fd] = handle;
    }
}

void board_console_error(const char* text)
{
    if (console_open[2]) {
        console_write(console_handle[2], text, text_length(text));
    }
}

void board_exit(int status)
{
    // SYS_EXIT_EXTENDED passes the status itself; a host without it ends the
    // program through SYS_EXIT, which tells only success from failure.
    const uint32_t params[2] = {ADP_STOPPED_APPLICATION_EXIT, static_cast<uint32_t>(status)};
    semihost(SYS_EXIT_EXTENDED, params);
    semihost(SYS_EXIT, reinterpret_cast<const void*>(
                           static_cast<uintptr_t>(status == 0 ? ADP_STOPPED_APPLICATION_EXIT
                                                              : ADP_STOPPED_RUN_TIME_ERROR)));
    for (;;) {
        __asm__ volatile("wfi");
    }
}

void board_read_command_line(int* argc_out, char*** argv_out)
{
    static const char too_long[] = "brivalex: the command line is longer than 511 bytes\n";
    static const char too_many[] = "brivalex: the command line has more than 64 arguments\n";

    uint32_t params[2] = {static_cast<uint32_t>(addr(cmdline)), CMDLINE_BYTES};
    if (semihost(SYS_GET_CMDLINE, params) != 0) {
        board_console_error(too_long);
        board_exit(2);
    }
    // The text is at most CMDLINE_BYTES - 1 bytes and ends in a 0x00 byte.
    // Words are copied down in place: a word never takes more room than its
    // quoted form, so `out` never passes `in`.
    cmdline[CMDLINE_BYTES - 1] = '\0';
    char* in = cmdline;
    char* out = cmdline;
    int argc = 0;
    for (;;) {
        while (is_blank(*in)) {
            ++in;
        }
        if (*in == '\0') {
            break;
        }
        if (argc == MAX_ARGS) {
            board_console_error(too_many);
            board_exit(2);
        }
        args[argc++] = out;
        while (*in != '\0' && !is_blank(*in)) {
            const char c = *in++;
            if (c == '\'' || c == '"') {
                while (*in != '\0' && *in != c) {
                    *out++ = *in++;
                }
                if (*in == c) {
                    ++in;
                }
            } else {
                *out++ = c;
            }
        }
        // `in` is at a blank or at the end; keep which before `out` may
        // overwrite it with the word's end.
        const bool last = *in == '\0';
        *out++ = '\0';
        if (last) {
            break;
        }
        ++in;
    }
    args[argc] = nullptr;
    *argc_out = argc;
    *argv_out = args;
}

size_t board_heap_used(void)
{
    return heap_high == 0 ? 0 : heap_high - addr(__heap_start);
}

}  // namespace briv

// ---------------------------------------------------------------------------
// newlib's system calls, by the names newlib calls them.
using namespace briv;

extern "C" {

_READ_WRITE_RETURN_TYPE _write(int fd, const void* buf, size_t len)
{
    if (!is_console(fd) || fd == 0) {
        errno = EBADF;
        return -1;
    }
    if (!console_write(console_handle[fd], buf, len)) {
        errno = EIO;
        return -1;
    }
    return static_cast<_READ_WRITE_RETURN_TYPE>(len);
}

_READ_WRITE_RETURN_TYPE _read(int fd, void* buf, size_t len)
{
    if (!is_console(fd) || fd != 0) {
        errno = EBADF;
        return -1;
    }
    // SYS_READ returns the number of bytes it did not read.
    const uint32_t params[3] = {console_handle[0], static_cast<uint32_t>(addr(buf)), static_cast<uint32_t>(len)};
    const uint32_t left = semihost(SYS_READ, params);
    if (left > len) {
        errno = EIO;
        return -1;
    }
    return static_cast<_READ_WRITE_RETURN_TYPE>(len - left);
}

int _close(int fd)
{
    // The console stays open for the faults and the exit.
    if (!is_console(fd)) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int _fstat(int fd, struct stat* st)
{
    if (!is_console(fd)) {
        errno = EBADF;
        return -1;
    }
    *st = {};
    st->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int fd)
{
    if (!is_console(fd)) {
        errno = EBADF;
        return 0;
    }
    return 1;
}

_off_t _lseek(int fd, _off_t, int)
{
    errno = is_console(fd) ? ESPIPE : EBADF;
    return -1;
}

void* _sbrk(ptrdiff_t incr)
{
    const uintptr_t start = addr(__heap_start);
    const uintptr_t end = addr(__heap_end);
    const uintptr_t top = heap_top == 0 ? start : heap_top;
    // The size of the change, computed in unsigned arithmetic so that even
    // the most negative increment has one.
    const uintptr_t change = incr >= 0 ? static_cast<uintptr_t>(incr) : 0u - static_cast<uintptr_t>(incr);
    const bool fits = incr >= 0 ? change <= end - top : change <= top - start;
    if (!fits) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(UINTPTR_MAX);
    }
    heap_top = incr >= 0 ? top + change : top - change;
    if (heap_top > heap_high) {
        heap_high = heap_top;
    }
    return reinterpret_cast<void*>(top);
}

void _exit(int status)
{
    board_exit(status);
}

// The program is the board's only process. abort() (newlib's assert, say)
// ends here through raise(SIGABRT): the program ends with 128 plus the
// signal number, as a shell reports a program killed by a signal.
pid_t _getpid(void)
{
    return 1;
}

int _kill(pid_t pid, int sig)
{
    if (pid != 1) {
        errno = ESRCH;
        return -1;
    }
    board_console_error("brivalex: killed by a signal\n");
    board_exit(128 + sig);
}

}  // extern "C"
