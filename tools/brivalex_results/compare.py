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

import functools
import math
import statistics
import warnings

from .records import series_of
from .errors import ToolError

# A run that did not have its processor for more than this share of its time was disturbed.
DISTURBED_SHARE = 0.02

CONFIDENCE = 0.95
THRESHOLD = 1.0
# --until-decided looks at the interval after growing numbers of rounds; the k-th
# look uses the level alpha * 6 / (pi^2 k^2), whose sum over every look is alpha,
# so that looking again and again cannot make a false verdict likelier than alpha.
VERDICTS = ("faster", "slower", "no-difference", "inconclusive")
# The same verdicts, decided on instruction counts.
INSTRUCTION_WORDS = {"faster": "fewer-instructions", "slower": "more-instructions",
                     "no-difference": "same-instructions", "inconclusive": "inconclusive"}
# Projections of the rounds needed stop at this many rounds when the file names no --max-runs.
PROJECTION_LIMIT = 10000


def worded(verdict, measure):
    """The verdict word for what was measured: instruction counts have words of their own."""
    return INSTRUCTION_WORDS[verdict] if measure == "instructions" else verdict


def sequential_rule(looks, threshold=THRESHOLD, confidence=CONFIDENCE):
    """What a file of `run --until-decided` records of its rule: the levels and every look it made."""
    return {"rule": "until-decided", "confidence": confidence, "threshold_percent": threshold,
            "levels": "look k at 1 - (1 - confidence) * 6 / (pi^2 k^2)", "looks": [dict(x) for x in looks]}


def look_confidence(k, confidence=CONFIDENCE):
    return 1.0 - (1.0 - confidence) * 6.0 / (math.pi ** 2 * k * k)


def format_p(p):
    if p is None or not math.isfinite(p):
        return "n/a"
    return f"{p:.3f}" if p >= 0.001 else f"{p:.1e}"


def outliers(values):
    """Indices of the values beyond 3 median absolute deviations (scaled to a standard deviation) of the median."""
    if len(values) < 4:
        return []
    med = statistics.median(values)
    mad = 1.4826 * statistics.median(abs(v - med) for v in values)
    if mad == 0:
        return []
    return [i for i, v in enumerate(values) if abs(v - med) > 3 * mad]


def _t(confidence, df):
    from scipy import stats

    return float(stats.t.ppf(0.5 + confidence / 2.0, df))


def decide(low, high, threshold):
    t = threshold / 100.0
    if low > 1.0 + t:
        return "faster"
    if high < 1.0 - t:
        return "slower"
    if low >= 1.0 - t and high <= 1.0 + t:
        return "no-difference"
    return "inconclusive"


def log_interval(logs, confidence):
    """(geometric mean ratio, low, high) from log-ratios by a t interval; None with fewer than two."""
    n = len(logs)
    if n == 0:
        return None
    mean = math.fsum(logs) / n
    if n < 2:
        return math.exp(mean), None, None
    sd = statistics.stdev(logs)
    half = _t(confidence, n - 1) * sd / math.sqrt(n)
    return math.exp(mean), math.exp(mean - half), math.exp(mean + half)


def rounds_needed(width, n, threshold):
    """About how many more rounds would likely decide, from the interval's width `width` (in logs) after n
    rounds: the rounds after which an interval of this spread would be half as wide as the no-difference
    band, wherever it lies (None: no spread to narrow, or narrow enough already)."""
    if n < 2 or width is None or width <= 0:
        return None
    band = math.log((1 + threshold / 100.0) / (1 - threshold / 100.0))
    need = n * (2.0 * width / band) ** 2
    if need > 1e12:
        return 10 ** 12
    # Narrow enough already: the ratio lies on a boundary, and more rounds may never move it off.
    return math.ceil(need) - n if math.ceil(need) > n else None


@functools.lru_cache(maxsize=None)
def _signed_rank_counts(n):
    """How many of the 2^n sign patterns of ranks 1..n give each rank sum T (index T)."""
    counts = [1]
    for r in range(1, n + 1):
        longer = counts + [0] * r
        for t, c in enumerate(counts):
            longer[t + r] += c
        counts = longer
    return tuple(counts)


def _signed_rank_depth(n, confidence):
    """c such that the (c+1)-th smallest and largest Walsh averages bound the interval (-1: no such c)."""
    alpha = (1.0 - confidence) / 2.0
    if n <= 60:
        counts = _signed_rank_counts(n)
        total = 2.0 ** n
        below, c = 0, -1
        for t, k in enumerate(counts):
            below += k
            if below / total > alpha:
                break
            c = t
        return c
    from scipy import stats

    z = float(stats.norm.ppf(1.0 - alpha))
    mean, sd = n * (n + 1) / 4.0, math.sqrt(n * (n + 1) * (2 * n + 1) / 24.0)
    return max(-1, math.floor(mean - z * sd - 0.5))


def hodges_lehmann(logs, confidence):
    """(estimate, low, high) in logs: the median of the Walsh averages (x_i + x_j) / 2, i <= j, and the
    Wilcoxon signed-rank interval between the (c+1)-th smallest and largest of them. With too few rounds
    for the level, the interval is all of them."""
    n = len(logs)
    if n < 2:
        return None
    walsh = sorted((logs[i] + logs[j]) / 2.0 for i in range(n) for j in range(i, n))
    c = max(_signed_rank_depth(n, confidence), 0)
    return statistics.median(walsh), walsh[c], walsh[len(walsh) - 1 - c]


def _wilcoxon(logs):
    from scipy import stats

    if len(logs) < 2 or all(x == 0 for x in logs):
        return None
    try:
        # Rounds of equal scores (zeros) make scipy fall back to its normal approximation, and say so.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return float(stats.wilcoxon(logs).pvalue)
    except ValueError:
        return None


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
    return include_invalid or run.get("counted", run["valid"])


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


def _interval(logs, confidence):
    """(low, high, which, t interval, Hodges-Lehmann) in logs: the wider of the two intervals."""
    n = len(logs)
    mean = math.fsum(logs) / n
    sd = statistics.stdev(logs)
    half = _t(confidence, n - 1) * sd / math.sqrt(n)
    est, hl_low, hl_high = hodges_lehmann(logs, confidence)
    t_iv = (mean - half, mean + half)
    if hl_high - hl_low > 2 * half * (1 + 1e-9) + 1e-15:
        return hl_low, hl_high, "wilcoxon", t_iv, (est, hl_low, hl_high)
    return t_iv[0], t_iv[1], "t", t_iv, (est, hl_low, hl_high)


def paired(a, b, *, threshold=THRESHOLD, confidence=CONFIDENCE, include_invalid=False, upto=None):
    logs, rounds, measure, below, above = pairs(a, b, include_invalid, upto, bounds=True)
    n = len(logs)
    out = {"paired": True, "measure": measure, "rounds_used": n, "threshold_percent": threshold,
           "confidence": confidence,
           "method": "the wider of the t interval on the mean log-ratio and the Wilcoxon signed-rank interval "
                     "of their Hodges-Lehmann estimate",
           "test": "Wilcoxon signed-rank", "p_value": _wilcoxon(logs), "drift_allowance_percent": None,
           "t_interval": None, "hodges_lehmann": None, "decided_on": None,
           "rounds_disturbed": sum(1 for x, y in zip(below, above) if x or y)}
    if n == 0:
        out.update(ratio=None, low=None, high=None, verdict="inconclusive", more_rounds=None)
        return out
    ratio = math.exp(math.fsum(logs) / n)
    if n < 2:
        out.update(ratio=ratio, low=None, high=None, verdict="inconclusive", more_rounds=None)
        return out
    low, high, which, t_iv, hl = _interval(logs, confidence)
    out["t_interval"] = {"low": math.exp(t_iv[0]), "high": math.exp(t_iv[1])}
    out["hodges_lehmann"] = {"estimate": math.exp(hl[0]), "low": math.exp(hl[1]), "high": math.exp(hl[2])}
    out["decided_on"] = which
    if out["rounds_disturbed"]:
        # Rounds that stayed disturbed count at their bounds: a verdict one way must hold with every
        # disturbed run's lost time given back to it, that is, at the bound that goes against it.
        low = min(low, _interval([x - d for x, d in zip(logs, below)], confidence)[0])
        high = max(high, _interval([x + u for x, u in zip(logs, above)], confidence)[1])
        out["method"] += ", rounds that stayed disturbed at their bounds"
    width = high - low
    verdict = decide(math.exp(low), math.exp(high), threshold)
    out.update(ratio=ratio, low=math.exp(low), high=math.exp(high), verdict=worded(verdict, measure),
               more_rounds=rounds_needed(width, n, threshold) if verdict == "inconclusive" else None)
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
        out.update(ratio=None, low=None, high=None, p_value=None, verdict="inconclusive",
                   drift_allowance_percent=None)
        return out
    la, lb = [math.log(v) for v in xa], [math.log(v) for v in xb]
    ma, mb = math.fsum(la) / len(la), math.fsum(lb) / len(lb)
    ratio = math.exp(mb - ma)
    spreads = [s for s in (_spread(xa), _spread(xb)) if s is not None]
    ta, tb = _trend(a, measure, include_invalid), _trend(b, measure, include_invalid)
    trend = math.expm1(min(50.0, max(abs(ta[0]), abs(tb[0])) * abs(tb[1] - ta[1]))) if ta and tb else None
    if trend is not None:
        spreads.append(trend)
    allowance = max([threshold / 100.0] + spreads)
    out["drift_allowance_percent"] = 100.0 * allowance
    # What the allowance is the largest of, for whoever reads the verdict.
    pct = lambda x: None if x is None else 100.0 * x
    out["drift_allowance_from"] = {"threshold_percent": threshold, "spread_percent": [pct(_spread(xa)),
                                                                                     pct(_spread(xb))],
                                   "trend_percent": pct(trend)}
    p = None
    if len(xa) >= 1 and len(xb) >= 1 and (len(xa) + len(xb)) > 2:
        p = float(stats.mannwhitneyu(xa, xb, alternative="two-sided").pvalue)
        p = p if math.isfinite(p) else None
    out["p_value"] = p
    if len(xa) < 2 or len(xb) < 2:
        out.update(ratio=ratio, low=None, high=None, verdict="inconclusive")
        return out
    va, vb = statistics.variance(la) / len(la), statistics.variance(lb) / len(lb)
    se = math.sqrt(va + vb)
    if se == 0:
        half = 0.0
    else:
        df = (va + vb) ** 2 / ((va ** 2 / (len(la) - 1) if va else 0) + (vb ** 2 / (len(lb) - 1) if vb else 0))
        half = _t(confidence, df) * se
    low, high = math.exp(mb - ma - half), math.exp(mb - ma + half)
    verdict = decide(low, high, 100.0 * allowance)
    verdict = "inconclusive" if verdict == "no-difference" else verdict
    out.update(ratio=ratio, low=low, high=high, verdict=worded(verdict, measure))
    return out


def sequential_decision(result, look, *, threshold=THRESHOLD):
    """For `run --until-decided`: whether every series against the first is decided at the look's level."""
    series = series_of(result)
    first = series[0]
    said = []
    for s in series[1:]:
        cmp = paired(first, s, threshold=threshold, confidence=look_confidence(look))
        if cmp["verdict"] == "inconclusive":
            return False, None
        said.append(f"{s['name']} {cmp['verdict']} (ratio {cmp['ratio']:.4f})")
    return bool(said), ", ".join(said)


def _args_of(s):
    program = s.get("program") or {}
    cmd = program.get("command")
    return cmd


def warnings_between(a, b, measure):
    out = []
    ia, ib = a.get("identification", {}), b.get("identification", {})
    na, nb = a["name"], b["name"]
    if ia.get("seedcrc") != ib.get("seedcrc"):
        out.append(f"{na} and {nb} ran different parameters (seedcrc {ia.get('seedcrc')} and {ib.get('seedcrc')}): "
                   f"their scores measure different work")
    if ia.get("contexts") != ib.get("contexts"):
        out.append(f"{na} and {nb} ran different numbers of contexts ({ia.get('contexts')} and {ib.get('contexts')}): "
                   f"the scores add up the contexts, so the ratio mostly counts them")
    pa, pb = a.get("program") or {}, b.get("program") or {}
    sha_a = pa.get("benchmark_sha256") or pa.get("sha256")
    sha_b = pb.get("benchmark_sha256") or pb.get("sha256")
    if sha_a and sha_a == sha_b:
        out.append(f"{na} and {nb} are the same program (same SHA-256)")
    if pa.get("command") and pb.get("command"):
        args_a, args_b = pa["command"][1:], pb["command"][1:]
        if pa.get("wrapper") or pb.get("wrapper"):
            args_a, args_b = args_a[3:], args_b[3:]
        if args_a != args_b:
            out.append(f"{na} and {nb} ran with different arguments ({' '.join(args_a) or 'none'} and "
                       f"{' '.join(args_b) or 'none'})")
    from .lava import device_warning

    out += device_warning(a, b)
    for s in (a, b):
        stats_ = s["statistics"]
        if stats_["counted"] == 0:
            out.append(f"{s['name']} has no valid run")
        elif stats_["counted"] == 1:
            out.append(f"{s['name']} has one valid run only")
    return out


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


def compare(results, paths, *, threshold=None, include_invalid=False):
    """Every series against the first: a dict with the series, the comparisons and the warnings.

    Warnings that concern every comparison are under `warnings`; those of a comparison (its two series and
    what lies between them) under its own `warnings`.
    """
    series, interleaved = _pick(results, paths)
    shared = []
    if not interleaved:
        shared.append("the runs were not interleaved: drift of the machine between the files cannot be told "
                      "from a difference (run --program A --program B interleaves them)")
    if include_invalid:
        shared.append("invalid runs are included: this comparison is no valid result")
    own = {s["name"]: [] for s in series}
    if interleaved:
        shared += [w for w in results[0].get("warnings", []) if w not in shared]
    for i, s in enumerate(series):
        mine = own[s["name"]]
        if not interleaved:
            # A file of one program: its warnings are its series'.
            mine += [f"{s['name']}: {w}" for w in results[i].get("warnings", [])]
        mine += [f"{s['name']}: {w}" for w in s.get("warnings", []) if f"{s['name']}: {w}" not in mine]
        if s.get("provenance", {}).get("emulated"):
            mine.append(f"{s['name']} ran on an emulated board: not for publishing")
    rule = _sequential(results[0]) if interleaved else None
    if threshold is None:
        threshold = rule[2] if rule else THRESHOLD
    elif rule and threshold != rule[2]:
        shared.append(f"the run decided with a threshold of {rule[2]:g}%, not the {threshold:g}% asked: "
                      f"this comparison is not the run's")
    comparisons = []
    first = series[0]
    for s in series[1:]:
        if interleaved:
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
        cmp["stop_reason"] = results[0].get("stop_reason") if interleaved else None
        between = warnings_between(first, s, cmp["measure"])
        if cmp["measure"] == "instructions":
            between.append("decided on instruction counts: they are not the score and do not replace a "
                           "timed run for publishing")
        if interleaved and cmp["rounds_used"] < 2:
            between.append(f"{cmp['rounds_used']} round(s) with a usable run of both: no interval")
        everything = []
        for w in shared + own[first["name"]] + own[s["name"]] + between:
            if w not in everything:
                everything.append(w)
        cmp["all_warnings"] = everything
        # What the terminal prints under the comparison: all but what it prints once for every comparison.
        cmp["warnings"] = [w for w in everything if w not in shared and w not in own[first["name"]]]
        comparisons.append(cmp)
    general = []
    for w in shared + own[first["name"]]:
        if w not in general:
            general.append(w)
    limit = None
    for res in results:
        limit = limit or (res.get("settings") or {}).get("max_runs")
    for cmp in comparisons:
        cmp["more_rounds_limit"] = max(0, (limit or PROJECTION_LIMIT) - (cmp["rounds_used"] or 0))
        cmp["max_runs"] = limit
    return {"series": series, "paths": list(paths), "interleaved": interleaved, "comparisons": comparisons,
            "warnings": general}


def summary_word(cmp):
    return cmp["verdict"]


# --- Output ---------------------------------------------------------------------

def _num(x, digits=3):
    return "n/a" if x is None else f"{x:.{digits}f}"


def _short_label(s):
    ident = s.get("identification", {})
    label = ident.get("label") or "n/a"
    user = (s.get("provenance") or {}).get("label")
    return f"{label} [{user}]" if user else label


def _identity_rows(s, path):
    import os

    ident = s.get("identification", {})
    prov = s.get("provenance") or {}
    program = s.get("program") or {}
    sources = s.get("sources") or []
    stats_ = s["statistics"]
    system_ = " ".join(x for x in (prov.get("distribution") or prov.get("os"), prov.get("kernel")) if x)
    mhz = prov.get("mhz")
    sha = program.get("benchmark_sha256") or program.get("sha256") or (sources[0]["sha256"] if sources else None)
    where = prov.get("board") or prov.get("host") or "not recorded"
    if prov.get("emulated"):
        where += " (emulated)"
    return [
        ("file", os.path.basename(path)),
        ("program", os.path.basename(program.get("benchmark") or program.get("path") or "") or "saved reports"),
        ("build", _short_label(s)),
        ("run kind", ident.get("run_kind") or "no standard set"),
        ("contexts", str(ident.get("contexts") or "n/a")),
        ("host or board", where),
        ("processor", prov.get("processor") or "not recorded"),
        ("clock MHz", f"{mhz:g}" if mhz else "not recorded"),
        ("system", system_ or "not recorded"),
        ("sha256", sha[:16] if sha else "n/a"),
        ("date (UTC)", prov.get("date_utc") or "n/a"),
        ("runs used", f"{stats_['counted']} of {stats_['runs']}"),
        ("median", _num(stats_["median"])),
        ("per MHz", _num(stats_.get("median_per_mhz"), 4)),
        ("instructions", _num((stats_.get("instructions") or {}).get("median"), 1)),
        ("CV %", _num(stats_["cv_percent"], 2)),
        ("status", s.get("status", "n/a")),
    ]


# The verdict of a comparison with nothing to compare: no counted run on one side, or
# no round with a counted run of both. It is no verdict, and compare exits 10.
NO_DATA = "no-data"


def nothing_to_compare(cmp):
    return cmp["ratio"] is None


def _comparison_rows(cmp):
    b, a = cmp["b"], cmp["a"]
    what = f"{b}/{a} " + ("instructions (A's count over B's)" if cmp["measure"] == "instructions" else "score")
    if cmp["ratio"] is None:
        ratio = "n/a: no run to compare"
    elif cmp["low"] is None:
        ratio = f"{cmp['ratio']:.4f} ({100 * (cmp['ratio'] - 1):+.2f}%), no interval: too few runs"
    else:
        used = (f"{cmp['rounds_used']} paired rounds" if cmp["paired"]
                else f"{cmp['runs_used'][0]} and {cmp['runs_used'][1]} runs, not paired")
        level = f"{100 * cmp['confidence']:.0f}%" if cmp["confidence"] <= 0.995 else f"{100 * cmp['confidence']:.2f}%"
        ratio = (f"{cmp['ratio']:.4f} ({100 * (cmp['ratio'] - 1):+.2f}%), {level} CI "
                 f"{cmp['low']:.4f} to {cmp['high']:.4f} ({used})")
    rows = [(what, ratio)]
    hl = cmp.get("hodges_lehmann")
    if hl and cmp.get("t_interval") and (cmp.get("decided_on") != "t" or cmp.get("rounds_disturbed")):
        # Where the interval shown is not the t interval: the two it was made from.
        t = cmp["t_interval"]
        wider = "the t interval" if cmp.get("decided_on") == "t" else "the Wilcoxon interval"
        text = (f"t {t['low']:.4f} to {t['high']:.4f}; Hodges-Lehmann {hl['estimate']:.4f}, "
                f"Wilcoxon {hl['low']:.4f} to {hl['high']:.4f}; {wider}, the wider, decides")
        if cmp.get("rounds_disturbed"):
            text += f", with {cmp['rounds_disturbed']} disturbed round(s) at their bounds"
        rows.append(("intervals", text))
    rows.append((cmp["test"], f"p = {format_p(cmp['p_value'])}"))
    verdict = cmp["verdict"]
    more, most = cmp.get("more_rounds"), cmp.get("more_rounds_limit")
    if nothing_to_compare(cmp):
        verdict = ("nothing to compare: no round with a counted run of both" if cmp["paired"] else
                   "nothing to compare: " + " and ".join(f"{name} has no counted run" for name, n in
                                                         zip((a, b), cmp["runs_used"]) if n == 0))
    elif verdict == "inconclusive" and more and most is not None and more > most:
        past = f"--max-runs {cmp['max_runs']}" if cmp.get("max_runs") else f"{PROJECTION_LIMIT} rounds"
        verdict += f": more than {most} more rounds would be needed at this spread (past {past})"
    elif verdict == "inconclusive" and more:
        verdict += f": about {more} more rounds would likely decide it at this spread"
    elif verdict == "inconclusive" and cmp["paired"] and cmp["rounds_used"] >= 2:
        verdict += ": the ratio lies on the threshold; more rounds may not decide it"
    if cmp["drift_allowance_percent"] is not None:
        verdict += f" (beyond the drift allowance of {cmp['drift_allowance_percent']:.1f}% only)"
    seq = cmp.get("sequential")
    if seq:
        at = f"look {seq['look']}, after {seq['rounds']} rounds" if seq["look"] else "no look made"
        rows.append(("decided as run", f"--until-decided rule: {100 * seq['confidence']:.2f}% level ({at})"))
    why = cmp.get("stop_reason") or ""
    if seq or why.startswith(("interrupted", "incomplete")):
        # How the runs ended matters to the verdict of a file that decided as it went, or did not finish.
        rows.append(("stopped", why or "not recorded"))
    rows.append((f"verdict {b} vs {a}", verdict))
    rows += [("warning", w) for w in cmp["warnings"]]
    return rows


def verdict_lines(result):
    """The comparison part of `render`: the ratio, the test, the verdict and the warnings of each
    comparison, as `run` ends with them."""
    rows = [row for cmp in result["comparisons"] for row in _comparison_rows(cmp)]
    width = max((len(k) for k, _ in rows), default=0)
    return [f"{k:<{width}}  {v}" for k, v in rows]


def render(result, *, markdown=False):
    series, paths = result["series"], result["paths"]
    cols = [s["name"] for s in series]
    file_of = paths * len(series) if len(paths) == 1 else paths
    table = [_identity_rows(s, p) for s, p in zip(series, file_of)]
    after = [row for cmp in result["comparisons"] for row in _comparison_rows(cmp)]
    after += [("warning", w) for w in result["warnings"]]
    if markdown:
        esc = _md
        out = ["| | " + " | ".join(cols) + " |", "| --- |" + " --- |" * len(cols)]
        for i, (key, _) in enumerate(table[0]):
            out.append(f"| {esc(key)} | " + " | ".join(esc(t[i][1]) for t in table) + " |")
        out.append("")
        out += [f"**{esc(k)}**: {esc(v)}  " for k, v in after]
        out[-1] = out[-1].rstrip()
        return "\n".join(out) + "\n"
    width0 = max(len(k) for k, _ in table[0] + after)
    widths = [max(len(str(v)) for _, v in t + [("", c)]) for t, c in zip(table, cols)]
    out = [f"{'':<{width0}}  " + "  ".join(f"{c:<{w}}" for c, w in zip(cols, widths)).rstrip()]
    for i, (key, _) in enumerate(table[0]):
        out.append((f"{key:<{width0}}  " + "  ".join(f"{str(t[i][1]):<{w}}" for t, w in zip(table, widths))).rstrip())
    out.append("")
    out += [f"{k:<{width0}}  {v}" for k, v in after]
    return "\n".join(out) + "\n"


def _md(text):
    """A Markdown table cell: no HTML passes through, and no | ends the cell."""
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("|", "\\|")
            .replace("\n", " "))


def as_json(result):
    """One object: the first comparison's fields at the top, every comparison under `comparisons`, each with
    the warnings that concern it."""
    comparisons = []
    for cmp in result["comparisons"]:
        comparisons.append({
            "a": cmp["a"], "b": cmp["b"], "verdict": NO_DATA if nothing_to_compare(cmp) else cmp["verdict"],
            "ratio": cmp["ratio"],
            "interval": {"low": cmp["low"], "high": cmp["high"], "confidence": cmp["confidence"]},
            "t_interval": cmp.get("t_interval"), "hodges_lehmann": cmp.get("hodges_lehmann"),
            "decided_on": cmp.get("decided_on"),
            "p_value": cmp["p_value"], "test": cmp["test"], "method": cmp["method"], "paired": cmp["paired"],
            "measure": cmp["measure"], "rounds_used": cmp["rounds_used"], "runs_used": cmp.get("runs_used"),
            "more_rounds": cmp["more_rounds"], "more_rounds_limit": cmp.get("more_rounds_limit"),
            "threshold_percent": cmp["threshold_percent"],
            "drift_allowance_percent": cmp["drift_allowance_percent"],
            "drift_allowance_from": cmp.get("drift_allowance_from"), "stop_reason": cmp.get("stop_reason"),
            "sequential": cmp.get("sequential"), "warnings": cmp.get("all_warnings", cmp["warnings"]),
        })
    first = dict(comparisons[0]) if comparisons else {"warnings": list(result["warnings"])}
    first["comparisons"] = comparisons
    first["files"] = result["paths"]
    first["series"] = [s["name"] for s in result["series"]]
    return first
