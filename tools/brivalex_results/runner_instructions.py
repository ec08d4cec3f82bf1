"""run --measure instructions: the instructions of one iteration of the timed batch, counted under valgrind."""

import os
import re
import tempfile

from .errors import ReportError, ToolError
from .report import find_reports
from .runner_exec import execute

# The two iteration counts of the instruction counts: the difference of their
# counts, divided by the difference of their iterations, is what one iteration
# of the timed batch executes, without the setup and the report around it.
INSTRUCTION_ITERATIONS = (10, 30)
VALGRIND = ("valgrind", "--tool=cachegrind", "--cache-sim=no", "--cachegrind-out-file=/dev/null",
            "--trace-children=yes")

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


def _counted_run(program, n, logs, pin, signals):
    """One run of `n` iterations under valgrind: ((each traced process's count, iterations), None),
    (None, why), or None after a signal."""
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
    benchmark) is counted too; the count is that of the benchmark's own process, the one whose count grows
    with the iterations. An emulator among them is refused: its instructions are not the board's.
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
    # The benchmark's own process: the one whose count grows with the iterations.
    own = max(range(len(c1)), key=lambda i: c2[i] - c1[i])
    return (c2[own] - c1[own]) / (n2 - n1), None
