// Start-up of the RV32 boards: the reset entry, the trap handler and the
// machine timer as the board's clock.
//
// The hart starts in machine mode at _start, which picolibc.ld puts at the
// start of the code region. _start sets the global and stack pointers and
// the trap vector, in assembly because nothing compiled may run without
// them, and goes on to the shared start of a run (board_start).
#include <stdint.h>

#include "board.h"

// The build passes the address of the 64-bit mtime register of the board's
// CLINT (boards/common/board.cmake, BRIV_RISCV_MTIME).
#ifndef BRIV_RISCV_MTIME
#error "BRIV_RISCV_MTIME: the address of the board's mtime register, from the build"
#endif

namespace briv {
namespace {
// What _start calls and puts in mtvec, by the local names the assembly uses.
[[noreturn]] __attribute__((used)) void riscv_start(void) __asm__("briv_riscv_start");
[[noreturn]] __attribute__((used, aligned(4))) void riscv_trap(void) __asm__("briv_riscv_trap");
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
    "    la t0, briv_riscv_trap\n"
    "    .option push\n"
    "    .option arch, +zicsr\n"
    "    csrw mtvec, t0\n"
    "    .option pop\n"
    "    call briv_riscv_start\n"
    "    .size _start, . - _start\n"
    "    .popsection\n");

namespace briv {
namespace {

void riscv_start(void)
{
    board_start();
}

void append(char*& out, const char* text)
{
    while (*text != '\0') {
        *out++ = *text++;
    }
}

void append_hex(char*& out, uint32_t value)
{
    static const char hex[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) {
        *out++ = hex[(value >> shift) & 15u];
    }
}

// Any trap: the port enables no interrupt, so it is a fault (an illegal
// instruction, a misaligned or faulting access). It names the cause and the
// address and ends the run with status 2, so that a run stops at once
// instead of hanging.
void riscv_trap(void)
{
    uint32_t cause;
    uint32_t pc;
    // The CSR instructions: part of rv32imac, which the assembler of Debian
    // 12 names zicsr apart.
    __asm__ volatile(".option push\n.option arch, +zicsr\ncsrr %0, mcause\ncsrr %1, mepc\n.option pop"
                     : "=r"(cause), "=r"(pc));
    char line[64];
    char* out = line;
    append(out, "brivalex: fault: mcause 0x");
    append_hex(out, cause);
    append(out, " at 0x");
    append_hex(out, pc);
    append(out, "\n");
    *out = '\0';
    board_fault(line);
}

}  // namespace

// ---------------------------------------------------------------------------
// The clock: mtime, which counts from reset at the board's timebase rate.
void board_clock_start(void) {}

uint64_t board_clock(void)
{
    const volatile uint32_t* mtime = reinterpret_cast<const volatile uint32_t*>(BRIV_RISCV_MTIME);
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

void board_halt(void)
{
    for (;;) {
        __asm__ volatile("wfi");
    }
}

}  // namespace briv
