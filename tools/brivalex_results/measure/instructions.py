"""run --measure instructions: the instructions of one iteration of the timed batch, counted under valgrind."""

import collections
import os
import re
import tempfile

from ..base.errors import ReportError, ToolError
from ..reports.reader import find_reports
from .exec import execute

# The two iteration counts of the instruction counts: the difference of their
# counts, divided by the difference of their iterations, is what one iteration
# of the timed batch executes, without the setup and the report around it.
INSTRUCTION_ITERATIONS = (10, 30)
# callgrind, for its counts per object: only the program's own code is counted. The report's
# printf of the measured seconds and rate runs in the C library, and costs more or fewer
# instructions with the figures it formats (and those are times, which differ from run to run
# and grow under load); the clock read by the vDSO may loop too. Counted whole, two runs of one
# binary differed by tens of instructions per iteration; the program's own object does not move.
VALGRIND = ("valgrind", "--tool=callgrind", "--compress-strings=no", "--compress-pos=no",
            "--trace-children=yes")

_COLLECTED_RE = re.compile(r"^==\d+== Collected\s*:\s*(\d+)\s*$", re.M)
_COMMAND_RE = re.compile(r"^==\d+== Command: (.*)$", re.M)
# Programs whose instructions are an emulator's, not those of the board it runs.
_EMULATOR_RE = re.compile(r"^(qemu-.*|simavr|simavr-run)$")


class _Emulated(Exception):
    """A traced process is an emulator: the count would be the emulator's."""


def object_counts(lines):
    """The instructions callgrind counted in each object (the program, each shared library, the vDSO) of
    its output `lines` (made with --compress-strings=no): each function's own cost, not that of its calls."""
    counts = collections.Counter()
    obj, call = "???", False
    for line in lines:
        if call:
            # The line after calls= is the call's inclusive cost, already counted in the callee's object.
            call = False
        elif line.startswith("ob="):
            obj = line[3:].rstrip("\n")
        elif line.startswith("calls="):
            call = True
        elif line[:1].isdigit() or line[:1] in "+-*":
            words = line.split()
            if len(words) >= 2:
                counts[obj] += int(words[1])
    return counts


def traced_processes(logs, tag):
    """(pid, command, counts) of every process valgrind traced in the run `tag`, in the order of their
    commands (then of their ids), which is the same in both runs of a program; counts (the instructions of
    each object) is None for a process that did not finish under valgrind."""
    out = []
    for name in os.listdir(logs):
        if not name.startswith(f"{tag}."):
            continue
        pid = int(name.split(".")[1])
        try:
            with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        cmd, done = _COMMAND_RE.search(text), _COLLECTED_RE.search(text)
        counts = None
        if done:
            try:
                with open(os.path.join(logs, f"out-{tag}.{pid}"), encoding="utf-8", errors="replace") as f:
                    counts = object_counts(f)
            except OSError:
                pass
        out.append((pid, cmd.group(1) if cmd else "", counts))
    # Not by id alone: ids wrap around (at 32768 by default), and a wrapper's child may then have a
    # smaller one than the wrapper in one run and not in the other.
    return sorted(out, key=lambda p: (p[1], p[0]))


def _emulator_in(processes):
    for _, command, _ in processes:
        word = command.split(" ", 1)[0]
        if _EMULATOR_RE.match(os.path.basename(word)):
            return os.path.basename(word)
    return None


def _counted_run(program, n, logs, pin, signals):
    """One run of `n` iterations under valgrind: ((each traced process's counts, iterations), None),
    (None, why), or None after a signal."""
    def watch():
        name = _emulator_in(traced_processes(logs, n))
        if name:
            raise _Emulated(name)

    command = list(VALGRIND) + [f"--log-file={os.path.join(logs, str(n))}.%p",
                                f"--callgrind-out-file={os.path.join(logs, f'out-{n}')}.%p"] + program.command(n)
    try:
        code, out, err, _, _ = execute(command, pin, watch, signals=signals)
        procs = traced_processes(logs, n)
        if _emulator_in(procs):
            raise _Emulated(_emulator_in(procs))
    except _Emulated as e:
        raise ToolError(f"--measure instructions: {program.words[0]} runs {e}, an emulator: valgrind would "
                        f"count the emulator's instructions, not the board's") from None
    if signals.received:
        return None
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
    return ([c for _, _, c in procs], reports[0]["iterations"]), None


def count_instructions(program, pin, signals):
    """Instructions of one iteration of the timed batch, under valgrind; (count, None) or (None, why).

    valgrind follows the children, so that a wrapper script (env, taskset, a shell script that runs the
    benchmark) is counted too; the count is that of the benchmark's own code, in the process and object whose
    count grows with the iterations. An emulator among them is refused: its instructions are not the board's.
    """
    found = []
    with tempfile.TemporaryDirectory(prefix="brivalex-valgrind.") as logs:
        for n in INSTRUCTION_ITERATIONS:
            got = _counted_run(program, n, logs, pin, signals)
            if got is None:
                return None, "interrupted"
            counted, why = got
            if counted is None:
                return None, why
            found.append(counted)
    (c1, n1), (c2, n2) = found
    if n2 <= n1:
        return None, "the instruction runs did not run the iterations asked"
    if len(c1) != len(c2):
        return None, (f"the program ran {len(c1)} and {len(c2)} processes with {INSTRUCTION_ITERATIONS[0]} and "
                      f"{INSTRUCTION_ITERATIONS[1]} iterations: its own process cannot be told")
    grown = own_growth(c1, c2)
    if grown is None:
        return None, "callgrind counted no instructions"
    return grown / (n2 - n1), None


def own_growth(fewer, more):
    """How many instructions the benchmark's own code gained from the run of fewer iterations to that of more,
    given each traced process's counts per object in each: its own code is the object whose count grows most
    (a wrapper's, the loader's and the C library's stay about the same). The C library's count is left out:
    the timed batch calls none of it, and what the report does in it depends on the times it prints."""
    return max((more[i][obj] - fewer[i][obj] for i in range(len(fewer)) for obj in fewer[i] if obj in more[i]),
               default=None)
