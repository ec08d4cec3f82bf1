// The line protocol of a UART console (board_line.h).
#include "board_line.h"

#include <stdint.h>
#include <stdio.h>

#include "board.h"
#include "briv_build_id.h"
#include "briv_text.h"
#include "command_words.h"

// The build passes the board's limits and its built-in line
// (boards/common/line.cmake).
#if !defined(BRIV_BOARD_LINE_BYTES) || !defined(BRIV_BOARD_LINE_ARGS) || !defined(BRIV_BOARD_LINE_WAIT) || \
    !defined(BRIV_BOARD_COMMAND_LINE)
#error "the line protocol's settings come from the build (boards/common/line.cmake)"
#endif

namespace briv {

namespace {

constexpr unsigned LINE_BYTES = BRIV_BOARD_LINE_BYTES;
constexpr int MAX_WORDS = BRIV_BOARD_LINE_ARGS + 1;  // the program's name and its arguments
char line[LINE_BYTES + 1];
char* words[MAX_WORDS + 1];
char program_name[] = "brivalex";

// "=== brivalex <what> ===" lines: the ready line and the marker.
void put_marker_head(briv_text what)
{
    briv_put_text(BRIV_TEXT("=== brivalex "), stdout);
    briv_put_text(what, stdout);
}

void put_marker_tail(void)
{
    briv_put_text(BRIV_TEXT(" ===\n"), stdout);
}

// A refusal: "brivalex: the command line <why>", and the end of the run.
[[noreturn]] void refuse(briv_text why)
{
    briv_put_text(BRIV_TEXT("brivalex: the command line "), stdout);
    briv_put_text(why, stdout);
    board_line_end(2);
}

int next_byte(void)
{
    int c;
    while ((c = board_uart_get()) < 0) {
    }
    return c;
}

bool is_text(int c)
{
    return (c >= 0x20 && c < 0x7f) || c == '\t';
}

}  // namespace

// A number in decimal on the console, with no printf behind it.
void board_put_number(unsigned value)
{
    char digits[6];
    char* p = digits + sizeof digits - 1;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    fputs(p, stdout);
}

void board_line_read(int* argc, char*** argv)
{
    put_marker_head(BRIV_TEXT("ready"));
    put_marker_tail();

    // The first byte within the wait, or none: the built-in line.
    const uint64_t wait = static_cast<uint64_t>(BRIV_BOARD_LINE_WAIT) * BRIV_BOARD_CLOCK_HZ;
    int c = -1;
    if (wait > 0) {
        const uint64_t start = board_clock();
        while ((c = board_uart_get()) < 0 && board_clock() - start < wait) {
        }
    }
    if (c < 0) {
        static_assert(sizeof(BRIV_BOARD_COMMAND_LINE) <= LINE_BYTES + 1, "the built-in line is too long");
        const briv_text built_in = BRIV_TEXT(BRIV_BOARD_COMMAND_LINE);
        for (unsigned i = 0; (line[i] = briv_text_byte(built_in, i)) != '\0'; ++i) {
        }
    } else {
        unsigned n = 0;
        bool text = true;
        for (; c != '\n' && c != '\r'; c = next_byte()) {
            text = text && is_text(c);
            if (n <= LINE_BYTES) {  // one byte more than fits tells a line too long
                line[n++] = static_cast<char>(c);
            }
        }
        if (!text) {
            refuse(BRIV_TEXT("holds a byte that is not text\n"));
        }
        if (n > LINE_BYTES) {
            refuse(BRIV_TEXT("is longer than " BRIV_STR(BRIV_BOARD_LINE_BYTES) " bytes\n"));
        }
        line[n] = '\0';
    }
    words[0] = program_name;
    const int count = split_command_words(line, words, 1, MAX_WORDS);
    if (count < 0) {
        refuse(BRIV_TEXT("has more than " BRIV_STR(BRIV_BOARD_LINE_ARGS) " arguments\n"));
    }
    *argc = count;
    *argv = words;
    // The line is in: a host that times this line's arrival and the report's
    // first line times the board's work without the line's way to it.
    put_marker_head(BRIV_TEXT("start"));
    put_marker_tail();
}

void board_line_end(int status)
{
    put_marker_head(BRIV_TEXT("exit status "));
    board_put_number(static_cast<unsigned>(status) & 0xffu);
    put_marker_tail();
    board_halt();
}

}  // namespace briv
