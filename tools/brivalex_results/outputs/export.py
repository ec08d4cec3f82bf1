"""`export`: one row per run, as CSV or as a Markdown table."""

import csv
import io

from ..results.records import series_of
from ..base.text import cell, table

COLUMNS = (
    "series", "round", "run", "warmup", "status", "valid", "score", "exit_status", "signal", "wall_seconds",
    "run_kind", "size", "ticks", "seconds", "iterations", "compiler_version", "compiler_flags",
    "contexts", "seedcrc", "crcfinal", "errors", "verdict", "message",
)

# A table to read: the verdict and the error lines stay in the CSV; the message
# says why each run is valid or not.
MARKDOWN_COLUMNS = (
    "series", "round", "run", "warmup", "status", "score", "seconds", "iterations", "run_kind",
    "compiler_version", "compiler_flags", "contexts", "seedcrc", "crcfinal", "exit_status", "wall_seconds",
    "message",
)


def rows(result):
    """Every run of every series, each series' warm-up runs first, as flat dicts of COLUMNS."""
    out = []
    for series in series_of(result):
        out += _rows(series)
    return out


def _rows(series):
    out = []
    for run in series.get("warmup_runs", []) + series["runs"]:
        rep = run.get("report") or {}
        out.append({
            "series": series["name"],
            "round": run.get("round"),
            "run": run["run"],
            "warmup": run["warmup"],
            "status": run["status"],
            "valid": run["valid"],
            "score": run.get("score"),
            "exit_status": run.get("exit_status"),
            "signal": run.get("signal"),
            "wall_seconds": run.get("wall_seconds"),
            "run_kind": rep.get("run_kind"),
            "size": rep.get("size"),
            "ticks": rep.get("ticks"),
            "seconds": rep.get("seconds"),
            "iterations": rep.get("iterations"),
            "compiler_version": rep.get("compiler_version"),
            "compiler_flags": rep.get("compiler_flags"),
            "contexts": rep.get("contexts"),
            "seedcrc": rep.get("seedcrc"),
            "crcfinal": " ".join(c["crcfinal"] for c in rep.get("checksums", [])) or None,
            "errors": "; ".join(e["line"] for e in rep.get("errors", [])) or None,
            "verdict": rep.get("verdict"),
            "message": run.get("message"),
        })
    return out


def _spreadsheet_safe(value):
    """A text cell that a spreadsheet would read as a formula (=, +, -, @, a tab or a carriage return
    first) gets a leading apostrophe; numbers stay numbers."""
    if isinstance(value, str) and value[:1] in ("=", "+", "-", "@", "\t", "\r"):
        return "'" + value
    return cell(value, digits=None)


def to_csv(result):
    buf = io.StringIO()
    writer = csv.writer(buf, lineterminator="\n")
    writer.writerow(COLUMNS)
    for row in rows(result):
        writer.writerow([_spreadsheet_safe(row[c]) for c in COLUMNS])
    return buf.getvalue()


def to_markdown(result):
    return table(MARKDOWN_COLUMNS, [[cell(row[c]) for c in MARKDOWN_COLUMNS] for row in rows(result)],
                 markdown=True)
