"""What `compare` prints: the table of the series and the verdict of each comparison, in text or
Markdown, and its JSON object."""

import math
import os

from .compare import PROJECTION_LIMIT
from ..base.intervals import INCONCLUSIVE
from .points import program_path, program_sha256
from ..base.text import figure, markdown_cell, table, wrapped


def format_p(p):
    if p is None or not math.isfinite(p):
        return "n/a"
    return f"{p:.3f}" if p >= 0.001 else f"{p:.1e}"


def _short_label(s):
    ident = s.get("identification", {})
    label = ident.get("label") or "n/a"
    user = (s.get("provenance") or {}).get("label")
    return f"{label} [{user}]" if user else label


def _system(prov):
    """What the program ran on: a board and its processor (the host's system is not the board's), or the
    host's operating system."""
    if prov.get("board") or prov.get("serial") or prov.get("lava"):
        board = prov.get("board") or "a board not named (--board)"
        return f"{board}, {prov['processor']}" if prov.get("processor") else board
    return " ".join(x for x in (prov.get("distribution") or prov.get("os"), prov.get("kernel")) if x)


def _identity_rows(s, path):
    ident = s.get("identification", {})
    prov = s.get("provenance") or {}
    sources = s.get("sources") or []
    stats_ = s["statistics"]
    system_ = _system(prov)
    mhz = prov.get("mhz")
    sha = program_sha256(s) or (sources[0]["sha256"] if sources else None)
    where = prov.get("board") or prov.get("host") or "not recorded"
    if prov.get("emulated"):
        where += " (emulated)"
    return [
        ("file", os.path.basename(path)),
        ("program", os.path.basename(program_path(s) or "") or "saved reports"),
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
        ("median", figure(stats_["median"])),
        ("per MHz", figure(stats_.get("median_per_mhz"), 4)),
        ("instructions", figure((stats_.get("instructions") or {}).get("median"), 1)),
        ("CV %", figure(stats_["cv_percent"], 2)),
        ("status", s.get("status", "n/a")),
    ]


# The verdict of a comparison with nothing to compare: no counted run on one side, or
# no round with a counted run of both. It is no verdict, and compare exits 10.
NO_DATA = "no-data"


def nothing_to_compare(cmp):
    return cmp["ratio"] is None


def level_text(confidence):
    """The level of an interval as compare prints it: "95%", or "99.71%" where whole percents would hide it."""
    return f"{100 * confidence:.0f}%" if confidence <= 0.995 else f"{100 * confidence:.2f}%"


def _ratio_text(cmp):
    if cmp["ratio"] is None:
        return "n/a: no run to compare"
    if cmp["low"] is None:
        return f"{cmp['ratio']:.4f} ({100 * (cmp['ratio'] - 1):+.2f}%), no interval: too few runs"
    used = (f"{cmp['rounds_used']} paired rounds" if cmp["paired"]
            else f"{cmp['runs_used'][0]} and {cmp['runs_used'][1]} runs, not paired")
    return (f"{cmp['ratio']:.4f} ({100 * (cmp['ratio'] - 1):+.2f}%), {level_text(cmp['confidence'])} CI "
            f"{cmp['low']:.4f} to {cmp['high']:.4f} ({used})")


def _intervals_text(cmp):
    """Where the interval shown is not the t interval: the two it was made from (else None)."""
    hl, t = cmp.get("hodges_lehmann"), cmp.get("t_interval")
    if not (hl and t and (cmp.get("decided_on") != "t" or cmp.get("rounds_disturbed"))):
        return None
    wider = "the t interval" if cmp.get("decided_on") == "t" else "the Wilcoxon interval"
    text = (f"t {t['low']:.4f} to {t['high']:.4f}; Hodges-Lehmann {hl['estimate']:.4f}, "
            f"Wilcoxon {hl['low']:.4f} to {hl['high']:.4f}; {wider}, the wider, decides")
    if cmp.get("rounds_disturbed"):
        text += f", with {cmp['rounds_disturbed']} disturbed round(s) at their bounds"
    return text


def _verdict_text(cmp):
    verdict = cmp["verdict"]
    more, most = cmp.get("more_rounds"), cmp.get("more_rounds_limit")
    if nothing_to_compare(cmp):
        verdict = ("nothing to compare: no round with a counted run of both" if cmp["paired"] else
                   "nothing to compare: " + " and ".join(f"{name} has no counted run" for name, n in
                                                         zip((cmp["a"], cmp["b"]), cmp["runs_used"]) if n == 0))
    elif verdict == INCONCLUSIVE and more and more > PROJECTION_LIMIT:
        verdict += f": more than {PROJECTION_LIMIT:,} more rounds would be needed at this spread"
    elif verdict == INCONCLUSIVE and more:
        verdict += f": about {more} more rounds would likely decide it at this spread"
        if most is not None and more > most:
            verdict += f", past this run's limit ({cmp['limit_by']}: {most} more)"
    elif verdict == INCONCLUSIVE and cmp["paired"] and cmp["rounds_used"] >= 2:
        verdict += ": the ratio lies on the threshold; more rounds may not decide it"
    if cmp["drift_allowance_percent"] is not None:
        verdict += f" (beyond the drift allowance of {cmp['drift_allowance_percent']:.1f}% only)"
    return verdict


def _comparison_rows(cmp):
    b, a = cmp["b"], cmp["a"]
    what = f"{b}/{a} " + ("instructions (A's count over B's)" if cmp["measure"] == "instructions" else "score")
    rows = [(what, _ratio_text(cmp))]
    intervals = _intervals_text(cmp)
    if intervals:
        rows.append(("intervals", intervals))
    rows.append((cmp["test"], f"p = {format_p(cmp['p_value'])}"))
    seq = cmp.get("sequential")
    if seq:
        at = f"look {seq['look']}, after {seq['rounds']} rounds" if seq["look"] else "no look made"
        rows.append(("decided as run", f"--until-decided rule: {100 * seq['confidence']:.2f}% level ({at})"))
    why = cmp.get("stop_reason") or ""
    if seq or why.startswith(("interrupted", "incomplete")):
        # How the runs ended matters to the verdict of a file that decided as it went, or did not finish.
        rows.append(("stopped", why or "not recorded"))
    rows.append((f"verdict {b} vs {a}", _verdict_text(cmp)))
    if cmp.get("hint"):
        rows.append(("hint", cmp["hint"]))
    return rows + [("warning", w) for w in cmp["warnings"]]


def verdict_rows(result):
    """What compare prints under the table of the series, as (name, text) rows: each comparison's ratio,
    test, verdict and warnings, then the warnings of every comparison."""
    rows = [row for cmp in result["comparisons"] for row in _comparison_rows(cmp)]
    return rows + [("warning", w) for w in result["warnings"]]


def verdict_lines(result, said=()):
    """The comparison part of `render`: the ratio, the test, the verdict and the warnings of each
    comparison, and those of every comparison but the ones `said` already, as `run` ends with them."""
    general = len(result["warnings"])
    rows = verdict_rows(result)
    rows = rows[:len(rows) - general] + [row for row in rows[len(rows) - general:] if row[1] not in said]
    width = max((len(k) for k, _ in rows), default=0)
    return [f"{k:<{width}}  {v}" for k, v in rows]


def render(result, *, markdown=False, width=None):
    """The series side by side, a row per fact, then each comparison's rows and the warnings (with
    `width`, each row wrapped to it)."""
    series, paths = result["series"], result["paths"]
    file_of = paths * len(series) if len(paths) == 1 else paths
    columns = [_identity_rows(s, p) for s, p in zip(series, file_of)]
    heads = [""] + [s["name"] for s in series]
    rows = [[key] + [col[i][1] for col in columns] for i, (key, _) in enumerate(columns[0])]
    after = verdict_rows(result)
    if markdown:
        # One paragraph, a line per row: two spaces end each line but the last.
        tail = "  \n".join(f"**{markdown_cell(k)}**: {markdown_cell(v)}" for k, v in after)
        return table(heads, rows, markdown=True) + "\n" + (tail + "\n" if tail else "")
    key_width = max(len(k) for k, _ in columns[0] + after)
    lines = [part for k, v in after for part in wrapped(f"{k:<{key_width}}  {v}", width)]
    return table(heads, rows, widths=[key_width]) + "\n" + "".join(line + "\n" for line in lines)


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
            "sequential": cmp.get("sequential"), "hint": cmp.get("hint"),
            "warnings": cmp.get("all_warnings", cmp["warnings"]),
        })
    first = dict(comparisons[0]) if comparisons else {"warnings": list(result["warnings"])}
    first["comparisons"] = comparisons
    first["files"] = result["paths"]
    first["series"] = [s["name"] for s in result["series"]]
    return first
