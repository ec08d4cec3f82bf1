"""A stored series as its history: each point (one result) judged against the points before it."""

import json

from . import regressions as regress
from .rows import record


def history(archive, series_id, *, order="date", **options):
    """The points of one series, in order, each with its judgement."""
    rows = archive.find(series_id=series_id, order=order, with_runs=True)
    scores = [[r.score for r in row.runs if r.counted and r.score is not None] for row in rows]
    judged = regress.judge(scores, **options)
    counts = [regress.instruction_points(json.loads(row.data)) for row in rows]
    if any(c is not None for c in counts):
        # A result measured by instructions is judged by its counts, against the results before it that
        # have counts, in the words of instruction verdicts.
        by_counts = regress.judge([c or [] for c in counts], **options)
        for i, c in enumerate(counts):
            if c is not None:
                judged[i] = regress.as_instructions(by_counts[i])
    return [dict(record(row), judgement=j) for row, j in zip(rows, judged)]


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
