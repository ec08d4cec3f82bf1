"""Every figure of a result file, derived again from its runs when the file is read.

A result file stores the reports it was made from and what was made of them:
each run's status, whether it counts, the statistics, the status and whether
the result may be published. A reader trusts none of the latter. For every run
the stored report text is read again as `parse` reads a console log and
checked the same way (its numbers agree with each other; a standard set's
checksums are the table's); the parsed fields stored beside the text must be
the ones the text gives; then the run's status, what counts, the statistics,
the status and publishability are derived by the rules of base/stats.py and
records.py.

A stored figure that differs from what it derives from makes the file
inconsistent: it was edited, or corrupted. A file of an older version of the
tool, whose figures differ only where a rule has changed since (CHANGED_RULES),
is read with the derived figures and a warning: a file may claim any version,
so only what a known change explains is forgiven. Whatever the file says, the
reader hands on the derived figures only.

This catches a file edited by hand, not a forgery made consistent by hand
(reports that agree with themselves and their set, and figures derived from
them): a report carries no signature.
"""

import math

from .. import SCHEMA_VERSION, VERSION
from .contradictions import MESSAGE, contradictions, message_rest
from ..base.errors import InconsistentFile, ReportError
from ..reports.reader import find_reports
from ..reports.check import report_problems, worst
from .records import (PUBLISHABLE_RULE, STATUS_FIELDS, clock_problems, disturbed_reason, file_status,
                      identification, make_series, not_publishable, ranked, run_message, status_fields)
from ..base.stats import counts, per_mhz
from ..base.text import shown

# The report field that says where a report stood in its file: not in its text.
_PLACED = ("lines",)

# The rules that have changed since older versions of the tool, and what an older file shows of them.
# A disagreement of an older file is forgiven only when one of these explains it.
CHANGED_RULES = (
    "a series of no measured run was valid (schema version 2 and before); it is no-runs",
    "a run's message was worded otherwise",
)

# The version of the tool that added the checks of contradictions.py (and of a message's text after its
# verdict): a file of an older version that fails one is read with a warning naming the check, one of this
# version or a later one is refused, and so is any file that is being added to an archive.
CHECKS_ADDED = (1, 1)


class _Findings:
    def __init__(self):
        self.data = []     # stored data that is not what the report text says: never a changed rule
        self.rules = []    # stored figures that the rules derive otherwise
        self.changed = []  # what an older version's rules gave (CHANGED_RULES)
        self.late = []     # (check, finding) of the checks added in CHECKS_ADDED

    def differ(self, where, stored, derived, kind="rules", old=None):
        """Notes a stored value that is not the derived one; `old` is what an older rule gave, if one did."""
        if _same(stored, derived):
            return False
        if kind == "rules" and old is not None and _same(stored, old):
            kind = "changed"
        getattr(self, kind).append(f"{where}: {shown(stored)} is not what {_of(kind)} ({shown(derived)})")
        return True


def _of(kind):
    return "its report text says" if kind == "data" else "its runs give"


def _same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return a is b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return a == b or math.isclose(a, b, rel_tol=1e-9, abs_tol=0.0)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    return a == b


def _reread(where, run, found):
    """The report of a run read again from its text, or None when the text is no one report."""
    stored = run["report"]
    try:
        # A stored report is read whatever the length of its texts: the archive refuses long ones, the
        # reader reads them.
        items = find_reports(stored["text"], limits=False)
    except (ReportError, ValueError, OverflowError) as e:
        found.data.append(f"{where}.report.text: cannot be read ({str(e)[:200]})")
        return None
    if [kind for kind, _ in items] != ["report"]:
        found.data.append(f"{where}.report.text: holds {len(items)} items, not one whole report")
        return None
    parsed = items[0][1]
    parsed["lines"] = stored.get("lines", parsed["lines"])
    problems = report_problems(parsed, check=True)
    for key, value in parsed.items():
        if key in _PLACED:
            continue
        if key not in stored:
            # A field an older version did not store: the text gives it.
            continue
        found.differ(f"{where}.report.{key}", stored[key], value, "rules" if key == "inconsistencies" else "data")
    return parsed, problems


def _derive_run(where, run, allow_short, mhz, found, measure="time"):
    """The run as its own record derives it (a new dict; the stored one is left as it is)."""
    out = dict(run)
    if run["report"] is not None:
        again = _reread(where, run, found)
        if again is None:
            return None
        parsed, problems = again
        out["report"] = parsed
        if run.get("exit_status") not in (0, None) or run.get("signal") is not None:
            problems.insert(0, "crashed")
        problems += clock_problems(run)
        score = parsed["iterations_per_sec"]
    else:
        problems = ["refused"] if run["problems"] == ["refused"] else ["crashed"]
        score = None
    problems, status = ranked(problems)
    out.update(problems=problems, status=status, valid=status == "valid", score=score)
    out["counted"] = counts(out, allow_short)
    out["score_per_mhz"] = per_mhz(score, mhz)
    found.differ(f"{where}.score", run["score"], score, "data")
    for key in ("problems", "status", "valid", "counted", "score_per_mhz"):
        found.differ(f"{where}.{key}", run[key], out[key])
    if run["report"] is not None and "crashed" not in problems:
        expected = run_message(problems, out["report"])
        if not str(run["message"]).startswith(expected):
            found.changed.append(f"{where}.message: {shown(run['message'])} is not what its runs give "
                                 f"({shown(expected)})")
            out["message"] = expected
        elif message_rest(run, expected, measure) is not None:
            rest = message_rest(run, expected, measure)
            found.late.append((MESSAGE, f"{where}.message: {shown(rest)} follows its verdict {shown(expected)}"))
            out["message"] = expected
    return out


def _derive_series(prefix, series, found, undisturbed):
    """Derives one series in place (by PUBLISHABLE_RULE too when the file records it: `undisturbed`);
    returns its status fields as versions before no-runs gave them."""
    settings = series.get("settings") or {}
    allow_short = bool(settings.get("allow_short"))
    prov = series["provenance"]
    mhz = prov.get("mhz")
    derived = {}
    for field in ("warmup_runs", "runs"):
        out = []
        for i, run in enumerate(series[field]):
            one = _derive_run(f"{prefix}{field}[{i}]", run, allow_short, mhz, found, series.get("measure"))
            out.append(one if one is not None else run)
        derived[field] = out
    if found.data:
        return
    fresh = make_series([dict(r) for r in derived["runs"]], warmup_runs=[dict(r) for r in derived["warmup_runs"]],
                        prov=prov, allow_short=allow_short, undisturbed=undisturbed)
    stats = series["statistics"]
    for key, value in fresh["statistics"].items():
        if key in stats:
            found.differ(f"{prefix}statistics.{key}", stats[key], value)
    old = _before_no_runs(fresh, derived, prov, undisturbed)
    for key in STATUS_FIELDS:
        found.differ(f"{prefix}{key}", series[key], fresh[key], old=old[key])
    ident = identification(derived["warmup_runs"] + derived["runs"])
    found.differ(f"{prefix}identification", series["identification"], ident)
    series.update(warmup_runs=derived["warmup_runs"], runs=derived["runs"], statistics=fresh["statistics"],
                  identification=ident, **{k: fresh[k] for k in STATUS_FIELDS})
    return old


def _before_no_runs(fresh, derived, prov, undisturbed):
    """The status fields of a series as versions before the status no-runs gave them (the same, for a
    series with runs)."""
    if derived["runs"]:
        return {k: fresh[k] for k in STATUS_FIELDS}
    status = worst(r["status"] for r in derived["warmup_runs"])
    return status_fields(status, not_publishable(status, fresh["statistics"], prov, [], undisturbed))


def _version_tuple(text):
    try:
        return tuple(int(p) for p in str(text).split("."))
    except ValueError:
        return None


def older(data, than=None):
    """Whether the file was written by an older version of the tool (or of the file format); with `than`, by
    a version before that one (a tuple)."""
    if data["schema_version"] < SCHEMA_VERSION:
        return True
    mine, theirs = than or _version_tuple(VERSION), _version_tuple(data["tool"]["version"])
    return mine is not None and theirs is not None and theirs < mine


def _rule_not_applied(holders, path):
    """The note on a file that records no publishable_rule, where that rule would judge it otherwise: it
    keeps the verdict it was written with."""
    refused = [(s, disturbed_reason(s["runs"], s["provenance"])) for s in holders if s["publishable"]]
    refused = [(s, why) for s, why in refused if why]
    if not refused:
        return []
    who = f"{refused[0][0]['name']}: " if len(holders) > 1 else ""
    return [f"{path}: written before a publishable score needed undisturbed runs; it keeps its verdict, "
            f"publishable, which the newer rule was not applied to ({who}{refused[0][1][0]})"]


def derive(data, path="result", strict=False):
    """Derives every figure of a validated file again, in place; returns the warnings of an older file.

    Raises InconsistentFile naming the first stored field that disagrees. A file written before
    CHECKS_ADDED that fails a check added then is read with a warning naming it, unless `strict` (a file
    being added to an archive), which refuses it as any newer file.
    """
    found = _Findings()
    many = "series" in data
    holders = data["series"] if many else [data]
    rule = data.get("publishable_rule")
    if rule is not None and (not isinstance(rule, dict) or rule.get("rule") != PUBLISHABLE_RULE["rule"]):
        found.rules.append(f"publishable_rule: {shown(rule)} is not a rule this version knows")
    olds = []
    for i, series in enumerate(holders):
        olds.append(_derive_series(f"series[{i}]." if many else "", series, found, rule is not None))
        if found.data:
            break
    if many and not found.data:
        new = file_status(holders)
        old = file_status([{**o, "name": s["name"]} for s, o in zip(holders, olds)])
        for key, value in new.items():
            found.differ(key, data[key], value, old=old[key])
            data[key] = value
    before_checks = older(data, CHECKS_ADDED)
    if not found.data:
        holders_named = [(f"series[{i}]." if many else "", s) for i, s in enumerate(holders)]
        found.late += contradictions(data, holders_named)
    late = [f"{finding} (the check that {check})" for check, finding in found.late]
    problems = (found.data + found.rules + ([] if older(data) else found.changed)
                + ([] if before_checks and not strict else late))
    if problems:
        more = f" (and {len(problems) - 1} more)" if len(problems) > 1 else ""
        raise InconsistentFile(f"{path}: inconsistent: {problems[0]}{more}")
    notes = [] if rule is not None else _rule_not_applied(holders, path)
    written = (f"{path}: written by an older version ({data['tool']['version']}, schema version "
               f"{data['schema_version']})")
    if found.changed:
        more = f" (and {len(found.changed) - 1} more)" if len(found.changed) > 1 else ""
        notes.append(f"{written}: its figures are read as this version derives them: {found.changed[0]}{more}")
    by_check = {}
    for check, finding in found.late:
        by_check.setdefault(check, []).append(finding)
    for check, findings in by_check.items():
        more = f" (and {len(findings) - 1} more)" if len(findings) > 1 else ""
        notes.append(f"{written}, before the check that {check}, which it fails: {findings[0]}{more}")
    return notes

