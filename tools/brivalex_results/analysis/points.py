"""What one series of a result file comes to: the columns the archive keeps of it (one point of its
history), which the export engines report too, and the keys that tell its runs apart.

Nothing here needs a database.
"""

import datetime
import hashlib
import json
import math
import os

from ..base.intervals import CONFIDENCE
from ..base.stats import summarise, valid_scores
from ..base.text import LONG_TEXT_LIMIT, TEXT_LIMIT, nul_in, utf8_size



def median_interval(scores, confidence=CONFIDENCE):
    """(low, high, coverage) of the distribution-free interval of the median, or None with no score.

    The interval runs from the j-th smallest to the j-th largest score, with
    the largest j whose binomial coverage is still at least `confidence`. With
    five scores or fewer no such j exists and the interval is the whole range,
    whose coverage (1 - 2 / 2**n) is then below `confidence`.
    """
    xs = sorted(scores)
    n = len(xs)
    if not n:
        return None
    # In whole numbers: 2**n has no float beyond about a thousand scores.
    total = 1 << n
    below, term = 1, 1  # the binomial sum of i < j, and C(n, j - 1)
    j = 1
    while j + 1 <= (n + 1) // 2:
        term = term * (n - j + 1) // j
        if 1.0 - 2 * (below + term) / total < confidence:
            break
        below += term
        j += 1
    return xs[j - 1], xs[n - j], 1.0 - 2 * below / total


def _digest(obj):
    text = json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def run_key(run):
    """What makes a run that run: (the SHA-256 of its report text, its start time or None). A run with no
    report is known by what it printed and how it ended. A start time to the second only is shared by the
    runs of one second (of the same report, in short batches), so its key holds the run's wall time too.
    Nothing else of a run's record counts, so that the same run read from a file of another version, or
    with its figures derived again, is the same run.

    The archive's migrations use this too: a change to it needs a migration that keys the stored runs again.
    """
    report = run.get("report")
    text = report.get("text") if isinstance(report, dict) else None
    if isinstance(text, str):
        digest = hashlib.sha256(text.encode("utf-8")).hexdigest()
    else:
        digest = _digest([run.get("stderr"), run.get("exit_status"), run.get("signal")])
    started = run.get("started_utc")
    if not isinstance(started, str):
        return digest, None
    return digest, started if "." in started else f"{started} {run.get('wall_seconds')!r}"


def run_keys(series):
    """The key of each run of a series, warm-up runs first."""
    return [run_key(r) for r in list(series.get("warmup_runs") or []) + list(series.get("runs") or [])]


def runs_digest(keys):
    """The SHA-256 of a series' runs from their keys, in any order: the key of a result."""
    lines = sorted(f"{digest} {started or ''}" for digest, started in keys)
    return hashlib.sha256("\n".join(lines).encode("utf-8")).hexdigest()


def matched(these, those):
    """How many of the runs `these` (their keys) are runs of `those`, each run of either side used once:
    the same report text, and the same start time where both sides have one (a file of version 1, or a
    parsed log, records none)."""
    import collections

    groups = collections.defaultdict(lambda: ([], []))
    for side, keys in enumerate((these, those)):
        for digest, started in keys:
            groups[digest][side].append(started)
    total = 0
    for mine, theirs in groups.values():
        timed_mine = collections.Counter(x for x in mine if x is not None)
        timed_theirs = collections.Counter(x for x in theirs if x is not None)
        exact = sum((timed_mine & timed_theirs).values())
        mine_left, theirs_left = sum(timed_mine.values()) - exact, sum(timed_theirs.values()) - exact
        # A run without a start time is any run of its text on the other side.
        untimed_mine, untimed_theirs = mine.count(None), theirs.count(None)
        to_untimed = min(mine_left, untimed_theirs)
        total += exact + to_untimed + min(untimed_mine, theirs_left + untimed_theirs - to_untimed)
    return total


def parse_date(text):
    """An ISO 8601 date as a naive UTC datetime (the archive keeps every date in UTC), or None."""
    if not text:
        return None
    try:
        value = datetime.datetime.fromisoformat(str(text).replace("Z", "+00:00"))
        if value.tzinfo is not None:
            value = value.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    except (ValueError, OverflowError):
        # Not a date, or one whose time in UTC falls outside the years 1 to 9999.
        return None
    return value


def parameters_of(ident):
    """The parameter set of a series: its standard set (or seedcrc), and the contexts when more than one."""
    name = ident.get("run_kind") or (f"seedcrc {ident['seedcrc']}" if ident.get("seedcrc") else "unknown")
    contexts = ident.get("contexts")
    return f"{name} / {contexts} contexts" if contexts and contexts > 1 else name


def finite(x):
    """`x` when it is a finite number (not a bool), else None."""
    return x if isinstance(x, (int, float)) and not isinstance(x, bool) and math.isfinite(x) else None


def program_path(series):
    """The benchmark a series ran: the program, or the image a wrapper (a board's runner) ran; or None."""
    program = series.get("program") or {}
    return program.get("benchmark") or program.get("path") or None


def program_sha256(series):
    """The SHA-256 of the benchmark a series ran (see program_path), or None."""
    program = series.get("program") or {}
    return program.get("benchmark_sha256") or program.get("sha256") or None


def program_name(series):
    """The benchmark's file name, or else the series' own name."""
    path = program_path(series)
    return (os.path.basename(path) if path else None) or series.get("name") or None


def workload_of(series):
    """The hash of the workload's source that the series' provenance names, or None."""
    value = (series.get("provenance") or {}).get("workload")
    if isinstance(value, dict):
        value = value.get("sha256")
    return value if isinstance(value, str) and value else None


def describe(series, *, label=None, host=None, board=None):
    """The columns the archive keeps for one series; `label`, `host` and `board` override the file's."""
    prov = series.get("provenance") or {}
    ident = series.get("identification") or {}
    runs = list(series.get("runs") or [])
    stats = summarise(runs)
    mhz = finite(prov.get("mhz")) or finite(prov.get("cpu_mhz"))
    status = series["status"]
    emulated = bool(prov.get("emulated", False))
    publishable = series["publishable"]
    score = stats["median"]
    interval = median_interval(valid_scores(runs))
    return {
        "host": host or prov.get("host") or "",
        "board": board or prov.get("board") or "",
        "parameters": parameters_of(ident),
        "program": program_name(series),
        "label": label or prov.get("label") or None,
        "date_utc": parse_date(prov.get("date_utc")),
        "processor": prov.get("processor"),
        "mhz": mhz,
        "emulated": emulated,
        "publishable": bool(publishable),
        "compiler_version": ident.get("compiler_version"),
        "compiler_flags": ident.get("compiler_flags"),
        "memory": ident.get("memory"),
        "contexts": ident.get("contexts"),
        "run_kind": ident.get("run_kind"),
        "seedcrc": ident.get("seedcrc"),
        "status": status,
        "runs_total": len(runs),
        "runs_counted": stats["counted"],
        "score": score,
        "score_low": interval[0] if interval else None,
        "score_high": interval[1] if interval else None,
        "cv_percent": stats["cv_percent"],
        "score_per_mhz": score / mhz if score is not None and mhz else None,
    }


# The texts that may be longer than TEXT_LIMIT: a report's whole text, and what a run printed that held
# no report.
LONG_TEXTS = (".report.text", ".output")


def _texts(value, where=""):
    """(field, text) of every text in `value`, keys too, at any depth."""
    stack = [(value, where)]
    while stack:
        value, where = stack.pop()
        if isinstance(value, str):
            yield where, value
        elif isinstance(value, (dict, list)):
            for k, v in (value.items() if isinstance(value, dict) else enumerate(value)):
                if isinstance(k, str):
                    yield f"{where}.{k}".lstrip(".") + " (a key)", k
                stack.append((v, f"{where}[{k}]" if isinstance(k, int) else f"{where}.{k}".lstrip(".")))


def unstorable(series, **override):
    """Why the archive cannot keep a series (None when it can): a NUL character anywhere in it or in what
    the user gave, the first text field longer than TEXT_LIMIT bytes (a report's text or a run's output:
    LONG_TEXT_LIMIT), or a date that is no date in UTC."""
    nul = nul_in(series) or nul_in({k: v for k, v in override.items() if v is not None}, "the option")
    if nul is not None:
        return f"field {nul}: a text with a NUL character, which no text the archive keeps may hold"
    cols = describe(series, **override)
    for field, value in [(k, v) for k, v in cols.items() if isinstance(v, str)] + list(_texts(series)):
        limit = LONG_TEXT_LIMIT if field.endswith(LONG_TEXTS) else TEXT_LIMIT
        if len(value) > limit // 4 and utf8_size(value) > limit:
            return f"field {field}: a text of {utf8_size(value)} bytes, longer than the {limit} the archive keeps"
    date = (series.get("provenance") or {}).get("date_utc")
    if date and cols["date_utc"] is None:
        return f"field provenance.date_utc: {str(date)[:40]!r} is no date in UTC (years 1 to 9999)"
    return None
