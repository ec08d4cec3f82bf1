"""`compare`: is B faster than A, and can the answer be trusted?

Interleaved runs (one file of several series) are compared round by round: each
round gives the ratio of B's score to A's, measured minutes apart at most
seconds, so that drift of the machine falls on both. The figure is the geometric
mean of the per-round ratios. Its interval is the wider of two: the 95% t
interval on the mean of the log-ratios, and the Wilcoxon signed-rank interval of
their Hodges-Lehmann estimate (the median of the pairwise means), which one
round far off cannot move; the verdict is one of four words, decided by that
interval alone against a threshold:

  faster         the whole interval lies above 1 + threshold
  slower         the whole interval lies below 1 - threshold
  no-difference  the whole interval lies within 1 +- threshold
  inconclusive   anything else (with the rounds that would likely decide it)

Decided on instruction counts, the first three say what was measured instead:
fewer-instructions, more-instructions and same-instructions.

Rounds whose runs did not have their processor and were made again, or left
out, do not count. A file made with `run --until-decided` is decided by the
rule it ran under: at the level and on the rounds of its last look.

Two separate files cannot tell drift from a difference; their verdict is
`inconclusive` unless the interval lies beyond the drift that their own spread
shows (see unpaired()).
"""

import math
import statistics

from ..base.errors import ToolError
from ..base.intervals import (CONFIDENCE, INCONCLUSIVE, NO_DIFFERENCE, THRESHOLD, decide, rounds_needed, t_quantile,
                              wider_interval, wilcoxon_p, worded)
from .compare_warnings import file_warnings, inconclusive_hint, own_warnings, warnings_between
from ..results.records import series_of
from ..base.stats import DISTURBED_SHARE

# Past this many more rounds, a projection says no run would likely decide.
PROJECTION_LIMIT = 10 ** 6


def sequential_rule(looks, threshold=THRESHOLD, confidence=CONFIDENCE):
    """What a file of `run --until-decided` records of its rule: the levels and every look it made."""
    return {"rule": "until-decided", "confidence": confidence, "threshold_percent": threshold,
            "levels": "look k at 1 - (1 - confidence) * 6 / (pi^2 k^2)", "looks": [dict(x) for x in looks]}


def look_confidence(k, confidence=CONFIDENCE):
    """The level of look k of --until-decided: its alpha is alpha * 6 / (pi^2 k^2), and these sum to
    alpha over every look, so that looking again and again makes no false verdict likelier."""
    return 1.0 - (1.0 - confidence) * 6.0 / (math.pi ** 2 * k * k)


def _value(run, measure):
    return run.get("instructions") if measure == "instructions" else run.get("score")


# The smallest value that is compared: the smallest score a report prints ("%f"). Below it, ratios and
# their logarithms leave the range of a double.
SMALLEST = 1e-6


def _usable(run, measure, include_invalid):
    if run.get("superseded"):
        # A disturbed round made again: its runs are no pair.
        return False
    v = _value(run, measure)
    if v is None or not v >= SMALLEST:
        return False
    return include_invalid or run["counted"]


def _lost(run, measure):
    """How far a disturbed run's score may lie below what it would have scored with its processor to
    itself, in logs: as if all the time it lost had fallen on its timed batch (0 for a run that had it)."""
    share = run.get("disturbed_share")
    if measure != "time" or share is None or share <= DISTURBED_SHARE:
        return 0.0
    rep = run.get("report") or {}
    wall, batch = run.get("wall_seconds"), rep.get("seconds")
    if wall and batch and batch > 0:
        # The time lost, as a share of the timed batch it may all have fallen on.
        share = min(1.0, share * wall / batch)
    return -math.log(max(1.0 - share, 0.05))


def pairs(a, b, include_invalid=False, upto=None, bounds=False):
    """The log-ratios of the rounds (up to round `upto`) in which both series have a usable run (B over A
    for scores, A over B for instruction counts, so that above 1 means B is faster). With `bounds`, also
    how far each may lie below and above its value because a run did not have its processor."""
    measure = "instructions" if a.get("measure") == b.get("measure") == "instructions" else "time"
    by_round = {r["round"]: r for r in a["runs"] if r.get("round") is not None and _usable(r, measure, include_invalid)}
    logs, rounds, below, above = [], [], [], []
    for r in b["runs"]:
        if upto is not None and (r.get("round") or 0) > upto:
            continue
        other = by_round.get(r.get("round"))
        if other is None or not _usable(r, measure, include_invalid):
            continue
        va, vb = _value(other, measure), _value(r, measure)
        logs.append(math.log(vb / va) if measure == "time" else math.log(va / vb))
        rounds.append(r["round"])
        below.append(_lost(other, measure))
        above.append(_lost(r, measure))
    if bounds:
        return logs, rounds, measure, below, above
    return logs, rounds, measure


def paired(a, b, *, threshold=THRESHOLD, confidence=CONFIDENCE, include_invalid=False, upto=None):
    logs, rounds, measure, below, above = pairs(a, b, include_invalid, upto, bounds=True)
    n = len(logs)
    out = {"paired": True, "measure": measure, "rounds_used": n, "threshold_percent": threshold,
           "confidence": confidence,
           "method": "the wider of the t interval on the mean log-ratio and the Wilcoxon signed-rank interval "
                     "of their Hodges-Lehmann estimate",
           "test": "Wilcoxon signed-rank", "p_value": wilcoxon_p(logs), "drift_allowance_percent": None,
           "t_interval": None, "hodges_lehmann": None, "decided_on": None,
           "rounds_disturbed": sum(1 for x, y in zip(below, above) if x or y)}
    if n == 0:
        out.update(ratio=None, low=None, high=None, verdict=INCONCLUSIVE, more_rounds=None)
        return out
    ratio = math.exp(math.fsum(logs) / n)
    if n < 2:
        out.update(ratio=ratio, low=None, high=None, verdict=INCONCLUSIVE, more_rounds=None)
        return out
    low, high, which, t_iv, hl = wider_interval(logs, confidence)
    out["t_interval"] = {"low": math.exp(t_iv[0]), "high": math.exp(t_iv[1])}
    out["hodges_lehmann"] = {"estimate": math.exp(hl[0]), "low": math.exp(hl[1]), "high": math.exp(hl[2])}
    out["decided_on"] = which
    if out["rounds_disturbed"]:
        # Rounds that stayed disturbed count at their bounds: a verdict one way must hold with every
        # disturbed run's lost time given back to it, that is, at the bound that goes against it.
        low = min(low, wider_interval([x - d for x, d in zip(logs, below)], confidence)[0])
        high = max(high, wider_interval([x + u for x, u in zip(logs, above)], confidence)[1])
        out["method"] += ", rounds that stayed disturbed at their bounds"
    width = high - low
    verdict = decide(math.exp(low), math.exp(high), threshold)
    out.update(ratio=ratio, low=math.exp(low), high=math.exp(high), verdict=worded(verdict, measure),
               more_rounds=rounds_needed(width, n, threshold) if verdict == INCONCLUSIVE else None)
    return out


def _spread(values):
    """The middle 90% of the values, relative to their median: what one file shows the machine's drift to be."""
    if len(values) < 2:
        return None
    xs = sorted(values)
    q = lambda p: xs[min(len(xs) - 1, max(0, round(p * (len(xs) - 1))))]
    return (q(0.95) - q(0.05)) / statistics.median(xs)


def _trend(series, measure, include_invalid):
    """(drift of the log-score per second, the middle of the runs' times) of a series whose runs say when
    they started; None without three such runs."""
    import datetime

    points = []
    for r in series["runs"]:
        if r.get("started_utc") and _usable(r, measure, include_invalid):
            try:
                t = datetime.datetime.fromisoformat(r["started_utc"]).timestamp()
            except ValueError:
                continue
            points.append((t, math.log(_value(r, measure))))
    if len(points) < 3:
        return None
    ts = [t for t, _ in points]
    mt, my = statistics.fmean(ts), statistics.fmean(y for _, y in points)
    sxx = math.fsum((t - mt) ** 2 for t in ts)
    if sxx == 0:
        return None
    slope = math.fsum((t - mt) * (y - my) for t, y in points) / sxx
    return slope, (min(ts) + max(ts)) / 2.0


def _drift_allowance(a, b, xa, xb, measure, include_invalid, threshold):
    """(the allowance, what it is the largest of): the threshold, each file's spread and the steeper
    trend carried over the time between the files' middles, as fractions."""
    spreads = [s for s in (_spread(xa), _spread(xb)) if s is not None]
    ta, tb = _trend(a, measure, include_invalid), _trend(b, measure, include_invalid)
    trend = math.expm1(min(50.0, max(abs(ta[0]), abs(tb[0])) * abs(tb[1] - ta[1]))) if ta and tb else None
    if trend is not None:
        spreads.append(trend)
    pct = lambda x: None if x is None else 100.0 * x
    return max([threshold / 100.0] + spreads), {"threshold_percent": threshold,
                                                 "spread_percent": [pct(_spread(xa)), pct(_spread(xb))],
                                                 "trend_percent": pct(trend)}


def _welch_half(la, lb, confidence):
    """The half-width of the Welch t interval on the difference of the means of two sets of logs."""
    va, vb = statistics.variance(la) / len(la), statistics.variance(lb) / len(lb)
    se = math.sqrt(va + vb)
    if se == 0:
        return 0.0
    df = (va + vb) ** 2 / ((va ** 2 / (len(la) - 1) if va else 0) + (vb ** 2 / (len(lb) - 1) if vb else 0))
    return t_quantile(confidence, df) * se


def unpaired(a, b, *, threshold=THRESHOLD, confidence=CONFIDENCE, include_invalid=False):
    """Two files measured at different times. The ratio is that of the geometric means, with a Welch t
    interval on the logarithms; the verdict is `faster` or `slower` only when the whole interval lies
    beyond the drift allowance, and never `no-difference`: the machine may have moved between them as
    much as it moved within either. The allowance is the largest of the threshold, each file's own spread
    (the middle 90% of its scores over their median) and, where the runs say when they started, the
    steeper of the two files' trends carried over the time between their middles."""
    from scipy import stats

    measure = "instructions" if a.get("measure") == b.get("measure") == "instructions" else "time"
    xa = [_value(r, measure) for r in a["runs"] if _usable(r, measure, include_invalid)]
    xb = [_value(r, measure) for r in b["runs"] if _usable(r, measure, include_invalid)]
    if measure == "instructions":
        xa, xb = [1.0 / v for v in xa], [1.0 / v for v in xb]
    out = {"paired": False, "measure": measure, "rounds_used": None, "runs_used": [len(xa), len(xb)],
           "threshold_percent": threshold, "confidence": confidence,
           "method": "Welch t interval on the log of the scores", "test": "Mann-Whitney U", "more_rounds": None}
    if not xa or not xb:
        out.update(ratio=None, low=None, high=None, p_value=None, verdict=INCONCLUSIVE,
                   drift_allowance_percent=None)
        return out
    la, lb = [math.log(v) for v in xa], [math.log(v) for v in xb]
    diff = math.fsum(lb) / len(lb) - math.fsum(la) / len(la)
    allowance, out["drift_allowance_from"] = _drift_allowance(a, b, xa, xb, measure, include_invalid, threshold)
    out["drift_allowance_percent"] = 100.0 * allowance
    p = None
    if len(xa) + len(xb) > 2:
        p = float(stats.mannwhitneyu(xa, xb, alternative="two-sided").pvalue)
        p = p if math.isfinite(p) else None
    out["p_value"] = p
    if len(xa) < 2 or len(xb) < 2:
        out.update(ratio=math.exp(diff), low=None, high=None, verdict=INCONCLUSIVE)
        return out
    half = _welch_half(la, lb, confidence)
    low, high = math.exp(diff - half), math.exp(diff + half)
    verdict = decide(low, high, 100.0 * allowance)
    verdict = INCONCLUSIVE if verdict == NO_DIFFERENCE else verdict
    out.update(ratio=math.exp(diff), low=low, high=high, verdict=worded(verdict, measure))
    return out


def sequential_decision(result, look, *, threshold=THRESHOLD):
    """For `run --until-decided`: whether every series against the first is decided at the look's level."""
    series = series_of(result)
    first = series[0]
    said = []
    for s in series[1:]:
        cmp = paired(first, s, threshold=threshold, confidence=look_confidence(look))
        if cmp["verdict"] == INCONCLUSIVE:
            return False, None
        said.append(f"{s['name']} {cmp['verdict']} (ratio {cmp['ratio']:.4f})")
    return bool(said), ", ".join(said)


def _pick(results, paths):
    """The series to compare and whether they were interleaved."""
    if len(results) == 1:
        series = series_of(results[0])
        if len(series) < 2:
            raise ToolError(f"{paths[0]}: one series only; compare an interleaved file of two or more programs "
                            f"(run --program A --program B), or two files")
        return series, True
    series = []
    for res, path in zip(results, paths):
        ss = series_of(res)
        if len(ss) != 1:
            raise ToolError(f"{path}: {len(ss)} series; compare an interleaved file on its own")
        series.append({**ss[0], "name": "A" if not series else chr(ord("A") + len(series))})
    return series, False


def _sequential(result):
    """(rounds, confidence, threshold, look) of the last look of a file of `run --until-decided`, or None.

    Such a file is decided as the run decided it: on the rounds of its last look and at that look's
    level. A file that stopped before its first look is decided at the first look's level on every round.
    """
    rule = result.get("sequential")
    if not rule:
        return None
    looks = rule.get("looks") or []
    threshold = rule.get("threshold_percent", THRESHOLD)
    base = rule.get("confidence", CONFIDENCE)
    if looks:
        last = looks[-1]
        return last["rounds"], last["confidence"], threshold, last["look"]
    return None, look_confidence(1, base), threshold, None


def _distinct(warnings):
    return list(dict.fromkeys(warnings))


def compare(results, paths, *, threshold=None, include_invalid=False):
    """Every series against the first: a dict with the series, the comparisons and the warnings.

    Warnings that concern every comparison are under `warnings`; those of a comparison (its two series and
    what lies between them) under its own `warnings`.
    """
    series, interleaved = _pick(results, paths)
    shared = file_warnings(results, interleaved, include_invalid)
    own = own_warnings(results, series, interleaved)
    rule = _sequential(results[0]) if interleaved else None
    if threshold is None:
        threshold = rule[2] if rule else THRESHOLD
    elif rule and threshold != rule[2]:
        shared.append(f"the run decided with a threshold of {rule[2]:g}%, not the {threshold:g}% asked: "
                      f"this comparison is not the run's")
    first = series[0]
    general = _distinct(shared + own[first["name"]])
    limit, limit_by = run_limit(results[0]) if interleaved else (None, None)
    comparisons = []
    for s in series[1:]:
        cmp = _against(first, s, results[0] if interleaved else None, rule, threshold, include_invalid)
        cmp["all_warnings"] = _distinct(shared + own[first["name"]] + own[s["name"]] + cmp.pop("between"))
        # What the terminal prints under the comparison: all but what it prints once for every comparison.
        cmp["warnings"] = [w for w in cmp["all_warnings"] if w not in general]
        cmp["more_rounds_limit"] = max(0, limit - (cmp["rounds_used"] or 0)) if limit is not None else None
        cmp["limit_by"] = limit_by
        cmp["hint"] = inconclusive_hint(cmp, results[0] if interleaved else None)
        comparisons.append(cmp)
    return {"series": series, "paths": list(paths), "interleaved": interleaved, "comparisons": comparisons,
            "warnings": general}


def run_limit(result):
    """(the most rounds the run that made the interleaved file `result` could make, what set it): its
    --max-runs, or the rounds that fit in its --max-time at the pace of its runs; (None, None) when
    it had no such limit."""
    settings = result.get("settings") or {}
    if settings.get("max_runs"):
        return settings["max_runs"], f"--max-runs {settings['max_runs']}"
    if settings.get("until_decided") and settings.get("max_time"):
        rounds = result.get("rounds") or []
        attempts = len(rounds) + sum(r.get("repeats") or 0 for r in rounds)
        wall = math.fsum(r.get("wall_seconds") or 0.0 for s in series_of(result) for r in s["runs"])
        if attempts and wall > 0:
            return int(settings["max_time"] * attempts / wall), f"--max-time {settings['max_time']:g} s"
    return None, None


def _against(first, s, interleaved, rule, threshold, include_invalid):
    """One comparison of series `s` against `first`: paired when they come from the one interleaved file
    `interleaved` (then decided by its --until-decided `rule` at that rule's threshold), else unpaired."""
    if interleaved is not None:
        kw = {}
        if rule and threshold == rule[2]:
            kw = {"upto": rule[0], "confidence": rule[1]}
        cmp = paired(first, s, threshold=threshold, include_invalid=include_invalid, **kw)
        if kw:
            cmp["sequential"] = {"look": rule[3], "rounds": rule[0], "confidence": rule[1]}
    else:
        cmp = unpaired(first, s, threshold=threshold, include_invalid=include_invalid)
    cmp.setdefault("sequential", None)
    cmp["a"], cmp["b"] = first["name"], s["name"]
    cmp["stop_reason"] = interleaved.get("stop_reason") if interleaved is not None else None
    cmp["between"] = warnings_between(first, s, cmp["measure"], paired=interleaved is not None,
                                      rounds=cmp["rounds_used"])
    return cmp
