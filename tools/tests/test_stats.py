"""What counts and the statistics of what counts."""

import pytest

from brivalex_results.base.stats import counts, spread, summarise


def _run(number, score, *, status="valid", problems=(), warmup=False, counted=None, **extra):
    run = {"run": number, "score": score, "status": status, "problems": list(problems), "warmup": warmup,
           "valid": status == "valid", **extra}
    run["counted"] = counts(run, False) if counted is None else counted
    return run


@pytest.mark.parametrize("run, allow_short, expected", [
    (dict(status="valid"), False, True),
    (dict(status="valid", warmup=True), False, False),
    (dict(status="valid", superseded=True), False, False),
    (dict(status="short-batch", problems=["short-batch"]), False, False),
    (dict(status="short-batch", problems=["short-batch"]), True, True),
    # --allow-short forgives a short batch only when it is the run's one fault.
    (dict(status="no-standard-set", problems=["no-standard-set", "short-batch"]), True, False),
    (dict(status="crashed", problems=["crashed"], score=None), True, False),
], ids=["valid", "warm-up", "superseded", "short", "short allowed", "short and more", "no score"])
def test_what_counts(run, allow_short, expected):
    record = {"score": 100.0, "warmup": False, "problems": [], **run}
    assert counts(record, allow_short) is expected


@pytest.mark.parametrize("values, median, stdev, cv", [
    ([], None, None, None),
    ([7.0], 7.0, None, None),
    ([1.0, 2.0, 3.0], 2.0, 1.0, 50.0),
    # A mean of zero has no coefficient of variation, though it has a deviation.
    ([-1.0, 1.0], 0.0, pytest.approx(1.4142135623730951), None),
])
def test_spread(values, median, stdev, cv):
    figures = spread(values)
    assert (figures["median"], figures["stdev"], figures["cv_percent"]) == (median, stdev, cv)
    assert (figures["min"], figures["max"]) == ((min(values), max(values)) if values else (None, None))


def test_only_counted_runs_enter_the_figures():
    runs = [_run(1, 100.0, instructions=1000), _run(2, 300.0, instructions=1010), _run(3, 180.0, instructions=990),
            _run(4, 5000.0, status="short-batch", problems=["short-batch"]),
            _run(5, 9000.0, superseded=True)]
    stats = summarise(runs)
    assert (stats["runs"], stats["valid"], stats["invalid"], stats["counted"]) == (5, 4, 1, 3)
    assert (stats["median"], stats["min"], stats["max"]) == (180.0, 100.0, 300.0)
    # The run to quote is the one nearest the median, which here is a score of its own.
    assert stats["median_run"] == 3
    assert stats["instructions"] == {"median": 1000, "min": 990, "max": 1010, "cv_percent": pytest.approx(1.0)}


def test_no_counted_run_gives_no_figure():
    stats = summarise([_run(1, 50.0, status="short-batch", problems=["short-batch"])])
    assert stats["counted"] == 0
    assert all(stats[k] is None for k in ("median", "mean", "cv_percent", "median_run", "instructions"))
