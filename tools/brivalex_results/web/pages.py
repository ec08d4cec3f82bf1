"""The archive's pages: templates that Jinja escapes, whose scripts fetch the rest from the JSON API."""

from flask import Blueprint, render_template

from ..archive.rows import record
from ..compare_output import level_text, verdict_rows
from ..text import cell, clip, clip_lines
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


def memory_text(value):
    """A memory location on one line, or "not stated" for the port's unfilled text."""
    if value is None:
        return ""
    text = " ".join(str(value).split())
    return "not stated" if text.startswith(UNSTATED_MEMORY) else text


@pages.app_template_filter("clip")
def clip_cell(value):
    """A value as a page shows it: the beginning of a long text (see clip and clip_lines)."""
    if not isinstance(value, str):
        return value
    return clip_lines(value) if "\n" in value else clip(value)


pages.add_app_template_filter(lambda v: clip_cell(cell(v)), "cell")
pages.add_app_template_filter(lambda v: clip_cell(memory_text(v)), "memory_text")
pages.add_app_template_global(UNSTATED_MEMORY, "unstated_memory")


@pages.get("/")
def index():
    return render_template("index.html")


@pages.get("/result/<int:result_id>")
def result_page(result_id):
    row = found(result_id)
    return render_template("result.html", r=record(row, full=True), runs=row.runs)


@pages.get("/series")
def series_page():
    return render_template("series.html", series=archive().series())


@pages.get("/series/<int:series_id>")
def history_page(series_id):
    return render_template("history.html", s=found_series(series_id))


@pages.get("/compare")
def compare_page():
    a, b, result, cmp = comparison()
    return render_template("compare.html", a=record(a), b=record(b), cmp=cmp, rows=verdict_rows(result),
                           level=level_text(cmp["interval"]["confidence"]), same_file=a.file_id == b.file_id,
                           fields=COMPARE_FIELDS)
