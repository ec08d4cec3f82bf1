"""`run --serial`: the runs of `run` on a board whose console is a serial port.

Between runs the board has to be back at its start. The runs bring it there
before every run with the first of: the --reset command; else the --flash
command (flashing restarts a board); else nothing: they wait for the next
ready line, from a board that restarts by itself or is reset by hand. A
--flash command also runs before any run whose image differs from the one
flashed last.
"""

import dataclasses
import os
import shlex
import subprocess
import sys
import time
from typing import Optional

from ..reports.arguments import calibrates, expected_parameters, with_iterations
from ..base.errors import ToolError
from ..results.records import series_name, sha256_of, with_clock_problem
from ..reports.reader import REFUSAL_RE, find_reports
from ..reports.lines import split_lines
from .program import interpret
from .session import Session
from .serial_checks import clock_check, parameter_mismatch
from .serial_line import (EXIT_BOARD, EXIT_COMMAND, LINE_BYTES, READY, RUN_BYTES, START, SerialFault, is_ready,
                          marker_status)
from ..results.system import provenance, utc_now

# Runs of one iteration that time the board's setup: the shortest counts (the
# host reads a line late now and then, never early).
SETUP_RUNS = 3


@dataclasses.dataclass(frozen=True)
class BoardSettings:
    """How `run --serial` drives the board: its commands, how long it waits, and its clock."""

    flash: Optional[str] = None  # the command that writes an image ({elf}) to the board
    reset: Optional[str] = None  # the command that restarts it
    ready_timeout: float = 30.0  # seconds to wait for the ready line
    run_timeout: float = 900.0  # seconds to wait for the end marker
    virtual_clock: bool = False  # the board's time is an emulator's: no clock check
    setup_seconds: Optional[float] = None  # the board's work outside its batch (None: measured)


class BoardProgram:
    """One image a board runs (or the one it has, with no --program), and the benchmark's arguments."""

    def __init__(self, elf, extra_args, index, *, board=None, processor=None, emulated=False):
        self.name = series_name(index)
        self.elf = os.path.realpath(elf) if elf else None
        if self.elf is not None and not os.path.isfile(self.elf):
            raise ToolError(f"--program {elf}: no such file")
        self.sha256 = sha256_of(self.elf) if self.elf else None
        self.args = list(extra_args)
        self.prefix, self.wrapper, self.path = [], None, self.elf
        self.board, self.core, self.benchmark = board, processor, self.elf
        self.emulated = emulated
        self.calibrates = calibrates(self.args)
        self.count = None

    def command(self, count=None):
        count = self.count if count is None else count
        return with_iterations(self.args, count) if count is not None else list(self.args)

    def info(self):
        if self.elf is None:
            return None
        return {"path": self.elf, "sha256": self.sha256, "command": [self.elf] + list(self.args), "wrapper": None,
                "benchmark": self.elf, "benchmark_sha256": self.sha256}


def split_command(option, text, elf=None):
    """A --flash or --reset command: split as a shell splits it (never run by one), {elf} in each word
    replaced by the image's path, which stays within its word whatever it holds."""
    try:
        words = shlex.split(text)
    except ValueError as e:
        raise ToolError(f"{option} {text!r}: {e}") from None
    if not words:
        raise ToolError(f"{option}: an empty command")
    if elf is not None:
        words = [w.replace("{elf}", elf) for w in words]
    return words


def run_command(option, words, timeout):
    """Runs a flash or reset command; a fault when it cannot start, fails or runs past `timeout`."""
    try:
        done = subprocess.run(words, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=timeout)
    except OSError as e:
        raise SerialFault(EXIT_COMMAND, f"{option} {shlex.join(words)}: cannot run {words[0]}: "
                                        f"{e.strerror}") from None
    except subprocess.TimeoutExpired:
        raise SerialFault(EXIT_COMMAND, f"{option} {shlex.join(words)}: still running after {timeout:g} s") from None
    if done.returncode != 0:
        said = done.stdout.decode("utf-8", "replace").strip().splitlines()
        tail = f": {said[-1]}" if said else ""
        raise SerialFault(EXIT_COMMAND, f"{option} {shlex.join(words)}: exit status {done.returncode}{tail}")


class SerialSession(Session):
    """The runs of `run --serial`: the rounds, calibration and result file of `run`, on a board."""

    def __init__(self, programs, settings, board, *, line, where=None, argv=None, output=None):
        super().__init__(programs, settings, where=where, argv=argv, output=output)
        self.line = line
        self.board = board
        self.setup_measured = {}
        self.flashed = None
        where = dict(where or {})
        emulated = bool(where.pop("emulated", False))
        for p in programs:
            # The host's processor and clock are not the board's: only what the options say is recorded.
            prov = provenance(emulated=True, **where)
            prov["emulated"] = emulated
            prov["serial"] = {"device": line.device, "baud": line.baud, "pty": line.pty}
            self.provenance[p.name] = prov
        self.host_provenance = dict(self.provenance[programs[0].name])
        # A board that calibrates its count does so in a run that times more than its batch: that run
        # is a warm-up, neither counted nor checked, and every later run is given the count it found.
        if any(self._calibrating(p) for p in programs):
            self.warmup = max(self.warmup, 1)

    def recorded_settings(self):
        out = super().recorded_settings()
        b = self.board
        out.update(serial=self.line.device, baud=self.line.baud, flash=b.flash, reset=b.reset,
                   ready_timeout=b.ready_timeout, virtual_clock=b.virtual_clock, setup_seconds=b.setup_seconds)
        return out

    def run(self):
        super().run()
        # The host's load and processes say nothing about the board.
        self.busy = []
        self.save()
        return self.result()

    def _prepare(self, program, number):
        """Brings the board to its start, with the image of `program` on it.

        What the board sent before a flash or reset command is dropped; with no command, a ready line that
        came already (from a board that restarts by itself) is the start of the run."""
        flashed_now = False
        flashing = self.board.flash is not None and program.elf is not None and (
            self.flashed != program.elf or self.board.reset is None)
        if flashing or self.board.reset is not None:
            self.line.drop_input()
        if flashing:
            run_command("--flash", split_command("--flash", self.board.flash, program.elf), self.board.run_timeout)
            self.flashed = program.elf
            flashed_now = True
        if self.board.reset is not None:
            run_command("--reset", split_command("--reset", self.board.reset), self.board.run_timeout)
        elif not flashed_now and sys.stderr.isatty():
            print(f"brivalex-results: run {number}: waiting for the board's ready line (reset the board)",
                  file=sys.stderr)

    def _lines(self, what, deadline, take, too_long):
        """Hands each whole line the board sends, with its arrival, to take(line, at) until it gives
        something (returned), the deadline passes (a fault) or a signal comes (None); too_long() is called
        while a line not yet whole is longer than any report line."""
        line = self.line
        while True:
            got = line.next_line()
            while got is not None:
                found = take(*got)
                if found is not None:
                    return found
                got = line.next_line()
            if line.partial() > LINE_BYTES:
                too_long()
            if self._signals.received:
                return None
            if time.monotonic() > deadline:
                raise SerialFault(EXIT_BOARD, what())
            line.fill()

    def _exchange(self, program, number, args, label):
        """One run on the board: (the text before the marker, its status, host seconds from the end of the
        line to the marker, the host's time of the board's work or None), or None after a signal.

        The host's time of the board's work runs from the arrival of the start line to that of the
        report's first line: the parameter line's way to the board lies before it."""
        self.line.label = label
        self._prepare(program, number)
        if not self._ready(label):
            return None
        self.line.send_line(shlex.join(args))
        sent = time.monotonic()
        body, times, size = [], {}, [0]

        def take(text, at):
            if is_ready(text):
                raise SerialFault(EXIT_BOARD, f"{label}: the board started again (a new ready line) before its "
                                              f"end marker: it was reset or crashed during the run")
            marked = marker_status(text)
            if marked is not None:
                text = marked[0]
            elif text == START and not body and "start" not in times:
                times["start"] = at
                return None
            if text or marked is None:
                times.setdefault("first", at)
                body.append(text)
                size[0] += len(text) + 1
                if size[0] > RUN_BYTES:
                    raise SerialFault(EXIT_BOARD, f"{label}: more than {RUN_BYTES >> 20} MB from the board "
                                                  f"before its end marker: it is not sending a report")
            return marked

        def too_long():
            raise SerialFault(EXIT_BOARD, f"{label}: the board sent a line longer than {LINE_BYTES:,} bytes, "
                                          f"the longest a report line may be: it is not sending a report")

        got = self._lines(lambda: f"{label}: no end marker from the board within {self.board.run_timeout:g} s "
                                  f"({size[0] + self.line.partial()} bytes after the parameter line)",
                          sent + self.board.run_timeout, take, too_long)
        if got is None:
            return None
        ended = time.monotonic()
        worked = times["first"] - times["start"] if "start" in times and "first" in times else None
        return _text(label, b"".join(t + b"\n" for t in body)), got[1], ended - sent, worked

    def _ready(self, label):
        """Waits for the board's ready line (what came before it is dropped); False after a signal."""
        seen = [0]

        def take(text, _at):
            seen[0] += len(text) + 1
            return True if is_ready(text) else None

        got = self._lines(lambda: f"{label}: no ready line from the board within {self.board.ready_timeout:g} s"
                                  + (f" ({seen[0] + self.line.partial()} other bytes)"
                                     if seen[0] + self.line.partial() else ""),
                          time.monotonic() + self.board.ready_timeout, take,
                          lambda: self.line.drop_partial(len(READY)))
        return got is not None

    def _setup_time(self, program, number, args):
        """The board's time between its start line and its timed batch, measured once per image: the
        host's time of a run of one iteration, less its batch. None after a signal."""
        if self.board.setup_seconds is not None:
            return self.board.setup_seconds
        if program.name in self.setup_measured:
            return self.setup_measured[program.name]
        label = f"{self.line.device}: run {number} (a one-iteration run that times the board's setup)"
        one = with_iterations(args, 1)
        times = []
        for _ in range(SETUP_RUNS):
            got = self._exchange(program, number, one, label)
            if got is None:
                return None
            text, status, _, worked = got
            reports = [item for kind, item in find_reports(text) if kind == "report"] if status == 0 else []
            if len(reports) != 1:
                raise SerialFault(EXIT_BOARD, f"{label}: no report (exit status {status}), so the board's clock "
                                              f"cannot be checked: --virtual-clock skips the check")
            if worked is not None:
                times.append(max(0.0, worked - reports[0]["seconds"]))
        # The host only ever reads a line late: the least of the runs is the nearest.
        self.setup_measured[program.name] = round(min(times), 6) if times else 0.0
        return self.setup_measured[program.name]

    def _one(self, program, number, round_, position, warmup):
        calibrating = self._calibrating(program)
        args = program.command() if not self.settings.calibrate_each else list(program.args)
        label = f"{self.line.device}: run {number}"
        checked = not self.board.virtual_clock and not calibrating and expected_parameters(args)["iterations"] != 0
        setup = None
        if checked:
            setup = self._setup_time(program, number, args)
            if setup is None:
                return None
        # To the microsecond: runs of a hundredth of a second each start at times of their own.
        started = utc_now("microseconds")
        got = self._exchange(program, number, args, label)
        if got is None:
            return None
        text, status, host, worked = got
        # One console carries both streams: a refusal with no report is what the board said on its error
        # stream.
        out, err = text, ""
        if status == 1 and "Brivalex Size" not in text and any(
                REFUSAL_RE.match(t) for _, t in split_lines(text)):
            out, err = "", "\n".join(t for _, t in split_lines(text)) + "\n"
        run = interpret(number, status, out, err, host, warmup=warmup, round_=round_, position=position,
                        command=list(args), started_utc=started, system=None)
        rep = run["report"]
        if rep is not None:
            why = parameter_mismatch(rep, args)
            if why is not None:
                raise SerialFault(EXIT_BOARD, f"{label}: {why}: the board did not run the line it was sent")
        run["clock_check"] = self._clock(rep, calibrating, args, worked, setup)
        with_clock_problem(run)
        if calibrating:
            self._calibrated(program, rep, number, warmup)
        return run

    def _clock(self, report, calibrating, args, worked, setup):
        if report is None:
            return None
        if self.board.virtual_clock:
            return {"checked": False, "why": "--virtual-clock: the board's time is virtual (an emulator with "
                                             "-icount), so the host's clock cannot check it"}
        if calibrating or expected_parameters(args)["iterations"] == 0:
            return {"checked": False, "why": "the board calibrated its iteration count, so its report does "
                                             "not time all it did"}
        if worked is None:
            return {"checked": False, "why": f"the board printed no start line ({START.decode()}) after the "
                                             f"parameter line, so the host cannot time its run (an image "
                                             f"older than this protocol)"}
        check = clock_check(worked, report["seconds"], setup, len(START) + 2, self.line.baud)
        check["setup_seconds"] = setup
        check["setup_measured"] = self.board.setup_seconds is None
        return check


def _text(label, body):
    """What the board sent before its end marker, as text; a fault when it is not."""
    try:
        return body.decode("utf-8")
    except UnicodeDecodeError as e:
        raise SerialFault(EXIT_BOARD, f"{label}: the board sent bytes that are not text "
                                      f"(0x{body[e.start]:02x} at byte {e.start} after the parameter line)")
