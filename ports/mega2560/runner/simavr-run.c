/*
 * simavr-run: runs a Brivalex ELF for the ATmega2560 under simavr, as the
 * board would run it with a terminal on USART0.
 *
 *   simavr-run ELF [ARG...]
 *
 * The runner speaks the board's line protocol (boards/common/board_line.h).
 * It waits for the ready line "=== brivalex ready ===", which it does not
 * print (nor anything before it), then sends the arguments as the one line
 * the board reads from USART0: each argument in single quotes (a ' inside
 * as '"'"'), joined with blanks and ended with a line end; with no arguments
 * the line is empty, which takes the defaults. Everything the board writes
 * to USART0 then goes to standard output as it stands, up to the end-of-run
 * marker line "=== brivalex exit status N ===", which is not printed: the
 * run stops there and N is this program's exit status. Nor is the start line
 * "=== brivalex start ===" that follows the line sent. A footprint build's line
 * "brivalex footprint: ..." goes to standard error, where a board with a
 * console of its own for errors puts it.
 *
 * simavr counts the core's cycles exactly, and the board's timers count the
 * same cycles, so the board's seconds are those of a real ATmega2560 at
 * 16 MHz, however fast the host runs the model.
 *
 * Environment:
 *   BRIV_SIMAVR_TIMEOUT  seconds of host time before the run is stopped with
 *                        status 124 (default 900)
 *   BRIV_SIMAVR_STATS    when set and not empty: after the run, one line on
 *                        standard error with the cycles the board ran and the
 *                        RAM it used (see report_stats)
 *   BRIV_BOARD_NO_LINE   when set and not empty: no parameter line is sent, as
 *                        on a board without a terminal (no ARG may be given)
 *
 * Exit status: the board's, from the marker; 124 when it ran out of time;
 * 125 for a usage error or an ELF simavr cannot load; 126 when the board
 * stopped or crashed without a ready line or a marker.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_io.h>
#include <sim_irq.h>

enum {
    BOARD_HZ = 16000000,
    STATUS_TIMEOUT = 124,
    STATUS_USAGE = 125,
    STATUS_NO_MARKER = 126,
    LINE_MAX = 512,
};

static const char ready_line[] = "=== brivalex ready ===";
static const char marker_head[] = "=== brivalex exit status ";
static const char marker_tail[] = " ===";
static const char start_line[] = "=== brivalex start ===";
static const char footprint_head[] = "brivalex footprint: ";

/* The parameter line and how much of it the board has taken. */
static char *input;
static size_t input_len;
static size_t input_sent;
static int input_paused;
static avr_irq_t *uart_input;

/* The board's output line being collected, and the marker's status. */
static char line[LINE_MAX];
static size_t line_len;
static int marker_status = -1;
static int ready;

static volatile sig_atomic_t timed_out;

static void on_alarm(int sig)
{
    (void)sig;
    timed_out = 1;
}

/* Adds `len` bytes to the parameter line. */
static void append_input(const char *text, size_t len)
{
    input = realloc(input, input_len + len + 1);
    if (input == NULL) {
        fprintf(stderr, "simavr-run: out of memory\n");
        exit(STATUS_USAGE);
    }
    memcpy(input + input_len, text, len);
    input_len += len;
    input[input_len] = '\0';
}

static void quote_argument(const char *arg)
{
    append_input("'", 1);
    for (const char *p = arg; *p != '\0'; ++p) {
        if (*p == '\'') {
            append_input("'\"'\"'", 5);
        } else {
            append_input(p, 1);
        }
    }
    append_input("'", 1);
}

/* Feeds the line while the USART's receive buffer has room: simavr signals
   XON while it does and XOFF when it is full. */
static void feed_input(void)
{
    while (ready && !input_paused && input_sent < input_len) {
        avr_raise_irq(uart_input, (uint8_t)input[input_sent++]);
    }
}

static void on_xon(struct avr_irq_t *irq, uint32_t value, void *param)
{
    (void)irq;
    (void)value;
    (void)param;
    input_paused = 0;
    feed_input();
}

static void on_xoff(struct avr_irq_t *irq, uint32_t value, void *param)
{
    (void)irq;
    (void)value;
    (void)param;
    input_paused = 1;
}

/* The status of a marker line, or -1 when `text` is not one. */
static int marker_in(const char *text, size_t len)
{
    const size_t head = sizeof marker_head - 1;
    const size_t tail = sizeof marker_tail - 1;
    if (len <= head + tail || memcmp(text, marker_head, head) != 0 ||
        memcmp(text + len - tail, marker_tail, tail) != 0) {
        return -1;
    }
    int status = 0;
    for (size_t i = head; i < len - tail; ++i) {
        if (text[i] < '0' || text[i] > '9' || status > 25) {
            return -1;
        }
        status = status * 10 + (text[i] - '0');
    }
    return status <= 255 ? status : -1;
}

static void flush_line(void)
{
    fwrite(line, 1, line_len, stdout);
    line_len = 0;
}

/* One byte from USART0. Lines pass to standard output as they end; a line
   longer than the buffer passes in pieces (it cannot be the marker). */
static void on_output(struct avr_irq_t *irq, uint32_t value, void *param)
{
    (void)irq;
    (void)param;
    if (marker_status >= 0) {
        return;
    }
    const char c = (char)value;
    if (c == '\n') {
        size_t len = line_len;
        if (len > 0 && line[len - 1] == '\r') {
            --len;
        }
        if (!ready) {
            /* The ready line: the board listens now. What came before it
               (a byte at reset, say) is dropped with it. */
            if (len >= sizeof ready_line - 1 &&
                memcmp(line + len - (sizeof ready_line - 1), ready_line, sizeof ready_line - 1) == 0) {
                ready = 1;
                feed_input();
            }
            line_len = 0;
            return;
        }
        const int status = marker_in(line, len);
        if (status >= 0) {
            marker_status = status;
            line_len = 0;
            return;
        }
        if (len == sizeof start_line - 1 && memcmp(line, start_line, len) == 0) {
            line_len = 0;
            return;
        }
        if (len >= sizeof footprint_head - 1 && memcmp(line, footprint_head, sizeof footprint_head - 1) == 0) {
            fwrite(line, 1, line_len, stderr);
            fputc('\n', stderr);
            line_len = 0;
            return;
        }
        flush_line();
        putchar('\n');
        return;
    }
    if (line_len == sizeof line) {
        if (ready) {
            flush_line();
        } else {
            line_len = 0;
        }
    }
    line[line_len++] = c;
}

/* The RAM figures of a run. Before the board starts, every byte of its RAM
   holds a paint byte; the start-up code copies .data, clears .bss, and the
   program then grows the heap upwards and the stack downwards from the top
   of RAM. The longest run of paint left between them is the RAM the program
   never touched, so its ends are the top of the heap and the deepest the
   stack reached. */
enum { PAINT = 0xa5 };

static void paint_ram(avr_t *avr)
{
    memset(avr->data + avr->ioend + 1, PAINT, avr->ramend - avr->ioend);
}

static void report_stats(avr_t *avr)
{
    const uint32_t start = avr->ioend + 1;
    uint32_t best_at = start;
    uint32_t best_len = 0;
    uint32_t run = 0;
    for (uint32_t a = start; a <= avr->ramend; ++a) {
        run = avr->data[a] == PAINT ? run + 1 : 0;
        if (run > best_len) {
            best_len = run;
            best_at = a + 1 - run;
        }
    }
    const uint32_t ram = avr->ramend - avr->ioend;
    fprintf(stderr,
            "simavr-run: %llu cycles (%.6f s at 16 MHz); RAM %lu of %lu bytes used: "
            "%lu from 0x%04lx up (data, bss, heap), %lu of stack below 0x%04lx, %lu never touched\n",
            (unsigned long long)avr->cycle, (double)avr->cycle / BOARD_HZ, (unsigned long)(ram - best_len),
            (unsigned long)ram, (unsigned long)(best_at - start), (unsigned long)start,
            (unsigned long)(avr->ramend + 1 - (best_at + best_len)), (unsigned long)(avr->ramend + 1),
            (unsigned long)best_len);
}

int main(int argc, char *argv[])
{
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        fprintf(stderr, "usage: simavr-run ELF [ARG...]\n");
        return argc < 2 ? STATUS_USAGE : 0;
    }
    const char *no_line = getenv("BRIV_BOARD_NO_LINE");
    if (no_line != NULL && *no_line != '\0') {
        if (argc > 2) {
            fprintf(stderr, "simavr-run: BRIV_BOARD_NO_LINE sends no line, so it takes no arguments\n");
            return STATUS_USAGE;
        }
    } else {
        for (int i = 2; i < argc; ++i) {
            if (i > 2) {
                append_input(" ", 1);
            }
            quote_argument(argv[i]);
        }
        append_input("\n", 1);
    }

    /* simavr's loader reports what it loaded on standard output, which is
       the board's console here: it talks to /dev/null meanwhile. */
    fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (saved_stdout < 0 || null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
        fprintf(stderr, "simavr-run: cannot set standard output aside\n");
        return STATUS_USAGE;
    }
    close(null_fd);
    elf_firmware_t firmware;
    memset(&firmware, 0, sizeof firmware);
    const int loaded = elf_read_firmware(argv[1], &firmware) == 0;
    avr_t *avr = loaded ? avr_make_mcu_by_name("atmega2560") : NULL;
    const int made = avr != NULL && avr_init(avr) == 0;
    if (made) {
        avr->log = LOG_ERROR;
        paint_ram(avr);
        firmware.frequency = BOARD_HZ;
        avr_load_firmware(avr, &firmware);
    }
    fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    if (!loaded) {
        fprintf(stderr, "simavr-run: cannot load %s\n", argv[1]);
        return STATUS_USAGE;
    }
    if (!made) {
        fprintf(stderr, "simavr-run: simavr has no ATmega2560\n");
        return STATUS_USAGE;
    }

    /* USART0 connected to this program alone: no console echo of simavr's
       own, and no host sleeps while the board polls for input. */
    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(uint32_t)(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    uart_input = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), on_output, NULL);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), on_xon, NULL);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF), on_xoff, NULL);

    const char *limit_text = getenv("BRIV_SIMAVR_TIMEOUT");
    const unsigned limit = limit_text != NULL && *limit_text != '\0' ? (unsigned)strtoul(limit_text, NULL, 10) : 900u;
    signal(SIGALRM, on_alarm);
    alarm(limit);

    int state = cpu_Running;
    while (marker_status < 0 && !timed_out && state != cpu_Done && state != cpu_Crashed) {
        state = avr_run(avr);
    }
    if (line_len > 0 && marker_status < 0 && ready) {
        flush_line();
    }
    fflush(stdout);

    const char *stats = getenv("BRIV_SIMAVR_STATS");
    if (stats != NULL && *stats != '\0') {
        report_stats(avr);
    }
    if (marker_status >= 0) {
        return marker_status;
    }
    if (timed_out) {
        fprintf(stderr, "simavr-run: %s did not end within %u seconds\n", argv[1], limit);
        return STATUS_TIMEOUT;
    }
    fprintf(stderr, "simavr-run: %s %s without %s\n", argv[1], state == cpu_Crashed ? "crashed" : "stopped",
            ready ? "an end-of-run marker" : "a ready line");
    return STATUS_NO_MARKER;
}
