"""Opening the files a command reads, so that no input blocks it or grows without end.

A result file is read only from a regular file, of a bounded size. A log may also come from a pipe, a
FIFO or a device (a console is piped into `parse`), read as a stream with a byte limit; a FIFO that no
program writes to ends the command in one line after a short wait, instead of blocking it.
"""

import os
import select
import stat

from .errors import ToolError

# How long a FIFO that no program has opened for writing is waited for, in seconds.
FIFO_WAIT = 10.0

_KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO or a pipe"),
          (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


def kind_of(mode):
    """What a file that is not a regular file is, in words."""
    return next((name for test, name in _KINDS if test(mode)), "not a regular file")


def size_text(limit):
    """A byte limit in words: "64 MiB", or "1000 bytes"."""
    return f"{limit >> 20} MiB" if limit >= 1 << 20 and not limit % (1 << 20) else f"{limit} bytes"


def _open(path, error):
    try:
        # Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none comes.
        return os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise error(f"{path}: {e.strerror}") from e
    except ValueError as e:
        # A name with a NUL in it.
        raise error(f"{path!r}: no such file") from e


def _blocking(fd):
    os.set_blocking(fd, True)


def read_regular(path, limit, what, error=ToolError):
    """The bytes of the regular file `path`, at most `limit` of them; anything else raises `error` in one line
    (`what` names what the file should be: "a result file")."""
    fd = _open(path, error)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise error(f"{path}: {kind_of(st.st_mode)}: {what} is read only from a regular file")
        if st.st_size > limit:
            raise error(f"{path}: {st.st_size} bytes, more than the {size_text(limit)} {what} may have")
        _blocking(fd)
        with os.fdopen(fd, "rb", closefd=False) as f:
            data = f.read(limit + 1)
    except OSError as e:
        raise error(f"{path}: {e.strerror}") from e
    finally:
        os.close(fd)
    if len(data) > limit:
        raise error(f"{path}: more than the {size_text(limit)} {what} may have (it grew while it was read)")
    return data


class Stream:
    """A binary file read as a stream, at most `limit` bytes, with its SHA-256 taken as it is read.

    `read` raises ToolError in one line once the file goes past the limit.
    """

    def __init__(self, path, limit):
        import hashlib

        self.path, self.limit, self.size = path, limit, 0
        self.sha256 = hashlib.sha256()
        fd = _open(path, ToolError)
        try:
            st = os.fstat(fd)
            if stat.S_ISDIR(st.st_mode):
                raise ToolError(f"{path}: a directory, not a log")
            if stat.S_ISFIFO(st.st_mode):
                self._wait_for_writer(fd)
            _blocking(fd)
            self.regular = stat.S_ISREG(st.st_mode)
            self._file = os.fdopen(fd, "rb")
        except BaseException:
            os.close(fd)
            raise

    def _wait_for_writer(self, fd):
        poller = select.poll()
        poller.register(fd, select.POLLIN | select.POLLHUP)
        if not poller.poll(FIFO_WAIT * 1000):
            raise ToolError(f"{self.path}: a FIFO that no program wrote to within {FIFO_WAIT:g} s")

    def read(self, n):
        try:
            data = self._file.read(n)
        except OSError as e:
            raise ToolError(f"{self.path}: {e.strerror}") from e
        self.size += len(data)
        if self.size > self.limit:
            raise ToolError(f"{self.path}: more than {size_text(self.limit)}, the most of a log that is read "
                            f"(split a longer one)")
        self.sha256.update(data)
        return data

    def close(self):
        self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
