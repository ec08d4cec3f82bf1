// Start-up code of the MPS2 port: the vector table, the reset handler, the
// SysTick millisecond clock and the fault handler.
//
// At reset the core loads its stack pointer from word 0 of the vector table
// and jumps to the address in word 1; the linker script puts the table at
// address 0. The reset handler, in assembly because no C++ may run before
// .data and .bss hold their initial values,
//   1. enables the floating-point unit when the build uses it (on the
//      Cortex-M4F and M7 the first floating-point instruction faults otherwise),
//   2. copies .data from its load address, zeroes .bss and fills the free
//      stack with BOARD_STACK_PAINT, so that the deepest stack can be read
//      off later,
//   3. calls board_init (console, SysTick, constructors, command line),
//   4. calls main with the command line board_init read and passes its
//      result to exit(), which flushes the C library's streams and ends in
//      _exit.
// The assembly finds board_init and the command line by the local names
// given them below; nothing of them is visible outside this file.
#include <stdint.h>
#include <stdlib.h>

#include "board.h"
#include "arm_interrupts.h"
#include "semihosting.h"

extern "C" {
// From the linker script.
extern uint32_t __stack_top[];
extern uint32_t __stack_limit[];

void Reset_Handler(void);
void SysTick_Handler(void);

// newlib's constructor and destructor walks; with -nostartfiles nothing
// brings the crti/crtn _init and _fini they call, so they are empty here.
void __libc_init_array(void);
void __libc_fini_array(void);
void _init(void) {}
void _fini(void) {}
}

namespace briv {
namespace {

void fault_handler(void);

// What the reset handler calls before main, and main's arguments, which
// board_init stores and the reset handler passes on.
__attribute__((used)) void board_init(void) __asm__("briv_board_init");
__attribute__((used)) int main_argc __asm__("briv_main_argc");
__attribute__((used)) char** main_argv __asm__("briv_main_argv");

// ---------------------------------------------------------------------------
// The vector table: the initial stack pointer and the fifteen system
// exceptions. The port enables no external interrupt; a board that does
// (a UART's, say) adds its handlers after these.
using handler = void (*)(void);

struct vector_table {
    const void* initial_sp;
    handler exceptions[15];
};

__attribute__((section(".vectors"), used)) const vector_table board_vectors = {
    __stack_top,
    {
        Reset_Handler,
        fault_handler,       // NMI
        fault_handler,       // HardFault
        fault_handler,       // MemManage
        fault_handler,       // BusFault
        fault_handler,       // UsageFault
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        fault_handler,       // SVCall
        fault_handler,       // DebugMonitor
        nullptr,
        fault_handler,       // PendSV
        SysTick_Handler,
    },
};

}  // namespace
}  // namespace briv

// ---------------------------------------------------------------------------
// The reset handler.
#define BRIV_STR2(x) #x
#define BRIV_STR(x) BRIV_STR2(x)

__asm__(
    "    .pushsection .text.Reset_Handler,\"ax\",%progbits\n"
    "    .syntax unified\n"
    "    .thumb\n"
    "    .global Reset_Handler\n"
    "    .type Reset_Handler, %function\n"
    "    .thumb_func\n"
    "Reset_Handler:\n"
#if defined(__ARM_FP)
    // CPACR: full access to coprocessors 10 and 11, the FPU.
    "    ldr r0, =0xE000ED88\n"
    "    ldr r1, [r0]\n"
    "    orr r1, r1, #(0xF << 20)\n"
    "    str r1, [r0]\n"
    "    dsb\n"
    "    isb\n"
#endif
    "    ldr r0, =__data_load\n"
    "    ldr r1, =__data_start\n"
    "    ldr r2, =__data_end\n"
    "1:  cmp r1, r2\n"
    "    bhs 2f\n"
    "    ldr r3, [r0], #4\n"
    "    str r3, [r1], #4\n"
    "    b 1b\n"
    "2:  ldr r1, =__bss_start__\n"
    "    ldr r2, =__bss_end__\n"
    "    movs r3, #0\n"
    "3:  cmp r1, r2\n"
    "    bhs 4f\n"
    "    str r3, [r1], #4\n"
    "    b 3b\n"
    // Paint from the stack's lowest word up to the stack pointer.
    "4:  ldr r1, =__stack_limit\n"
    "    mov r2, sp\n"
    "    ldr r3, =" BRIV_STR(BRIV_STACK_PAINT_WORD) "\n"
    "5:  cmp r1, r2\n"
    "    bhs 6f\n"
    "    str r3, [r1], #4\n"
    "    b 5b\n"
    "6:  bl briv_board_init\n"
    "    ldr r0, =briv_main_argc\n"
    "    ldr r0, [r0]\n"
    "    ldr r1, =briv_main_argv\n"
    "    ldr r1, [r1]\n"
    "    bl main\n"
    "    bl exit\n"
    "    .pool\n"
    "    .size Reset_Handler, . - Reset_Handler\n"
    "    .popsection\n");

namespace briv {

// ---------------------------------------------------------------------------
// The SysTick: an interrupt every millisecond from the processor clock, and a
// 64-bit count of them.
namespace {

struct systick_regs {
    volatile uint32_t csr;  // control and status
    volatile uint32_t rvr;  // reload value
    volatile uint32_t cvr;  // current value
};

constexpr uintptr_t SYSTICK_BASE = 0xE000E010;
constexpr uint32_t SYSTICK_ENABLE = 1u << 0;
constexpr uint32_t SYSTICK_TICKINT = 1u << 1;
constexpr uint32_t SYSTICK_CLKSOURCE_CPU = 1u << 2;
constexpr uint32_t SYSTICK_RELOAD = BOARD_CPU_HZ / BOARD_TICK_HZ - 1;
static_assert(SYSTICK_RELOAD <= 0x00FFFFFF, "the SysTick reload value has 24 bits");

// Written by the interrupt alone; read with interrupts masked, so that a
// reader never sees one half from before a tick and the other from after.
volatile uint64_t millis;

systick_regs& systick()
{
    return *reinterpret_cast<systick_regs*>(SYSTICK_BASE);
}

void systick_start()
{
    systick().csr = 0;
    systick().rvr = SYSTICK_RELOAD;
    systick().cvr = 0;  // any write clears the count and the flag
    systick().csr = SYSTICK_CLKSOURCE_CPU | SYSTICK_TICKINT | SYSTICK_ENABLE;
}

}  // namespace

uint64_t board_millis(void)
{
    return read_with_interrupts_masked(millis);
}

size_t board_stack_used(size_t* stack_size)
{
    const uintptr_t limit = reinterpret_cast<uintptr_t>(__stack_limit);
    const uintptr_t top = reinterpret_cast<uintptr_t>(__stack_top);
    uintptr_t p = limit;
    while (p < top && *reinterpret_cast<const volatile uint32_t*>(p) == BOARD_STACK_PAINT) {
        p += 4;
    }
    *stack_size = top - limit;
    return top - p;
}

// ---------------------------------------------------------------------------
// Any exception but the reset and the SysTick: a fault, or an exception the
// port never asks for. It names the exception on standard error and ends the
// program with status 2, so that a run under QEMU stops at once instead of
// hanging.
namespace {

void fault_handler(void)
{
    uint32_t ipsr;
    __asm__ volatile("mrs %0, ipsr" : "=r"(ipsr));
    const uint32_t number = ipsr & 0x1FF;
    static const char* const names[16] = {"thread mode", "reset", "NMI", "HardFault", "MemManage",
                                          "BusFault", "UsageFault", "reserved", "reserved", "reserved",
                                          "reserved", "SVCall", "DebugMonitor", "reserved", "PendSV",
                                          "SysTick"};
    semihost_exception_fault(number, number < 16 ? names[number] : "interrupt");
}

// ---------------------------------------------------------------------------
void board_init(void)
{
    semihost_console_open();
    systick_start();
    __libc_init_array();
    atexit(__libc_fini_array);
    semihost_command_line(&main_argc, &main_argv);
}

}  // namespace
}  // namespace briv

extern "C" void SysTick_Handler(void)
{
    briv::millis = briv::millis + 1;
}
