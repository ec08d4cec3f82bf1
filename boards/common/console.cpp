// The console of a picolibc board: the standard streams, the command line,
// the end of a run and the fault line, over semihosting or over the board's
// UART, as the build chose (BRIVALEX_CONSOLE: BRIV_CONSOLE_UART defined for
// the UART).
//
// Semihosting: output is gathered into whole lines and written with one
// call per line (or per 128 bytes), so that a report costs a few dozen traps
// rather than one per character; the exit hands the status to the host.
//
// UART: both streams go to the one UART, byte by byte, unbuffered, so that
// they stay in the order written; the command line and the end of the run
// follow the line protocol (board_line.h).
#include <stdio.h>

#include "board.h"
#if defined(BRIV_CONSOLE_UART)
#include "board_line.h"
#else
#include "semihosting.h"
#endif

// The console the image was built with, for a runner to read from the ELF
// file (boards/common/qemu-run): a section the board never loads.
#if defined(BRIV_CONSOLE_UART)
__asm__(".pushsection .briv.console,\"\",%progbits\n.asciz \"brivalex console: uart\"\n.popsection\n");
#else
__asm__(".pushsection .briv.console,\"\",%progbits\n.asciz \"brivalex console: semihosting\"\n.popsection\n");
#endif

namespace briv {

namespace {

#if defined(BRIV_CONSOLE_UART)

int console_put(char c, FILE*)
{
    board_uart_put(c);
    return static_cast<unsigned char>(c);
}

int console_flush_stream(FILE*)
{
    return 0;
}

void console_flush(void) {}

#else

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
int console_flush_stream(FILE* stream)
{
    return stream == stdout ? flush_line(out_line, 1) : flush_line(err_line, 2);
}

int console_put(char c, FILE* stream)
{
    line_buffer& line = stream == stdout ? out_line : err_line;
    line.text[line.used++] = c;
    if ((c == '\n' || line.used == LINE_BYTES) && console_flush_stream(stream) != 0) {
        return EOF;
    }
    return static_cast<unsigned char>(c);
}

// Writes out what the standard output and error hold of an unfinished line.
void console_flush(void)
{
    flush_line(out_line, 1);
    flush_line(err_line, 2);
}

#endif

// Standard input: semihosting's, or none on a UART, whose one line the
// line protocol has read.
int stdin_get(FILE*)
{
#if defined(BRIV_CONSOLE_UART)
    return _FDEV_EOF;
#else
    unsigned char c;
    const long n = semihost_read(0, &c, 1);
    return n == 1 ? c : n == 0 ? _FDEV_EOF : _FDEV_ERR;
#endif
}

}  // namespace

void board_console_open(void)
{
#if defined(BRIV_CONSOLE_UART)
    board_uart_open();
#else
    semihost_console_open();
#endif
}

void board_command_line(int* argc, char*** argv)
{
#if defined(BRIV_CONSOLE_UART)
    board_line_read(argc, argv);
#else
    semihost_command_line(argc, argv);
#endif
}

void board_exit(int status)
{
    console_flush();
#if defined(BRIV_CONSOLE_UART)
    board_line_end(status);
#else
    semihost_exit(status);
#endif
}

void board_fault(const char* line)
{
    // Past the C library, which the fault may have caught in the middle.
    console_flush();
#if defined(BRIV_CONSOLE_UART)
    while (*line != '\0') {
        board_uart_put(*line++);
    }
#else
    semihost_error(line);
#endif
    board_exit(2);
}

void board_exception_fault(uint32_t number, const char* name)
{
    // A name too long for the line is cut; the line end always fits.
    char line[80];
    char* out = line;
    char* const last = line + sizeof line - 2;
    const auto append = [&out, last](const char* text) {
        while (*text != '\0' && out < last) {
            *out++ = *text++;
        }
    };
    char digits[11];
    char* d = digits + sizeof digits - 1;
    *d = '\0';
    do {
        *--d = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    append("brivalex: fault: exception ");
    append(d);
    append(" (");
    append(name);
    append(")");
    *out++ = '\n';
    *out = '\0';
    board_fault(line);
}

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
    briv::board_exit(status);
}

}  // extern "C"
