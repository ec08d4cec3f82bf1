"""The records of a result file as a command makes them: a run, a series (one program's runs with what
they count for, statistics, status and publishability) and the file of one series or of several.

What counts and the statistics are base/stats.py's; a series' status and whether it may be published are
decided here and nowhere else: make_series applies them when a file is written, and the reader
(derive.py) applies them again to every file it reads.
"""

import hashlib
import platform
import sys

from .. import SCHEMA, SCHEMA_VERSION, VERSION
from ..base.exits import STATUS_EXIT, STATUS_RANK, STATUS_TEXT
from ..reports.check import report_problems, worst
from ..base.stats import DISTURBED_SHARE, counts, disturbed, per_mhz, summarise
from .system import unknown_provenance
from ..base.text import LONG_TEXT_LIMIT, clipped


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def series_name(index):
    """A, B, ... Z, then S27, S28, ...: the names `compare` and `plot` show."""
    return chr(ord("A") + index) if index < 26 else f"S{index + 1}"


# --- Runs -----------------------------------------------------------------------

def make_run(number, *, report=None, exit_status=None, signal=None, wall_seconds=None, stderr="", output=None,
             message=None, refused=False, crashed=False, warmup=False, source=None, problems=None,
             round_=None, position=None, command=None, started_utc=None, system=None, instructions=None):
    """One run's record. `report` is a parsed report or None when there was none.

    A run with a report takes its problems from what the report shows (or from
    `problems` when the caller checked more); a run without one was refused
    (`refused`) or crashed or printed nothing readable. Whether it counts in the
    statistics and its score per MHz are filled in by make_series.
    """
    if report is None:
        problems = ["refused"] if refused and not crashed else ["crashed"]
    else:
        problems = list(report_problems(report, check=True) if problems is None else problems)
        if crashed:
            problems.insert(0, "crashed")
    problems, status = ranked(problems)
    run = {
        "run": number,
        "warmup": warmup,
        "status": status,
        "valid": status == "valid",
        "counted": status == "valid",
        "problems": problems,
        "message": clipped(message or run_message(problems, report)),
        "score": report["iterations_per_sec"] if report is not None else None,
        "score_per_mhz": None,
        "instructions": instructions,
        "round": round_,
        "position": position,
        "command": list(command) if command is not None else None,
        "started_utc": started_utc,
        "exit_status": exit_status,
        "signal": signal,
        "wall_seconds": wall_seconds,
        "system": system,
        # What the program printed beside its report is kept to the length of any other text.
        "stderr": clipped(stderr),
        "report": report,
    }
    if output is not None:
        run["output"] = clipped(output, LONG_TEXT_LIMIT)
    if source is not None:
        run["source"] = source
    return run


def ranked(problems):
    """A run's problems, the one of highest precedence first, and the status they give it."""
    problems = sorted(problems, key=STATUS_RANK.__getitem__, reverse=True)
    return problems, worst(problems)


def clock_problems(run):
    """["clock-off"] for a run whose clock check failed (run --serial), else []."""
    return ["clock-off"] if (run.get("clock_check") or {}).get("agrees") is False else []


def with_clock_problem(run):
    """A run of run --serial with the problem its clock check gives it, and what follows from it."""
    extra = clock_problems(run)
    if extra:
        problems, status = ranked(run["problems"] + extra)
        run.update(problems=problems, status=status, valid=status == "valid", counted=status == "valid")
        if "crashed" not in problems:
            run["message"] = run_message(problems, run["report"])
    return run


def run_message(problems, report):
    texts = []
    for p in problems:
        if p == "inconsistent" and report is not None and report.get("inconsistencies"):
            texts.append(f"{STATUS_TEXT[p]}: {'; '.join(report['inconsistencies'])}")
        else:
            texts.append(STATUS_TEXT[p])
    return "; ".join(texts) or STATUS_TEXT["valid"]



def identification(runs):
    """The build the reports name, taken from the first report; `consistent` says whether all agree."""
    reports = [r["report"] for r in runs if r["report"] is not None]
    if not reports:
        return {"compiler_version": None, "compiler_flags": None, "memory": None, "contexts": None,
                "run_kind": None, "seedcrc": None, "label": "no report", "consistent": True}
    first = reports[0]
    key = lambda rep: (rep["compiler_version"], rep["compiler_flags"], rep["contexts"], rep["seedcrc"])
    perf = first["performance"]
    ident = {
        "compiler_version": first["compiler_version"],
        "compiler_flags": first["compiler_flags"],
        "memory": perf["memory"] if perf else first["memory_location"],
        "contexts": first["contexts"],
        "run_kind": first["run_kind"],
        "seedcrc": first["seedcrc"],
        "consistent": all(key(rep) == key(first) for rep in reports),
    }
    label = f"{first['compiler_version']} {first['compiler_flags']}".strip()
    if first["contexts"] > 1:
        label += f" / {first['contexts']} contexts"
    ident["label"] = label
    return ident


def overall_status(runs, warmup_runs=()):
    """The worst status of all runs, warm-up runs too; `no-runs` when no measured run finished."""
    statuses = [r["status"] for r in list(warmup_runs) + list(runs)]
    return worst(statuses + ([] if runs else ["no-runs"]))


# The rule a file's publishability was judged by beside its runs' validity, as the file records it
# (`publishable_rule`). A file that records none was written before the rule: it keeps its verdict.
PUBLISHABLE_RULE = {
    "rule": "undisturbed",
    "disturbed_share": DISTURBED_SHARE,
    "text": f"every counted run had its processor for all but {100 * DISTURBED_SHARE:g}% of its time at most "
            f"(a board's runs, timed by the board and vouched for by its clock check, are exempt)",
}


def not_publishable(status, stats, prov, runs, undisturbed=False):
    """Why a series may not be published (empty when it may); with `undisturbed`, by PUBLISHABLE_RULE too."""
    reasons = []
    if prov.get("emulated"):
        reasons.append("measured on an emulated board")
    if status == "no-runs":
        reasons.append("no run finished")
    elif status != "valid":
        reasons.append(f"not every run validated ({STATUS_TEXT[status]})")
    short_counted = any(r.get("counted") and not r["valid"] for r in runs)
    if short_counted:
        reasons.append("short batches are counted (--allow-short)")
    if stats["counted"] == 0:
        reasons.append("no valid run")
    clock = clock_reason(runs)
    if clock:
        reasons.append(clock)
    unchecked = unchecked_reason(prov, runs)
    if unchecked:
        reasons.append(unchecked)
    if undisturbed and not short_counted:
        # Short batches are never a score: how loaded the machine was adds nothing to that.
        reasons += disturbed_reason(runs, prov)
    return reasons


def disturbed_reason(runs, prov):
    """Why PUBLISHABLE_RULE refuses a series: how many of its counted runs were disturbed, and how much
    ([] when none was; for a board's runs, which the board times; and for an emulated board's, which are
    not published anyway)."""
    if prov.get("serial") or prov.get("emulated"):
        return []
    hit = [r["disturbed_share"] for r in runs if r.get("counted") and disturbed(r)]
    if not hit:
        return []
    counted = sum(1 for r in runs if r.get("counted"))
    their = "their" if counted != 1 else "its"
    return [f"{len(hit)} of {counted} counted run{'s' if counted != 1 else ''} did not have {their} "
            f"processor for more than {100 * DISTURBED_SHARE:g}% of {their} time (up to "
            f"{100 * max(hit):.0f}%): measured under load, so the score is not the machine's"]


# The fields that say how a series or a file came out.
STATUS_FIELDS = ("status", "exit_status", "publishable", "not_publishable")


def status_fields(status, reasons):
    """The STATUS_FIELDS of a status and the reasons not to publish (none: publishable)."""
    return {"status": status, "exit_status": STATUS_EXIT[status], "publishable": not reasons,
            "not_publishable": list(reasons)}


def file_status(series):
    """The STATUS_FIELDS of a file of several series: the worst status, and every series' reasons under
    its name."""
    return status_fields(worst(s["status"] for s in series),
                         sorted({f"{s['name']}: {r}" for s in series for r in s["not_publishable"]}))


def clock_reason(runs):
    """The board's clock against the host's (run --serial): why not to publish, from the runs whose clock
    check failed (None when none did)."""
    off = [r["clock_check"] for r in runs if (r.get("clock_check") or {}).get("agrees") is False]
    if not off:
        return None
    return disagreement_text(off) + (f" ({len(off)} runs)" if len(off) > 1 else "")


def unchecked_clock():
    """The clock check of a run that a board's log tells (parse): a log has no host clock to check the
    board's against."""
    return {"checked": False, "why": "clock not checked: a log read by parse has no host clock to check the "
                                     "board's against"}


def unchecked_reason(prov, runs):
    """Why not to publish the runs of a board on a serial port (run --serial) none of whose counted runs
    had its clock checked (None when one did, or when none counts)."""
    if not prov.get("serial"):
        return None
    counted = [r for r in runs if r.get("counted")]
    if not counted or any((r.get("clock_check") or {}).get("checked") for r in counted):
        return None
    why = (counted[-1].get("clock_check") or {}).get("why") or "no check"
    return f"the board's clock was checked in none of the counted runs ({why})"


def disagreement_text(checks):
    """What the worst of the clock checks that failed says."""
    worst = max(checks, key=lambda c: abs(c["difference_percent"] or 0))
    return f"the board's clock disagrees with the host's by {worst['difference_percent']:+.1f}%"


def make_series(runs, *, warmup_runs=(), name="A", program=None, sources=None, settings=None, prov=None,
                calibration=None, measure="time", allow_short=False, warnings=(), undisturbed=False):
    """One program's series: its runs with what they count for, statistics, status and publishability
    (with `undisturbed`, by PUBLISHABLE_RULE too)."""
    prov = prov or unknown_provenance()
    mhz = prov.get("mhz")
    for run in list(warmup_runs) + list(runs):
        run["counted"] = counts(run, allow_short)
        run["score_per_mhz"] = per_mhz(run["score"], mhz)
    status = overall_status(runs, warmup_runs)
    stats = summarise(list(runs))
    reasons = not_publishable(status, stats, prov, runs, undisturbed)
    return {
        "name": name,
        "program": program,
        "sources": sources,
        "settings": settings or {},
        "provenance": prov,
        "identification": identification(list(warmup_runs) + list(runs)),
        **status_fields(status, reasons),
        "calibration": calibration,
        "measure": measure,
        "statistics": stats,
        "runs": list(runs),
        "warmup_runs": list(warmup_runs),
        "warnings": list(warnings),
    }


def _file_fields(mode, command_line, settings, prov, status, stop_reason, reasons, warnings, rule):
    return {
        "schema": SCHEMA,
        "schema_version": SCHEMA_VERSION,
        "tool": {"name": "brivalex-results", "version": VERSION, "python": platform.python_version()},
        "mode": mode,
        "command_line": list(sys.argv if command_line is None else command_line),
        "settings": settings or {},
        "provenance": prov,
        "status": status,
        "exit_status": STATUS_EXIT[status],
        "stop_reason": stop_reason,
        "publishable": not reasons,
        "not_publishable": list(reasons),
        "publishable_rule": dict(rule) if rule else None,
        "warnings": list(warnings),
    }


def make_result(mode, runs, *, warmup_runs=(), program=None, sources=None, settings=None, prov=None,
                stop_reason=None, command_line=None, calibration=None, measure="time", allow_short=False,
                warnings=()):
    """A file of one program: the series' fields at the top level, judged by PUBLISHABLE_RULE."""
    series = make_series(runs, warmup_runs=warmup_runs, program=program, sources=sources, settings=settings,
                         prov=prov, calibration=calibration, measure=measure, allow_short=allow_short,
                         warnings=warnings, undisturbed=True)
    top = _file_fields(mode, command_line, settings, series["provenance"], series["status"], stop_reason,
                       series["not_publishable"], warnings, PUBLISHABLE_RULE)
    return {**top, **{k: v for k, v in series.items() if k not in top}}


def make_multi_result(series, *, rounds, seed, settings=None, prov=None, stop_reason=None, command_line=None,
                      warnings=()):
    """A file of interleaved runs of several programs: one series per program under "series" (each made
    with make_series(undisturbed=True): the file records PUBLISHABLE_RULE)."""
    fields = file_status(series)
    top = _file_fields("run", command_line, settings, prov, fields["status"], stop_reason, fields["not_publishable"],
                       warnings, PUBLISHABLE_RULE)
    top["seed"] = seed
    top["rounds"] = rounds
    top["series"] = list(series)
    return top


# The fields of a file of several series that each of its series takes in the one-program shape.
FILE_FIELDS = ("schema", "schema_version", "tool", "mode", "command_line", "stop_reason")


def series_of(result):
    """One dict per series of a loaded file, each in the shape of a one-program file.

    A one-program file is its own single series; in a file of several programs each
    series also carries the file's mode, command line and stop reason.
    """
    if "series" not in result:
        return [result]
    shared = {k: result[k] for k in FILE_FIELDS}
    return [{**shared, **s} for s in result["series"]]
