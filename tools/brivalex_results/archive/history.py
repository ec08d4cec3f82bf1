"""A stored series as its history: each point (one result) judged against the points before it."""

import json

from . import regressions as regress
from .rows import record


def history(archive, series_id, *, order="date", **options):
    """The points of one series, in order, each with its judgement, its kind (KINDS) and, for a point
    measured by instructions, the median of its counts."""
    rows = archive.find(series_id=series_id, order=order, with_runs=True)
    data = [json.loads(row.data) for row in rows]
    counts = [regress.instruction_points(d) for d in data]
    # The scores of runs under the instruction counter are not the machine's: no timed point is judged
    # against them.
    scores = [[r.score for r in row.runs if r.counted and r.score is not None] if c is None else []
              for row, c in zip(rows, counts)]
    judged = regress.judge(scores, **options)
    if any(c is not None for c in counts):
        # A result measured by instructions is judged by its counts, against the results before it that
        # have counts (and only those), in the words of instruction verdicts.
        by_counts = regress.judge([c or [] for c in counts], kind="point(s) measured by instructions", **options)
        for i, c in enumerate(counts):
            if c is not None:
                judged[i] = regress.as_instructions(by_counts[i])
    return [dict(record(row), judgement=j, kind=_kind(row, d),
                 instructions=((d.get("statistics") or {}).get("instructions") or {}).get("median"))
            for row, j, d in zip(rows, judged, data)]


# The kinds of point a history tells apart.
KINDS = ("publishable", "short-batch", "instructions", "other")


def _kind(row, data):
    """What a point is: a count of instructions, short batches counted under --allow-short, a publishable
    score, or another score (not publishable)."""
    if data.get("measure") == "instructions":
        return "instructions"
    if row.status == "short-batch":
        return "short-batch"
    return "publishable" if row.publishable else "other"


def regressions(archive, *, order="date", latest=False, filters=None, **options):
    """The judged points that pass the filters (with `latest`, the newest point of each series, if it does).

    The window of a point is always the points before it in the whole series.
    """
    passing = {row.id: row.series_id for row in archive.find(**(filters or {}))}
    out = []
    for series, _ in archive.series():
        if series.id not in passing.values():
            continue
        points_ = history(archive, series.id, order=order, **options)
        out += [p for p in (points_[-1:] if latest else points_) if p["id"] in passing]
    return out


def latest_regressions(archive, **options):
    """The series whose newest point (by date) is a regression by the rule, slower or more instructions:
    those points, newest first."""
    newest = regressions(archive, latest=True, **options)
    found = [p for p in newest if p["judgement"]["verdict"] in regress.REGRESSIONS]
    return sorted(found, key=lambda p: (p["date_utc"] or "", p["id"]), reverse=True)
