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

from .arguments import calibrates, expected_parameters, with_iterations
from .errors import ToolError
from .records import series_name, sha256_of
from .report import REFUSAL_RE, find_reports
from .report_lines import split_lines
from .runner_program import interpret
from .runner_session import Session
from .serial_checks import clock_check, parameter_mismatch
from .serial_line import EXIT_BOARD, EXIT_COMMAND, READY, SerialFault, find_line, find_marker
from .system import provenance, utc_now

# Runs of one iteration that time the board's setup: the longest counts (a
# line may take longer to reach a board one time than another).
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
            prov["serial"] = {"device": line.device, "baud": line.baud}
            self.provenance[p.name] = prov
        self.host_provenance = dict(self.provenance[programs[0].name])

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

    def _wait(self, what, deadline, find):
        """Reads until find(data) gives something, the deadline passes (a fault) or a signal comes (None)."""
        data = self.line.pending
        while True:
            found = find(data)
            if found is not None:
                return data, found
            if self._signals.received:
                return None
            if time.monotonic() > deadline:
                raise SerialFault(EXIT_BOARD, what(data))
            data += self.line.read()

    def _exchange(self, program, number, args, label):
        """One run on the board: (the text before the marker, its status, host seconds from the end of the
        line to the marker, the bytes that took), or None after a signal."""
        self.line.label = label
        self._prepare(program, number)
        if not self._ready(label):
            return None
        self.line.send_line(shlex.join(args))
        sent = time.monotonic()
        got = self._wait(lambda d: f"{label}: no end marker from the board within {self.board.run_timeout:g} s "
                                   f"({len(d)} bytes after the parameter line)",
                         sent + self.board.run_timeout,
                         lambda d: find_marker(d) or (("reset",) if find_line(d, READY) else None))
        if got is None:
            return None
        data, found = got
        ended = time.monotonic()
        if found[0] == "reset":
            raise SerialFault(EXIT_BOARD, f"{label}: the board started again (a new ready line) before its end "
                                          f"marker: it was reset or crashed during the run")
        start, end, status = found
        self.line.pending = data[end:]
        return _text(label, data[:start]), status, ended - sent, end

    def _ready(self, label):
        """Waits for the board's ready line (what came before it is dropped); False after a signal."""
        got = self._wait(lambda d: f"{label}: no ready line from the board within {self.board.ready_timeout:g} s"
                                   + (f" ({len(d)} other bytes)" if d else ""),
                         time.monotonic() + self.board.ready_timeout, lambda d: find_line(d, READY))
        if got is None:
            return False
        self.line.pending = b""
        return True

    def _setup_time(self, program, number, args):
        """The board's time outside its timed batch, measured once per image: the host's time of a run of
        one iteration, less its batch and its report's transfer. None after a signal."""
        if self.board.setup_seconds is not None:
            return self.board.setup_seconds
        if program.name in self.setup_measured:
            return self.setup_measured[program.name]
        label = f"{self.line.device}: run {number} (a one-iteration run that times the board's setup)"
        # The count 1 written as wide as the run's own ("0001" for 2000), so that the line is as long: a
        # board may take a while over each byte of it.
        count = args[3] if len(args) > 3 else ""
        one = with_iterations(args, "1".rjust(len(count), "0") if count.isdigit() else 1)
        times = []
        for _ in range(SETUP_RUNS):
            got = self._exchange(program, number, one, label)
            if got is None:
                return None
            text, status, host, nbytes = got
            reports = [item for kind, item in find_reports(text) if kind == "report"] if status == 0 else []
            if len(reports) != 1:
                raise SerialFault(EXIT_BOARD, f"{label}: no report (exit status {status}), so the board's clock "
                                              f"cannot be checked: --virtual-clock skips the check")
            times.append(max(0.0, host - reports[0]["seconds"]))
        self.setup_measured[program.name] = round(max(times), 6)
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
        text, status, host, nbytes = got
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
        run["clock_check"] = self._clock(rep, calibrating, args, host, nbytes, setup)
        if calibrating:
            self._calibrated(program, rep, number, warmup)
        return run

    def _clock(self, report, calibrating, args, host_seconds, report_bytes, setup):
        if report is None:
            return None
        if self.board.virtual_clock:
            return {"checked": False, "why": "--virtual-clock: the board's time is virtual (an emulator with "
                                             "-icount), so the host's clock cannot check it"}
        if calibrating or expected_parameters(args)["iterations"] == 0:
            return {"checked": False, "why": "the board calibrated its iteration count, so its report does "
                                             "not time all it did"}
        check = clock_check(host_seconds, report["seconds"], report_bytes, self.line.baud, setup)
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
