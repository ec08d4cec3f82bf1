// UART0 of the FE310 at 0x10013000: 8 data bits, no parity, one stop bit.
#include <stdint.h>

#include "board.h"

namespace briv {

namespace {

volatile uint32_t& reg(unsigned offset)
{
    return *reinterpret_cast<volatile uint32_t*>(0x10013000u + offset);
}

constexpr unsigned TXDATA = 0x00, RXDATA = 0x04, TXCTRL = 0x08, RXCTRL = 0x0C, DIV = 0x18;
constexpr uint32_t FULL_OR_EMPTY = 1u << 31;

}  // namespace

void board_uart_open(void)
{
    // 115200 baud from the 16 MHz bus clock the core starts on: a divider
    // of 16 MHz / 115200 - 1 (QEMU takes any).
    reg(DIV) = 138;
    reg(TXCTRL) = 1;
    reg(RXCTRL) = 1;
}

void board_uart_put(char c)
{
    while ((reg(TXDATA) & FULL_OR_EMPTY) != 0) {
    }
    reg(TXDATA) = static_cast<unsigned char>(c);
}

int board_uart_get(void)
{
    const uint32_t data = reg(RXDATA);
    return (data & FULL_OR_EMPTY) != 0 ? -1 : static_cast<int>(data & 0xffu);
}

}  // namespace briv
