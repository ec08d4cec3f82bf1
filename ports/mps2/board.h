// What the MPS2 start-up and semihosting code give the port layer: the
// millisecond clock, the console and the memory the run used.
#ifndef BRIV_MPS2_BOARD_H
#define BRIV_MPS2_BOARD_H

#include <stddef.h>
#include <stdint.h>

namespace briv {

// The processor clock of the MPS2 FPGA images (and of QEMU's model of them).
constexpr uint32_t BOARD_CPU_HZ = 25000000;
// SysTick interrupts per second: one tick per millisecond.
constexpr uint32_t BOARD_TICK_HZ = 1000;

// The word the start-up code fills the free stack with before anything runs
// (a macro as well, for the reset handler's assembly).
#define BRIV_STACK_PAINT_WORD 0x5354414b
constexpr uint32_t BOARD_STACK_PAINT = BRIV_STACK_PAINT_WORD;

// Milliseconds since the SysTick was started, counted by its interrupt in
// 64 bits: it does not wrap within the life of a board.
uint64_t board_millis(void);

// The RAM the run has used so far: the highest the newlib heap has grown
// (bytes taken through _sbrk), and the deepest the main stack has reached
// (bytes below its top that no longer hold the paint). stack_size gets the
// size of the stack region.
size_t board_heap_used(void);
size_t board_stack_used(size_t* stack_size);

// The console and the exit, in syscalls.cpp. board_console_error writes to
// the host's standard error without the C library (for faults and start-up
// errors); board_exit ends the program with `status` as the host sees it.
void board_console_open(void);
void board_console_error(const char* text);
[[noreturn]] void board_exit(int status);
// Reads the command line the host gives the program (semihosting's
// SYS_GET_CMDLINE) into main's argument count and vector.
void board_read_command_line(int* argc, char*** argv);

}  // namespace briv

#endif
