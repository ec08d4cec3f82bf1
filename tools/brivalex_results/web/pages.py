"""The archive's pages: templates that Jinja escapes, each with its tables written by the server. The
scripts only add to them: sorting and filtering, and the history's chart."""

from flask import Blueprint, abort, render_template, request

from ..archive import regressions as regress
from ..archive.history import KINDS, history, latest_regressions
from ..archive.rows import record
from ..analysis.compare_output import format_p, level_text, verdict_rows
from ..base.text import cell, clip, clip_lines
from .lookup import archive, comparison, found, found_series

pages = Blueprint("pages", __name__)

# The text a port prints as its memory location until someone fills it in: the
# pages show it as "not stated", and a memory that is not stated differs from none.
UNSTATED_MEMORY = "Please put data memory location here"

COMPARE_FIELDS = (("host", "host"), ("board", "board"), ("parameters", "parameters"), ("label", "label"),
                  ("date (UTC)", "date_utc"), ("processor", "processor"), ("MHz", "mhz"),
                  ("compiler", "compiler_version"), ("flags", "compiler_flags"), ("memory", "memory"),
                  ("contexts", "contexts"), ("score (median)", "score"), ("median interval, low", "score_low"),
                  ("median interval, high", "score_high"), ("CV %", "cv_percent"), ("runs counted", "runs_counted"),
                  ("runs", "runs_total"), ("status", "status"), ("publishable", "publishable"),
                  ("emulated", "emulated"))

# The columns of the scores table: key, heading, and whether it sorts as a number.
SCORE_COLUMNS = (("score", "score", True), ("score_per_mhz", "per MHz", True), ("processor", "processor", False),
                 ("board", "board", False), ("compiler_version", "compiler", False),
                 ("compiler_flags", "flags", False), ("contexts", "contexts", True), ("memory", "memory", False),
                 ("parameters", "parameters", False), ("host", "host", False), ("label", "label", False),
                 ("date_utc", "date (UTC)", False), ("status", "status", False),
                 ("runs_counted", "runs", True), ("publishable", "publishable", False),
                 ("emulated", "emulated", False))

# What the history and its chart call each kind of point.
KIND_NAMES = {"publishable": "publishable", "short-batch": "short batches", "instructions": "instruction counts",
              "other": "not publishable"}
ORDERS = {"date": "date", "label": "build label"}


def memory_text(value):
    """A memory location on one line, or "not stated" for the port's unfilled text."""
    if value is None:
        return ""
    text = " ".join(str(value).split())
    return "not stated" if text.startswith(UNSTATED_MEMORY) else text


def short_date(value):
    """A date of the archive (ISO 8601, UTC) as "2026-12-31 15:12", which does not wrap."""
    return value[:16].replace("T", " ") if value else ""


def field(r, key):
    return r["series"][key] if key in ("host", "board", "parameters") else r[key]


def score_cell(r, key):
    """(text, title) of a cell of the scores table: what it shows, and what shows on hovering (the whole
    text where the cell cuts it short)."""
    value = field(r, key)
    if key == "date_utc":
        return short_date(value), value or ""
    if key == "memory":
        return clip_cell(memory_text(value)), clip_cell(cell(value))
    if key == "runs_counted":
        text = f"{r['runs_counted']} of {r['runs_total']}"
    elif key == "host":
        text = clip(value or "not recorded")
    else:
        text = clip_cell(cell(value, 0 if key == "contexts" else 3))
    return text, text


@pages.app_template_filter("clip")
def clip_cell(value):
    """A value as a page shows it: the beginning of a long text (see clip and clip_lines)."""
    if not isinstance(value, str):
        return value
    return clip_lines(value) if "\n" in value else clip(value)


pages.add_app_template_filter(lambda v: clip_cell(cell(v)), "cell")
pages.add_app_template_filter(lambda v: clip_cell(memory_text(v)), "memory_text")
pages.add_app_template_filter(short_date, "short_date")
pages.add_app_template_filter(format_p, "p_value")


@pages.get("/")
def index():
    rows = [record(r) for r in archive().find(order="score")]
    regressed = {p["series"]["id"]: p for p in latest_regressions(archive())}
    return render_template("index.html", rows=rows, columns=SCORE_COLUMNS, cell_of=score_cell, field=field,
                           regressed=regressed)


@pages.get("/result/<int:result_id>")
def result_page(result_id):
    row = found(result_id)
    return render_template("result.html", r=record(row, full=True), runs=row.runs)


@pages.get("/series")
def series_page():
    return render_template("series.html", series=archive().series())


@pages.get("/series/<int:series_id>")
def history_page(series_id):
    series = found_series(series_id)
    order = request.args.get("order", "date")
    if order not in ORDERS:
        abort(400, "order is date or label")
    points = history(archive(), series_id, order=order)
    kinds = [k for k in KINDS if any(p["kind"] == k for p in points)]
    return render_template("history.html", s=series, points=points, order=order, orders=ORDERS, kinds=kinds,
                           kind_names=KIND_NAMES)


@pages.get("/regressions")
def regressions_page():
    rule = {"window": regress.WINDOW, "min_points": regress.MIN_POINTS, "confidence": regress.CONFIDENCE,
            "threshold": regress.THRESHOLD_PERCENT}
    return render_template("regressions.html", points=latest_regressions(archive()), rule=rule)


@pages.get("/compare")
def compare_page():
    a, b, result, cmp = comparison()
    return render_template("compare.html", a=record(a), b=record(b), cmp=cmp, rows=verdict_rows(result),
                           level=level_text(cmp["interval"]["confidence"]), same_file=a.file_id == b.file_id,
                           fields=COMPARE_FIELDS)
