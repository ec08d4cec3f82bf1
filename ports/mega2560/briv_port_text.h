// Constant texts in flash (see src/briv_text.h). avr-gcc copies every
// constant that is not placed in flash into RAM at start, where the 8 KB of
// the ATmega2560 are needed for the work area; so the driver's texts stay in
// program memory and are read from there with avr-libc's _P functions.
#ifndef BRIV_PORT_TEXT_H
#define BRIV_PORT_TEXT_H

#include <avr/pgmspace.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

namespace briv {

// An address in flash (the low 64 KB, where avr-gcc puts .progmem data).
typedef const char* briv_text;
#define BRIV_TEXT(literal) PSTR(literal)
#define BRIV_TEXT_STORAGE PROGMEM

inline char briv_text_byte(briv_text text, size_t i)
{
    return static_cast<char>(pgm_read_byte(text + i));
}

inline void briv_put_text(briv_text text, FILE* stream)
{
    fputs_P(text, stream);
}

// printf's "%f" (six decimals) through dtostrf, which shares printf's
// conversion but not its formatting engine, so the program needs no printf
// at all. avr-libc's double is 32 bits wide: the format is the same, with
// fewer true digits.
inline void briv_put_fixed(double value, FILE* stream)
{
    char digits[48];  // the sign, 39 integer digits of the largest float, the point and six decimals
    fputs(dtostrf(value, 1, 6, digits), stream);
}

}  // namespace briv

#endif
