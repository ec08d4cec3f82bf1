"""What the fields of one result file say of each other, beyond what each run's report says of itself.

A run's report is checked against itself and its standard set (report_check.py), and every figure
is derived again from the reports (derive.py). A file can still contradict itself where a report
meets what the tool measured around it: its wall time, its command line, its start time, and the
number of runs that the settings and the stop reason account for. Each check here names what it
holds; `contradictions` returns (check, finding) pairs for the first fault of each run.
"""

import datetime
import os
import re

from ..reports.arguments import argument
from ..base.text import shown

# The checks, by name, in words: a warning or a refusal names the one that failed.
WALL_TIME = "a run's wall time is at least its batch's time (on the host)"
ITERATIONS = "the command's iteration count is the report's count divided by its contexts"
CALIBRATION = "the calibration's count is the one its run's report gives"
START_TIMES = "runs follow one another by at least the earlier run's wall time"
MEASURED = "a run of run records its wall time and its start time (since schema version 2)"
RUN_COUNT = "the number of runs agrees with the settings and the stop reason"
MESSAGE = "a run's message is its verdict and nothing else"

# What the wall time may fall short of the batch by: the batch's time is whole milliseconds of the
# wall clock, the wall time from the process's start to its end on a clock that a time daemon slews alike.
_WALL_SLACK = 0.01
_WALL_SHARE = 0.001
# What a start time may be off by. Versions before 1.1 recorded whole seconds (cut, not rounded), and a
# file of run --append may hold those beside later ones; these record microseconds, on the wall clock,
# while a wall time is measured on the monotonic clock: a hundredth of a second covers the two.
COARSE_START = 1.0
FINE_START = 0.01


def _runs(series):
    return list(series["warmup_runs"]) + list(series["runs"])


def _on_board(series, run):
    """Whether the run's batch was timed by another clock than the host's: a board's (run --serial,
    a LAVA log) or an emulator's."""
    prov = series["provenance"] or {}
    return bool(prov.get("board") or prov.get("emulated") or prov.get("lava") or "clock_check" in run
                or (series.get("program") or {}).get("wrapper"))


def _wall_time(where, series, run):
    rep, wall = run["report"], run.get("wall_seconds")
    if rep is None or wall is None or _on_board(series, run):
        return None
    if wall < rep["seconds"] * (1 - _WALL_SHARE) - _WALL_SLACK:
        return f"{where}.wall_seconds: {wall:g} s is shorter than its batch's {rep['seconds']:g} s"
    return None


def benchmark_args(series, run):
    """The benchmark's own arguments in the run's command, or None where the command does not tell them."""
    command = run.get("command")
    if not command:
        return None
    if "clock_check" in run:
        # run --serial sends the board the benchmark's arguments alone.
        return list(command)
    program = series.get("program") or {}
    if not program.get("wrapper"):
        return list(command[1:])
    elf = os.path.basename(program.get("benchmark") or "")
    if not elf:
        return None
    if len(command) >= 4 and not command[1].startswith("-") and os.path.basename(command[3]) == elf:
        return list(command[4:])
    if len(command) >= 2 and os.path.basename(command[1]) == elf:
        return list(command[2:])
    return None


def _iterations(where, series, run):
    rep = run["report"]
    args = benchmark_args(series, run)
    if rep is None or args is None:
        return None
    given = argument(args, 4)
    if given == 0:
        return None
    total = given * rep["contexts"]
    if rep["iterations"] not in (total, total & 0xFFFFFFFF):
        return (f"{where}.command: its iteration count {given} is not the report's {rep['iterations']} "
                f"over {rep['contexts']} context(s)")
    return None


def _calibration(prefix, series):
    cal = series.get("calibration")
    if not cal:
        return None
    kind = "warmup_runs" if cal.get("warmup") else "runs"
    for i, run in enumerate(series[kind]):
        if run["run"] == cal["run"] and run["report"] is not None:
            rep = run["report"]
            if (cal["iterations"], cal["contexts"]) != (rep["iterations"] // max(rep["contexts"], 1), rep["contexts"]):
                return (f"{prefix}calibration: {cal['iterations']} iteration(s) of {cal['contexts']} context(s) are "
                        f"not what {prefix}{kind}[{i}]'s report gives ({rep['iterations']} over {rep['contexts']})")
            return None
    return f"{prefix}calibration: names run {cal['run']}, which has no report in {prefix}{kind}"


def _time(text):
    try:
        t = datetime.datetime.fromisoformat(text)
    except (TypeError, ValueError):
        return None
    return t if t.tzinfo is not None else t.replace(tzinfo=datetime.timezone.utc)


def _allowance(*texts):
    """What the start times `texts` may be off by: a second when one of them is in whole seconds."""
    return COARSE_START if any("." not in text for text in texts) else FINE_START


def _start_times(holders, late):
    """Every run with a start time, of every series, in the order of their start times: each no sooner than
    the start of the one before and its wall time."""
    timed = []
    for prefix, series in holders:
        for field in ("warmup_runs", "runs"):
            for i, run in enumerate(series[field]):
                if run.get("started_utc") is None:
                    continue
                where = f"{prefix}{field}[{i}]"
                t = _time(run["started_utc"])
                if t is None:
                    late.append((START_TIMES, f"{where}.started_utc: {shown_value(run['started_utc'])} is no time"))
                    return
                timed.append((t, where, run))
    timed.sort(key=lambda x: x[0])
    for (t0, w0, r0), (t1, w1, r1) in zip(timed, timed[1:]):
        gap = (t1 - t0).total_seconds()
        wall = r0.get("wall_seconds") or 0.0
        allowance = _allowance(r0["started_utc"], r1["started_utc"])
        if gap <= 0 and allowance < COARSE_START:
            late.append((START_TIMES, f"{w1}.started_utc: the start time of {w0} too"))
            return
        if gap < wall - allowance:
            late.append((START_TIMES, f"{w1}.started_utc: {gap:g} s after the start of {w0}, which ran "
                                      f"{wall:g} s"))
            return


# The stop reasons run writes, and the count of runs or rounds each names.
_STOPS = (
    ("asked-runs", re.compile(r"([0-9]+) runs? as asked")),
    ("asked-rounds", re.compile(r"([0-9]+) rounds? as asked")),
    ("interrupted", re.compile(r"interrupted by SIG[A-Z0-9]+ after ([0-9]+) runs?")),
    ("short", re.compile(r"stopped after run ([0-9]+)( \(warm-up\))?: its given iteration count makes a batch "
                         r"shorter than ten seconds, .*")),
    ("cv-within", re.compile(r"CV [0-9.]+% is within [0-9.e+-]+%")),
    ("cv-limit", re.compile(r"CV [0-9.]+% is still above [0-9.e+-]+% after ([0-9]+) runs")),
    ("cv-none", re.compile(r"fewer than two valid runs: the spread cannot be judged")),
    ("decided", re.compile(r"decided after ([0-9]+) rounds(?: \(at the last look, .*\))?: .*")),
    ("undecided", re.compile(r"--max-(?:time [0-9.e+-]+ s|runs [0-9]+) reached after ([0-9]+) rounds: still "
                             r"undecided")),
    ("incomplete", re.compile(r"incomplete")),
    ("fault", re.compile(r"stopped by a fault: .*")),
)


def shown_value(value):
    return shown(value, 80)


def _stop_kind(reason):
    for kind, pattern in _STOPS:
        m = pattern.fullmatch(reason) if isinstance(reason, str) else None
        if m:
            return kind, int(m.group(1)) if m.groups() and m.group(1) is not None else None
    return None, None


def _run_count(data, holders):
    """Whether the runs of a file of run are as many as its settings and its stop reason say."""
    if data["mode"] != "run":
        return None
    settings = data.get("settings") or {}
    asked = settings.get("runs")
    reason = data["stop_reason"]
    kind, n = _stop_kind(reason)
    shown = shown_value(reason)
    if kind is None:
        return f"stop_reason: {shown} is no reason run stops for"
    if not isinstance(asked, int) or isinstance(asked, bool) or asked < 1:
        if kind not in ("interrupted", "incomplete", "fault"):
            return f"settings.runs: {shown_value(asked)} is not the number of runs run was asked for"
        asked = None
    made = [sum(1 for r in s["runs"] if not r.get("superseded")) for _, s in holders]
    total = sum(len(s["runs"]) for _, s in holders)
    adaptive = settings.get("max_cv") is not None or settings.get("until_decided")
    limit = settings.get("max_runs") if adaptive else asked
    if isinstance(limit, bool) or not isinstance(limit, int):
        limit = None
    counts = ", ".join(str(m) for m in made)
    if kind in ("asked-runs", "asked-rounds"):
        if n != asked:
            return f"stop_reason: {shown} is not settings.runs ({asked})"
        if kind == "asked-runs" and len(holders) != 1:
            return f"stop_reason: {shown} in a file of {len(holders)} programs"
        if any(m != n for m in made):
            return f"stop_reason: {shown} for {counts} run(s)"
    elif kind == "interrupted":
        if n != total:
            return f"stop_reason: {shown} for {total} run(s)"
    elif kind in ("cv-limit", "decided", "undecided"):
        if any(m != n for m in made) or (kind == "cv-limit" and n != limit):
            return f"stop_reason: {shown} for {counts} run(s), with --max-runs {limit}"
    elif kind in ("cv-within", "cv-none"):
        if any(m < asked for m in made):
            return f"stop_reason: {shown} for {counts} run(s) of the {asked} asked"
    if limit is not None and any(m > limit for m in made):
        return f"stop_reason: {shown} for {counts} run(s), more than the {limit} run allows"
    return None


# What run adds to a run's message after its verdict: a failed instruction count, a round made again.
_ADDED = re.compile(r"(?:; no instruction count: (?:(?!; did not have its processor).)+)?"
                    r"(?:; did not have its processor: its round was made again)?", re.DOTALL)


def message_rest(run, expected, measure="time"):
    """What a run's message holds after its verdict that run does not add to it (None: nothing); a failed
    instruction count only under --measure instructions, a round made again only for a run set aside."""
    rest = str(run["message"])[len(expected):]
    uncounted = "; no instruction count: " in rest and (measure != "instructions"
                                                         or run.get("instructions") is not None)
    again = "; did not have its processor" in rest and not run.get("superseded")
    return rest if _ADDED.fullmatch(rest) is None or uncounted or again else None


def contradictions(data, holders):
    """The (check, finding) pairs of a derived file whose series are `holders`, (prefix, series) pairs."""
    late = []
    for prefix, series in holders:
        for field in ("warmup_runs", "runs"):
            for i, run in enumerate(series[field]):
                where = f"{prefix}{field}[{i}]"
                if (data["mode"] == "run" and data["schema_version"] > 1
                        and (run.get("wall_seconds") is None or run.get("started_utc") is None)):
                    missing = "wall time" if run.get("wall_seconds") is None else "start time"
                    late.append((MEASURED, f"{where}: no {missing}"))
                for check, fault in ((WALL_TIME, _wall_time(where, series, run)),
                                     (ITERATIONS, _iterations(where, series, run))):
                    if fault is not None:
                        late.append((check, fault))
        fault = _calibration(prefix, series)
        if fault is not None:
            late.append((CALIBRATION, fault))
    _start_times(holders, late)
    fault = _run_count(data, holders)
    if fault is not None:
        late.append((RUN_COUNT, fault))
    return late
