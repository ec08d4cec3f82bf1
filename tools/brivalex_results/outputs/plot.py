"""`plot`: every series of the files as its points, with its median and the 95% interval of the median.

One column per series, in the order of the files and of their series; the
y-axis starts at zero; labels are the program's name and its build, never a
path, and are drawn as plain text (a compiler flag holding "$" is no formula).
A file of interleaved runs gets a second panel: each round's paired ratio of
every series against the first, with the interval compare decides on.
"""

import math
import os
import statistics
import warnings

from ..base.intervals import CONFIDENCE
from ..analysis.points import median_interval, program_path
from ..results.records import series_of
from ..base.errors import ToolError
from ..base.text import clip

# The most lines of a title, and of a column's label, that the chart draws, and the most characters of
# each: a text drawn much wider or taller than the chart leaves no room for it, and one far wider than the
# picture is more than its rasteriser can draw.
TITLE_LINES = 3
LABEL_LINES = 6
LINE_CHARS = 100


def _name(series, path):
    target = program_path(series)
    if target:
        return os.path.basename(target)
    sources = series.get("sources") or []
    return os.path.basename(sources[0]["path"]) if sources else os.path.basename(path)


def _heads(columns):
    """What each column is called: its series' name (A, B, ...) in one file; with several files, its
    file's label (run --label), or the file's name, followed by the series' name when the file has
    more than one."""
    if len({p for _, p in columns}) < 2:
        return [s["name"] for s, _ in columns]
    heads = []
    for s, path in columns:
        label = (s.get("provenance") or {}).get("label") or os.path.splitext(os.path.basename(path))[0]
        several = sum(1 for _, p in columns if p == path) > 1
        heads.append(f"{label} {s['name']}" if several else label)
    return heads


def _drawn(text, lines):
    """A text as the chart draws it: the first LINE_CHARS characters of each of its first `lines` lines,
    an ellipsis for what is left out."""
    parts = text.split("\n", lines)
    shown = [clip(part, LINE_CHARS) for part in parts[:lines]]
    if len(parts) > lines:
        shown[-1] += "\u2026"
    return "\n".join(shown)


def _labels(columns, heads):
    labels = []
    for (s, path), head in zip(columns, heads):
        ident = s.get("identification", {}).get("label") or "no report"
        user = (s.get("provenance") or {}).get("label")
        shown = f"\n[{user}]" if user and not head.startswith(user) else ""
        labels.append(f"{head}: {_name(s, path)}\n{ident}" + shown)
    # Two columns that read the same get their file's name.
    return [_drawn(f"{lab}\n({os.path.basename(p)})" if labels.count(lab) > 1 else lab, LABEL_LINES)
            for lab, (_, p) in zip(labels, columns)]


def _column(ax, i, s, label, colour):
    """Draws series `s` as column i: its runs, its median and the interval of its median. Returns the
    highest score drawn and which kinds of marks it drew (for the legend)."""
    runs = [r for r in s["runs"] if r.get("score") is not None]
    # A small fixed spread sideways, so that equal scores stay apart.
    offset = lambda k: i + 0.25 * (((k * 0.618034) % 1.0) - 0.5)
    # Valid runs are dots; short batches counted under --allow-short are rings; runs set aside as
    # disturbed, whose round was made again, are triangles; other runs left out of the median are crosses.
    good = [(offset(k), r["score"]) for k, r in enumerate(runs) if r["counted"] and r["valid"]]
    short = [(offset(k), r["score"]) for k, r in enumerate(runs) if r["counted"] and not r["valid"]]
    again = [(offset(k), r["score"]) for k, r in enumerate(runs) if not r["counted"] and r.get("superseded")]
    bad = [(offset(k), r["score"]) for k, r in enumerate(runs) if not r["counted"] and not r.get("superseded")]
    scores = [y for _, y in good + short]
    head = label.split("\n")[0]
    if scores:
        median = statistics.median(scores)
        text = f"{head}: median {median:.1f} ({len(scores)} counted of {len(s['runs'])})"
    else:
        text = f"{head}: no counted run (of {len(s['runs'])})"
    drew = set()
    # The series' legend entry is its first drawn mark, in its colour.
    ax.plot(*(zip(*good) if good else ([], [])), "o", color=colour, alpha=0.6, markersize=5, label=text)
    if short:
        ax.plot(*zip(*short), "o", color=colour, markerfacecolor="none", markersize=6)
        drew.add("short")
    if again:
        ax.plot(*zip(*again), "v", color=colour, markerfacecolor="none", markersize=6)
        drew.add("again")
    if bad:
        ax.plot(*zip(*bad), "x", color=colour, markersize=7)
        drew.add("invalid")
    if scores:
        ax.hlines(median, i - 0.3, i + 0.3, color=colour, linewidth=2.5)
        iv = median_interval(scores)
        if iv[2] >= CONFIDENCE:
            ax.vlines(i + 0.34, iv[0], iv[1], color=colour, linewidth=4, alpha=0.8)
            drew.add("interval")
    return max([0.0] + [y for _, y in good + short + again + bad]), drew


def _legend(ax, drew):
    """The legend's entries for the kinds of marks, after the series' own; beside the chart."""
    if "short" in drew:
        ax.plot([], [], "o", color="grey", markerfacecolor="none", markersize=6,
                label="short batch, counted (--allow-short): not valid")
    if "again" in drew:
        ax.plot([], [], "v", color="grey", markerfacecolor="none", markersize=6,
                label="disturbed run, made again (left out of the median)")
    if "invalid" in drew:
        ax.plot([], [], "x", color="grey", label="invalid run (left out of the median)")
    ax.plot([], [], "-", color="grey", linewidth=2.5, label="median of the counted runs")
    if "interval" in drew:
        ax.plot([], [], "-", color="grey", linewidth=4, alpha=0.8,
                label=f"{100 * CONFIDENCE:.0f}% interval of the median")
    # The legend goes beside the chart, never over the points.
    return ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small", borderaxespad=0)


def _draw(ax, columns, colours, title):
    labels = _labels(columns, _heads(columns))
    top, drew = 0.0, set()
    for i, ((s, _), label) in enumerate(zip(columns, labels)):
        high, marks = _column(ax, i, s, label, colours[i % len(colours)])
        top, drew = max(top, high), drew | marks
    legend = _legend(ax, drew)
    ax.set_xticks(range(len(columns)))
    ax.set_xticklabels(labels, fontsize="small")
    ax.set_xlim(-0.6, len(columns) - 0.4)
    ax.set_ylim(0, top * 1.08 if top > 0 and math.isfinite(top) else 1)
    ax.set_ylabel("iterations per second (the axis starts at 0)")
    ax.set_title(_drawn(title, TITLE_LINES) if title else "Brivalex scores, run by run")
    ax.grid(True, axis="y", alpha=0.3)
    for text in [ax.title, ax.yaxis.label, *ax.get_xticklabels(), *legend.get_texts()]:
        text.set_parse_math(False)


def _ratios(ax, result, path, colours):
    """The second panel of an interleaved file: each round's paired ratio of every series against the
    first, the geometric mean and the interval that compare's verdict rests on, and the threshold band."""
    from ..analysis.compare import compare, pairs

    cmp = compare([result], [path])
    series = {s["name"]: s for s in cmp["series"]}
    first = cmp["series"][0]
    ax.axhline(1.0, color="grey", linewidth=1)
    band = cmp["comparisons"][0]["threshold_percent"] / 100.0 if cmp["comparisons"] else 0.01
    ax.axhspan(1 - band, 1 + band, color="grey", alpha=0.15, label=f"no-difference band (±{100 * band:g}%)")
    measure = "time"
    for i, c in enumerate(cmp["comparisons"], start=1):
        colour = colours[i % len(colours)]
        logs, rounds, measure = pairs(first, series[c["b"]])
        ax.plot(rounds, [math.exp(x) for x in logs], "o", color=colour, alpha=0.7, markersize=5,
                label=f"{c['b']}/{c['a']} per round: {c['verdict']}")
        if c["ratio"] is not None and rounds:
            ax.hlines(c["ratio"], min(rounds) - 0.4, max(rounds) + 0.4, color=colour, linewidth=2)
        if c["low"] is not None:
            level = 100 * c["confidence"]
            ax.axhspan(c["low"], c["high"], color=colour, alpha=0.2,
                       label=f"{level:.4g}% interval {c['low']:.4f} to {c['high']:.4f}")
    ax.set_xlabel("round")
    ax.set_ylabel("A's count over B's" if measure == "instructions" else "B's score over A's")
    ax.set_title("paired ratios, round by round: what the verdict rests on")
    ax.grid(True, axis="y", alpha=0.3)
    legend = ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small", borderaxespad=0)
    for text in [ax.title, ax.yaxis.label, *legend.get_texts()]:
        text.set_parse_math(False)


def plot(results, paths, output, title=None):
    import io

    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot as plt

    from ..results.outfile import OutputFile

    columns = [(s, p) for res, p in zip(results, paths) for s in series_of(res)]
    fmt = os.path.splitext(output)[1].lstrip(".").lower()
    paired = len(results) == 1 and len(columns) > 1
    width = max(7.0, 1.6 * len(columns) + 5.0)
    if paired:
        fig, (ax, ratio_ax) = plt.subplots(2, 1, figsize=(width, 10.0), layout="constrained")
    else:
        fig, ax = plt.subplots(figsize=(width, 5.5), layout="constrained")
    try:
        supported = fig.canvas.get_supported_filetypes()
        if fmt not in supported:
            raise ToolError(f"{output}: cannot tell the chart format; name the file .png or .svg "
                            f"(or .{' .'.join(sorted(supported))})")
        if not any(r.get("score") is not None for s, _ in columns for r in s["runs"]):
            raise ToolError("no run in these files has a score to plot")
        colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
        _draw(ax, columns, colours, title)
        if paired:
            _ratios(ratio_ax, results[0], paths[0], colours)
        buf = io.BytesIO()
        # Text stays text in an SVG, so that the labels can be read and searched.
        with matplotlib.rc_context({"svg.fonttype": "none"}), warnings.catch_warnings():
            # Labels as long as LINE_CHARS on a narrow chart leave the layout no room; the chart is still drawn.
            warnings.filterwarnings("ignore", message="constrained_layout not applied")
            fig.savefig(buf, format=fmt, dpi=120)
    finally:
        plt.close(fig)
    with OutputFile(output) as out:
        out.write_bytes(buf.getvalue())
