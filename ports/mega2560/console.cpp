// The driver's printf on the ATmega2560 (briv_port_text.h): the formats of
// src/briv_main.cpp, read from flash, with the bytes printf gives for them.
// Conversions: %s (a constant text in flash), %u, %lu, %llu, %d, %ld, %lld,
// %x with an optional 0 flag and width (the report's "0x%04x") and %%. No
// %f: avr-gcc's double is a 32-bit float, so the driver writes its seconds
// and rates from integers (src/briv_main.cpp), and the image carries no
// floating-point code.
#include <avr/pgmspace.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "briv_port_text.h"

namespace briv {

namespace {

// `magnitude` in `base` (10 or 16, lowercase), at least `width` digits with
// leading zeros, after a '-' when `negative`.
void put_number(FILE* stream, uint64_t magnitude, bool negative, unsigned base, unsigned width)
{
    char digits[21];
    char* p = digits + sizeof digits;
    do {
        const unsigned d = static_cast<unsigned>(magnitude % base);
        *--p = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
        magnitude /= base;
    } while (magnitude != 0);
    if (negative) {
        putc('-', stream);
    }
    for (unsigned n = static_cast<unsigned>(digits + sizeof digits - p); n < width; ++n) {
        putc('0', stream);
    }
    for (; p < digits + sizeof digits; ++p) {
        putc(*p, stream);
    }
}

void print(FILE* stream, briv_text format, va_list args)
{
    for (const char* p = format;; ++p) {
        char c = static_cast<char>(pgm_read_byte(p));
        if (c == '\0') {
            break;
        }
        if (c != '%') {
            putc(c, stream);
            continue;
        }
        c = static_cast<char>(pgm_read_byte(++p));
        unsigned width = 0;
        while (c >= '0' && c <= '9') {  // the 0 flag and the width: the report pads with zeros only
            width = width * 10 + static_cast<unsigned>(c - '0');
            c = static_cast<char>(pgm_read_byte(++p));
        }
        unsigned longs = 0;
        while (c == 'l') {
            ++longs;
            c = static_cast<char>(pgm_read_byte(++p));
        }
        switch (c) {
        case 's':
            fputs_P(va_arg(args, const char*), stream);
            break;
        case 'd': {
            const int64_t value = longs >= 2 ? va_arg(args, long long) : longs == 1 ? va_arg(args, long) : va_arg(args, int);
            const bool negative = value < 0;
            put_number(stream, negative ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), negative,
                       10, width);
            break;
        }
        case 'u':
        case 'x': {
            const uint64_t value = longs >= 2  ? va_arg(args, unsigned long long)
                                   : longs == 1 ? va_arg(args, unsigned long)
                                                : va_arg(args, unsigned);
            put_number(stream, value, false, c == 'x' ? 16 : 10, width);
            break;
        }
        case '%':
            putc('%', stream);
            break;
        default:
            // Not one of the driver's conversions: the rest is left out
            // rather than guessed at.
            return;
        }
    }
}

}  // namespace

void briv_port_printf(briv_text format, ...)
{
    va_list args;
    va_start(args, format);
    print(stdout, format, args);
    va_end(args);
}

void briv_port_fprintf(FILE* stream, briv_text format, ...)
{
    va_list args;
    va_start(args, format);
    print(stream, format, args);
    va_end(args);
}

}  // namespace briv
