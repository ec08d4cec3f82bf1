// UART0 of the MPS2 boards: an Arm CMSDK APB UART at 0x40004000, clocked by
// the 25 MHz peripheral clock.
#include <stdint.h>

#include "board.h"

namespace briv {

namespace {

struct cmsdk_uart {
    volatile uint32_t data;
    volatile uint32_t state;  // bit 0: transmitter full, bit 1: a byte received
    volatile uint32_t ctrl;   // bit 0: transmitter on, bit 1: receiver on
    volatile uint32_t intstatus;
    volatile uint32_t bauddiv;
};

cmsdk_uart& uart0()
{
    return *reinterpret_cast<cmsdk_uart*>(0x40004000);
}

}  // namespace

void board_uart_open(void)
{
    uart0().bauddiv = 25000000 / 115200;
    uart0().ctrl = 3;
}

void board_uart_put(char c)
{
    while ((uart0().state & 1u) != 0) {
    }
    uart0().data = static_cast<unsigned char>(c);
}

int board_uart_get(void)
{
    return (uart0().state & 2u) != 0 ? static_cast<int>(uart0().data & 0xffu) : -1;
}

}  // namespace briv
