"""`parse`: a result file from saved reports, console logs and LAVA job logs."""

import datetime
import os
import sys

from ..base.errors import ToolError
from ..base.inputs import Stream
from .lava_log import pieces_of, record
from ..results.records import make_result, make_run, unchecked_clock
from ..reports.check import claim_contradiction
from ..results.resultfile import MAX_RUNS
from ..reports.reader import scan_reports
from ..reports.lines import logical_lines
from .program import checked
from .summary import series_warnings
from ..results.system import unknown_provenance


def _mtime_utc(path):
    t = os.stat(path).st_mtime
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).isoformat(timespec="seconds")


# The most reports `parse` reads, those that a result file may hold: a log of more is refused.
MAX_REPORTS = MAX_RUNS
# The most bytes `parse` reads of one file, or of a pipe or a device: a console log of a day at 115200
# baud is a tenth of this.
MAX_LOG_BYTES = 1 << 30


def parse_reports(paths, *, processor=None, mhz=None, argv=None, where=None, allow_short=False):
    """A result from saved reports: every report, refusal or cut-short report in the files, in order.

    Each file (a pipe, a FIFO or a device too) is read once, as it goes, up to MAX_LOG_BYTES: what is held
    is the runs kept and the report being read, of a LAVA job log too.
    """
    runs, sources, jobs = [], [], []
    for path in paths:
        with Stream(path, MAX_LOG_BYTES) as f:
            found = _read_file(path, f, runs, jobs)
        if not found:
            runs.append(make_run(len(runs) + 1, crashed=True, message=f"{path}: no report found",
                                 source={"file": path, "lines": None}))
        sources.append({"path": os.path.abspath(path), "sha256": f.sha256.hexdigest(),
                        "modified_utc": _mtime_utc(path)})
    where = dict(where or {})
    for run in runs:
        why = run["report"] and claim_contradiction(run["report"], board=where.get("board"), processor=processor)
        if why:
            raise ToolError(f"{run['source']['file']}:{run['source']['lines'][0]}: {why}")
    lava_given = where.pop("lava", None) or {}
    settings = {"processor": processor, "mhz": mhz, "board": where.get("board"), "allow_short": allow_short}
    prov = unknown_provenance(processor, mhz, **where)
    warnings = series_warnings(runs)
    if jobs:
        warnings += record(prov, jobs, lava_given)
    return make_result("parse", runs, sources=sources, settings=settings, prov=prov, command_line=argv,
                       allow_short=allow_short, warnings=warnings)


def _read_file(path, f, runs, jobs):
    """Adds a run to `runs` for each report, refusal and cut-short report of the open file `f`, and its LAVA
    job to `jobs` when it is a job log; returns how many it found."""
    found = 0
    pieces, job = pieces_of(path, f)
    reports = []
    for kind, item in scan_reports(logical_lines(pieces), source=path):
        found += 1
        n = len(runs) + 1
        if n > MAX_REPORTS:
            raise ToolError(f"{path}: more than {MAX_REPORTS} reports: split the log")
        if kind == "report":
            reports.append(item)
            runs.append(make_run(n, report=_shared(item), problems=checked(item),
                                 source={"file": path, "lines": item["lines"]}))
            if job is not None:
                runs[-1]["clock_check"] = unchecked_clock()
        elif kind == "refusal":
            runs.append(make_run(n, refused=True, stderr=item["text"] + "\n", message=item["text"],
                                 source={"file": path, "lines": [item["line"], item["line"]]}))
        else:
            runs.append(make_run(n, crashed=True, message=f"report cut short: {item}",
                                 source={"file": path, "lines": [item.line_number, item.line_number]}))
    if job is not None:
        # A job log's test cases follow the console lines they judge: each report is checked against them once
        # the log is read.
        for item in reports:
            job.check(item)
        jobs.append(job)
    return found


def _shared(report):
    """The report with the texts that every report of a log repeats held once."""
    for key in ("run_kind", "run_kind_line", "compiler_version", "compiler_flags", "memory_location", "verdict",
                "verdict_kind"):
        if isinstance(report.get(key), str):
            report[key] = sys.intern(report[key])
    return report
