// The driver's constant texts and how they reach the console.
//
// Every fixed text the driver prints is written BRIV_TEXT("...") (inside a
// function) or kept in an array declared with BRIV_TEXT_STORAGE, and has the
// type briv_text. On most targets that is the string literal itself, at no
// cost, and the printing helpers below are the C library's. A port whose
// compiler copies constant data into RAM (avr-gcc does, unless the data is
// placed in flash) names a header of its own in BRIV_PORT_TEXT_HEADER that
// provides the same things, in namespace briv, for texts kept in flash:
//
//   briv_text                       the type of a constant text
//   BRIV_TEXT(literal)              a constant text, inside a function
//   BRIV_TEXT_STORAGE               the storage attribute of a named array
//                                   of constant text
//   briv_text_byte(text, i)         byte i of a constant text
//   briv_put_text(text, stream)     writes a constant text to a stream
//   briv_put_fixed(value, stream)   writes a double as printf's "%f" does
#ifndef BRIV_TEXT_H
#define BRIV_TEXT_H

#include <stddef.h>
#include <stdio.h>

#if defined(BRIV_PORT_TEXT_HEADER)
#include BRIV_PORT_TEXT_HEADER
#else
namespace briv {

typedef const char* briv_text;
#define BRIV_TEXT(literal) (literal)
#define BRIV_TEXT_STORAGE

inline char briv_text_byte(briv_text text, size_t i)
{
    return text[i];
}

inline void briv_put_text(briv_text text, FILE* stream)
{
    fputs(text, stream);
}

inline void briv_put_fixed(double value, FILE* stream)
{
    fprintf(stream, "%f", value);
}

}  // namespace briv
#endif

#endif
