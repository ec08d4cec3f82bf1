// The virt board's UART: an NS16550A at 0x10000000, byte registers.
#include <stdint.h>

#include "board.h"

namespace briv {

namespace {

volatile uint8_t& reg(unsigned offset)
{
    return *reinterpret_cast<volatile uint8_t*>(0x10000000u + offset);
}

constexpr unsigned RBR_THR = 0, IER = 1, FCR = 2, LCR = 3, LSR = 5;
constexpr uint8_t LSR_DATA_READY = 1u << 0, LSR_THR_EMPTY = 1u << 5;

}  // namespace

void board_uart_open(void)
{
    reg(IER) = 0;
    reg(LCR) = 0x03;  // 8 data bits, no parity, one stop bit
    reg(FCR) = 0x07;  // FIFOs on and cleared
}

void board_uart_put(char c)
{
    while ((reg(LSR) & LSR_THR_EMPTY) == 0) {
    }
    reg(RBR_THR) = static_cast<uint8_t>(c);
}

int board_uart_get(void)
{
    return (reg(LSR) & LSR_DATA_READY) != 0 ? reg(RBR_THR) : -1;
}

}  // namespace briv
