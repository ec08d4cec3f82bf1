// The micro:bit's own part: TIMER0 as the clock, UART0 as the console.
#include <stdint.h>

#include "arm.h"
#include "board.h"

namespace briv {

namespace {

volatile uint32_t& reg(uintptr_t address)
{
    return *reinterpret_cast<volatile uint32_t*>(address);
}

// TIMER0 counts freely in 32 bits at 1 MHz; a read captures the count
// (CAPTURE[1] into CC[1]). The count is carried into 64 bits at each read
// that finds it lower than the last, and compare 0 interrupts every 2^31
// counts, so that a read comes at least that often.
constexpr uintptr_t TIMER0 = 0x40008000;
constexpr uintptr_t TASKS_START = TIMER0 + 0x000, TASKS_CAPTURE1 = TIMER0 + 0x044;
constexpr uintptr_t EVENTS_COMPARE0 = TIMER0 + 0x140, INTENSET = TIMER0 + 0x304;
constexpr uintptr_t MODE = TIMER0 + 0x504, BITMODE = TIMER0 + 0x508, PRESCALER = TIMER0 + 0x510;
constexpr uintptr_t CC0 = TIMER0 + 0x540, CC1 = TIMER0 + 0x544;
constexpr uintptr_t NVIC_ISER = 0xE000E100;
constexpr uint32_t TIMER0_IRQ = 8;

uint32_t carried;  // the counts above 32 bits, and the last count read
uint32_t last;

// UART0, on the pins the board's interface chip bridges to USB.
constexpr uintptr_t UART0 = 0x40002000;
constexpr uintptr_t STARTRX = UART0 + 0x000, STARTTX = UART0 + 0x008;
constexpr uintptr_t RXDRDY = UART0 + 0x108, TXDRDY = UART0 + 0x11C, ENABLE = UART0 + 0x500;
constexpr uintptr_t PSELTXD = UART0 + 0x50C, PSELRXD = UART0 + 0x514, RXD = UART0 + 0x518, TXD = UART0 + 0x51C;
constexpr uintptr_t BAUDRATE = UART0 + 0x524;

}  // namespace

void board_clock_start(void)
{
    reg(MODE) = 0;            // timer
    reg(BITMODE) = 3;         // 32 bits
    reg(PRESCALER) = 4;       // 16 MHz / 2^4
    reg(CC0) = 0x80000000u;
    reg(INTENSET) = 1u << 16;  // compare 0
    reg(NVIC_ISER) = 1u << TIMER0_IRQ;
    reg(TASKS_START) = 1;
}

uint64_t board_clock(void)
{
    const uint32_t mask = arm_mask_interrupts();
    reg(TASKS_CAPTURE1) = 1;
    const uint32_t now = reg(CC1);
    if (now < last) {
        ++carried;
    }
    last = now;
    const uint32_t high = carried;
    arm_restore_interrupts(mask);
    return (static_cast<uint64_t>(high) << 32) | now;
}

// TIMER0's interrupt, the only one enabled: the next compare half a period
// on, and a read.
void board_interrupt(void)
{
    reg(EVENTS_COMPARE0) = 0;
    reg(CC0) = reg(CC0) ^ 0x80000000u;
    board_clock();
}

void board_uart_open(void)
{
    reg(PSELTXD) = 24;
    reg(PSELRXD) = 25;
    reg(BAUDRATE) = 0x01D7E000;  // 115200
    reg(ENABLE) = 4;
    reg(TXDRDY) = 0;
    reg(STARTTX) = 1;
    reg(STARTRX) = 1;
}

void board_uart_put(char c)
{
    reg(TXD) = static_cast<unsigned char>(c);
    while (reg(TXDRDY) == 0) {
    }
    reg(TXDRDY) = 0;
}

int board_uart_get(void)
{
    if (reg(RXDRDY) == 0) {
        return -1;
    }
    reg(RXDRDY) = 0;
    return static_cast<int>(reg(RXD) & 0xffu);
}

}  // namespace briv
