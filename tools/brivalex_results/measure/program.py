"""The programs `run` runs, and the record of one finished run from what it printed."""

import os
import re
import shlex
import shutil
import signal
import subprocess

from ..reports.arguments import calibrates, with_iterations
from ..base.errors import ReportError, ToolError
from ..results.records import make_run, series_name, sha256_of
from ..reports.reader import REFUSAL_RE, find_reports
from ..reports.check import report_problems

_WRAPPER_RE = re.compile(r"^qemu-")
# The line of brivalex --version that tells the contexts of its build.
_CONTEXTS_RE = re.compile(r"^Contexts\s*:\s*(\d+)\s*$", re.M)


def resolve_program(program):
    """The file that `program` runs, found as the system would find it."""
    path = program if os.sep in program else shutil.which(program)
    if path is None or not os.path.exists(path):
        raise ToolError(f"cannot run {program}: no such program")
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise ToolError(f"cannot run {program}: not an executable file")
    return os.path.realpath(path)


class Program:
    """One program to run: its command words, the wrapper if it is one, and the benchmark's own arguments.

    A wrapper of the project (a `*-run` program in a ports/ directory, or an
    emulator `qemu-...`) runs the benchmark on an emulated board. It takes
    `BOARD CPU ELF [ARG...]` (qemu-run) or `ELF [ARG...]` (a runner of one
    board); where the words say so, the board, the core and the ELF are
    recorded, and the benchmark's arguments follow the ELF. Otherwise the
    benchmark's arguments are those after the program.
    """

    def __init__(self, words, extra_args, index, *, board=None, processor=None, emulated=False):
        if not words:
            raise ToolError("--program: an empty command")
        self.name = series_name(index)
        self.words = list(words)
        self.path = resolve_program(words[0])
        self.sha256 = sha256_of(self.path)
        base = os.path.basename(self.path)
        parts = self.path.split(os.sep)
        self.wrapper = base if _WRAPPER_RE.match(base) or (base.endswith("-run") and "ports" in parts) else None
        self.board, self.core, self.benchmark = board, processor, None
        full = self.words + list(extra_args)
        prefix = self._wrapped(full, board, processor) if self.wrapper else 1
        self.emulated = emulated or self.wrapper is not None
        self.prefix = full[:prefix]
        self.args = full[prefix:]
        self.calibrates = calibrates(self.args)
        self.count = None

    def _wrapped(self, full, board, processor):
        """How many words of a wrapper's command line come before the benchmark's arguments."""
        if len(full) >= 4 and os.path.isfile(full[3]) and not full[1].startswith("-"):
            self.board = board or full[1]
            self.core = processor or full[2]
            self.benchmark = os.path.realpath(full[3])
            return 4
        if len(full) >= 2 and os.path.isfile(full[1]):
            # WRAPPER ELF [ARG...]: a runner of one board, which --board and --processor name.
            self.benchmark = os.path.realpath(full[1])
            return 2
        return len(self.words)

    def command(self, count=None):
        count = self.count if count is None else count
        return self.prefix + (with_iterations(self.args, count) if count is not None else list(self.args))

    def build_contexts(self):
        """The contexts a build of brivalex run directly on this machine runs, as its --version says;
        None for a wrapper, another program, or a build that does not say."""
        from ..results.system import workload_hash

        if self.emulated or workload_hash(self.path) is None:
            return None
        try:
            out = subprocess.run([self.path, "--version"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 errors="replace", timeout=10).stdout
        except (OSError, subprocess.SubprocessError):
            return None
        m = _CONTEXTS_RE.search(out)
        return int(m.group(1)) if m else None

    def info(self):
        return {"path": self.path, "sha256": self.sha256, "command": self.prefix + self.args,
                "wrapper": self.wrapper, "benchmark": self.benchmark,
                "benchmark_sha256": sha256_of(self.benchmark) if self.benchmark else None}


def make_programs(commands, args, *, where=None):
    """The programs of a `run`: each --program command split as a shell would, ARGS appended."""
    where = where or {}
    programs = []
    for i, cmd in enumerate(commands):
        try:
            words = shlex.split(cmd) if isinstance(cmd, str) else list(cmd)
        except ValueError as e:
            raise ToolError(f"--program {cmd!r}: {e}") from e
        programs.append(Program(words, args, i, board=where.get("board"), processor=where.get("processor"),
                                emulated=where.get("emulated", False)))
    return programs


def checked(report):
    """The problems of a report, its checksums checked against the standard sets."""
    return report_problems(report, check=True)


def interpret(number, returncode, stdout, stderr, wall_seconds, warmup=False, timed_out=None, **extra):
    """The record of one finished run, from its exit status and what it printed."""
    sig = None
    exit_status = returncode
    if returncode < 0:
        sig = signal.Signals(-returncode).name if -returncode in signal.valid_signals() else str(-returncode)
        exit_status = None
    common = dict(exit_status=exit_status, signal=sig, wall_seconds=wall_seconds, stderr=stderr, warmup=warmup,
                  **extra)
    died = f"killed by {sig}" if sig else f"exit status {returncode}"
    if timed_out:
        died = f"stopped after the --timeout of {timed_out:g} s"

    try:
        found = find_reports(stdout, source="standard output")
    except ReportError as e:
        return make_run(number, crashed=True, output=stdout, message=f"unreadable report: {e}", **common)
    reports = [item for kind, item in found if kind == "report"]
    truncated = [item for kind, item in found if kind == "truncated"]

    if len(reports) == 1 and not truncated and not timed_out:
        failed = returncode != 0
        return make_run(number, report=reports[0], crashed=failed, problems=checked(reports[0]),
                        message=(f"{died} after its report" if failed else None), **common)
    if reports or truncated:
        what = f"report cut short: {truncated[0]}" if truncated else f"printed {len(reports)} reports"
        return make_run(number, crashed=True, output=stdout, message=f"{what} ({died})", **common)

    refusal = [line for line in stderr.splitlines() if REFUSAL_RE.match(line)]
    if returncode == 1 and not stdout.strip() and refusal:
        return make_run(number, refused=True, message=refusal[0], **common)
    return make_run(number, crashed=True, output=stdout, message=f"no report ({died})", **common)
