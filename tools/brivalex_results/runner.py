"""`run` and `parse`: results from repeated runs of one or more programs, or from saved reports.

Several programs run in rounds: each round runs every program once, in an
order shuffled afresh (with a recorded seed), so that whatever the machine does
over time falls on every program alike. When the arguments leave the iteration
count to the program's calibration, each program's first run calibrates and
every later run is given that count, so that no later run spends time on it.
"""

import datetime
import functools
import math
import os
import random
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import time

from . import system
from .compare import DISTURBED_SHARE
from .errors import ReportError, ToolError
from .exits import STATUS_RANK, STATUS_TEXT
from .report import REFUSAL_RE, find_reports, scan_reports
from .report_lines import logical_lines
from .outfile import encode
from .records import make_multi_result, make_result, make_run, make_series, series_name, sha256_of
from .stats import summarise
from .system import provenance, unknown_provenance, utc_now

# The stop reason of a file while its runs go on.
INCOMPLETE = "incomplete"

# How often the progress line is redrawn while a run goes on, in seconds.
_TICK = 0.25

# The two iteration counts of the instruction counts: the difference of their
# counts, divided by the difference of their iterations, is what one iteration
# of the timed batch executes, without the setup and the report around it.
INSTRUCTION_ITERATIONS = (10, 30)
VALGRIND = ("valgrind", "--tool=cachegrind", "--cache-sim=no", "--cachegrind-out-file=/dev/null",
            "--trace-children=yes")


def resolve_program(program):
    """The file that `program` runs, found as the system would find it."""
    path = program if os.sep in program else shutil.which(program)
    if path is None or not os.path.exists(path):
        raise ToolError(f"cannot run {program}: no such program")
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise ToolError(f"cannot run {program}: not an executable file")
    return os.path.realpath(path)


def parseval(text):
    """A command-line value as the benchmark reads it (wrapping 32-bit arithmetic), as unsigned 32 bits."""
    i, sign, value = 0, 1, 0
    if text.startswith("-"):
        sign, i = -1, 1
    if text.startswith("0x", i):
        i += 2
        while i < len(text) and text[i] in "0123456789abcdef":
            value = (value * 16 + int(text[i], 16)) & 0xFFFFFFFF
            i += 1
    else:
        while i < len(text) and text[i] in "0123456789":
            value = (value * 10 + int(text[i])) & 0xFFFFFFFF
            i += 1
    if i < len(text) and text[i] == "K":
        value = (value * 1024) & 0xFFFFFFFF
    elif i < len(text) and text[i] == "M":
        value = (value * 1048576) & 0xFFFFFFFF
    return (value * sign) & 0xFFFFFFFF


def with_iterations(args, count):
    """The benchmark's arguments with `count` as its fourth (the iteration count)."""
    args = list(args) + ["0"] * max(0, 3 - len(args))
    return args[:3] + [str(count)] + args[4:]


_WRAPPER_RE = re.compile(r"^qemu-")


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
        prefix = 1
        if self.wrapper:
            if len(full) >= 4 and os.path.isfile(full[3]) and not full[1].startswith("-"):
                self.board = board or full[1]
                self.core = processor or full[2]
                self.benchmark = os.path.realpath(full[3])
                prefix = 4
            elif len(full) >= 2 and os.path.isfile(full[1]):
                # WRAPPER ELF [ARG...]: a runner of one board, which --board and --processor name.
                self.benchmark = os.path.realpath(full[1])
                prefix = 2
            else:
                prefix = len(self.words)
        self.emulated = emulated or self.wrapper is not None
        self.prefix = full[:prefix]
        self.args = full[prefix:]
        self.calibrates = parseval(self.args[3]) == 0 if len(self.args) > 3 else True
        self.count = None

    def command(self, count=None):
        count = self.count if count is None else count
        return self.prefix + (with_iterations(self.args, count) if count is not None else list(self.args))

    def info(self):
        return {"path": self.path, "sha256": self.sha256, "command": self.prefix + self.args,
                "wrapper": self.wrapper, "benchmark": self.benchmark,
                "benchmark_sha256": sha256_of(self.benchmark) if self.benchmark else None}


def _decode(data):
    return data.decode("utf-8", errors="replace")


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
        return make_run(number, report=reports[0], crashed=failed, problems=_checked(reports[0]),
                        message=(f"{died} after its report" if failed else None), **common)
    if reports or truncated:
        what = f"report cut short: {truncated[0]}" if truncated else f"printed {len(reports)} reports"
        return make_run(number, crashed=True, output=stdout, message=f"{what} ({died})", **common)

    refusal = [line for line in stderr.splitlines() if REFUSAL_RE.match(line)]
    if returncode == 1 and not stdout.strip() and refusal:
        return make_run(number, refused=True, message=refusal[0], **common)
    return make_run(number, crashed=True, output=stdout, message=f"no report ({died})", **common)


def _checked(report):
    from .report_check import report_problems

    return report_problems(report, check=True)


class _Signals:
    """SIGINT and SIGTERM while runs go on: passed on to the running program's process group, and
    remembered, so that the finished runs are kept and no new one starts."""

    def __init__(self):
        self.received = None
        self.proc = None
        self._old = {}

    def __enter__(self):
        for s in (signal.SIGINT, signal.SIGTERM):
            self._old[s] = signal.signal(s, self._handle)
        return self

    def __exit__(self, *exc):
        for s, old in self._old.items():
            signal.signal(s, old)

    def _handle(self, signum, frame):
        self.received = self.received or signum
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signum)
            except OSError:
                pass


def execute(command, pin, tick, *, timeout=None, signals=None, usage=None):
    """Runs `command` once in its own process group.

    Returns (exit status, stdout, stderr, wall seconds, timed out); a run past
    `timeout` seconds is sent SIGTERM, and SIGKILL five seconds later. When
    `usage` is a dict, it is given what the process had of its processor:
    `cpu_seconds` (user and system time, of it and the children it waited for)
    and `run_queue_seconds` (the time the kernel kept it waiting to run, from
    /proc/PID/schedstat; None where the system tells none).
    """
    die_with_parent = _death_signal_setter()
    parent = os.getpid()

    def preexec():
        # The program dies with this process, even when it is killed with SIGKILL and cannot pass a
        # signal on; and when this process is gone already, the program does not start.
        if die_with_parent is not None:
            die_with_parent(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
            if os.getppid() != parent:
                os._exit(127)
        if pin is not None:
            os.sched_setaffinity(0, {pin})

    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    try:
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=preexec, process_group=0)
    except OSError as e:
        raise ToolError(f"cannot run {command[0]}: {e.strerror}") from e
    if signals is not None:
        signals.proc = proc
    state = {"timed_out": None, "killed_at": None}

    def waited():
        # Called every tick: the progress line, and the --timeout.
        tick()
        elapsed = time.perf_counter() - start
        if timeout is not None and state["timed_out"] is None and elapsed > timeout:
            state["timed_out"] = timeout
            state["killed_at"] = elapsed
            _kill_group(proc, signal.SIGTERM)
        elif state["killed_at"] is not None and elapsed > state["killed_at"] + 5:
            _kill_group(proc, signal.SIGKILL)

    run_queue = None
    try:
        out, err = _read_all(proc, waited)
        # The process has ended but is not reaped yet: the kernel still tells how long it waited to run.
        last = time.perf_counter()
        while os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
            time.sleep(0.002)
            if time.perf_counter() - last >= _TICK:
                last = time.perf_counter()
                waited()
        wall = time.perf_counter() - start
        run_queue = _run_queue_seconds(proc.pid)
        proc.wait()
    except BaseException:
        _kill_group(proc, signal.SIGKILL)
        proc.wait()
        raise
    finally:
        if signals is not None:
            signals.proc = None
    if usage is not None:
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        usage["cpu_seconds"] = max(0.0, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
        usage["run_queue_seconds"] = run_queue
    return proc.returncode, _decode(out), _decode(err), wall, state["timed_out"]


def _read_all(proc, tick):
    """Everything the process writes to its standard output and error, until it closes both."""
    import selectors

    chunks = {proc.stdout: [], proc.stderr: []}
    with selectors.DefaultSelector() as sel:
        for f in chunks:
            os.set_blocking(f.fileno(), False)
            sel.register(f, selectors.EVENT_READ)
        last = time.perf_counter()
        while sel.get_map():
            for key, _ in sel.select(timeout=_TICK):
                data = os.read(key.fd, 65536)
                if data:
                    chunks[key.fileobj].append(data)
                else:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
            if time.perf_counter() - last >= _TICK:
                last = time.perf_counter()
                tick()
    return b"".join(chunks[proc.stdout]), b"".join(chunks[proc.stderr])


def _run_queue_seconds(pid):
    try:
        with open(f"/proc/{pid}/schedstat", encoding="ascii") as f:
            return int(f.read().split()[1]) / 1e9
    except (OSError, ValueError, IndexError):
        return None


# The most times one disturbed round is made again, unless run --repeats says otherwise.
MAX_REPEATS = 3
# What starting a process and reading its pipes cost beside its own processor time, in seconds.
_START_ALLOWANCE = 0.005


def disturbed_share(wall, usage, contexts=1):
    """The share of a run's wall time that it did not have its processor: the larger of its run-queue
    delay and the shortfall of its processor time (beyond what starting it costs); None when unknown."""
    if not wall or wall <= 0 or usage.get("cpu_seconds") is None:
        return None
    shares = []
    if contexts <= 1:
        shares.append(max(0.0, wall - usage["cpu_seconds"] - _START_ALLOWANCE) / wall)
    if usage.get("run_queue_seconds") is not None:
        shares.append(usage["run_queue_seconds"] / wall)
    return min(1.0, max(shares)) if shares else None


_PR_SET_PDEATHSIG = 1


@functools.lru_cache(maxsize=1)
def _death_signal_setter():
    """prctl of the C library, looked up before any fork (None where there is none: not Linux)."""
    import ctypes

    try:
        return ctypes.CDLL(None, use_errno=True).prctl if sys.platform.startswith("linux") else None
    except (OSError, AttributeError):
        return None


def _kill_group(proc, sig):
    try:
        os.killpg(proc.pid, sig)
    except OSError:
        pass


def _progress(total, enabled):
    from tqdm import tqdm

    # No monitor thread: it would run beside the program's timed batch.
    tqdm.monitor_interval = 0
    try:
        columns = os.get_terminal_size(sys.stderr.fileno()).columns
    except OSError:
        columns = 0
    # A terminal that tells no width (a serial console, a bare pty) would make
    # tqdm drop the format below.
    return tqdm(total=total, file=sys.stderr, disable=not enabled, leave=False, ncols=columns or 80,
                bar_format="{desc} [{elapsed} elapsed, {remaining} remaining]")


def available_cpus():
    return sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []


_IREFS_RE = re.compile(r"^==\d+== I\s+refs:\s+([\d,]+)\s*$", re.M)
_COMMAND_RE = re.compile(r"^==\d+== Command: (.*)$", re.M)
# Programs whose instructions are an emulator's, not those of the board it runs.
_EMULATOR_RE = re.compile(r"^(qemu-.*|simavr|simavr-run)$")


class _Emulated(Exception):
    """A traced process is an emulator: the count would be the emulator's."""


def _traced(logs, tag):
    """(pid, command, count) of every process valgrind traced in the run `tag`, in the order they started;
    count is None for a process that did not finish under valgrind."""
    out = []
    for name in os.listdir(logs):
        if not name.startswith(f"{tag}."):
            continue
        try:
            with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        cmd, refs = _COMMAND_RE.search(text), _IREFS_RE.search(text)
        out.append((int(name.split(".")[1]), cmd.group(1) if cmd else "",
                    int(refs.group(1).replace(",", "")) if refs else None))
    return sorted(out)


def _emulator_in(processes):
    for _, command, _ in processes:
        word = command.split(" ", 1)[0]
        if _EMULATOR_RE.match(os.path.basename(word)):
            return os.path.basename(word)
    return None


def count_instructions(program, pin, signals):
    """Instructions of one iteration of the timed batch, under valgrind; (count, None) or (None, why).

    valgrind follows the children, so that a wrapper script (env, taskset, a shell script that runs the
    benchmark) is counted too; the count is that of the benchmark's own process, the one whose count grows
    with the iterations. An emulator among them is refused: its instructions are not the board's.
    """
    import tempfile

    found = []
    with tempfile.TemporaryDirectory(prefix="brivalex-valgrind.") as logs:
        for n in INSTRUCTION_ITERATIONS:
            def watch():
                name = _emulator_in(_traced(logs, n))
                if name:
                    raise _Emulated(name)

            command = list(VALGRIND) + [f"--log-file={os.path.join(logs, str(n))}.%p"] + program.command(n)
            try:
                code, out, err, _, _ = execute(command, pin, watch, signals=signals)
                procs = _traced(logs, n)
                if _emulator_in(procs):
                    raise _Emulated(_emulator_in(procs))
            except _Emulated as e:
                raise ToolError(f"--measure instructions: {program.words[0]} runs {e}, an emulator: valgrind would "
                                f"count the emulator's instructions, not the board's") from None
            if signals.received:
                return None, "interrupted"
            try:
                reports = [item for kind, item in find_reports(out) if kind == "report"]
            except ReportError:
                reports = []
            if code != 0 or not procs or any(c is None for _, _, c in procs) or len(reports) != 1:
                why = err.strip().splitlines()[-1] if err.strip() else f"exit status {code}"
                if code == 0 and not procs:
                    why = "valgrind traced no process"
                elif code == 0 and len(reports) != 1:
                    why = f"{len(reports)} reports"
                return None, f"valgrind with {n} iterations failed ({why})"
            found.append(([c for _, _, c in procs], [cmd for _, cmd, _ in procs], reports[0]["iterations"]))
    (c1, cmd1, n1), (c2, cmd2, n2) = found
    if n2 <= n1:
        return None, "the instruction runs did not run the iterations asked"
    if len(c1) != len(c2):
        return None, (f"the program ran {len(c1)} and {len(c2)} processes with {INSTRUCTION_ITERATIONS[0]} and "
                      f"{INSTRUCTION_ITERATIONS[1]} iterations: its own process cannot be told")
    # The benchmark's own process: the one whose count grows with the iterations.
    own = max(range(len(c1)), key=lambda i: c2[i] - c1[i])
    return (c2[own] - c1[own]) / (n2 - n1), None


class Session:
    """The runs of one `run` command: its programs, rounds and what it records."""

    def __init__(self, programs, *, rounds=5, warmup=0, pin=None, max_cv=None, max_runs=None, allow_short=False,
                 calibrate_each=False, seed=None, timeout=None, measure="time", until_decided=False,
                 max_time=None, threshold=1.0, where=None, argv=None, output=None, progress=None, resume=None,
                 repeats=MAX_REPEATS):
        self.programs = programs
        self.single = len(programs) == 1
        self.rounds_asked = rounds
        self.warmup = warmup
        self.pin = pin
        self.max_cv, self.max_runs = max_cv, max_runs
        self.allow_short = allow_short
        self.calibrate_each = calibrate_each
        self.seed = seed if seed is not None else random.SystemRandom().randrange(1 << 32)
        self.rng = random.Random(self.seed)
        self.timeout = timeout
        self.measure = measure
        self.until_decided, self.max_time, self.threshold = until_decided, max_time, threshold
        self.where = dict(where or {})
        self.argv = argv
        self.output = output
        self.progress = sys.stderr.isatty() if progress is None else progress
        self.runs = {p.name: [] for p in programs}
        self.warm = {p.name: [] for p in programs}
        self.calibration = {p.name: None for p in programs}
        self.rounds = []
        self.repeats = repeats
        self.looks = []
        self.attempts = 0
        self.repeated = 0
        self.stop_reason = None
        # Set when a run with a given iteration count made a short batch without --allow-short:
        # every later run would too, so none is made.
        self.short_stop = None
        self.busy = []
        self.provenance = {}
        for p in programs:
            w = dict(self.where)
            if p.emulated:
                w.update(board=w.get("board") or p.board, processor=w.get("processor") or p.core, emulated=True)
            self.provenance[p.name] = provenance(cpu=pin, **w)
            self.provenance[p.name]["workload"] = system.workload_hash(p.benchmark or p.path)
        self.host_provenance = provenance(cpu=pin, **{k: v for k, v in self.where.items() if k != "emulated"})
        # The rounds a file given to run --append holds already; the new ones follow them.
        self.resumed = 0
        if resume is not None:
            self._resume(resume)

    def _resume(self, data):
        """Goes on from the runs of a result file (run --append): its runs, rounds, calibration and
        provenance are kept, its warm-up is not made again, and the rounds' shuffles go on from its seed."""
        from .records import series_of

        for p, s in zip(self.programs, series_of(data)):
            self.runs[p.name] = list(s["runs"])
            self.warm[p.name] = list(s.get("warmup_runs") or [])
            self.calibration[p.name] = s.get("calibration")
            if s.get("calibration"):
                p.count = s["calibration"]["iterations"]
            self.provenance[p.name] = s["provenance"]
        self.warmup = data["settings"].get("warmup") or 0
        if self.single:
            self.resumed = len(self.runs[self.programs[0].name])
        else:
            self.rounds = list(data["rounds"])
            self.resumed = len(self.rounds)
            self.seed = data["seed"]
            self.host_provenance = data["provenance"]
        self.rounds_asked += self.resumed
        self.rng = random.Random(self.seed)
        # Every attempt at a round shuffled, the ones made again too.
        made_again = sum(r.get("repeats") or 0 for r in self.rounds)
        for _ in range(self.warmup + (0 if self.single else self.resumed + made_again)):
            self.rng.shuffle(list(self.programs))

    def settings(self):
        return {"runs": self.rounds_asked, "warmup": self.warmup, "pin": self.pin, "max_cv": self.max_cv,
                "max_runs": self.max_runs, "allow_short": self.allow_short, "calibrate_each": self.calibrate_each,
                "measure": self.measure, "timeout": self.timeout, "until_decided": self.until_decided,
                "max_time": self.max_time, "threshold": self.threshold, "repeats": self.repeats,
                "instruction_counter": " ".join(VALGRIND) if self.measure == "instructions" else None,
                "instruction_iterations": list(INSTRUCTION_ITERATIONS) if self.measure == "instructions" else None}

    def series(self):
        out = []
        contexts = 1
        for p in self.programs:
            runs, warm = self.runs[p.name], self.warm[p.name]
            ident_contexts = [r["report"]["contexts"] for r in warm + runs if r["report"]]
            contexts = max(contexts, max(ident_contexts, default=1))
            out.append(make_series(runs, warmup_runs=warm, name=p.name, program=p.info(), settings=self.settings(),
                                   prov=self.provenance[p.name], calibration=self.calibration[p.name],
                                   measure=self.measure, allow_short=self.allow_short,
                                   warnings=series_warnings(runs)))
        return out, contexts

    def result(self):
        series, contexts = self.series()
        all_runs = [r for s in series for r in s["warmup_runs"] + s["runs"]]
        warnings = system.warnings_for(all_runs, contexts=contexts, busy=self.busy)
        warnings += same_program_warnings(self.programs)
        warnings += disturbed_warnings(self.runs.values(), self.rounds)
        if self.single:
            s = series[0]
            return make_result("run", s["runs"], warmup_runs=s["warmup_runs"], program=s["program"],
                               settings=self.settings(), prov=s["provenance"], stop_reason=self.stop_reason,
                               command_line=self.argv, calibration=s["calibration"], measure=self.measure,
                               allow_short=self.allow_short, warnings=warnings + s["warnings"])
        result = make_multi_result(series, rounds=self.rounds, seed=self.seed, settings=self.settings(),
                                   prov=self.host_provenance, stop_reason=self.stop_reason,
                                   command_line=self.argv, warnings=warnings)
        if self.until_decided:
            from .compare import sequential_rule

            result["sequential"] = sequential_rule(self.looks, threshold=self.threshold)
        return result

    def save(self):
        if self.output is not None:
            self.output.write(self.result())

    def _one(self, program, number, round_, position, warmup, bar, signals, sampler):
        calibrating = program.calibrates and not self.calibrate_each and program.count is None
        command = program.command() if not self.calibrate_each else list(program.prefix + program.args)
        started = utc_now()
        sampler.start()
        usage = {}
        code, out, err, wall, timed_out = execute(command, self.pin, bar.refresh, timeout=self.timeout,
                                                  signals=signals, usage=usage)
        sys_record = sampler.stop()
        if signals.received:
            return None
        run = interpret(number, code, out, err, wall, warmup=warmup, timed_out=timed_out, round_=round_,
                        position=position, command=command, started_utc=started, system=sys_record)
        rep = run["report"]
        run["disturbed_share"] = disturbed_share(wall, usage, rep["contexts"] if rep else 1)
        if calibrating and rep is not None and rep["iterations"] > 0 and rep["contexts"] > 0:
            program.count = rep["iterations"] // rep["contexts"]
            self.calibration[program.name] = {"iterations": program.count, "contexts": rep["contexts"],
                                              "run": number, "warmup": warmup}
        if self.measure == "instructions" and not warmup:
            count, why = count_instructions(program, self.pin, signals)
            if signals.received:
                return None
            run["instructions"] = count
            if why:
                run["message"] += f"; no instruction count: {why}"
        return run

    def _describe(self, what, k, planned, limit, started):
        if self.until_decided:
            # The rounds grow until a look decides: the count so far, and the time against --max-time.
            return f"round {k}, {time.monotonic() - started:.0f} s of --max-time {self.max_time:g} s"
        upto = f" (at most {limit})" if self.max_cv is not None else ""
        return f"{what} {k} of {planned}{upto}"

    def _stops_short(self, program, run):
        """Whether a run with the iteration count the command gave made a batch that is short and
        nothing else, which the later runs would make too; without --allow-short none of them counts."""
        if self.allow_short or program.calibrates or run["problems"] != ["short-batch"]:
            return False
        self.short_stop = (f"stopped after run {run['run']}{' (warm-up)' if run['warmup'] else ''}: its given "
                           f"iteration count makes a batch shorter than ten seconds, and so would every run; "
                           f"add --allow-short to count such runs, or give a larger count")
        return True

    def run(self):
        sampler = system.Sampler()
        watch = system.BusyWatch()
        watch.start()
        n = len(self.programs)
        limit = self.max_runs if self.max_cv is not None else self.rounds_asked
        planned = self.rounds_asked
        warmup = 0 if self.resumed else self.warmup
        bar = _progress((warmup + planned - self.resumed) * n, self.progress)
        started = time.monotonic()
        looks = lookpoints(self.rounds_asked)
        self.attempts = 0
        # Until the last run is in, a file written says so: a file left by SIGKILL or a full disk is
        # "incomplete", never "5 runs as asked".
        self.stop_reason = INCOMPLETE
        final = None
        try:
            with _Signals() as signals:
                for k in range(1, warmup + 1):
                    order = list(self.programs)
                    self.rng.shuffle(order)
                    for p in order:
                        bar.set_description_str(f"warm-up {k} of {self.warmup}" + (f" ({p.name})" if n > 1 else ""))
                        run = self._one(p, k, None, None, True, bar, signals, sampler)
                        if run is None:
                            break
                        self.warm[p.name].append(run)
                        self.save()
                        bar.update(1)
                        if self._stops_short(p, run):
                            break
                    if signals.received or self.short_stop:
                        break
                k = self.resumed
                repeats = 0
                while not signals.received and not self.short_stop:
                    if repeats == 0:
                        if k >= planned:
                            more, reason = self._more(k, limit, looks, started)
                            if not more:
                                final = reason
                                break
                            planned += 1
                            bar.total = (warmup + planned - self.resumed) * n
                        k += 1
                    order = list(self.programs)
                    if n > 1:
                        self.rng.shuffle(order)
                    done = []
                    self.attempts += 1
                    for pos, p in enumerate(order, start=1):
                        what = "run" if self.single else "round"
                        bar.set_description_str(self._describe(what, k, planned, limit, started)
                                                + (f" ({p.name})" if n > 1 else ""))
                        run = self._one(p, len(self.runs[p.name]) + 1, k, pos, False, bar, signals, sampler)
                        if run is None:
                            break
                        self.runs[p.name].append(run)
                        done.append(p.name)
                        if len(done) == n:
                            self.rounds.append({"round": k, "order": done, "repeats": repeats, "stayed_disturbed": False})
                            if n > 1 and self._disturbed(k):
                                if self._may_repeat(repeats, started, planned - k):
                                    self._set_aside(k, "superseded")
                                    self.rounds.pop()
                                    self.repeated += repeats == 0
                                    repeats += 1
                                    bar.total += n
                                else:
                                    self.rounds[-1]["stayed_disturbed"] = True
                                    repeats = 0
                            else:
                                repeats = 0
                        self.save()
                        bar.update(1)
                        if self._stops_short(p, run):
                            break
                    if (signals.received or self.short_stop) and len(done) != n:
                        # A round cut short: its finished runs stay, the round has no pairs.
                        if done:
                            self.rounds.append({"round": k, "order": done, "repeats": repeats, "stayed_disturbed": False})
                if signals.received:
                    finished = sum(len(v) for v in self.runs.values())
                    name = signal.Signals(signals.received).name
                    self.stop_reason = f"interrupted by {name} after {finished} run{'s' if finished != 1 else ''}"
                    self.interrupted = signals.received
                elif self.short_stop:
                    self.stop_reason = self.short_stop
                    self.interrupted = None
                else:
                    self.stop_reason = final or (f"{k} run{'s' if k != 1 else ''} as asked" if self.single else
                                                 f"{k} round{'s' if k != 1 else ''} as asked")
                    self.interrupted = None
        finally:
            bar.close()
        self.busy = watch.stop()
        self.save()
        return self.result()

    def _disturbed(self, k):
        """Whether a run of the round just finished did not have its processor for long."""
        return any(r["round"] == k and not r.get("superseded") and (r.get("disturbed_share") or 0) > DISTURBED_SHARE
                   for runs in self.runs.values() for r in runs[-1:])

    def _may_repeat(self, repeats, started, remaining):
        """Whether a disturbed round may be run again: a few times at most, and within --max-runs (leaving
        the rounds still to make their place) and --max-time."""
        if repeats >= self.repeats:
            return False
        cap = self.max_runs if self.max_runs is not None else (None if self.until_decided else 2 * self.rounds_asked)
        if cap is not None and self.attempts + remaining >= cap:
            return False
        if self.max_time is not None:
            elapsed = time.monotonic() - started
            if elapsed + elapsed / max(self.attempts, 1) > self.max_time:
                return False
        return True

    def _set_aside(self, k, why):
        for runs in self.runs.values():
            if runs and runs[-1]["round"] == k:
                runs[-1][why] = True
                runs[-1]["message"] += "; did not have its processor: its round was made again"

    def _more(self, k, limit, looks, started):
        """Whether to add a round after k rounds, and why the runs stop when not."""
        if self.max_cv is not None:
            cv = summarise(self.runs[self.programs[0].name])["cv_percent"]
            if cv is None:
                return False, "fewer than two valid runs: the spread cannot be judged"
            if cv <= self.max_cv:
                return False, f"CV {cv:.2f}% is within {self.max_cv:g}%"
            if k >= limit:
                return False, f"CV {cv:.2f}% is still above {self.max_cv:g}% after {limit} runs"
            return True, None
        if self.until_decided:
            elapsed = time.monotonic() - started
            per_round = elapsed / max(self.attempts, 1)
            if k in looks or k == self.rounds_asked:
                decided, reason = self._look(k)
                if decided:
                    return False, f"decided after {k} rounds: {reason}"
            out_of_time = self.max_time is not None and elapsed + per_round > self.max_time
            out_of_rounds = self.max_runs is not None and self.attempts >= self.max_runs
            if out_of_time or out_of_rounds:
                why = (f"--max-time {self.max_time:g} s reached" if out_of_time else
                       f"--max-runs {self.max_runs} reached")
                if not self.looks or self.looks[-1]["rounds"] != k:
                    # One more look at every round made: its level is that of the next look.
                    decided, reason = self._look(k)
                    if decided:
                        return False, f"decided after {k} rounds (at the last look, {why}): {reason}"
                return False, f"{why} after {k} rounds: still undecided"
            return True, None
        return False, None

    def _look(self, k):
        from .compare import look_confidence, sequential_decision

        index = len(self.looks) + 1
        decided, reason = sequential_decision(self.result(), index, threshold=self.threshold)
        self.looks.append({"look": index, "rounds": k, "confidence": look_confidence(index), "decided": decided})
        return decided, reason


def lookpoints(first, limit=100000):
    """The rounds after which --until-decided looks at the interval: the first N, then each
    about 1.5 times the last."""
    points = [max(first, 2)]
    while points[-1] < limit:
        points.append(max(points[-1] + 1, math.ceil(points[-1] * 1.5)))
    return points


def series_warnings(runs):
    """Warnings about one series alone: outliers, too few runs."""
    from .intervals import outliers

    out = []
    counted = [r for r in runs if r.get("counted")]
    if not counted:
        out.append("no valid run" + (" (short batches: --allow-short counts them)" if any(
            r["problems"] == ["short-batch"] for r in runs) else ""))
    elif len(counted) == 1:
        out.append("one valid run: no spread, no interval")
    far = outliers([r["score"] for r in counted])
    if far:
        more = f" and {len(far) - 6} more" if len(far) > 6 else ""
        out.append(f"{len(far)} outlier{'s' if len(far) > 1 else ''} beyond 3 median absolute deviations "
                   f"(runs {', '.join(str(counted[i]['run']) for i in far[:6])}{more})")
    return out


def disturbed_warnings(series_runs, rounds):
    """What the runs that did not have their processor say: how many, how much, and what became of their rounds."""
    runs = [r for runs in series_runs for r in runs if not r.get("warmup")]
    hit = [r["disturbed_share"] for r in runs if (r.get("disturbed_share") or 0) > DISTURBED_SHARE]
    if not hit:
        return []
    repeated = sum(1 for r in rounds if r.get("repeats"))
    left = sum(1 for r in rounds if r.get("stayed_disturbed"))
    line = (f"{len(hit)} of {len(runs)} runs did not have their processor for more than {100 * DISTURBED_SHARE:g}% "
            f"of their time (up to {100 * max(hit):.0f}%: another process on it, or waiting to run)")
    if repeated:
        line += f"; {repeated} round{'s' if repeated != 1 else ''} repeated"
    if left:
        line += (f"; {left} round{'s' if left != 1 else ''} disturbed every time, which the verdict takes at their "
                 f"bounds only (as if the lost time had all fallen on the timed batch, or none of it)")
    return [line]


def same_program_warnings(programs):
    out = []
    seen = {}
    for p in programs:
        key = (p.benchmark and sha256_of(p.benchmark)) or p.sha256
        if key in seen:
            out.append(f"{seen[key]} and {p.name} are the same program (same SHA-256)")
        else:
            seen[key] = p.name
    args = {p.name: p.args for p in programs}
    first = programs[0]
    for p in programs[1:]:
        if args[p.name] != args[first.name]:
            out.append(f"{first.name} and {p.name} run with different arguments ({' '.join(args[first.name]) or 'none'}"
                       f" and {' '.join(args[p.name]) or 'none'})")
    return out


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


def _mtime_utc(path):
    t = os.stat(path).st_mtime
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).isoformat(timespec="seconds")


# The most reports `parse` reads: a log of more is refused.
MAX_REPORTS = 100000


def parse_reports(paths, *, processor=None, mhz=None, argv=None, where=None, allow_short=False):
    """A result from saved reports: every report, refusal or cut-short report in the files, in order.

    Each file is read as it goes: what is held is the runs kept and the report being read (a LAVA job
    log, which is YAML, is read whole).
    """
    from .lava import pieces_of

    runs, sources, jobs = [], [], []
    for path in paths:
        found = 0
        try:
            with open(path, "rb") as f:
                pieces, job = pieces_of(path, f)
                if job is not None:
                    jobs.append(job)
                for kind, item in scan_reports(logical_lines(pieces), source=path):
                    found += 1
                    n = len(runs) + 1
                    if n > MAX_REPORTS:
                        raise ToolError(f"{path}: more than {MAX_REPORTS} reports: split the log")
                    if kind == "report":
                        if job is not None:
                            job.check(item)
                        runs.append(make_run(n, report=_shared(item), problems=_checked(item),
                                             source={"file": path, "lines": item["lines"]}))
                    elif kind == "refusal":
                        runs.append(make_run(n, refused=True, stderr=item["text"] + "\n", message=item["text"],
                                             source={"file": path, "lines": [item["line"], item["line"]]}))
                    else:
                        runs.append(make_run(n, crashed=True, message=f"report cut short: {item}",
                                             source={"file": path, "lines": [item.line_number, item.line_number]}))
        except OSError as e:
            raise ToolError(f"{path}: {e.strerror}") from e
        if not found:
            runs.append(make_run(len(runs) + 1, crashed=True, message=f"{path}: no report found",
                                 source={"file": path, "lines": None}))
        sources.append({"path": os.path.abspath(path), "sha256": sha256_of(path), "modified_utc": _mtime_utc(path)})
    where = dict(where or {})
    lava_given = where.pop("lava", None) or {}
    settings = {"processor": processor, "mhz": mhz, "board": where.get("board"), "allow_short": allow_short}
    prov = unknown_provenance(processor, mhz, **where)
    warnings = series_warnings(runs)
    if jobs:
        from .lava import record

        warnings += record(prov, jobs, lava_given)
    return make_result("parse", runs, sources=sources, settings=settings, prov=prov, command_line=argv,
                       allow_short=allow_short, warnings=warnings)


def _shared(report):
    """The report with the texts that every report of a log repeats held once."""
    for key in ("run_kind", "run_kind_line", "compiler_version", "compiler_flags", "memory_location", "verdict",
                "verdict_kind"):
        if isinstance(report.get(key), str):
            report[key] = sys.intern(report[key])
    return report


def _fmt(x):
    return f"{x:.3f}" if x is not None else "n/a"


def _series_lines(s, prefix=""):
    stats = s["statistics"]
    runs = s["runs"]
    counts = {}
    for r in runs:
        if not r["valid"]:
            counts[r["status"]] = counts.get(r["status"], 0) + 1
    counted = stats["counted"] - stats["valid"]
    # Each kind of run once: the valid ones, the short batches --allow-short counted, each invalid status.
    parts = [f"{stats['valid']} valid"] if stats["valid"] or not runs else []
    for st, n in sorted(counts.items(), key=lambda i: -STATUS_RANK[i[0]]):
        if st == "short-batch" and counted > 0:
            parts.append(f"{n} short batch{'es' if n != 1 else ''}, counted (--allow-short)")
        else:
            parts.append(f"{n} {STATUS_TEXT[st]}")
    plural = "s" if stats["runs"] != 1 else ""
    lines = [f"{prefix}{stats['runs']} run{plural} of {s['identification']['label']}: {', '.join(parts)}"]
    if stats["counted"]:
        cv = f", CV {stats['cv_percent']:.2f}%" if stats["cv_percent"] is not None else ""
        per = f", {stats['median_per_mhz']:.4f} per MHz" if stats["median_per_mhz"] is not None else ""
        lines.append(f"{prefix}median {_fmt(stats['median'])} iterations/s (min {_fmt(stats['min'])}, "
                     f"max {_fmt(stats['max'])}{cv}){per}")
        quoted = next(r for r in runs if r["run"] == stats["median_run"])["report"]["performance_line"]
        if quoted:
            lines.append(f"{prefix}run {stats['median_run']}, nearest the median: {quoted}")
    else:
        lines.append(f"{prefix}no statistics: no valid run")
    if stats["instructions"]:
        ins = stats["instructions"]
        cv = f", CV {ins['cv_percent']:.4f}%" if ins["cv_percent"] is not None else ""
        lines.append(f"{prefix}instructions per iteration: median {ins['median']:.1f}{cv} (valgrind; not a score, "
                     f"and no replacement for a timed run when publishing)")
    cal = s.get("calibration")
    if cal:
        lines.append(f"{prefix}calibrated once: {cal['iterations']} iterations"
                     + (f" per context ({cal['contexts']} contexts)" if cal["contexts"] > 1 else "")
                     + ", passed to every later run")
    if not s["identification"]["consistent"]:
        lines.append(f"{prefix}the reports name different builds or parameters; the label is that of the first")
    groups = {}
    for r in s["warmup_runs"] + runs:
        # A run whose reason is its status alone is counted in the first line already.
        if not r["valid"] and (r["warmup"] or r["message"] != STATUS_TEXT.get(r["status"])):
            groups.setdefault(r["message"], []).append(f"{'warm-up ' if r['warmup'] else ''}{r['run']}")
    for message, which in list(groups.items())[:4]:
        shown = ", ".join(which[:6]) + (f" and {len(which) - 6} more" if len(which) > 6 else "")
        lines.append(f"{prefix}run{'s' if len(which) > 1 else ''} {shown}: {message}")
    if len(groups) > 4:
        lines.append(f"{prefix}... and {len(groups) - 4} other kinds of invalid run")
    return lines


def _once(reasons):
    """Reasons said once: "A: x", "B: x" become "x (A, B)"."""
    said = {}
    for reason in reasons:
        m = re.match(r"^([A-Z][A-Z]?): (.*)$", reason)
        who, what = (m.group(1), m.group(2)) if m else (None, reason)
        said.setdefault(what, [])
        if who and who not in said[what]:
            said[what].append(who)
    return [f"{what} ({', '.join(who)})" if who else what for what, who in said.items()]


def summary_lines(result):
    """A few lines for the terminal: what ran, how many validated, the figures and the status."""
    from .records import series_of

    many = "series" in result
    lines = []
    for s in series_of(result):
        prefix = f"{s['name']}: " if many else ""
        if many:
            lines.append(f"{prefix}{shlex.join(s['program']['command'])}")
        lines += _series_lines(s, prefix)
    if many:
        lines.append(f"{len(result['rounds'])} rounds, each in a fresh random order (seed {result['seed']})")
    for w in result["warnings"]:
        lines.append(f"warning: {w}")
    if result["stop_reason"] and (result["settings"].get("max_cv") is not None
                                  or result["settings"].get("until_decided")
                                  or result["stop_reason"].startswith(("interrupted", "stopped after run"))):
        reason = result["stop_reason"]
        lines.append(reason if reason.startswith("stopped") else f"stopped: {reason}")
    if not result["publishable"]:
        lines.append(f"not publishable: {'; '.join(_once(result['not_publishable']))}")
    lines.append(f"exit status {result['exit_status']}: {STATUS_TEXT[result['status']]}")
    return lines


def emit(result, output):
    """Writes the result to `output` (an OutputFile), or to standard output when there is none."""
    if output is not None:
        output.write(result)
    else:
        for chunk in encode(result):
            sys.stdout.write(chunk)
