"""`compare`: is B faster than A, and is the difference real?

The figure is the ratio of the medians of the valid scores, B over A, with a
bootstrap confidence interval; whether the two sets of scores differ at all is
decided by a two-sided Mann-Whitney U test, which assumes nothing about the
shape of the noise.
"""

import math
import os
import statistics
import warnings

from .results import ToolError, scores_of

CONFIDENCE = 0.95
RESAMPLES = 9999
# A fixed seed: the same two files always give the same interval.
BOOTSTRAP_SEED = 20240613


def _ratio_of_medians(x, y, axis=-1):
    import numpy as np

    return np.median(y, axis=axis) / np.median(x, axis=axis)


def ratio_interval(a, b):
    """Bootstrap interval of median(b) / median(a); None with fewer than two scores on a side."""
    if len(a) < 2 or len(b) < 2:
        return None
    import inspect

    import numpy as np
    from scipy import stats

    seed_arg = "rng" if "rng" in inspect.signature(stats.bootstrap).parameters else "random_state"
    for method in ("BCa", "percentile"):
        with warnings.catch_warnings():
            # BCa cannot be had for degenerate samples (all scores equal); the
            # percentile interval then stands in, and the method is recorded.
            warnings.simplefilter("ignore")
            res = stats.bootstrap((np.asarray(a, float), np.asarray(b, float)), _ratio_of_medians,
                                  vectorized=True, n_resamples=RESAMPLES, confidence_level=CONFIDENCE,
                                  method=method, **{seed_arg: np.random.default_rng(BOOTSTRAP_SEED)})
        low, high = float(res.confidence_interval.low), float(res.confidence_interval.high)
        if math.isfinite(low) and math.isfinite(high):
            return {"low": low, "high": high, "method": method}
    return None


def smallest_p(n1, n2):
    """The smallest two-sided p-value an exact Mann-Whitney test of n1 and n2 scores can give."""
    return min(1.0, 2.0 / math.comb(n1 + n2, n1))


def format_p(p):
    if p is None or not math.isfinite(p):
        return "n/a"
    return f"{p:.3f}" if p >= 0.001 else f"{p:.1e}"


def compare(a, b, *, alpha=0.05, include_invalid=False, names=("A", "B")):
    """The comparison of two loaded result files, as a dict (see render)."""
    from scipy import stats

    xa, xb = scores_of(a, include_invalid), scores_of(b, include_invalid)
    for name, result, xs in ((names[0], a, xa), (names[1], b, xb)):
        if not xs:
            invalid = len(result["runs"])
            hint = "" if include_invalid else "; --include-invalid compares the scores of invalid runs"
            raise ToolError(f"{name} has no {'' if include_invalid else 'valid '}run with a score "
                            f"({invalid} run(s) in the file){hint}")
    ma, mb = statistics.median(xa), statistics.median(xb)
    ratio = mb / ma
    mw = stats.mannwhitneyu(xa, xb, alternative="two-sided")
    p = float(mw.pvalue)
    if not math.isfinite(p):
        p = None
    significant = p is not None and p < alpha
    change = 100.0 * (ratio - 1.0)
    if significant and ratio > 1.0:
        verdict = f"B is {change:.1f}% faster, p = {format_p(p)}"
    elif significant and ratio < 1.0:
        verdict = f"B is {-change:.1f}% slower, p = {format_p(p)}"
    elif significant:
        verdict = f"B's scores differ from A's around the same median, p = {format_p(p)}"
    else:
        verdict = f"no significant difference at p < {alpha:g} (p = {format_p(p)})"

    notes = []
    floor = smallest_p(len(xa), len(xb))
    if floor >= alpha:
        notes.append(f"with {len(xa)} and {len(xb)} scores no difference can reach p < {alpha:g} "
                     f"(the smallest possible p is {format_p(floor)}): make more runs")
    ka, kb = a["identification"].get("seedcrc"), b["identification"].get("seedcrc")
    if ka != kb:
        notes.append(f"the files ran different parameters (seedcrc {ka} and {kb})")
    if include_invalid:
        notes.append("invalid runs are included: this comparison is no valid result")
    return {
        "names": names,
        "files": (a, b),
        "scores": (xa, xb),
        "medians": (ma, mb),
        "ratio": ratio,
        "change_percent": change,
        "interval": ratio_interval(xa, xb),
        "u": float(mw.statistic),
        "p": p,
        "alpha": alpha,
        "significant": significant,
        "verdict": verdict,
        "notes": notes,
    }


def _num(x, digits=3):
    return "n/a" if x is None else f"{x:.{digits}f}"


def _identity_rows(result, path, scores, include_invalid):
    ident = result.get("identification", {})
    prov = result.get("provenance") or {}
    program = result.get("program") or {}
    sources = result.get("sources") or []
    system = " ".join(x for x in (prov.get("distribution") or prov.get("os"), prov.get("kernel")) if x)
    mhz = prov.get("cpu_mhz")
    sha = program.get("sha256") or (sources[0]["sha256"] if sources else None)
    used = f"{len(scores)} of {len(result['runs'])}" + (" (invalid included)" if include_invalid else " valid")
    cv = None
    if len(scores) >= 2:
        cv = 100.0 * statistics.stdev(scores) / statistics.fmean(scores)
    return [
        ("file", os.path.basename(path)),
        ("build", ident.get("label") or "n/a"),
        ("run kind", ident.get("run_kind") or "no standard set"),
        ("processor", prov.get("processor") or "not recorded"),
        ("clock MHz", f"{mhz:.0f}" if mhz else "not recorded"),
        ("system", system or "not recorded"),
        ("sha256", f"{'program' if program else 'report'} {sha[:16]}" if sha else "n/a"),
        ("date (UTC)", prov.get("date_utc") or "n/a"),
        ("runs used", used),
        ("median", _num(statistics.median(scores))),
        ("min - max", f"{_num(min(scores))} - {_num(max(scores))}"),
        ("CV %", _num(cv, 2)),
        ("status", result.get("status", "n/a")),
    ]


def render(cmp, paths, *, markdown=False, include_invalid=False):
    a, b = cmp["files"]
    rows_a = _identity_rows(a, paths[0], cmp["scores"][0], include_invalid)
    rows_b = _identity_rows(b, paths[1], cmp["scores"][1], include_invalid)
    iv = cmp["interval"]
    interval = (f"{100 * CONFIDENCE:.0f}% CI {iv['low']:.4f} to {iv['high']:.4f} ({iv['method']} bootstrap)"
                if iv else "no interval: fewer than two scores on a side")
    after = [
        ("B/A of medians", f"{cmp['ratio']:.4f} ({cmp['change_percent']:+.2f}%), {interval}"),
        ("Mann-Whitney U", f"U = {cmp['u']:g}, p = {format_p(cmp['p'])} (two-sided, "
                           f"{len(cmp['scores'][0])} and {len(cmp['scores'][1])} scores)"),
        ("verdict", cmp["verdict"]),
    ] + [("note", n) for n in cmp["notes"]]

    if markdown:
        esc = lambda s: str(s).replace("|", "\\|")
        out = ["| | A | B |", "| --- | --- | --- |"]
        out += [f"| {esc(ka)} | {esc(va)} | {esc(vb)} |" for (ka, va), (_, vb) in zip(rows_a, rows_b)]
        out.append("")
        out += [f"**{k}**: {esc(v)}  " for k, v in after]
        out[-1] = out[-1].rstrip()
        return "\n".join(out) + "\n"

    width0 = max(len(k) for k, _ in rows_a + after)
    width1 = max(len(str(v)) for _, v in rows_a + [("", "A")])
    out = [f"{'':<{width0}}  {'A':<{width1}}  B"]
    out += [f"{ka:<{width0}}  {str(va):<{width1}}  {vb}" for (ka, va), (_, vb) in zip(rows_a, rows_b)]
    out.append("")
    out += [f"{k:<{width0}}  {v}" for k, v in after]
    return "\n".join(out) + "\n"
