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

from . import exits
from .errors import ToolError

READY = b"=== brivalex ready ==="
MARKER_HEAD = b"=== brivalex exit status "
MARKER_TAIL = b" ==="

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
    """The open serial device, and what has come from it that was not used yet."""

    def __init__(self, device, baud):
        self.device, self.baud = device, baud
        # What the faults name: the device, and the run when there is one.
        self.label = device
        self.pending = b""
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

    def close(self):
        try:
            self.port.close()
        except self._errors:
            pass

    def read(self):
        """What the board sent since the last call (b"" for nothing yet); a fault when the device went away."""
        try:
            data = self.port.read(max(1, self.port.in_waiting))
        except self._errors as e:
            raise SerialFault(EXIT_DEVICE, f"{self.label}: the device went away ({_device_error(e)})") from None
        return data

    def drop_input(self):
        self.pending = b""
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


def find_line(data, needle):
    """Where the line holding `needle` ends in `data` (after its line end), or None.

    The needle may stand after stray bytes on its line, since a board's first
    bytes after a reset are often noise; it must be followed by a line end.
    """
    i = data.find(needle)
    while i >= 0:
        j = i + len(needle)
        while j < len(data) and data[j] in b"\r":
            j += 1
        if j < len(data) and data[j] in b"\n":
            return i, j + 1
        if j >= len(data):
            return None
        i = data.find(needle, i + 1)
    return None


def find_marker(data):
    """(start, end, status) of the first marker line in `data`, or None."""
    i = data.find(MARKER_HEAD)
    while i >= 0:
        j = i + len(MARKER_HEAD)
        k = j
        while k < len(data) and data[k:k + 1].isdigit():
            k += 1
        if k > j and data.startswith(MARKER_TAIL, k):
            end = find_line(data[i:], data[i:k + len(MARKER_TAIL)])
            if end is not None:
                return i, i + end[1], int(data[j:k])
        i = data.find(MARKER_HEAD, i + 1)
    return None
