"""`plot`: every run's score and every file's median, one colour per file."""

import os
import statistics

from .results import ToolError, valid_scores


def _labels(results, paths):
    """Each file's build identification; the file name is added where two would read the same."""
    labels = [r.get("identification", {}).get("label") or "no report" for r in results]
    return [f"{lab} ({os.path.basename(p)})" if labels.count(lab) > 1 else lab for lab, p in zip(labels, paths)]


def plot(results, paths, output, title=None):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot as plt

    fmt = os.path.splitext(output)[1].lstrip(".").lower()
    fig, ax = plt.subplots(figsize=(9, 5), layout="constrained")
    try:
        supported = fig.canvas.get_supported_filetypes()
        if fmt not in supported:
            raise ToolError(f"{output}: cannot tell the chart format; name the file .png or .svg "
                            f"(or .{' .'.join(sorted(supported))})")
        if not any(r.get("score") is not None for res in results for r in res["runs"]):
            raise ToolError("no run in these files has a score to plot")

        colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
        drew_invalid = False
        for i, (res, label) in enumerate(zip(results, _labels(results, paths))):
            colour = colours[i % len(colours)]
            runs = [r for r in res["runs"] if r.get("score") is not None]
            good = [(r["run"], r["score"]) for r in runs if r["valid"]]
            bad = [(r["run"], r["score"]) for r in runs if not r["valid"]]
            scores = valid_scores(res["runs"])
            if scores:
                median = statistics.median(scores)
                text = f"{label}: median {median:.1f} ({len(scores)} valid of {len(res['runs'])})"
            else:
                text = f"{label}: no valid run ({len(res['runs'])} invalid)"
            if good:
                ax.plot(*zip(*good), "o", color=colour, label=text)
            else:
                ax.plot([], [], "o", color=colour, label=text)
            if bad:
                ax.plot(*zip(*bad), "x", color=colour, markersize=8)
                drew_invalid = True
            if scores:
                ax.axhline(median, color=colour, linestyle="--", linewidth=1)
        if drew_invalid:
            ax.plot([], [], "x", color="grey", label="invalid run (left out of the median)")

        ax.set_xlabel("run")
        ax.set_ylabel("iterations per second")
        ax.set_title(title or "Brivalex scores, run by run")
        ax.xaxis.get_major_locator().set_params(integer=True)
        ax.grid(True, alpha=0.3)
        ax.legend(loc="best", fontsize="small")
        # Text stays text in an SVG, so that the labels can be read and searched.
        with matplotlib.rc_context({"svg.fonttype": "none"}):
            fig.savefig(output, format=fmt, dpi=120)
    except OSError as e:
        raise ToolError(f"cannot write {output}: {e.strerror}") from e
    finally:
        plt.close(fig)
