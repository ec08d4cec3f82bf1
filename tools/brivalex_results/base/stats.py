"""What counts and the figures made of it: which runs enter the statistics, and the statistics of a
series' scores (median, spread, coefficient of variation)."""

import statistics

# A run that did not have its processor for more than this share of its time was disturbed.
DISTURBED_SHARE = 0.02


def disturbed(run):
    """Whether a run did not have its processor for more than DISTURBED_SHARE of its time (False where
    that is not known: a saved report, a board's run)."""
    return (run.get("disturbed_share") or 0) > DISTURBED_SHARE


def counts(run, allow_short):
    """Whether a run enters the statistics: a measured (not warm-up) run that is valid, or under
    --allow-short one whose only fault is a short batch; never a run of a round that was made again
    because a run of it did not have its processor (`superseded`)."""
    if run["warmup"] or run["score"] is None or run.get("superseded"):
        return False
    if run["status"] == "valid":
        return True
    return bool(allow_short) and run["problems"] == ["short-batch"]


def counted_runs(runs):
    """The runs whose `counted` says they enter the figures (as counts() decided it)."""
    return [r for r in runs if r["counted"] and r["score"] is not None]


def valid_scores(runs):
    """The scores that enter the statistics (valid runs, and short ones under --allow-short)."""
    return [r["score"] for r in counted_runs(runs)]


def per_mhz(score, mhz):
    return score / mhz if mhz and score is not None else None


def cv_percent(values):
    """The coefficient of variation in percent: None for fewer than two values or a mean of zero."""
    if len(values) < 2:
        return None
    mean = statistics.fmean(values)
    return 100.0 * statistics.stdev(values) / mean if mean else None


def spread(values):
    """Median, min, max, mean, standard deviation and CV of `values` (None for what they do not give)."""
    out = {"median": None, "min": None, "max": None, "mean": None, "stdev": None, "cv_percent": None}
    if values:
        out.update(median=statistics.median(values), min=min(values), max=max(values),
                   mean=statistics.fmean(values))
    if len(values) >= 2:
        out.update(stdev=statistics.stdev(values), cv_percent=cv_percent(values))
    return out


def summarise(runs):
    """Statistics over the counted runs; the others are counted but never enter a figure."""
    used = counted_runs(runs)
    scores = [r["score"] for r in used]
    valid = sum(1 for r in runs if r["valid"] and r["score"] is not None)
    stats = {"runs": len(runs), "valid": valid, "invalid": len(runs) - valid, "counted": len(scores),
             **spread(scores), "median_run": None, "median_per_mhz": None, "instructions": None}
    if scores:
        # The run to quote: the one whose score is nearest the median.
        stats["median_run"] = min(used, key=lambda r: abs(r["score"] - stats["median"]))["run"]
        mhz = [r["score_per_mhz"] for r in used if r.get("score_per_mhz") is not None]
        if mhz:
            stats["median_per_mhz"] = statistics.median(mhz)
    instructions = [r["instructions"] for r in used if r.get("instructions") is not None]
    if instructions:
        figures = spread(instructions)
        stats["instructions"] = {k: figures[k] for k in ("median", "min", "max", "cv_percent")}
    return stats
