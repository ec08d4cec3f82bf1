// The system calls newlib needs on the MPS2 boards.
//
// The console and the exit status go to the host through semihosting
// (ports/common/semihosting.cpp: a BKPT 0xAB that QEMU, or a debug probe,
// answers), the heap is the board's (ports/common/board_heap.cpp). A board
// without a debugger attached replaces the console with its UART and the exit
// with whatever the board does at the end of a run (see docs/porting.md,
// "Bare-metal boards"); the heap part stays as it is.
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board_heap.h"
#include "semihosting.h"

// newlib's system calls, by the names newlib calls them.
using namespace briv;

extern "C" {

_READ_WRITE_RETURN_TYPE _write(int fd, const void* buf, size_t len)
{
    if (!semihost_is_console(fd) || fd == 0) {
        errno = EBADF;
        return -1;
    }
    if (!semihost_write(fd, buf, len)) {
        errno = EIO;
        return -1;
    }
    return static_cast<_READ_WRITE_RETURN_TYPE>(len);
}

_READ_WRITE_RETURN_TYPE _read(int fd, void* buf, size_t len)
{
    if (!semihost_is_console(fd) || fd != 0) {
        errno = EBADF;
        return -1;
    }
    const long n = semihost_read(fd, buf, len);
    if (n < 0) {
        errno = EIO;
        return -1;
    }
    return static_cast<_READ_WRITE_RETURN_TYPE>(n);
}

int _close(int fd)
{
    // The console stays open for the faults and the exit.
    if (!semihost_is_console(fd)) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int _fstat(int fd, struct stat* st)
{
    if (!semihost_is_console(fd)) {
        errno = EBADF;
        return -1;
    }
    *st = {};
    st->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int fd)
{
    if (!semihost_is_console(fd)) {
        errno = EBADF;
        return 0;
    }
    return 1;
}

_off_t _lseek(int fd, _off_t, int)
{
    errno = semihost_is_console(fd) ? ESPIPE : EBADF;
    return -1;
}

void* _sbrk(ptrdiff_t incr)
{
    return board_heap_grow(incr);
}

void _exit(int status)
{
    semihost_exit(status);
}

// The program is the board's only process. abort() (newlib's assert, say)
// ends here through raise(SIGABRT): the program ends with 128 plus the
// signal number, as a shell reports a program killed by a signal.
pid_t _getpid(void)
{
    return 1;
}

int _kill(pid_t pid, int sig)
{
    if (pid != 1) {
        errno = ESRCH;
        return -1;
    }
    semihost_error("brivalex: killed by a signal\n");
    semihost_exit(128 + sig);
}

}  // extern "C"
