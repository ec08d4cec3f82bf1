// The driver's constant texts and how they reach the console.
//
// Every fixed text the driver prints is written BRIV_TEXT("...") (inside a
// function) or kept in an array declared with BRIV_TEXT_STORAGE, and has the
// type briv_text; every %s argument of the driver's formats is such a text.
// On most targets that is the string literal itself, at no cost, and
// printing is the C library's: BRIV_PRINTF is printf. A port whose compiler
// copies constant data into RAM (avr-gcc does, unless the data is placed in
// flash), or whose C library lacks a conversion the report uses (avr-libc
// has no 64-bit ones), names a header of its own in BRIV_PORT_TEXT_HEADER
// that provides the same things, in namespace briv:
//
//   briv_text                          the type of a constant text
//   BRIV_TEXT(literal)                 a constant text, inside a function
//   BRIV_TEXT_STORAGE                  the storage attribute of a named array
//                                      of constant text
//   briv_text_byte(text, i)            byte i of a constant text
//   briv_text_equals(s, text)          whether a string in RAM reads the same
//                                      as a constant text
//   briv_put_text(text, stream)        writes a constant text to a stream
//   BRIV_PRINTF(format, ...)           printf with a constant format, for the
//                                      conversions the driver uses: %s, %lu,
//                                      %ld, %llu, %u, %f and 0x%04x, with the
//                                      bytes printf gives for them (%f only
//                                      where double has 64 bits: elsewhere
//                                      the driver writes its decimals itself)
//   BRIV_FPRINTF(stream, format, ...)  the same as fprintf
#ifndef BRIV_TEXT_H
#define BRIV_TEXT_H

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "brivalex.h"

#if defined(BRIV_PORT_TEXT_HEADER)
#include BRIV_PORT_TEXT_HEADER
#else
namespace briv {

typedef const char* briv_text;
#define BRIV_TEXT(literal) (literal)
#define BRIV_TEXT_STORAGE
#define BRIV_PRINTF printf
#define BRIV_FPRINTF fprintf

inline char briv_text_byte(briv_text text, size_t i)
{
    return text[i];
}

inline bool briv_text_equals(const char* s, briv_text text)
{
    return strcmp(s, text) == 0;
}

inline void briv_put_text(briv_text text, FILE* stream)
{
    fputs(text, stream);
}

}  // namespace briv
#endif

namespace briv {

// "brivalex-workload-sha256:" and the hash of the workload's sources, made
// at build time (cmake/workload_hash.cmake); --version prints the hash, and
// tools find it in the program file.
extern const char briv_workload_hash[] BRIV_TEXT_STORAGE;
constexpr size_t briv_workload_hash_prefix = 25;

// Writes the refusal line for a result other than SETUP_OK, line end
// included, to `stream`; `size_text` is the size parameter as typed ("" when
// absent).
void briv_print_refusal(setup_result why, const run_context* ctx, const char* size_text, FILE* stream);

}  // namespace briv

#endif
