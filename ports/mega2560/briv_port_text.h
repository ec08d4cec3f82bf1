// Constant texts in flash and their printing (see src/briv_text.h). avr-gcc
// copies every constant that is not placed in flash into RAM at start, where
// the 8 KB of the ATmega2560 are needed for the work area; so the driver's
// texts and formats stay in program memory and are read from there.
#ifndef BRIV_PORT_TEXT_H
#define BRIV_PORT_TEXT_H

#include <avr/pgmspace.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

namespace briv {

// An address in flash (the low 64 KB, where avr-gcc puts .progmem data).
typedef const char* briv_text;
#define BRIV_TEXT(literal) PSTR(literal)
#define BRIV_TEXT_STORAGE PROGMEM

inline char briv_text_byte(briv_text text, size_t i)
{
    return static_cast<char>(pgm_read_byte(text + i));
}

inline bool briv_text_equals(const char* s, briv_text text)
{
    return strcmp_P(s, text) == 0;
}

inline void briv_put_text(briv_text text, FILE* stream)
{
    fputs_P(text, stream);
}

// printf and fprintf for the driver's formats, both kept in flash: avr-libc's printf
// has no 64-bit conversions and, with its floating-point ones, would take
// more than 2 KB of flash (console.cpp). %s takes a constant text.
void briv_port_printf(briv_text format, ...);
void briv_port_fprintf(FILE* stream, briv_text format, ...);
#define BRIV_PRINTF ::briv::briv_port_printf
#define BRIV_FPRINTF ::briv::briv_port_fprintf

}  // namespace briv

#endif
