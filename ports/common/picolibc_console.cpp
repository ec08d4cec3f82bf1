// What picolibc needs from a board whose console is semihosting: the
// standard streams, sbrk (the board's heap) and _exit.
//
// Output is gathered into whole lines and written with one semihosting call
// per line (or per 128 bytes), so that a report costs a few dozen traps
// rather than one per character; _exit writes what is left.
#include <stdio.h>

#include "board_heap.h"
#include "semihosting.h"

namespace briv {

namespace {

constexpr size_t LINE_BYTES = 128;

struct line_buffer {
    char text[LINE_BYTES];
    size_t used;
};

line_buffer out_line;
line_buffer err_line;

int flush_line(line_buffer& line, int fd)
{
    const bool ok = line.used == 0 || semihost_write(fd, line.text, line.used);
    line.used = 0;
    return ok ? 0 : EOF;
}

// The stream's put and flush functions: one pair for standard output and
// error, which the stream tells apart.
int console_flush_stream(FILE* stream);

int console_put(char c, FILE* stream)
{
    line_buffer& line = stream == stdout ? out_line : err_line;
    line.text[line.used++] = c;
    if ((c == '\n' || line.used == LINE_BYTES) && console_flush_stream(stream) != 0) {
        return EOF;
    }
    return static_cast<unsigned char>(c);
}

int console_flush_stream(FILE* stream)
{
    return stream == stdout ? flush_line(out_line, 1) : flush_line(err_line, 2);
}

int stdin_get(FILE*)
{
    unsigned char c;
    const long n = semihost_read(0, &c, 1);
    return n == 1 ? c : n == 0 ? _FDEV_EOF : _FDEV_ERR;
}

// Writes out what the standard output and error hold of an unfinished line.
void console_flush(void)
{
    flush_line(out_line, 1);
    flush_line(err_line, 2);
}

}  // namespace
}  // namespace briv

// The streams. (GCC takes C's designated initialisers, which picolibc's
// FDEV_SETUP_STREAM uses, in C++ too.)
static FILE briv_stdin = FDEV_SETUP_STREAM(nullptr, briv::stdin_get, nullptr, _FDEV_SETUP_READ);
static FILE briv_stdout = FDEV_SETUP_STREAM(briv::console_put, nullptr, briv::console_flush_stream, _FDEV_SETUP_WRITE);
static FILE briv_stderr = FDEV_SETUP_STREAM(briv::console_put, nullptr, briv::console_flush_stream, _FDEV_SETUP_WRITE);

// Declared by <stdio.h> (outside its extern "C"; a variable's name is the
// same in both languages).
FILE* const stdin = &briv_stdin;
FILE* const stdout = &briv_stdout;
FILE* const stderr = &briv_stderr;

extern "C" {

void* sbrk(ptrdiff_t incr)
{
    return briv::board_heap_grow(incr);
}

void _exit(int status)
{
    briv::console_flush();
    briv::semihost_exit(status);
}

}  // extern "C"
