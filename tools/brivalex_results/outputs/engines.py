"""Exports for the benchmark-tracking services teams already run.

`to_lnt` writes LNT's JSON report format, version 2 (what `lnt submit` sends);
`to_bmf` writes Bencher Metric Format (what `bencher run --adapter json`
reads). Both take the valid runs only, one test or benchmark per series.
"""

import datetime
import re

from ..analysis import points
from ..results.records import series_of
from ..base.stats import valid_scores
from ..base.errors import ToolError

# The measure of Bencher's that a score in iterations per second is.
BMF_MEASURE = "throughput"
LNT_ORDER = "llvm_project_revision"


def test_name(one, several):
    """brivalex/<parameter set>, and /<program> when a file holds several series."""
    slug = lambda s: re.sub(r"[^A-Za-z0-9._-]+", "-", s).strip("-")
    cols = points.describe(one)
    parts = ["brivalex", slug(cols["parameters"])]
    if several:
        parts.append(slug(cols["program"] or cols["label"] or cols["compiler_version"] or "program"))
    return "/".join(parts)


def test_names(all_series):
    """One distinct name per series, in order."""
    names = []
    for index, one in enumerate(all_series):
        name = test_name(one, len(all_series) > 1)
        names.append(f"{name}-{index + 1}" if name in names else name)
    return names


def _series_with_scores(result, path):
    all_series = series_of(result)
    for index, one in enumerate(all_series):
        if not valid_scores(one["runs"]):
            raise ToolError(f"{path}: series {index + 1} has no valid run: nothing to export")
    return all_series


def _lnt_time(value):
    return value.strftime("%Y-%m-%d %H:%M:%S")


def to_lnt(result, path="result file", label=None):
    """The LNT report of a result file; `label` (export --label) replaces the file's build label,
    which LNT orders its runs by."""
    all_series = _series_with_scores(result, path)
    first = points.describe(all_series[0], label=label)
    prov = all_series[0].get("provenance") or {}
    if not first["label"]:
        raise ToolError(f"{path}: no build label, and LNT orders its runs by it (give one with export --label, "
                        "or with run --label)")
    start = first["date_utc"] or datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    seconds = sum(r.get("wall_seconds") or 0 for s in all_series for r in s.get("runs") or [])
    try:
        end = start + datetime.timedelta(seconds=seconds)
    except OverflowError:
        end = datetime.datetime.max
    machine = {"name": first["host"] or first["processor"] or prov.get("machine") or "unknown"}
    info = {"processor": first["processor"], "mhz": first["mhz"], "board": first["board"] or None,
            "emulated": first["emulated"], "os": prov.get("os"), "distribution": prov.get("distribution"),
            "kernel": prov.get("kernel"), "architecture": prov.get("machine")}
    machine.update({k: str(v) for k, v in info.items() if v is not None})
    run = {"start_time": _lnt_time(start), "end_time": _lnt_time(end), LNT_ORDER: first["label"],
           "compiler_version": str(first["compiler_version"]), "compiler_flags": str(first["compiler_flags"]),
           "publishable": str(all(points.describe(s)["publishable"] for s in all_series))}
    tests = [{"name": name, "score": valid_scores(s["runs"])} for name, s in zip(test_names(all_series), all_series)]
    return {"format_version": "2", "machine": machine, "run": run, "tests": tests}


def to_bmf(result, path="result file"):
    all_series = _series_with_scores(result, path)
    out = {}
    for name, one in zip(test_names(all_series), all_series):
        cols = points.describe(one)
        out[name] = {
            BMF_MEASURE: {"value": cols["score"], "lower_value": cols["score_low"], "upper_value": cols["score_high"]}}
    return out
