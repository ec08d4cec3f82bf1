"""Regressions: each point of a series against the points before it.

A point is one stored result: the median of its valid scores. It is judged
against the `window` points before it in its series (default 5) that have a
valid score, and needs at least `min_points` of them (default 3); with fewer
its verdict is `inconclusive`.

The test, in logarithms so that a change is a ratio: let m and s be the mean
and standard deviation of the window's log medians (n of them) and x the
point's log median. The ratio of the point to the window is exp(x - m); its
interval is exp(x - m +- t * sqrt(s^2 (1 + 1/n) + e^2)), where t is Student's
quantile for the confidence (default 99%) with n - 1 degrees of freedom, and
e = 1.2533 * sd(log scores) / sqrt(k) is the standard error of the point's own
median of k runs (0 for one run). The first term is the prediction interval of
one more point of the window, so the builds' own spread is allowed for; the
second allows for a point whose runs are noisier than the window's.

The verdict is `compare`'s, from the interval and the threshold:
`slower` when the whole interval lies below 1 - threshold (a regression),
`faster` when it lies above 1 + threshold, `no-difference` when it lies inside
1 +- threshold, and `inconclusive` otherwise. The threshold defaults to 1%.

A result measured by instructions (`run --measure instructions`) is judged by
its instruction counts against the results before it that have counts, in
the words of instruction verdicts: `more-instructions` is its regression.
"""

import math
import statistics

from ..base.intervals import FASTER, INCONCLUSIVE, INSTRUCTION_WORDS, SLOWER, THRESHOLD, decide

MORE_INSTRUCTIONS, FEWER_INSTRUCTIONS = INSTRUCTION_WORDS[SLOWER], INSTRUCTION_WORDS[FASTER]
# The verdicts that are a regression, and those that are a change either way.
REGRESSIONS = (SLOWER, MORE_INSTRUCTIONS)
CHANGES = (SLOWER, FASTER, MORE_INSTRUCTIONS, FEWER_INSTRUCTIONS)
WINDOW = 5
MIN_POINTS = 3
CONFIDENCE = 0.99
THRESHOLD_PERCENT = THRESHOLD
# The standard error of a median is about sqrt(pi / 2) times that of a mean.
MEDIAN_SE_FACTOR = math.sqrt(math.pi / 2)


def judge(points, *, window=WINDOW, min_points=MIN_POINTS, confidence=CONFIDENCE,
          threshold_percent=THRESHOLD_PERCENT, kind="point(s)"):
    """One judgement per point, in order; `points` are lists of valid scores, ordered along the series.

    Each judgement is a dict: verdict, ratio, low, high (None where they cannot
    be had), window (the indices of the points it was judged against) and reason,
    which names the points of the window as `kind`.
    """
    from scipy import stats

    if window < min_points or min_points < 2:
        raise ValueError("the window must hold at least min_points points, and min_points must be at least 2")
    logs = [[math.log(x) for x in scores if x > 0] for scores in points]
    out = []
    for i, own in enumerate(logs):
        before = [j for j in range(i) if logs[j]][-window:]
        judged = {"verdict": INCONCLUSIVE, "ratio": None, "low": None, "high": None, "window": before}
        if not own:
            judged["reason"] = "no valid score"
        elif len(before) < min_points:
            judged["reason"] = f"{len(before)} {kind} before it; {min_points} are needed"
        else:
            medians = [statistics.median(logs[j]) for j in before]
            n = len(medians)
            m, s = statistics.fmean(medians), statistics.stdev(medians)
            x = statistics.median(own)
            e = MEDIAN_SE_FACTOR * statistics.stdev(own) / math.sqrt(len(own)) if len(own) > 1 else 0.0
            half = float(stats.t.ppf((1 + confidence) / 2, n - 1)) * math.sqrt(s * s * (1 + 1 / n) + e * e)
            ratio, low, high = math.exp(x - m), math.exp(x - m - half), math.exp(x - m + half)
            judged.update(verdict=decide(low, high, threshold_percent), ratio=ratio, low=low, high=high,
                          reason=f"against the {n} {kind} before it")
        out.append(judged)
    return out


def instruction_points(series):
    """The counted runs' inverse instruction counts of a series measured by instructions (higher: fewer
    instructions, as a score is higher when faster), or None for a series measured by time."""
    if series.get("measure") != "instructions":
        return None
    return [1.0 / r["instructions"] for r in series.get("runs") or []
            if r["counted"] and (r.get("instructions") or 0) > 0]


def as_instructions(judgement):
    """A judgement made on instruction counts, in their words; its ratio is the counts before over its own."""
    return dict(judgement, verdict=INSTRUCTION_WORDS[judgement["verdict"]], measure="instructions")
