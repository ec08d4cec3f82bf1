// The ATmega2560 board: the console on USART0, Timer1 as the clock, and the
// end of a run.
//
// avr-libc's start-up code calls `main` with no arguments. The program is
// linked with --wrap=main, so that call lands in __wrap_main below, which
// starts the board, reads the parameter line into argc and argv with the
// line protocol of every UART board (boards/common/board_line.h), runs the
// driver's main (__real_main) and then writes the end-of-run marker line
// with main's exit status: a board has no other way to tell it.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>
#include <stdio.h>
#include <stdlib.h>

#include "board.h"
#include "board_line.h"

// The build system passes this (ports/mega2560/port.cmake).
#ifndef BRIV_MEGA2560_BAUD
#define BRIV_MEGA2560_BAUD 115200
#endif
// Bytes of RAM that malloc leaves below the stack pointer of the moment it is
// called: the stack a run needs below main. A work area that would leave less
// is refused as one the heap cannot supply.
#ifndef BRIV_MEGA2560_STACK_RESERVE
#define BRIV_MEGA2560_STACK_RESERVE 512
#endif

namespace briv {
namespace {

// --- the clock -------------------------------------------------------------
static_assert(BOARD_TIMER_HZ == BRIV_BOARD_CLOCK_HZ, "port.cmake gives the line protocol Timer1's rate");
volatile uint32_t timer_overflows;

void start_timer()
{
    TCCR1A = 0;
    TCCR1B = _BV(CS11) | _BV(CS10);  // normal mode, clock / 64
    TIFR1 = _BV(TOV1);
    TIMSK1 = _BV(TOIE1);
}

// --- the console -----------------------------------------------------------
int console_put(char c, FILE*)
{
    board_uart_put(c);
    return 0;
}

FILE console;

void open_console()
{
    // Double speed: the usual divider for 115200 baud from 16 MHz.
    constexpr uint32_t divider = (BOARD_CPU_HZ / 8 + BRIV_MEGA2560_BAUD / 2) / BRIV_MEGA2560_BAUD - 1;
    static_assert(divider <= 4095, "the baud rate is too low for USART0");
    UBRR0 = divider;
    UCSR0A = _BV(U2X0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);  // 8 data bits, no parity, 1 stop bit
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    fdev_setup_stream(&console, console_put, nullptr, _FDEV_SETUP_WRITE);
    stdout = &console;
    stderr = &console;
}

#if defined(BRIV_FOOTPRINT)
// Writes a text from flash to the console.
void put_flash(const char* text)
{
    fputs_P(text, stdout);
}
#endif

}  // namespace

#if defined(BRIV_FOOTPRINT)
extern "C" char __heap_start;
extern "C" char* __brkval;

namespace {

constexpr uint8_t PAINT = 0xa5;
// What is left unpainted below the painter's own frame.
constexpr uintptr_t PAINT_MARGIN = 32;
uintptr_t heap_top;

uintptr_t ram_end()
{
    return static_cast<uintptr_t>(RAMEND) + 1;
}

// Paints from the bottom of the heap to a little below the caller's frame.
void paint_ram()
{
    volatile uint8_t here = 0;
    const uintptr_t limit = reinterpret_cast<uintptr_t>(&here) - PAINT_MARGIN;
    for (uintptr_t p = reinterpret_cast<uintptr_t>(&__heap_start); p < limit; ++p) {
        *reinterpret_cast<volatile uint8_t*>(p) = PAINT;
    }
}

}  // namespace

void board_note_heap(void)
{
    const uintptr_t top = __brkval == nullptr ? reinterpret_cast<uintptr_t>(&__heap_start)
                                              : reinterpret_cast<uintptr_t>(__brkval);
    if (top > heap_top) {
        heap_top = top;
    }
}

void board_print_footprint(void)
{
    board_note_heap();
    const uintptr_t heap = heap_top - reinterpret_cast<uintptr_t>(&__heap_start);
    uintptr_t p = heap_top;
    while (p < ram_end() && *reinterpret_cast<const volatile uint8_t*>(p) == PAINT) {
        ++p;
    }
    put_flash(PSTR("brivalex footprint: heap "));
    board_put_number(static_cast<unsigned>(heap));
    put_flash(PSTR(" bytes ("));
    board_put_number(static_cast<unsigned>(heap));
    put_flash(PSTR(" in use), stack "));
    board_put_number(static_cast<unsigned>(ram_end() - p));
    put_flash(PSTR(" of "));
    board_put_number(static_cast<unsigned>(ram_end() - heap_top));
    put_flash(PSTR(" bytes\n"));
}
#endif

// Each byte clears TXC0 (by writing a 1 to it) as it goes into the
// transmit buffer, so TXC0 tells when the last byte has left.
void board_uart_put(char c)
{
    loop_until_bit_is_set(UCSR0A, UDRE0);
    UCSR0A = static_cast<uint8_t>(UCSR0A | _BV(TXC0));
    UDR0 = static_cast<uint8_t>(c);
}

int board_uart_get(void)
{
    return bit_is_set(UCSR0A, RXC0) ? UDR0 : -1;
}

// The end of a run: once the last byte has left USART0, the processor
// sleeps with interrupts off, which only a reset ends (and which ends
// simavr's run).
void board_halt(void)
{
    loop_until_bit_is_set(UCSR0A, TXC0);
    cli();
    set_sleep_mode(SLEEP_MODE_PWR_DOWN);
    for (;;) {
        sleep_enable();
        sleep_cpu();
    }
}

uint64_t board_clock(void)
{
    const uint8_t sreg = SREG;
    cli();
    const uint16_t low = TCNT1;
    uint32_t high = timer_overflows;
    // An overflow that came after interrupts were turned off is not counted
    // yet: a low count read after it belongs to the next period.
    if (bit_is_set(TIFR1, TOV1) && low < 0x8000u) {
        ++high;
    }
    SREG = sreg;
    return (static_cast<uint64_t>(high) << 16) | low;
}

}  // namespace briv

ISR(TIMER1_OVF_vect)
{
    briv::timer_overflows = briv::timer_overflows + 1;
}

extern "C" int __real_main(int argc, char* argv[]);

extern "C" int __wrap_main(void)
{
    using namespace briv;
#if defined(BRIV_FOOTPRINT)
    paint_ram();
#endif
    open_console();
    start_timer();
    __malloc_margin = BRIV_MEGA2560_STACK_RESERVE;
    sei();

    int argc = 0;
    char** argv = nullptr;
    board_line_read(&argc, &argv);
    board_line_end(__real_main(argc, argv));
}
