// Start-up of the Arm M-profile boards (Armv6-M, Armv7-M and Armv7E-M): the
// vector table, the reset handler, the SysTick clock and the fault handler.
//
// At reset the core loads its stack pointer from word 0 of the vector table
// and jumps to the address in word 1; picolibc.ld puts the table, in
// .text.init.enter, at the start of flash, where the core reads it. The
// reset handler enables the floating-point unit when the build uses it (on
// a Cortex-M4F or M7 the first floating-point instruction faults otherwise)
// and goes on to the shared start of a run (board_start). It may be C++
// from its first instruction: the core has set the stack pointer, and
// nothing before board_start reads .data or .bss.
#include <stdint.h>

#include "arm.h"
#include "board.h"

#ifndef BRIV_ARM_IRQ_LINES
#error "BRIV_ARM_IRQ_LINES: the interrupt lines of the vector table, from the build"
#endif

extern "C" {
// From picolibc.ld.
extern char __stack[];

[[noreturn]] void Reset_Handler(void);
}

namespace briv {
namespace {

using handler = void (*)(void);

[[noreturn]] void fault_handler(void);
#if !defined(BRIV_ARM_BOARD_CLOCK)
void systick_interrupt(void);
constexpr handler systick_handler = systick_interrupt;
#else
// A board with a timer of its own starts no SysTick: its exception is a fault.
constexpr handler systick_handler = fault_handler;
#endif

// ---------------------------------------------------------------------------
// The vector table: the initial stack pointer, the fifteen system exceptions
// and the board's interrupt lines, all of which go to board_interrupt.

constexpr int IRQ_LINES = BRIV_ARM_IRQ_LINES;

struct vector_table {
    const void* initial_sp;
    handler exceptions[15];
    handler interrupts[IRQ_LINES > 0 ? IRQ_LINES : 1];
};

constexpr vector_table make_vectors()
{
    vector_table v{__stack, {}, {}};
    for (int i = 0; i < 15; ++i) {
        v.exceptions[i] = fault_handler;
    }
    v.exceptions[0] = Reset_Handler;
    v.exceptions[14] = systick_handler;
    for (int i = 0; i < (IRQ_LINES > 0 ? IRQ_LINES : 1); ++i) {
        v.interrupts[i] = board_interrupt;
    }
    return v;
}

__attribute__((section(".text.init.enter"), used)) const vector_table vectors = make_vectors();

// ---------------------------------------------------------------------------
// Any exception but the reset, the SysTick and the board's interrupts: a
// fault, or an exception the port never asks for. It names the exception and
// ends the run with status 2, so that a run stops at once instead of hanging.
void fault_handler(void)
{
    uint32_t ipsr;
    __asm__ volatile("mrs %0, ipsr" : "=r"(ipsr));
    const uint32_t number = ipsr & 0x1FF;
    // An Armv6-M core raises none of the Armv7-M's MemManage, BusFault,
    // UsageFault and DebugMonitor.
    static const char* const names[16] = {"thread mode", "reset", "NMI", "HardFault", "MemManage",
                                          "BusFault", "UsageFault", "reserved", "reserved", "reserved",
                                          "reserved", "SVCall", "DebugMonitor", "reserved", "PendSV",
                                          "SysTick"};
    board_exception_fault(number, number < 16 ? names[number] : "interrupt");
}

}  // namespace

__attribute__((weak)) void board_interrupt(void)
{
    fault_handler();
}

void board_halt(void)
{
    for (;;) {
        __asm__ volatile("wfi");
    }
}

// ---------------------------------------------------------------------------
// The SysTick clock: the 24-bit SysTick counts the processor clock down from
// its largest reload value, and its interrupt, once every 2^24 counts,
// counts the periods. A board with a timer of its own defines
// BRIV_ARM_BOARD_CLOCK and its board_clock_start and board_clock.
#if !defined(BRIV_ARM_BOARD_CLOCK)
namespace {

struct systick_regs {
    volatile uint32_t csr;  // control and status
    volatile uint32_t rvr;  // reload value
    volatile uint32_t cvr;  // current value
};

constexpr uintptr_t SYSTICK_BASE = 0xE000E010;
constexpr uintptr_t ICSR = 0xE000ED04;  // interrupt control and state
constexpr uint32_t ICSR_PENDSTSET = 1u << 26;
constexpr uint32_t SYSTICK_ENABLE = 1u << 0;
constexpr uint32_t SYSTICK_TICKINT = 1u << 1;
constexpr uint32_t SYSTICK_CLKSOURCE_CPU = 1u << 2;
constexpr uint32_t SYSTICK_RELOAD = 0x00FFFFFF;
constexpr unsigned SYSTICK_BITS = 24;

// Written by the interrupt alone, and read with interrupts masked.
volatile uint32_t periods;

systick_regs& systick()
{
    return *reinterpret_cast<systick_regs*>(SYSTICK_BASE);
}

void systick_interrupt(void)
{
    periods = periods + 1;
}

}  // namespace

void board_clock_start(void)
{
    systick().csr = 0;
    systick().rvr = SYSTICK_RELOAD;
    systick().cvr = 0;  // any write clears the count and the flag
    systick().csr = SYSTICK_CLKSOURCE_CPU | SYSTICK_TICKINT | SYSTICK_ENABLE;
    // The count is 0 until the first reload: read as the end of a period,
    // it would be a count that goes back.
    while (systick().cvr == 0) {
    }
}

uint64_t board_clock(void)
{
    const uint32_t mask = arm_mask_interrupts();
    uint32_t high = periods;
    uint32_t value = systick().cvr;
    // A period that ended with interrupts masked is not counted yet: its
    // interrupt is pending. The count read again is one of the next period.
    if ((*reinterpret_cast<volatile uint32_t*>(ICSR) & ICSR_PENDSTSET) != 0) {
        ++high;
        value = systick().cvr;
    }
    arm_restore_interrupts(mask);
    return (static_cast<uint64_t>(high) << SYSTICK_BITS) + (SYSTICK_RELOAD - value);
}
#endif

}  // namespace briv

// ---------------------------------------------------------------------------
extern "C" void Reset_Handler(void)
{
#if defined(__ARM_FP)
    // CPACR: full access to coprocessors 10 and 11, the FPU.
    volatile uint32_t& cpacr = *reinterpret_cast<volatile uint32_t*>(0xE000ED88);
    cpacr = cpacr | (0xFu << 20);
    __asm__ volatile("dsb\n\tisb" ::: "memory");
#endif
    briv::board_start();
}
