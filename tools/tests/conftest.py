"""Shared helpers of the brivalex-results tests.

BRIVALEX_PROGRAM names the built brivalex (CTest sets it); tests that run the
real program are skipped without it. BRIVALEX_BUILD_DIR and BRIVALEX_CMAKE let
the install test install that build.
"""

import datetime
import fcntl
import json
import os
import pathlib
import pty
import re
import struct
import subprocess
import sys
import termios

import pytest

sys.dont_write_bytecode = True

TOOLS = pathlib.Path(__file__).resolve().parent.parent
TOOL = TOOLS / "brivalex-results"
REPORTS = pathlib.Path(__file__).resolve().parent / "reports"
sys.path.insert(0, str(TOOLS))

from brivalex_results.reports.standard_sets import CHECKSUM_FIELDS, read, table_path  # noqa: E402

# By name ("2K-performance") and by the run kind the reader reports ("2K performance").
SETS = {s.name: s for s in read(table_path())}
SETS_BY_KIND = {s.kind: s for s in SETS.values()}

_PLACEHOLDER = re.compile(r"\{([^{}.]+)\.([^{}.]+)\}")


def fill_checksums(template):
    """Replaces every {set-name.field} (field one of CHECKSUM_FIELDS) with that checksum of the set."""
    def value(m):
        name, field = m.groups()
        if field not in CHECKSUM_FIELDS:
            raise KeyError(f"{m.group(0)}: no checksum {field!r}")
        return getattr(SETS[name], field)

    text = _PLACEHOLDER.sub(value, template)
    if "{" in text or "}" in text:
        raise ValueError(f"a placeholder that is not {{set-name.field}} in:\n{text}")
    return text


def canned_text(name):
    """The canned report reports/<name> with its checksums filled in; line endings stay as they are."""
    return fill_checksums((REPORTS / name).read_bytes().decode())


@pytest.fixture
def canned_report(tmp_path):
    """Writes the filled-in canned report of that name into tmp_path and returns its path."""
    def write(name):
        path = tmp_path / name
        path.write_bytes(canned_text(name).encode())
        return path

    return write


VALIDATED = "Correct operation validated. See README.md for run and reporting rules."
MEMORY = "Please put data memory location here\n\t\t\t(e.g. code in flash, data on heap etc)"
KIND_LINES = {
    kind: (SETS_BY_KIND[kind].line, SETS_BY_KIND[kind].seedcrc) for kind in ("2K performance", "2K validation")
}
KIND_LINES[None] = (None, "0xc72b")


def run_tool(*args, cwd=None, **kwargs):
    """Runs brivalex-results with the interpreter running the tests."""
    return subprocess.run([sys.executable, str(TOOL), *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, timeout=120, **kwargs)


def make_report(score, *, kind="2K performance", seconds=12.0, flags="-O2", version="GCC12.2.0",
                contexts=1, errors=(), verdict=None):
    """A report as brivalex prints it, for a run of about `score` iterations per second."""
    kind_line, seedcrc = KIND_LINES[kind]
    iterations = contexts * round(score * seconds / contexts)
    ticks = round(seconds * 1000)
    ips = iterations / (ticks / 1000)
    short = ticks < 10000
    if verdict is None:
        verdict = "Errors detected" if errors or short else (
            VALIDATED if kind_line else
            "Cannot validate operation for these seed values, please compare with results on a known platform.")
    lines = [kind_line] if kind_line else []
    lines += list(errors)
    lines += ["Brivalex Size    : 666", f"Total ticks      : {ticks}", f"Total time (secs): {ticks / 1000:f}",
              f"Iterations/Sec   : {ips:f}"]
    if short:
        lines.append("ERROR! Must execute for at least 10 secs for a valid result!")
    lines += [f"Iterations       : {iterations}", f"Compiler version : {version}", f"Compiler flags   : {flags}",
              f"Memory location  : {MEMORY}", f"seedcrc          : {seedcrc}"]
    # The checksum lines of the kind's set (those of the 2K performance set for seeds of no set).
    # An error line shows the checksum its context printed.
    known = SETS_BY_KIND.get(kind, SETS["2K-performance"])
    wrong = {}
    for line in errors:
        m = re.match(r"^\[(\d+)\]ERROR! (\w+) crc (0x[0-9a-f]{4})", line)
        wrong[int(m.group(1)), "crc" + m.group(2)] = m.group(3)
    for kind_name in ("crclist", "crcmatrix", "crcstate", "crcfinal"):
        value = getattr(known, kind_name) if kind_name != "crcfinal" else "0xcc42"
        lines += [f"[{i}]{kind_name:<14}: {wrong.get((i, kind_name), value)}" for i in range(contexts)]
    lines.append(verdict)
    if verdict == VALIDATED and kind == "2K performance":
        suffix = f" / {contexts} contexts" if contexts > 1 else ""
        lines.append(f"Brivalex 1.0 : {ips:f} / {version} {flags} / Heap{suffix}")
    return "\n".join(lines) + "\n"


def write_result(path, scores, *, short=(), parse_options=(), **report_options):
    """A result file made by `parse` (with `parse_options`) from one report per score; the runs numbered
    in `short` are short."""
    log = pathlib.Path(str(path) + ".log")
    log.write_text("".join(make_report(s, seconds=2.0 if i + 1 in short else 12.0, **report_options)
                           for i, s in enumerate(scores)))
    proc = run_tool("parse", log, *parse_options, "-o", path)
    assert proc.returncode in (0, 3), proc.stderr
    return path


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


@pytest.fixture
def brivalex():
    program = os.environ.get("BRIVALEX_PROGRAM")
    if not program or not os.access(program, os.X_OK):
        pytest.skip("BRIVALEX_PROGRAM does not name the built brivalex (ctest sets it)")
    return program


@pytest.fixture
def fake_program(tmp_path):
    """An executable that plays one scripted run per call, in turn.

    Each step is a dict: "stdout", "stderr", "exit" (status), "signal" (to kill
    itself with), "sleep" (seconds, before it prints) or "spin" (seconds of its
    processor's time to use, after the sleep). Every call appends its
    argument list and processor affinity to NAME.calls.jsonl beside it, and its
    name to order.log, which every fake program of a test shares. With `version`, it is taken for a build
    of brivalex (it carries the workload's mark) and answers --version with that text, as no run.
    """
    def make(steps, name="fake-brivalex", directory=None, version=None):
        where = pathlib.Path(directory or tmp_path)
        where.mkdir(parents=True, exist_ok=True)
        script = where / name
        (where / f"{name}.steps.json").write_text(json.dumps(steps))
        script.write_text(f"""#!{sys.executable}
import json, os, signal, sys, time
{_version_answer(version)}here = os.path.dirname(os.path.abspath(__file__))
name = os.path.basename(__file__)
count_file = os.path.join(here, name + ".count")
n = int(open(count_file).read()) if os.path.exists(count_file) else 0
open(count_file, "w").write(str(n + 1))
steps = json.load(open(os.path.join(here, name + ".steps.json")))
step = steps[min(n, len(steps) - 1)]
with open(os.path.join(here, name + ".calls.jsonl"), "a") as f:
    f.write(json.dumps({{"argv": sys.argv[1:], "cpus": sorted(os.sched_getaffinity(0))}}) + "\\n")
with open(os.path.join({str(tmp_path)!r}, "order.log"), "a") as f:
    f.write(name + "\\n")
time.sleep(step.get("sleep", 0))
spin_until = time.process_time() + step.get("spin", 0)
while time.process_time() < spin_until:
    pass
sys.stdout.write(step.get("stdout", ""))
sys.stderr.write(step.get("stderr", ""))
sys.stdout.flush()
if "signal" in step:
    os.kill(os.getpid(), getattr(signal, step["signal"]))
sys.exit(step.get("exit", 0))
""")
        script.chmod(0o755)
        return script

    return make


# When the runs of the files the tests make begin.
RUNS_BEGIN = datetime.datetime(2026, 1, 5, 12, 0, tzinfo=datetime.timezone.utc)


def timed(runs, begin=RUNS_BEGIN):
    """Gives runs, in the order they were made, what `run` records around each: its start time, to the
    microsecond, and a wall time a little over its batch's; returns when the next run would begin."""
    for run in runs:
        run["started_utc"] = begin.isoformat(timespec="microseconds")
        run["wall_seconds"] = (run["report"]["seconds"] if run["report"] else 0.5) + 0.05
        begin += datetime.timedelta(seconds=run["wall_seconds"] + 0.2)
    return begin


def as_real(path):
    """A result file that `run` made of fake programs, as real ones would have made it: a fake program
    prints its report at once, whatever iteration count it is given, so its file contradicts itself.
    Its runs are given the times a batch of the report's seconds takes, and the counts their reports show."""
    from brivalex_results.reports.arguments import argument, with_iterations

    data = load(path)
    holders = data["series"] if "series" in data else [data]
    for s in holders:
        for r in s["warmup_runs"] + s["runs"]:
            rep = r["report"]
            if rep is not None and r["command"] and argument(r["command"][1:], 4):
                count = rep["iterations"] // rep["contexts"]
                r["command"] = r["command"][:1] + with_iterations(r["command"][1:], count)
        cal = s["calibration"]
        if cal:
            [rep] = [r["report"] for r in s["warmup_runs" if cal["warmup"] else "runs"] if r["run"] == cal["run"]]
            cal["iterations"] = rep["iterations"] // rep["contexts"]
    runs = [r for s in holders for r in s["warmup_runs"] + s["runs"]]
    # The time a run lost stays what it was: its share of the longer wall time is smaller.
    lost = {id(r): (r.get("disturbed_share") or 0.0) * (r.get("wall_seconds") or 0.0) for r in runs}
    timed(sorted(runs, key=lambda r: r["started_utc"]))
    for r in runs:
        if r.get("disturbed_share") is not None:
            r["disturbed_share"] = min(1.0, lost[id(r)] / r["wall_seconds"])
    # Whether a series may be published follows from its runs' disturbance.
    from brivalex_results.results.records import STATUS_FIELDS, file_status, make_series

    for series in holders:
        fresh = make_series([dict(r) for r in series["runs"]], warmup_runs=[dict(r) for r in series["warmup_runs"]],
                            prov=series["provenance"], allow_short=bool(series["settings"].get("allow_short")),
                            undisturbed=data.get("publishable_rule") is not None)
        series.update({k: fresh[k] for k in STATUS_FIELDS})
    if "series" in data:
        data.update(file_status(holders))
    write_json(path, data)
    return path


def _version_answer(version):
    if version is None:
        return ""
    return (f"# brivalex-workload-sha256:{'ab' * 32}\n"
            f"if sys.argv[1:] == ['--version']:\n    print({version!r})\n    sys.exit(0)\n")


def calls_of(script):
    path = pathlib.Path(script).parent / f"{pathlib.Path(script).name}.calls.jsonl"
    return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []


def interleaved_result(series_scores, *, names=None, report_options=None, order_seed=7, instructions=None,
                       programs=None):
    """An interleaved result (as `run --program ...` writes it) from one list of scores per series.

    Round k holds the k-th score of every series (None: a crashed run); the order
    within each round is shuffled with `order_seed`. `report_options` gives
    make_report's options per series, `instructions` one count per run.
    """
    import random

    from brivalex_results.reports.reader import find_reports
    from brivalex_results.results.records import make_multi_result, make_run, make_series, series_name
    from brivalex_results.results.system import provenance

    rng = random.Random(order_seed)
    n = len(series_scores)
    report_options = report_options or [{}] * n
    runs = [[] for _ in range(n)]
    rounds, made = [], []
    for k in range(len(series_scores[0])):
        order = list(range(n))
        rng.shuffle(order)
        for pos, i in enumerate(order, start=1):
            score = series_scores[i][k]
            extra = dict(round_=k + 1, position=pos)
            if score is None:
                run = make_run(k + 1, crashed=True, message="no report (killed by SIGSEGV)",
                               command=["./prog", "0", "0", "0x66", "20000"], **extra)
            else:
                [(_, rep)] = find_reports(make_report(score, **report_options[i]))
                count = str(rep["iterations"] // rep["contexts"])
                run = make_run(k + 1, report=rep, command=["./prog", "0", "0", "0x66", count], **extra)
            if instructions is not None:
                run["instructions"] = instructions[i][k]
            runs[i].append(run)
            made.append(run)
        rounds.append({"round": k + 1, "order": [series_name(i) for i in order]})
    timed(made)
    prov = provenance()
    series = []
    for i in range(n):
        program = (programs or [None] * n)[i] or {"path": f"/bin/prog{i}", "sha256": f"{i:064x}",
                                                   "command": ["./prog", "0", "0", "0x66", "20000"],
                                                   "wrapper": None, "benchmark": None, "benchmark_sha256": None}
        series.append(make_series(runs[i], name=(names or [series_name(j) for j in range(n)])[i], program=program,
                                  prov=prov, allow_short=True,
                                  measure="instructions" if instructions is not None else "time", undisturbed=True))
    k = len(series_scores[0])
    return make_multi_result(series, rounds=rounds, seed=order_seed, prov=prov, command_line=["brivalex-results"],
                             settings={"runs": k}, stop_reason=f"{k} round{'s' if k != 1 else ''} as asked")


def tool_on_terminal(args, *, stdout=False, columns=None):
    """Runs brivalex-results with its standard error, and its standard output too when `stdout`, on a
    pseudo-terminal (of `columns` columns when given): its exit status and all that the terminal
    showed, line ends as "\n"."""
    leader, follower = pty.openpty()
    if columns:
        fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen([sys.executable, str(TOOL), *map(str, args)],
                            stdout=follower if stdout else subprocess.DEVNULL, stderr=follower,
                            stdin=subprocess.DEVNULL)
    os.close(follower)
    chunks = []
    while True:
        try:
            data = os.read(leader, 4096)
        except OSError:  # EIO: the program has closed the terminal
            break
        if not data:
            break
        chunks.append(data)
    code = proc.wait(timeout=60)
    os.close(leader)
    return code, b"".join(chunks).decode(errors="replace").replace("\r\n", "\n")


def write_json(path, data):
    from brivalex_results.results.outfile import dumps

    pathlib.Path(path).write_text(dumps(data))
    return path


def tool_in_process(*args):
    """brivalex-results COMMAND run in this process (for the commands that only read and print: quick);
    returns a CompletedProcess as run_tool does."""
    import contextlib
    import io

    from brivalex_results.commands.cli import main

    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = main([str(a) for a in args])
        except SystemExit as e:
            code = e.code
    return subprocess.CompletedProcess(list(args), code, out.getvalue(), err.getvalue())
