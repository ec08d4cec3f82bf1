// Start-up code of the microbit port (BBC micro:bit, Nordic nRF51822: a
// Cortex-M0 with 256 KiB of flash and 16 KiB of RAM): the vector table, the
// reset handler, the millisecond clock and the fault handler.
//
// At reset the core loads its stack pointer from word 0 of the vector table
// and jumps to the address in word 1; picolibc.ld puts the table, in
// .text.init.enter, at the start of flash, address 0. The reset handler
//   1. paints the stack for its watermark (in a footprint build), copies
//      .data (and the thread-local template, which picolibc's errno lives
//      in) from flash and zeroes .bss,
//   2. points the thread pointer at the thread-local block,
//   3. opens the semihosting console, starts the clock, runs the
//      constructors and reads the command line,
//   4. calls main(argc, argv) and passes its result to exit().
// It may be C++ from its first instruction: the core has set the stack
// pointer, and nothing before step 1 reads .data or .bss.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "board.h"
#include "arm_interrupts.h"
#include "semihosting.h"

extern "C" {
// From picolibc.ld.
extern char __stack[];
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
[[noreturn]] void Reset_Handler(void);
void TIMER0_IRQHandler(void);
}

// ---------------------------------------------------------------------------
// The vector table: the initial stack pointer, the fifteen system exceptions
// and the nRF51's 32 interrupt lines, of which the port enables TIMER0's (8).
namespace briv {
namespace {

[[noreturn]] void fault_handler(void);

using handler = void (*)(void);

constexpr int TIMER0_IRQ = 8;
constexpr int IRQ_LINES = 32;

struct vector_table {
    const void* initial_sp;
    handler exceptions[15];
    handler interrupts[IRQ_LINES];
};

constexpr vector_table make_vectors()
{
    vector_table v{__stack, {}, {}};
    v.exceptions[0] = Reset_Handler;
    for (int i = 1; i < 15; ++i) {
        v.exceptions[i] = fault_handler;
    }
    for (int i = 0; i < IRQ_LINES; ++i) {
        v.interrupts[i] = i == TIMER0_IRQ ? TIMER0_IRQHandler : fault_handler;
    }
    return v;
}

__attribute__((section(".text.init.enter"), used)) const vector_table vectors = make_vectors();

// ---------------------------------------------------------------------------
// The clock: TIMER0 counts the 16 MHz clock divided by 16, one tick a
// microsecond, and its compare register 0 clears it and interrupts at every
// thousandth tick.

constexpr uintptr_t TIMER0_BASE = 0x40008000;
constexpr uintptr_t TASKS_START = 0x000;
constexpr uintptr_t TASKS_CLEAR = 0x00C;
constexpr uintptr_t EVENTS_COMPARE0 = 0x140;
constexpr uintptr_t SHORTS = 0x200;
constexpr uintptr_t INTENSET = 0x304;
constexpr uintptr_t MODE = 0x504;
constexpr uintptr_t BITMODE = 0x508;
constexpr uintptr_t PRESCALER = 0x510;
constexpr uintptr_t CC0 = 0x540;

constexpr uint32_t SHORTS_COMPARE0_CLEAR = 1u << 0;
constexpr uint32_t INTEN_COMPARE0 = 1u << 16;
constexpr uint32_t MODE_TIMER = 0;
constexpr uint32_t BITMODE_32 = 3;
constexpr uint32_t PRESCALER_1MHZ = 4;  // 16 MHz / 2^4
constexpr uint32_t TICKS_PER_MS = 1000;

constexpr uintptr_t NVIC_ISER = 0xE000E100;

volatile uint32_t& timer0(uintptr_t offset)
{
    return *reinterpret_cast<volatile uint32_t*>(TIMER0_BASE + offset);
}

// Written by the interrupt alone; read with interrupts masked, so that a
// reader never sees one half from before a tick and the other from after.
volatile uint64_t millis;

void clock_start(void)
{
    timer0(MODE) = MODE_TIMER;
    timer0(BITMODE) = BITMODE_32;
    timer0(PRESCALER) = PRESCALER_1MHZ;
    timer0(CC0) = TICKS_PER_MS;
    timer0(SHORTS) = SHORTS_COMPARE0_CLEAR;
    timer0(EVENTS_COMPARE0) = 0;
    timer0(INTENSET) = INTEN_COMPARE0;
    *reinterpret_cast<volatile uint32_t*>(NVIC_ISER) = 1u << TIMER0_IRQ;
    timer0(TASKS_CLEAR) = 1;
    timer0(TASKS_START) = 1;
}

}  // namespace

uint64_t board_millis(void)
{
    return read_with_interrupts_masked(millis);
}

// ---------------------------------------------------------------------------
// Any exception but the reset and TIMER0's interrupt: a fault, or an
// exception the port never asks for. It names the exception on standard
// error and ends the program with status 2, so that a run under QEMU stops
// at once instead of hanging.
namespace {

void fault_handler(void)
{
    uint32_t ipsr;
    __asm__ volatile("mrs %0, ipsr" : "=r"(ipsr));
    const uint32_t number = ipsr & 0x3F;
    static const char* const names[16] = {"thread mode", "reset", "NMI", "HardFault", "reserved", "reserved",
                                          "reserved", "reserved", "reserved", "reserved", "reserved", "SVCall",
                                          "reserved", "reserved", "PendSV", "SysTick"};
    semihost_exception_fault(number, number < 16 ? names[number] : "interrupt");
}

}  // namespace
}  // namespace briv

extern "C" void TIMER0_IRQHandler(void)
{
    briv::timer0(briv::EVENTS_COMPARE0) = 0;
    briv::millis = briv::millis + 1;
}

// ---------------------------------------------------------------------------
extern "C" void Reset_Handler(void)
{
#if defined(BRIV_BOARD_FOOTPRINT)
    briv::board_stack_paint();
#endif
    memcpy(__data_start, __data_source, reinterpret_cast<uintptr_t>(__data_size));
    memset(__bss_start, 0, reinterpret_cast<uintptr_t>(__bss_size));
    _set_tls(__tls_base);
    briv::semihost_console_open();
    briv::clock_start();
    __libc_init_array();
    int argc = 0;
    char** argv = nullptr;
    briv::semihost_command_line(&argc, &argv);
    exit(main(argc, argv));
}

