// Semihosting: the console, the command line and the exit of a bare-metal
// board, answered by the debugger or by QEMU (-semihosting-config). Arm and
// RISC-V share the operations, their numbers and their parameter blocks; only
// the trap that hands a call to the host differs (semihosting.cpp).
//
// File descriptors 0, 1 and 2 are the host's standard input, output and
// error once semihost_console_open has run.
#ifndef BRIV_SEMIHOSTING_H
#define BRIV_SEMIHOSTING_H

#include <stddef.h>
#include <stdint.h>

namespace briv {

// Opens the host's standard input, output and error as descriptors 0 to 2.
void semihost_console_open(void);
// True when `fd` is one of the three and the host opened it.
bool semihost_is_console(int fd);
// Writes all `len` bytes to descriptor 1 or 2; false when the host took fewer
// or the descriptor is not open for writing.
bool semihost_write(int fd, const void* buf, size_t len);
// Reads up to `len` bytes from descriptor 0: the number read (0 at the end of
// the input), or -1 when the descriptor is not open or the host failed.
long semihost_read(int fd, void* buf, size_t len);
// Writes a text to the host's standard error, for faults and start-up errors
// (no C library involved).
void semihost_error(const char* text);
// Ends the program; the host sees `status` as its exit status.
[[noreturn]] void semihost_exit(int status);
// Reads the command line the host gives the program into an argument vector,
// splitting it as a POSIX shell splits words, with quotes and nothing else:
// blanks separate words, '...' and "..." quote blanks and the other quote
// character, and quoted pieces join the word around them ('' is an empty
// argument). The line holds at most 511 bytes and 64 words; a longer one ends
// the program with status 2 and a line on standard error.
void semihost_command_line(int* argc, char*** argv);

}  // namespace briv

#endif
