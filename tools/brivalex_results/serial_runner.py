"""`run --serial`: runs on a board whose console is a serial port.

The board's side of the line, as every UART build of the project speaks it:

1. After a reset the board prints the ready line "=== brivalex ready ===".
   Bytes before it (a UART often sends 0x00 or 0xff at reset, a boot loader
   its banner) are ignored.
2. It reads one line: the benchmark's arguments, separated by blanks.
3. It runs, prints its report, and ends with the marker line
   "=== brivalex exit status N ===", N being what main returned (2 for a
   fault).

Between runs the board has to be back at its start. This runner brings it
there before every run with the first of: the --reset command; else the
--flash command (flashing restarts a board); else nothing: it waits for the
next ready line, from a board that restarts by itself or is reset by hand.
A --flash command also runs before any run whose image differs from the one
flashed last.

Only calls that are valid on any tty are made (open, read, write, flush), so a
USB serial adapter, a real UART and a pseudo-terminal are all driven alike.

The host's clock checks the board's: a run given its iteration count is timed
on the host from the end of the parameter line to the marker, and that time is
compared with the board's own (see clock_check).
"""

import os
import shlex
import subprocess
import sys
import time

from . import argtypes, exits
from .report import REFUSAL_RE
from .report_lines import split_lines
from .records import series_name, sha256_of
from .system import provenance, utc_now
from .errors import ToolError
from .report import find_reports
from .runner import Session, interpret, parseval, with_iterations

READY = b"=== brivalex ready ==="
MARKER_HEAD = b"=== brivalex exit status "
MARKER_TAIL = b" ==="

# Exit statuses of `run --serial` when the runs cannot go on; the runs finished
# before are kept in the result file.
EXIT_DEVICE = exits.EXIT_SERIAL_DEVICE  # the serial device is missing, busy, not a tty, or went away
EXIT_BOARD = exits.EXIT_SERIAL_BOARD  # the board broke the line protocol (no ready line, no marker, ...)
EXIT_COMMAND = exits.EXIT_SERIAL_COMMAND  # the --flash or --reset command failed

# The clock check's allowance for the two clocks' rates, as a fraction of the
# board's time, and for the host's own scheduling, in seconds.
RATE_ALLOWANCE = 0.005
JITTER_SECONDS = 0.05
# Runs of one iteration that time the board's setup: the longest counts (a
# line may take longer to reach a board one time than another).
SETUP_RUNS = 3


class SerialFault(ToolError):
    """A fault of the device, the board or a command that stops the runs: one line, and its exit status."""

    def __init__(self, status, text):
        super().__init__(text)
        self.status = status


# --- What the board should report for the line it was sent ---------------------

def crc16_fold(value, crc):
    """Folds the low 16 bits of `value` into the CRC-16/ARC register `crc`, low byte first."""
    for byte in (value & 0xFF, (value >> 8) & 0xFF):
        for _ in range(8):
            x = (byte ^ crc) & 1
            byte >>= 1
            crc >>= 1
            if x:
                crc ^= 0xA001
    return crc


def expected_parameters(args):
    """The per-kernel size, the seed checksum and the iteration count (0: calibrated) that the benchmark
    reads from `args`, as its report will show them."""
    def at(i):
        return parseval(args[i - 1]) if len(args) >= i else 0

    seeds = [at(i) & 0xFFFF for i in (1, 2, 3)]
    if seeds == [0, 0, 0]:
        seeds = [0, 0, 0x66]
    if seeds == [1, 0, 0]:
        seeds = [0x3415, 0x3415, 0x66]
    mask = at(5) or 7
    size = at(7) & 0xFFFF
    if size & 0x8000:
        size |= 0xFFFF0000
    size = size or 2000
    kernels = bin(mask & 7).count("1")
    per_kernel = size // kernels if kernels else 0
    crc = 0
    for v in seeds + [per_kernel]:
        crc = crc16_fold(v, crc)
    return {"size": per_kernel, "seedcrc": f"0x{crc:04x}", "iterations": at(4)}


def parameter_mismatch(report, args):
    """Why `report` cannot be the run of `args` (None when it can)."""
    want = expected_parameters(args)
    if report["seedcrc"] != want["seedcrc"]:
        return f"the report's seedcrc {report['seedcrc']} is not that of the line sent ({want['seedcrc']})"
    if report["size"] != want["size"]:
        return f"the report's size {report['size']} is not that of the line sent ({want['size']})"
    contexts = report["contexts"] or 1
    if want["iterations"] and report["iterations"] != want["iterations"] * contexts:
        return f"the report's {report['iterations']} iterations are not the {want['iterations']} sent"
    return None


# --- The host's clock against the board's --------------------------------------

def clock_check(host_seconds, board_seconds, report_bytes, baud, setup):
    """The board's time against the host's for one run.

    The host times the run from the end of the parameter line to the end of the
    marker. That interval holds the board's timed batch, the board's work
    outside it (`setup`: receiving the line, building the work area, which runs
    of one iteration measure) and the report's transfer. So the host's time may
    exceed the board's by at most the tolerance
        setup + report bytes x 10 / baud + 0.5% of the board's time
    (ten bits a byte: start, eight data bits, stop), and, the batch lying within
    the interval, may fall short of it by no more than the 0.5%; each bound has
    50 ms more for the host's own scheduling. Outside, the board's clock runs
    at another rate than the host's: `percent` is how much faster (negative:
    slower), at least: against the host's time, which bounds the batch's, for a
    fast clock; against it less the setup and the transfer for a slow one.
    """
    transfer = report_bytes * 10.0 / baud
    rate = RATE_ALLOWANCE * board_seconds
    tolerance = setup + transfer + rate
    extra = host_seconds - board_seconds
    agrees = -(rate + JITTER_SECONDS) <= extra <= tolerance + JITTER_SECONDS
    if agrees:
        percent = None
    elif extra > 0:
        # Slower: the host's time less all it may hold beyond the batch is still longer than the board's.
        percent = round((board_seconds / (host_seconds - setup - transfer) - 1.0) * 100.0, 3)
    else:
        # Faster: the batch lies within the host's time, which is shorter than the board's.
        percent = round((board_seconds / host_seconds - 1.0) * 100.0, 3)
    return {"checked": True, "host_seconds": round(host_seconds, 6), "board_seconds": board_seconds,
            "tolerance_seconds": round(tolerance, 6), "report_bytes": report_bytes,
            "difference_percent": percent, "agrees": agrees, "why": None}


def disagreement_text(check):
    return f"the board's clock disagrees with the host's by {check['difference_percent']:+.1f}%"


# --- The serial line -----------------------------------------------------------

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


def _find_line(data, needle):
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


def _find_marker(data):
    """(start, end, status) of the first marker line in `data`, or None."""
    i = data.find(MARKER_HEAD)
    while i >= 0:
        j = i + len(MARKER_HEAD)
        k = j
        while k < len(data) and data[k:k + 1].isdigit():
            k += 1
        if k > j and data.startswith(MARKER_TAIL, k):
            end = _find_line(data[i:], data[i:k + len(MARKER_TAIL)])
            if end is not None:
                return i, i + end[1], int(data[j:k])
        i = data.find(MARKER_HEAD, i + 1)
    return None


# --- The programs and the runs -------------------------------------------------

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
        self.calibrates = parseval(self.args[3]) == 0 if len(self.args) > 3 else True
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

    def __init__(self, programs, *, line, flash=None, reset=None, ready_timeout=30.0, run_timeout=900.0,
                 virtual_clock=False, setup_seconds=None, where=None, **kwargs):
        super().__init__(programs, where=where, **kwargs)
        self.line = line
        self.flash, self.reset = flash, reset
        self.ready_timeout, self.run_timeout = ready_timeout, run_timeout
        self.virtual_clock = virtual_clock
        self.setup_given = setup_seconds
        self.setup_measured = {}
        self.flashed = None
        self.fault = None
        where = dict(where or {})
        emulated = bool(where.pop("emulated", False))
        for p in programs:
            # The host's processor and clock are not the board's: only what the options say is recorded.
            prov = provenance(emulated=True, **where)
            prov["emulated"] = emulated
            prov["serial"] = {"device": line.device, "baud": line.baud}
            self.provenance[p.name] = prov
        self.host_provenance = dict(self.provenance[programs[0].name])

    def settings(self):
        out = super().settings()
        out.update(serial=self.line.device, baud=self.line.baud, flash=self.flash, reset=self.reset,
                   ready_timeout=self.ready_timeout, virtual_clock=self.virtual_clock,
                   setup_seconds=self.setup_given)
        return out

    def run(self):
        super().run()
        # The host's load and processes say nothing about the board.
        self.busy = []
        self.save()
        return self.result()

    def finished_runs(self):
        return sum(len(v) for v in self.runs.values()) + sum(len(v) for v in self.warm.values())

    def _prepare(self, program, number):
        """Brings the board to its start, with the image of `program` on it.

        What the board sent before a flash or reset command is dropped; with no command, a ready line that
        came already (from a board that restarts by itself) is the start of the run."""
        flashed_now = False
        flashing = self.flash is not None and program.elf is not None and (
            self.flashed != program.elf or self.reset is None)
        if flashing or self.reset is not None:
            self.line.drop_input()
        if flashing:
            run_command("--flash", split_command("--flash", self.flash, program.elf), self.run_timeout)
            self.flashed = program.elf
            flashed_now = True
        if self.reset is not None:
            run_command("--reset", split_command("--reset", self.reset), self.run_timeout)
        elif not flashed_now and sys.stderr.isatty():
            print(f"brivalex-results: run {number}: waiting for the board's ready line (reset the board)",
                  file=sys.stderr)

    def _wait(self, what, deadline, signals, find):
        """Reads until find(data) gives something, the deadline passes (a fault) or a signal comes (None)."""
        data = self.line.pending
        while True:
            found = find(data)
            if found is not None:
                return data, found
            if signals.received:
                return None
            if time.monotonic() > deadline:
                raise SerialFault(EXIT_BOARD, what(data))
            data += self.line.read()

    def _exchange(self, program, number, args, label, signals):
        """One run on the board: (the text before the marker, its status, host seconds from the end of the
        line to the marker, the bytes that took), or None after a signal."""
        self.line.label = label
        self._prepare(program, number)
        got = self._wait(lambda d: f"{label}: no ready line from the board within {self.ready_timeout:g} s"
                                   + (f" ({len(d)} other bytes)" if d else ""),
                         time.monotonic() + self.ready_timeout, signals, lambda d: _find_line(d, READY))
        if got is None:
            return None
        data, (_, after) = got
        self.line.pending = b""
        self.line.send_line(shlex.join(args))
        sent = time.monotonic()
        data = data[after:]
        got = self._wait(lambda d: f"{label}: no end marker from the board within {self.run_timeout:g} s "
                                   f"({len(d)} bytes after the parameter line)",
                         sent + self.run_timeout, signals,
                         lambda d: _find_marker(d) or (("reset",) if _find_line(d, READY) else None))
        if got is None:
            return None
        data, found = got
        ended = time.monotonic()
        if found[0] == "reset":
            raise SerialFault(EXIT_BOARD, f"{label}: the board started again (a new ready line) before its end "
                                          f"marker: it was reset or crashed during the run")
        start, end, status = found
        self.line.pending = data[end:]
        body = data[:start]
        try:
            text = body.decode("utf-8")
        except UnicodeDecodeError as e:
            raise SerialFault(EXIT_BOARD, f"{label}: the board sent bytes that are not text "
                                          f"(0x{body[e.start]:02x} at byte {e.start} after the parameter line)")
        return text, status, ended - sent, end

    def _setup_time(self, program, number, args, signals):
        """The board's time outside its timed batch, measured once per image: the host's time of a run of
        one iteration, less its batch and its report's transfer. None after a signal."""
        if self.setup_given is not None:
            return self.setup_given
        if program.name in self.setup_measured:
            return self.setup_measured[program.name]
        label = f"{self.line.device}: run {number} (a one-iteration run that times the board's setup)"
        # The count 1 written as wide as the run's own ("0001" for 2000), so that the line is as long: a
        # board may take a while over each byte of it.
        count = args[3] if len(args) > 3 else ""
        one = with_iterations(args, "1".rjust(len(count), "0") if count.isdigit() else 1)
        times = []
        for _ in range(SETUP_RUNS):
            got = self._exchange(program, number, one, label, signals)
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

    def _one(self, program, number, round_, position, warmup, bar, signals, sampler):
        calibrating = program.calibrates and not self.calibrate_each and program.count is None
        args = program.command() if not self.calibrate_each else list(program.args)
        label = f"{self.line.device}: run {number}"
        checked = not self.virtual_clock and not calibrating and expected_parameters(args)["iterations"] != 0
        setup = None
        if checked:
            setup = self._setup_time(program, number, args, signals)
            if setup is None:
                return None
        started = utc_now()
        got = self._exchange(program, number, args, label, signals)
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
        if calibrating and rep is not None and rep["iterations"] > 0 and rep["contexts"] > 0:
            program.count = rep["iterations"] // rep["contexts"]
            self.calibration[program.name] = {"iterations": program.count, "contexts": rep["contexts"],
                                              "run": number, "warmup": warmup}
        return run

    def _clock(self, report, calibrating, args, host_seconds, report_bytes, setup):
        if report is None:
            return None
        if self.virtual_clock:
            return {"checked": False, "why": "--virtual-clock: the board's time is virtual (an emulator with "
                                             "-icount), so the host's clock cannot check it"}
        if calibrating or expected_parameters(args)["iterations"] == 0:
            return {"checked": False, "why": "the board calibrated its iteration count, so its report does "
                                             "not time all it did"}
        check = clock_check(host_seconds, report["seconds"], report_bytes, self.line.baud, setup)
        check["setup_seconds"] = setup
        check["setup_measured"] = self.setup_given is None
        return check


def clock_lines(result):
    """The lines `run` prints about the clock checks."""
    from .records import series_of

    out = []
    for s in series_of(result):
        checks = [r.get("clock_check") for r in s["warmup_runs"] + s["runs"]]
        done = [c for c in checks if c and c["checked"]]
        skipped = [c for c in checks if c and not c["checked"]]
        if done:
            bad = [c for c in done if not c["agrees"]]
            if bad:
                worst_check = max(bad, key=lambda c: abs(c["difference_percent"]))
                verdict = disagreement_text(worst_check) + (f" ({len(bad)} of the runs)" if len(done) > 1 else "")
            else:
                verdict = "the board's clock agrees with the host's, within the tolerance"
            out.append(f"clock check of {len(done)} run{'s' if len(done) != 1 else ''}: {verdict}")
        elif skipped:
            out.append(f"no clock check: {skipped[-1]['why']}" + (
                "; a run given its iteration count is checked" if not skipped[-1]["why"].startswith("--") else ""))
    return out


def add_options(p):
    """The options of `run` that drive a board on a serial port."""
    g = p.add_argument_group("a board on a serial port (docs/boards.md)")
    g.add_argument("--serial", metavar="DEVICE",
                   help="run on the board whose console is this serial device (/dev/ttyACM0, /dev/ttyUSB0, a "
                        "pty): each --program names an image (ELF) instead of a command, ARGS are the line sent")
    g.add_argument("--baud", type=argtypes.positive, default=115200, metavar="N",
                   help="the serial line's speed (default 115200)")
    g.add_argument("--flash", metavar="'CMD {elf}'",
                   help="the command that writes an image to the board ({elf}: its path, as one word), run "
                        "before every run whose image is not the one flashed last; without --reset, before "
                        "every run (flashing restarts the board)")
    g.add_argument("--reset", metavar="'CMD'", help="the command that restarts the board, run before every run")
    g.add_argument("--ready-timeout", type=lambda t: argtypes.positive_number(t, 1e5), default=30.0,
                   metavar="SEC", help="how long to wait for the board's ready line (default 30)")
    g.add_argument("--virtual-clock", action="store_true",
                   help="the board's time is virtual (an emulator with -icount): skip the check of its clock "
                        "against the host's")
    g.add_argument("--setup-time", type=lambda t: argtypes.positive_number(t, 1e5), metavar="SEC",
                   help="the board's work outside its timed batch, which the clock check allows the host's time "
                        "beyond the board's (default: measured, the longest of three runs of one iteration "
                        "before the first checked run of each image)")


def main(parser, args, command_line, where, say):
    """`run --serial`: returns the exit status."""
    from .outfile import OutputFile
    from .runner import emit, summary_lines

    if args.pin is not None:
        parser.error("--pin has no meaning with --serial: the board runs the benchmark")
    if args.measure != "time":
        parser.error("--measure instructions counts a host program; with --serial the board runs")
    if args.timeout is not None:
        run_timeout = args.timeout
    else:
        run_timeout = 900.0
    extra = ([args.program] if args.program is not None else []) + list(args.args)
    if extra and extra[0] == "--":
        extra = extra[1:]
    images = args.programs or [None]
    if len(images) < 2 and args.until_decided:
        parser.error("--until-decided needs two or more --program")
    if len(images) > 1 and args.flash is None:
        parser.error("several --program images need --flash 'CMD {elf}' to put each on the board")
    if args.flash is not None:
        split_command("--flash", args.flash)
        if "{elf}" not in args.flash:
            parser.error("--flash: the command must name the image as {elf}")
        if images == [None]:
            parser.error("--flash needs --program ELF: the image to flash")
    if args.reset is not None:
        split_command("--reset", args.reset)
    from .commands.output import exit_line, exit_status, stdout_if_dash, with_exit_line

    if args.output is None and sys.stdout.isatty():
        say(["run writes its result file to -o FILE.json (or -o - for standard output), not to a terminal"])
        return exits.EXIT_USAGE
    path = stdout_if_dash(args.output)
    output = OutputFile(path, inputs=[i for i in images if i], kind="result", force=args.force) \
        if path is not None else None
    line = None
    session = None
    try:
        programs = [BoardProgram(elf, extra, i, board=args.board, processor=args.processor,
                                 emulated=args.emulated) for i, elf in enumerate(images)]
        line = Line(args.serial, args.baud)
        session = SerialSession(programs, line=line, flash=args.flash, reset=args.reset,
                                ready_timeout=args.ready_timeout, run_timeout=run_timeout,
                                virtual_clock=args.virtual_clock, setup_seconds=args.setup_time,
                                rounds=args.runs, warmup=args.warmup, max_cv=args.max_cv, max_runs=args.max_runs,
                                allow_short=args.allow_short, calibrate_each=args.calibrate_each, seed=args.seed,
                                until_decided=args.until_decided, max_time=args.max_time, threshold=args.threshold,
                                where=where, argv=command_line, output=output)
        try:
            result = session.run()
        except SerialFault as e:
            kept = session.finished_runs()
            if kept and output is not None:
                session.stop_reason = f"stopped by a fault: {e}"
                session.save()
            keep = (f" ({kept} finished run{'s' if kept != 1 else ''} kept in {path})" if kept and output
                    else "")
            say([f"{e}{keep}"])
            return e.status
        if output is None:
            emit(result, None)
    except SerialFault as e:
        say([str(e)])
        return e.status
    finally:
        if line is not None:
            line.close()
        if output is not None:
            output.close()
    code = exit_status(result, args.allow_short)
    if session.interrupted:
        code = 128 + session.interrupted
        lines = with_exit_line(summary_lines(result), f"exit status {code}: {result['stop_reason']}")
    else:
        lines = with_exit_line(summary_lines(result), exit_line(result, code))
    say(lines[:-1] + clock_lines(result) + ([f"wrote {path}"] if path else []) + lines[-1:])
    return code
