"""A board on a pseudo-terminal, for the tests of `run --serial`.

The board holds the pty's master side; the runner opens the slave side by its
name, as it would open /dev/ttyACM0. The board starts when its reset file
grows (the runner's --reset command appends to it), prints stray bytes and the
ready line, reads one line and answers as its `behaviour` says.
"""

import os
import pathlib
import re
import select
import sys
import threading
import time

from conftest import make_report

READY = b"=== brivalex ready ===\r\n"
START = b"=== brivalex start ===\r\n"
# What a UART may send at reset, before its first line.
STRAY = b"\x00\xff\xfe boot rom v1\r\n"


def marker(status):
    return f"=== brivalex exit status {status} ===\r\n".encode()


def board_report(line, seconds):
    """The report of a board that ran `line` (2K sets only) in `seconds` of its own clock."""
    words = line.split()
    kind = "2K validation" if words[:1] == ["1"] else "2K performance"
    iterations = int(words[3]) if len(words) > 3 and words[3] != "0" else 4321
    if iterations == 1:
        # The runner's one-iteration run, which times the board's setup.
        seconds = 0.001
    text = make_report(iterations / seconds, kind=kind, seconds=seconds)
    return text.replace("\n", "\r\n").encode()


class FakeBoard(threading.Thread):
    """Behaviours: "good" (`seconds` of its clock, run in `setup` + `seconds` / `rate` of real time when `sleep`,
    the line reaching it `delay` seconds after it was sent),
    "silent", "garbage" (noise, never a ready line), "binary" (a report with bytes that are not UTF-8),
    "restart" (half a report, then the ready line again), "no-marker", "vanish" (half a report, then gone),
    "other-line" (ignores the line: runs its built-in default), "refuse" (the board's refusal and status 1),
    "endless" (`endless` bytes with no line end, as fast as the runner takes them), "no-start" (an older image:
    no start line after the parameter line)."""

    def __init__(self, tmp_path, behaviour="good", *, seconds=12.0, rate=1.0, sleep=False, setup=0.0,
                 behaviours=None, restarts=False, endless=100 << 20, delay=0.0):
        super().__init__(daemon=True)
        self.master, self.slave = os.openpty()
        self.device = os.ttyname(self.slave)
        self.reset_file = pathlib.Path(tmp_path) / f"reset-{os.path.basename(self.device)}"
        self.reset_file.write_text("")
        self.behaviours = list(behaviours or [behaviour])
        self.seconds, self.rate, self.sleep, self.setup = seconds, rate, sleep, setup
        self.endless = endless
        # How long the parameter line takes to reach the board (a pty, a bridge that holds it).
        self.delay = delay
        self.sent = 0  # the bytes of the endless line written
        # A board that starts again by itself after each run, as soon as its marker is out.
        self.restarts = restarts
        self.lines = []
        self.stopped = threading.Event()
        self._closing = threading.Lock()

    @property
    def reset_command(self):
        return f"{sys.executable} -c \"open('{self.reset_file}', 'a').write('r')\""

    def _write(self, data):
        os.write(self.master, data)

    def _read_line(self, timeout=20):
        got = b""
        end = time.monotonic() + timeout
        while b"\n" not in got and time.monotonic() < end and not self.stopped.is_set():
            r, _, _ = select.select([self.master], [], [], 0.05)
            if r:
                got += os.read(self.master, 1024)
        return got.split(b"\n")[0].rstrip(b"\r").decode()

    def run(self):
        try:
            self._run()
        except OSError:
            # The test closed the pty under a board still waiting for its line.
            pass

    def _run(self):
        starts = boots = 0
        while not self.stopped.is_set():
            size = self.reset_file.stat().st_size
            if size == starts and not (self.restarts and boots):
                time.sleep(0.01)
                continue
            starts = size
            boots += 1
            behaviour = self.behaviours[min(boots, len(self.behaviours)) - 1]
            if behaviour == "silent":
                continue
            if behaviour == "garbage":
                self._write(b"\xff\xfe\x00garbage \x80\x81 no ready line here\r\n" * 3)
                continue
            self._write(STRAY + READY)
            time.sleep(self.delay)
            line = self._read_line()
            self.lines.append(line)
            if behaviour == "refuse":
                self._write(b"brivalex: too many words on the line\r\n" + marker(1))
                continue
            if behaviour != "no-start":
                self._write(START)
            if behaviour == "endless":
                self._endless()
                continue
            if behaviour == "other-line":
                line = "0 0 0 7777"
            report = board_report(line, self.seconds)
            if self.sleep:
                took = float(re.search(rb"Total time \(secs\): ([0-9.]+)", report).group(1))
                time.sleep(self.setup + took / self.rate)
            half = report[:len(report) // 2]
            if behaviour in ("good", "no-start"):
                self._write(report + marker(0))
            elif behaviour == "other-line":
                self._write(report + marker(0))
            elif behaviour == "binary":
                self._write(half + b"\xc3\x28\xff" + report[len(half):] + marker(0))
            elif behaviour == "restart":
                self._write(half + STRAY + READY)
            elif behaviour == "no-marker":
                self._write(report)
            elif behaviour == "vanish":
                self._write(half)
                time.sleep(0.2)
                self._close_pty()
                return

    def _endless(self):
        """Writes the endless line while the runner reads it (a pty holds a few kB), until it is all out or the
        test ends."""
        chunk = b"x" * 65536
        os.set_blocking(self.master, False)
        while self.sent < self.endless and not self.stopped.is_set():
            if select.select([], [self.master], [], 0.05)[1]:
                try:
                    self.sent += os.write(self.master, chunk[:self.endless - self.sent])
                except BlockingIOError:
                    pass

    def _close_pty(self):
        # Each descriptor is closed once: a number closed twice may by then be another board's pty.
        with self._closing:
            for fd in (self.master, self.slave):
                if fd is not None:
                    try:
                        os.close(fd)
                    except OSError:
                        pass
            self.master = self.slave = None

    def close(self):
        # The thread ends before its pty is closed, so that it never reads a later board's pty
        # that was given the same descriptor numbers.
        self.stopped.set()
        self.join(timeout=30)
        self._close_pty()
