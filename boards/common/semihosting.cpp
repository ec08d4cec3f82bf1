// Semihosting for every board whose console is the debugger's: the one
// implementation of the protocol (Arm's "Semihosting for AArch32 and AArch64",
// v2, which RISC-V semihosting adopts unchanged for its
// 32-bit targets).
#include "semihosting.h"

#include "command_words.h"

namespace briv {

namespace {

// The parameter blocks are of 32-bit words, as on AArch32 and RV32; a 64-bit
// core's semihosting takes 64-bit words.
static_assert(sizeof(void*) == 4, "this semihosting is the 32-bit one");

// Semihosting operations.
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

// One call: the operation and the address of its parameter block in the
// first two argument registers, the result in the first.
uint32_t semihost(uint32_t op, const void* params)
{
#if defined(__arm__)
    register uint32_t r0 __asm__("r0") = op;
    register const void* r1 __asm__("r1") = params;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
#elif defined(__riscv) && __riscv_xlen == 32
    // The host recognises the ebreak by the two no-op shifts around it; all
    // three must be full-size instructions within one page, so they are
    // aligned as a group and never compressed.
    register uint32_t a0 __asm__("a0") = op;
    register const void* a1 __asm__("a1") = params;
    __asm__ volatile(
        // The alignment comes before norvc: the assembler pads for it with
        // the compressed no-op too, and the linker's relaxation keeps it.
        ".balign 16\n"
        ".option push\n"
        ".option norvc\n"
        "slli x0, x0, 0x1f\n"
        "ebreak\n"
        "srai x0, x0, 7\n"
        ".option pop\n"
        : "+r"(a0)
        : "r"(a1)
        : "memory");
    return a0;
#else
#error "semihosting: no trap sequence for this architecture"
#endif
}

uint32_t addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

constexpr int CONSOLE_FDS = 3;
uint32_t console_handle[CONSOLE_FDS];
bool console_open[CONSOLE_FDS];

size_t text_length(const char* text)
{
    size_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

constexpr size_t CMDLINE_BYTES = 512;
constexpr int MAX_ARGS = 64;
static_assert(CMDLINE_BYTES == 512 && MAX_ARGS == 64, "the messages of semihost_command_line name these");
char cmdline[CMDLINE_BYTES];
char* args[MAX_ARGS + 1];

}  // namespace

void semihost_console_open(void)
{
    // ":tt" opened for reading is the host's standard input, for writing its
    // standard output and for appending its standard error.
    static const char tt[] = ":tt";
    for (int fd = 0; fd < CONSOLE_FDS; ++fd) {
        const uint32_t mode = fd == 0 ? 0u : fd == 1 ? 4u : 8u;  // "r", "w", "a"
        const uint32_t params[3] = {addr(tt), mode, sizeof tt - 1};
        const uint32_t handle = semihost(SYS_OPEN, params);
        console_open[fd] = handle != UINT32_MAX;
        console_handle[fd] = handle;
    }
}

bool semihost_is_console(int fd)
{
    return fd >= 0 && fd < CONSOLE_FDS && console_open[fd];
}

bool semihost_write(int fd, const void* buf, size_t len)
{
    if (!semihost_is_console(fd) || fd == 0) {
        return false;
    }
    // SYS_WRITE returns the number of bytes it did not write.
    const uint32_t params[3] = {console_handle[fd], addr(buf), static_cast<uint32_t>(len)};
    return semihost(SYS_WRITE, params) == 0;
}

long semihost_read(int fd, void* buf, size_t len)
{
    if (!semihost_is_console(fd) || fd != 0) {
        return -1;
    }
    // SYS_READ returns the number of bytes it did not read.
    const uint32_t params[3] = {console_handle[0], addr(buf), static_cast<uint32_t>(len)};
    const uint32_t left = semihost(SYS_READ, params);
    if (left > len) {
        return -1;
    }
    return static_cast<long>(len - left);
}

void semihost_error(const char* text)
{
    semihost_write(2, text, text_length(text));
}

void semihost_exit(int status)
{
    // SYS_EXIT_EXTENDED passes the status itself; a host without it ends the
    // program through SYS_EXIT, which tells only success from failure.
    const uint32_t params[2] = {ADP_STOPPED_APPLICATION_EXIT, static_cast<uint32_t>(status)};
    semihost(SYS_EXIT_EXTENDED, params);
    const uint32_t reason = status == 0 ? ADP_STOPPED_APPLICATION_EXIT : ADP_STOPPED_RUN_TIME_ERROR;
    semihost(SYS_EXIT, reinterpret_cast<const void*>(static_cast<uintptr_t>(reason)));
    for (;;) {
        __asm__ volatile("wfi");
    }
}

void semihost_command_line(int* argc_out, char*** argv_out)
{
    static const char too_long[] = "brivalex: the command line is longer than 511 bytes\n";
    static const char too_many[] = "brivalex: the command line has more than 64 arguments\n";

    uint32_t params[2] = {addr(cmdline), CMDLINE_BYTES};
    if (semihost(SYS_GET_CMDLINE, params) != 0) {
        semihost_error(too_long);
        semihost_exit(2);
    }
    // The text is at most CMDLINE_BYTES - 1 bytes and ends in a 0x00 byte.
    cmdline[CMDLINE_BYTES - 1] = '\0';
    const int argc = split_command_words(cmdline, args, 0, MAX_ARGS);
    if (argc < 0) {
        semihost_error(too_many);
        semihost_exit(2);
    }
    *argc_out = argc;
    *argv_out = args;
}

}  // namespace briv
