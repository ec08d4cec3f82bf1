"""`run` and `parse`: results from repeated runs of the program, or from saved reports."""

import datetime
import os
import shutil
import signal
import subprocess
import sys
import time

from .report import REFUSAL_RE, STATUS_EXIT, STATUS_TEXT, ReportError, find_reports
from .results import (ToolError, make_result, make_run, provenance, sha256_of, summarise,
                      unknown_provenance, write, dumps)

# How often the progress line is redrawn while a run goes on, in seconds.
_TICK = 0.25


def resolve_program(program):
    """The file that `program` runs, found as the system would find it."""
    path = program if os.sep in program else shutil.which(program)
    if path is None or not os.path.exists(path):
        raise ToolError(f"cannot run {program}: no such program")
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise ToolError(f"cannot run {program}: not an executable file")
    return os.path.realpath(path)


def _decode(data):
    return data.decode("utf-8", errors="replace")


def interpret(number, returncode, stdout, stderr, wall_seconds, warmup=False):
    """The record of one finished run, from its exit status and what it printed."""
    sig = None
    exit_status = returncode
    if returncode < 0:
        sig = signal.Signals(-returncode).name if -returncode in signal.valid_signals() else str(-returncode)
        exit_status = None
    common = dict(exit_status=exit_status, signal=sig, wall_seconds=wall_seconds, stderr=stderr, warmup=warmup)
    died = f"killed by {sig}" if sig else f"exit status {returncode}"

    try:
        found = find_reports(stdout, source="standard output")
    except ReportError as e:
        return make_run(number, crashed=True, output=stdout, message=f"unreadable report: {e}", **common)
    reports = [item for kind, item in found if kind == "report"]
    truncated = [item for kind, item in found if kind == "truncated"]

    if len(reports) == 1 and not truncated:
        failed = returncode != 0
        return make_run(number, report=reports[0], crashed=failed,
                        message=f"{died} after its report" if failed else None, **common)
    if reports or truncated:
        what = f"report cut short: {truncated[0]}" if truncated else f"printed {len(reports)} reports"
        return make_run(number, crashed=True, output=stdout, message=f"{what} ({died})", **common)

    refusal = [line for line in stderr.splitlines() if REFUSAL_RE.match(line)]
    if returncode == 1 and not stdout.strip() and refusal:
        return make_run(number, refused=True, message=refusal[0], **common)
    return make_run(number, crashed=True, output=stdout, message=f"no report ({died})", **common)


def execute(command, pin, tick):
    """Runs `command` once; returns (exit status, stdout, stderr, wall seconds)."""
    preexec = (lambda: os.sched_setaffinity(0, {pin})) if pin is not None else None
    start = time.perf_counter()
    try:
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=preexec)
    except OSError as e:
        raise ToolError(f"cannot run {command[0]}: {e.strerror}") from e
    try:
        while True:
            try:
                out, err = proc.communicate(timeout=_TICK)
                break
            except subprocess.TimeoutExpired:
                tick()
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    return proc.returncode, _decode(out), _decode(err), time.perf_counter() - start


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


def run_repeated(program, args, *, runs=5, warmup=0, pin=None, max_cv=None, max_runs=None,
                 progress=None, argv=None, where=None):
    """Runs `program args` as given, `warmup` + `runs` times (more under `max_cv`); returns the result."""
    command = [program] + list(args)
    path = resolve_program(program)
    if pin is not None and pin not in available_cpus():
        raise ToolError(f"--pin {pin}: no such processor for this process")
    if progress is None:
        progress = sys.stderr.isatty()
    prov = provenance(cpu=pin, **(where or {}))
    program_info = {"path": path, "sha256": sha256_of(path), "command": command}

    limit = max_runs if max_cv is not None else runs
    planned = runs
    bar = _progress(warmup + planned, progress)
    warm, measured = [], []
    stop_reason = f"{runs} run{'s' if runs != 1 else ''} as asked"
    try:
        for k in range(1, warmup + 1):
            bar.set_description_str(f"warm-up {k} of {warmup}")
            result = execute(command, pin, bar.refresh)
            warm.append(interpret(k, *result, warmup=True))
            bar.update(1)
        while True:
            if len(measured) >= planned:
                if max_cv is None:
                    break
                cv = summarise(measured)["cv_percent"]
                if cv is None:
                    stop_reason = "fewer than two valid runs: the spread cannot be judged"
                    break
                if cv <= max_cv:
                    stop_reason = f"CV {cv:.2f}% is within {max_cv:g}%"
                    break
                if len(measured) >= limit:
                    stop_reason = f"CV {cv:.2f}% is still above {max_cv:g}% after {limit} runs"
                    break
                planned += 1
                bar.total = warmup + planned
            k = len(measured) + 1
            upto = f" (at most {limit})" if max_cv is not None else ""
            bar.set_description_str(f"run {k} of {planned}{upto}")
            result = execute(command, pin, bar.refresh)
            measured.append(interpret(k, *result))
            bar.update(1)
    finally:
        bar.close()

    settings = {"runs": runs, "warmup": warmup, "pin": pin, "max_cv": max_cv, "max_runs": max_runs}
    return make_result("run", measured, warmup_runs=warm, program=program_info, settings=settings,
                       prov=prov, stop_reason=stop_reason, command_line=argv)


def _mtime_utc(path):
    t = os.stat(path).st_mtime
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).isoformat(timespec="seconds")


def parse_reports(paths, *, processor=None, mhz=None, argv=None, where=None):
    """A result from saved reports: every report, refusal or cut-short report in the files, in order."""
    runs, sources = [], []
    for path in paths:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise ToolError(f"{path}: {e.strerror}") from e
        found = find_reports(_decode(data), source=path)
        for kind, item in found:
            n = len(runs) + 1
            if kind == "report":
                runs.append(make_run(n, report=item, source={"file": path, "lines": item["lines"]}))
            elif kind == "refusal":
                runs.append(make_run(n, refused=True, stderr=item["text"] + "\n", message=item["text"],
                                     source={"file": path, "lines": [item["line"], item["line"]]}))
            else:
                runs.append(make_run(n, crashed=True, message=f"report cut short: {item}",
                                     source={"file": path, "lines": [item.line_number, item.line_number]}))
        if not found:
            runs.append(make_run(len(runs) + 1, crashed=True, message=f"{path}: no report found",
                                 source={"file": path, "lines": None}))
        sources.append({"path": os.path.abspath(path), "sha256": sha256_of(path), "modified_utc": _mtime_utc(path)})
    settings = {"processor": processor, "mhz": mhz}
    return make_result("parse", runs, sources=sources, settings=settings,
                       prov=unknown_provenance(processor, mhz, **(where or {})), command_line=argv)


def _fmt(x):
    return f"{x:.3f}" if x is not None else "n/a"


def summary_lines(result):
    """A few lines for the terminal: what ran, how many validated, the figures and the status."""
    stats = result["statistics"]
    runs = result["runs"]
    counts = {}
    for r in runs:
        if not r["valid"]:
            counts[r["status"]] = counts.get(r["status"], 0) + 1
    why = ", ".join(f"{n} {STATUS_TEXT[s]}" for s, n in sorted(counts.items(), key=lambda i: -STATUS_EXIT[i[0]]))
    lines = [f"{stats['runs']} run(s) of {result['identification']['label']}: {stats['valid']} valid"
             + (f", {stats['invalid']} invalid ({why})" if stats["invalid"] else "")]
    if stats["valid"]:
        cv = f", CV {stats['cv_percent']:.2f}%" if stats["cv_percent"] is not None else ""
        lines.append(f"median {_fmt(stats['median'])} iterations/s (min {_fmt(stats['min'])}, "
                     f"max {_fmt(stats['max'])}{cv})")
        quoted = runs[stats["median_run"] - 1]["report"]["performance_line"]
        if quoted:
            lines.append(f"run {stats['median_run']}, nearest the median: {quoted}")
    else:
        lines.append("no statistics: no valid run")
    if not result["identification"]["consistent"]:
        lines.append("the reports name different builds or parameters; the label is that of the first")
    # The invalid runs, those with the same message together.
    groups = {}
    for r in result["warmup_runs"] + runs:
        if not r["valid"]:
            groups.setdefault(r["message"], []).append(f"{'warm-up ' if r['warmup'] else ''}{r['run']}")
    for message, which in list(groups.items())[:4]:
        shown = ", ".join(which[:6]) + (f" and {len(which) - 6} more" if len(which) > 6 else "")
        lines.append(f"run{'s' if len(which) > 1 else ''} {shown}: {message}")
    if len(groups) > 4:
        lines.append(f"... and {len(groups) - 4} other kinds of invalid run")
    if result["stop_reason"] and result["settings"].get("max_cv") is not None:
        lines.append(f"stopped: {result['stop_reason']}")
    lines.append(f"exit status {result['exit_status']}: {STATUS_TEXT[result['status']]}")
    return lines


def emit(result, output):
    """Writes the result to `output`, or to standard output when there is none."""
    if output:
        try:
            write(result, output)
        except OSError as e:
            raise ToolError(f"cannot write {output}: {e.strerror}") from e
    else:
        sys.stdout.write(dumps(result))
