// USART1 of the STM32F405 at 0x40011000, on PA9 (TX) and PA10 (RX).
#include <stdint.h>

#include "board.h"

namespace briv {

namespace {

volatile uint32_t& reg(uintptr_t address)
{
    return *reinterpret_cast<volatile uint32_t*>(address);
}

constexpr uintptr_t RCC_AHB1ENR = 0x40023830, RCC_APB2ENR = 0x40023844;
constexpr uintptr_t GPIOA_MODER = 0x40020000, GPIOA_AFRH = 0x40020024;
constexpr uintptr_t USART1 = 0x40011000;
constexpr uintptr_t SR = USART1 + 0x00, DR = USART1 + 0x04, BRR = USART1 + 0x08, CR1 = USART1 + 0x0C;
constexpr uint32_t SR_RXNE = 1u << 5, SR_TXE = 1u << 7;

}  // namespace

void board_uart_open(void)
{
    // The clocks of GPIOA and USART1, and PA9 and PA10 in alternate function
    // 7; the core stays on its 16 MHz HSI clock, so no PLL is waited for.
    reg(RCC_AHB1ENR) = reg(RCC_AHB1ENR) | 1u;
    reg(RCC_APB2ENR) = reg(RCC_APB2ENR) | (1u << 4);
    reg(GPIOA_MODER) = (reg(GPIOA_MODER) & ~(0xFu << 18)) | (0xAu << 18);
    reg(GPIOA_AFRH) = (reg(GPIOA_AFRH) & ~0xFF0u) | 0x770u;
    reg(BRR) = 139;  // 16 MHz / 115200
    reg(CR1) = (1u << 13) | (1u << 3) | (1u << 2);  // on, transmitter, receiver
}

void board_uart_put(char c)
{
    while ((reg(SR) & SR_TXE) == 0) {
    }
    reg(DR) = static_cast<unsigned char>(c);
}

int board_uart_get(void)
{
    return (reg(SR) & SR_RXNE) != 0 ? static_cast<int>(reg(DR) & 0xffu) : -1;
}

}  // namespace briv
