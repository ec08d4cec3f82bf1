// Start-up code of the riscv-virt port: the reset entry, the machine timer
// and the trap handler.
//
// QEMU starts the hart in machine mode at _start, which picolibc.ld puts at
// the start of the code region. _start sets the global and stack pointers
// and the trap vector, in assembly because nothing compiled may run without
// them, and calls board_start, which
//   1. paints the stack for its watermark (in a footprint build), copies
//      .data (and the thread-local template, which picolibc's errno lives
//      in) from its load address and zeroes .bss,
//   2. points the thread pointer at the thread-local block,
//   3. opens the semihosting console, runs the constructors and reads the
//      command line,
//   4. calls main(argc, argv) and passes its result to exit().
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "board.h"
#include "semihosting.h"

extern "C" {
// From picolibc.ld.
extern char __data_start[];
extern char __data_source[];
extern char __data_size[];
extern char __bss_start[];
extern char __bss_size[];
extern char __tls_base[];

// From picolibc.
void __libc_init_array(void);
void _set_tls(void* tls);

int main(int argc, char* argv[]);
}

namespace briv {
namespace {
// What _start calls and puts in mtvec, by the local names the assembly uses.
[[noreturn]] __attribute__((used)) void board_start(void) __asm__("briv_board_start");
[[noreturn]] __attribute__((used, aligned(4))) void board_trap(void) __asm__("briv_board_trap");
}  // namespace
}  // namespace briv

__asm__(
    "    .pushsection .text.init.enter,\"ax\",@progbits\n"
    "    .global _start\n"
    "    .type _start, @function\n"
    "_start:\n"
    "    .option push\n"
    "    .option norelax\n"
    "    la gp, __global_pointer$\n"
    "    .option pop\n"
    "    la sp, __stack\n"
    "    la t0, briv_board_trap\n"
    "    .option push\n"
    "    .option arch, +zicsr\n"
    "    csrw mtvec, t0\n"
    "    .option pop\n"
    "    call briv_board_start\n"
    "    .size _start, . - _start\n"
    "    .popsection\n");

namespace briv {
namespace {

void board_start(void)
{
#if defined(BRIV_BOARD_FOOTPRINT)
    board_stack_paint();
#endif
    memcpy(__data_start, __data_source, reinterpret_cast<uintptr_t>(__data_size));
    memset(__bss_start, 0, reinterpret_cast<uintptr_t>(__bss_size));
    _set_tls(__tls_base);
    semihost_console_open();
    __libc_init_array();
    int argc = 0;
    char** argv = nullptr;
    semihost_command_line(&argc, &argv);
    exit(main(argc, argv));
}

// The machine timer of QEMU's virt board (its CLINT): mtime, 64 bits.
constexpr uintptr_t MTIME_ADDR = 0x0200BFF8;

uint64_t read_mtime(void)
{
    const volatile uint32_t* mtime = reinterpret_cast<const volatile uint32_t*>(MTIME_ADDR);
    // The high word again after the low one: if it moved, the low word
    // wrapped in between and is read once more.
    uint32_t high;
    uint32_t low;
    do {
        high = mtime[1];
        low = mtime[0];
    } while (mtime[1] != high);
    return (static_cast<uint64_t>(high) << 32) | low;
}

void append(char*& out, const char* text)
{
    while (*text != '\0') {
        *out++ = *text++;
    }
}

}  // namespace

uint64_t board_millis(void)
{
    return read_mtime() / (BOARD_MTIME_HZ / 1000);
}

// ---------------------------------------------------------------------------
// Any trap: the port enables no interrupt, so it is a fault (an illegal
// instruction, a misaligned or faulting access). It names the cause on
// standard error and ends the program with status 2, so that a run under
// QEMU stops at once instead of hanging.
namespace {

void board_trap(void)
{
    uint32_t cause;
    uint32_t pc;
    // The CSR instructions: part of rv32imac, which the assembler of Debian
    // 12 names zicsr apart.
    __asm__ volatile(".option push\n.option arch, +zicsr\ncsrr %0, mcause\ncsrr %1, mepc\n.option pop"
                     : "=r"(cause), "=r"(pc));
    static const char hex[] = "0123456789abcdef";
    char line[64];
    char* out = line;
    append(out, "brivalex: fault: mcause 0x");
    for (int shift = 28; shift >= 0; shift -= 4) {
        *out++ = hex[(cause >> shift) & 15u];
    }
    append(out, " at 0x");
    for (int shift = 28; shift >= 0; shift -= 4) {
        *out++ = hex[(pc >> shift) & 15u];
    }
    append(out, "\n");
    *out = '\0';
    semihost_error(line);
    semihost_exit(2);
}

}  // namespace
}  // namespace briv
