"""A board's console on a serial port: the device, and the line protocol that every UART build of the
project speaks on it:

1. After a reset the board prints the ready line "=== brivalex ready ===".
   Bytes before it (a UART often sends 0x00 or 0xff at reset, a boot loader
   its banner) are ignored.
2. It reads one line: the benchmark's arguments, separated by blanks.
3. It runs, prints its report, and ends with the marker line
   "=== brivalex exit status N ===", N being what main returned (2 for a
   fault).

Only calls that are valid on any tty are made (open, read, write, flush), so a
USB serial adapter, a real UART and a pseudo-terminal are all driven alike.
"""

import os
import re
import time

from ..base import exits
from ..base.errors import ToolError
from ..reports.lines import LINE_LIMIT

READY = b"=== brivalex ready ==="
START = b"=== brivalex start ==="
MARKER_HEAD = b"=== brivalex exit status "
MARKER_TAIL = b" ==="
_MARKER = re.compile(re.escape(MARKER_HEAD) + rb"([0-9]+)" + re.escape(MARKER_TAIL) + rb"\r*\Z")

# No line of a report is longer (the report reader's own limit), so a board whose line goes on past it
# is not sending a report; and no run's output before its marker is larger than this.
LINE_BYTES = LINE_LIMIT
RUN_BYTES = 4 << 20

# Exit statuses of `run --serial` when the runs cannot go on; the runs finished
# before are kept in the result file.
EXIT_DEVICE = exits.EXIT_SERIAL_DEVICE  # the serial device is missing, busy, not a tty, or went away
EXIT_BOARD = exits.EXIT_SERIAL_BOARD  # the board broke the line protocol (no ready line, no marker, ...)
EXIT_COMMAND = exits.EXIT_SERIAL_COMMAND  # the --flash or --reset command failed


class SerialFault(ToolError):
    """A fault of the device, the board or a command that stops the runs: one line, and its exit status."""

    def __init__(self, status, text):
        super().__init__(text)
        self.status = status


def marker_line(status):
    """The end marker a board prints after a run whose main returned `status` (a regular expression
    when `status` is one)."""
    return (MARKER_HEAD + str(status).encode() + MARKER_TAIL).decode()


class Line:
    """The open serial device, read a line at a time: each line with the time its first byte arrived.

    What comes is kept until its line is whole, and scanned once, so that reading stays linear in the
    bytes read whatever the board sends."""

    def __init__(self, device, baud):
        self.device, self.baud = device, baud
        # What the faults name: the device, and the run when there is one.
        self.label = device
        self._buffer = bytearray()
        self._begin = 0  # where the line not yet whole begins in the buffer
        self._scanned = 0  # how far the buffer has been searched for its line end
        self._begun_at = None  # when the first byte of that line arrived
        self._arrived = None  # when the newest bytes arrived
        try:
            import serial
        except ImportError as e:
            raise ToolError("--serial needs pyserial (Debian's python3-serial; scripts/install-deps test "
                            "installs it)") from e
        self._errors = (serial.SerialException, OSError)
        if not os.path.exists(device):
            raise SerialFault(EXIT_DEVICE, f"{device}: no such serial device")
        try:
            self.port = serial.Serial(device, baud, timeout=0.05, write_timeout=5, exclusive=True)
        except self._errors as e:
            raise SerialFault(EXIT_DEVICE, f"{device}: {_device_error(e)}") from None
        # A pseudo-terminal is no serial port of its own: an emulator or a bridge to a remote one is behind it.
        self.pty = _is_pty(device)

    def close(self):
        try:
            self.port.close()
        except self._errors:
            pass

    def fill(self):
        """Waits a little for what the board sends and keeps it; a fault when the device went away."""
        try:
            data = self.port.read(max(1, self.port.in_waiting))
        except self._errors as e:
            raise SerialFault(EXIT_DEVICE, f"{self.label}: the device went away ({_device_error(e)})") from None
        if data:
            if self._begin == len(self._buffer):
                self._begun_at = time.monotonic()
            self._arrived = time.monotonic()
            self._buffer += data

    def next_line(self):
        """(the next whole line without its line end, when its first byte arrived), or None before its end
        has come."""
        buf = self._buffer
        end = buf.find(b"\n", self._scanned)
        if end < 0:
            self._scanned = len(buf)
            return None
        line, at = bytes(buf[self._begin:end]), self._begun_at
        self._begin = self._scanned = end + 1
        # What follows came with the newest bytes.
        self._begun_at = self._arrived
        if self._begin > 65536 and self._begin * 2 > len(buf):
            del buf[:self._begin]
            self._begin = self._scanned = 0
        return line.rstrip(b"\r"), at

    def partial(self):
        """The bytes of the line not yet whole."""
        return len(self._buffer) - self._begin

    def drop_partial(self, keep):
        """Forgets all but the last `keep` bytes of the line not yet whole (noise before a ready line)."""
        if self.partial() > keep:
            self._begin = self._scanned = len(self._buffer) - keep

    def drop_input(self):
        self._buffer = bytearray()
        self._begin = self._scanned = 0
        try:
            while self.port.read(4096):
                pass
        except self._errors:
            pass

    def send_line(self, text):
        try:
            self.port.write(text.encode("utf-8") + b"\n")
            self.port.flush()
        except self._errors as e:
            raise SerialFault(EXIT_DEVICE, f"{self.label}: cannot send the parameter line "
                                           f"({_device_error(e)})") from None


def _is_pty(device):
    """Whether `device` is the slave side of a pseudo-terminal (on Linux, major numbers 136 to 143, and 3
    for the old BSD-style ones)."""
    try:
        major = os.major(os.stat(device).st_rdev)
    except OSError:
        return False
    return 136 <= major <= 143 or major == 3


def _device_error(e):
    text = str(e)
    low = text.lower()
    if "inappropriate ioctl" in low or "could not configure port" in low:
        return "not a serial device (not a tty)"
    if "exclusively lock" in low or "resource temporarily unavailable" in low or "busy" in low:
        return "busy: another program has it open"
    if "returned no data" in low or "input/output error" in low:
        return "disconnected"
    if "permission denied" in low:
        return "permission denied"
    if "no such file" in low:
        return "no such serial device"
    return text.strip() or type(e).__name__


def is_ready(line):
    """Whether a whole line is the ready line (after any noise a board's reset left on it)."""
    return line.endswith(READY)


def marker_status(line):
    """(what stands before it on its line, the status) when a whole line ends with the end marker, else
    None."""
    m = _MARKER.search(line)
    return (line[:m.start()], int(m.group(1))) if m else None
