"""What a run tells its user: the warnings of its series, the summary lines for the terminal, and the
result written out."""

import re
import shlex
import sys

from ..base.exits import STATUS_RANK, STATUS_TEXT
from ..base.intervals import outliers
from ..results.outfile import encode
from ..results.records import series_of, sha256_of
from ..base.stats import DISTURBED_SHARE, disturbed
from ..base.text import cell


def series_warnings(runs):
    """Warnings about one series alone: outliers, too few runs."""
    out = []
    counted = [r for r in runs if r.get("counted")]
    if not counted:
        out.append("no valid run" + (" (short batches: --allow-short counts them)" if any(
            r["problems"] == ["short-batch"] for r in runs) else ""))
    elif len(counted) == 1:
        out.append("one valid run: no spread, no interval")
    far = outliers([r["score"] for r in counted])
    if far:
        more = f" and {len(far) - 6} more" if len(far) > 6 else ""
        out.append(f"{len(far)} outlier{'s' if len(far) > 1 else ''} beyond 3 median absolute deviations "
                   f"(runs {', '.join(str(counted[i]['run']) for i in far[:6])}{more})")
    return out


def disturbed_warnings(series_runs, rounds, *, single=False, counting=False):
    """What the runs that did not have their processor say: how many, how much, and what became of their
    rounds (of a program run alone, of the runs themselves; of instruction counts, nothing: the load does
    not move them)."""
    runs = [r for runs in series_runs for r in runs if not r.get("warmup")]
    hit = [r["disturbed_share"] for r in runs if disturbed(r)]
    if not hit:
        return []
    what = "run" if single else "round"
    repeated = sum(1 for r in rounds if r.get("repeats"))
    left = sum(1 for r in rounds if r.get("stayed_disturbed"))
    line = (f"{len(hit)} of {len(runs)} runs did not have their processor for more than {100 * DISTURBED_SHARE:g}% "
            f"of their time (up to {100 * max(hit):.0f}%: another process on it, or waiting to run)")
    if counting:
        return [line + "; the instruction counts that decide do not depend on it, and no round was made again"]
    if repeated:
        line += f"; {repeated} {what}{'s' if repeated != 1 else ''} repeated"
    if left and not single:
        line += (f"; {left} round{'s' if left != 1 else ''} disturbed every time, which the verdict takes at their "
                 f"bounds only (as if the lost time had all fallen on the timed batch, or none of it)")
    elif left:
        line += f"; {left} run{'s' if left != 1 else ''} disturbed every time"
    return [line]


def disturbers_warnings(runs, pin):
    """Who ran on the benchmark's processor while its runs were disturbed, as the watch saw them: one line."""
    seen = {}
    for r in runs:
        for who in r.get("disturbed_by") or ():
            entry = seen.setdefault((who["name"], who["pid"]), [0, 0.0])
            entry[0] += 1
            entry[1] += who["cpu_seconds"]
    if not seen:
        return []
    where = f"processor {pin}" if pin is not None else "their processor"
    named = sorted(seen.items(), key=lambda item: -item[1][1])
    shown = ", ".join(f"{name} ({pid}, {t:.1f} s in {n} run{'s' if n != 1 else ''})"
                      for (name, pid), (n, t) in named[:3])
    more = f" and {len(named) - 3} more" if len(named) > 3 else ""
    return [f"while runs were disturbed, on {where} ran: {shown}{more}"]


def same_program_warnings(programs):
    """Programs that are one program, and programs given different arguments."""
    out = []
    seen = {}
    for p in programs:
        key = (p.benchmark and sha256_of(p.benchmark)) or p.sha256
        if key in seen:
            out.append(f"{seen[key]} and {p.name} are the same program (same SHA-256)")
        else:
            seen[key] = p.name
    args = {p.name: p.args for p in programs}
    first = programs[0]
    for p in programs[1:]:
        if args[p.name] != args[first.name]:
            out.append(f"{first.name} and {p.name} run with different arguments ({' '.join(args[first.name]) or 'none'}"
                       f" and {' '.join(args[p.name]) or 'none'})")
    return out


def _series_lines(s, prefix=""):
    lines = [_count_line(s)] + _figure_lines(s) + _calibration_lines(s)
    if not s["identification"]["consistent"]:
        lines.append("the reports name different builds or parameters; the label is that of the first")
    return [prefix + line for line in lines + _invalid_lines(s)]


def _count_line(s):
    """How many runs, of what, and of each kind: the valid ones, the short batches --allow-short counted,
    each invalid status."""
    stats, runs = s["statistics"], s["runs"]
    counts = {}
    for r in runs:
        if not r["valid"]:
            counts[r["status"]] = counts.get(r["status"], 0) + 1
    counted = stats["counted"] - stats["valid"]
    parts = [f"{stats['valid']} valid"] if stats["valid"] or not runs else []
    for st, n in sorted(counts.items(), key=lambda i: -STATUS_RANK[i[0]]):
        if st == "short-batch" and counted > 0:
            parts.append(f"{n} short batch{'es' if n != 1 else ''}, counted (--allow-short)")
        else:
            parts.append(f"{n} {STATUS_TEXT[st]}")
    plural = "s" if stats["runs"] != 1 else ""
    return f"{stats['runs']} run{plural} of {s['identification']['label']}: {', '.join(parts)}"


def _figure_lines(s):
    """The median and its spread, the report nearest it, and the instruction counts."""
    stats = s["statistics"]
    lines = []
    if stats["counted"]:
        cv = f", CV {stats['cv_percent']:.2f}%" if stats["cv_percent"] is not None else ""
        per = f", {stats['median_per_mhz']:.4f} per MHz" if stats["median_per_mhz"] is not None else ""
        median, low, high = (cell(float(stats[k])) for k in ("median", "min", "max"))
        lines.append(f"median {median} iterations/s (min {low}, max {high}{cv}){per}")
        quoted = next(r for r in s["runs"] if r["run"] == stats["median_run"])["report"]["performance_line"]
        if quoted:
            lines.append(f"run {stats['median_run']}, nearest the median: {quoted}")
    else:
        lines.append("no statistics: no valid run")
    if stats["instructions"]:
        ins = stats["instructions"]
        cv = f", CV {ins['cv_percent']:.4f}%" if ins["cv_percent"] is not None else ""
        lines.append(f"instructions per iteration: median {ins['median']:.1f}{cv} (valgrind; not a score, "
                     f"and no replacement for a timed run when publishing)")
    return lines


def _calibration_lines(s):
    cal = s.get("calibration")
    if not cal:
        return []
    return [f"calibrated once: {cal['iterations']} iterations"
            + (f" per context ({cal['contexts']} contexts)" if cal["contexts"] > 1 else "")
            + ", passed to every later run"]


def _invalid_lines(s):
    """The invalid runs grouped by their reason, a few of each."""
    groups = {}
    for r in s["warmup_runs"] + s["runs"]:
        # A run whose reason is its status alone is counted in the first line already.
        if not r["valid"] and (r["warmup"] or r["message"] != STATUS_TEXT.get(r["status"])):
            groups.setdefault(r["message"], []).append(f"{'warm-up ' if r['warmup'] else ''}{r['run']}")
    lines = []
    for message, which in list(groups.items())[:4]:
        shown = ", ".join(which[:6]) + (f" and {len(which) - 6} more" if len(which) > 6 else "")
        lines.append(f"run{'s' if len(which) > 1 else ''} {shown}: {message}")
    if len(groups) > 4:
        lines.append(f"... and {len(groups) - 4} other kinds of invalid run")
    return lines


def _once(reasons):
    """Reasons said once: "A: x", "B: x" become "x (A, B)"."""
    said = {}
    for reason in reasons:
        m = re.match(r"^([A-Z][A-Z]?): (.*)$", reason)
        who, what = (m.group(1), m.group(2)) if m else (None, reason)
        said.setdefault(what, [])
        if who and who not in said[what]:
            said[what].append(who)
    return [f"{what} ({', '.join(who)})" if who else what for what, who in said.items()]


def pin_line(pin, choice):
    """The line that says which processor run pinned the runs to, and why."""
    return (f"pinned to processor {pin}, the least busy of the {choice['allowed']} this process may use "
            f"({choice['busy_percent']:.0f}% busy just before the first round); --pin N chooses, --no-pin leaves "
            f"the runs to the scheduler")


def summary_lines(result):
    """A few lines for the terminal: what ran, how many validated, the figures and the status."""
    many = "series" in result
    lines = []
    for s in series_of(result):
        prefix = f"{s['name']}: " if many else ""
        if many:
            lines.append(f"{prefix}{shlex.join(s['program']['command'])}")
        lines += _series_lines(s, prefix)
    if many:
        lines.append(f"{len(result['rounds'])} rounds, each in a fresh random order (seed {result['seed']})")
    choice = result["settings"].get("pin_choice")
    if choice:
        lines.append(pin_line(result["settings"]["pin"], choice))
    for w in result["warnings"]:
        lines.append(f"warning: {w}")
    if result["stop_reason"] and (result["settings"].get("max_cv") is not None
                                  or result["settings"].get("until_decided")
                                  or result["stop_reason"].startswith(("interrupted", "stopped after run"))):
        reason = result["stop_reason"]
        lines.append(reason if reason.startswith("stopped") else f"stopped: {reason}")
    if not result["publishable"]:
        lines.append(f"not publishable: {'; '.join(_once(result['not_publishable']))}")
    lines.append(f"exit status {result['exit_status']}: {STATUS_TEXT[result['status']]}")
    return lines


def emit(result, output):
    """Writes the result to `output` (an OutputFile), or to standard output when there is none."""
    if output is not None:
        output.write(result)
    else:
        for chunk in encode(result):
            sys.stdout.write(chunk)
