"""What checks the runs on a board: the report against the line it was sent, and the board's clock against
the host's.

The host's clock checks the board's: a run given its iteration count is timed
on the host from the end of the parameter line to the marker, and that time is
compared with the board's own (see clock_check).
"""

from .arguments import expected_parameters
from .records import disagreement_text, series_of

# The clock check's allowance for the two clocks' rates, as a fraction of the
# board's time, and for the host's own scheduling, in seconds.
RATE_ALLOWANCE = 0.005
JITTER_SECONDS = 0.05


def parameter_mismatch(report, args):
    """Why `report` cannot be the run of `args` (None when it can)."""
    want = expected_parameters(args)
    if report["seedcrc"] != want["seedcrc"]:
        return f"the report's seedcrc {report['seedcrc']} is not that of the line sent ({want['seedcrc']})"
    if report["size"] != want["size"]:
        return f"the report's size {report['size']} is not that of the line sent ({want['size']})"
    contexts = report["contexts"] or 1
    if want["iterations"] and report["iterations"] != want["iterations"] * contexts:
        return f"the report's {report['iterations']} iterations are not the {want['iterations']} sent"
    return None


def clock_check(host_seconds, board_seconds, report_bytes, baud, setup):
    """The board's time against the host's for one run.

    The host times the run from the end of the parameter line to the end of the
    marker. That interval holds the board's timed batch, the board's work
    outside it (`setup`: receiving the line, building the work area, which runs
    of one iteration measure) and the report's transfer. So the host's time may
    exceed the board's by at most the tolerance
        setup + report bytes x 10 / baud + 0.5% of the board's time
    (ten bits a byte: start, eight data bits, stop), and, the batch lying within
    the interval, may fall short of it by no more than the 0.5%; each bound has
    50 ms more for the host's own scheduling. Outside, the board's clock runs
    at another rate than the host's: `percent` is how much faster (negative:
    slower), at least: against the host's time, which bounds the batch's, for a
    fast clock; against it less the setup and the transfer for a slow one.
    """
    transfer = report_bytes * 10.0 / baud
    rate = RATE_ALLOWANCE * board_seconds
    tolerance = setup + transfer + rate
    extra = host_seconds - board_seconds
    agrees = -(rate + JITTER_SECONDS) <= extra <= tolerance + JITTER_SECONDS
    if agrees:
        percent = None
    elif extra > 0:
        # Slower: the host's time less all it may hold beyond the batch is still longer than the board's.
        percent = round((board_seconds / (host_seconds - setup - transfer) - 1.0) * 100.0, 3)
    else:
        # Faster: the batch lies within the host's time, which is shorter than the board's.
        percent = round((board_seconds / host_seconds - 1.0) * 100.0, 3)
    return {"checked": True, "host_seconds": round(host_seconds, 6), "board_seconds": board_seconds,
            "tolerance_seconds": round(tolerance, 6), "report_bytes": report_bytes,
            "difference_percent": percent, "agrees": agrees, "why": None}


def clock_lines(result):
    """The lines `run` prints about the clock checks."""
    out = []
    for s in series_of(result):
        checks = [r.get("clock_check") for r in s["warmup_runs"] + s["runs"]]
        done = [c for c in checks if c and c["checked"]]
        skipped = [c for c in checks if c and not c["checked"]]
        if done:
            bad = [c for c in done if not c["agrees"]]
            if bad:
                verdict = disagreement_text(bad) + (f" ({len(bad)} of the runs)" if len(done) > 1 else "")
            else:
                verdict = "the board's clock agrees with the host's, within the tolerance"
            out.append(f"clock check of {len(done)} run{'s' if len(done) != 1 else ''}: {verdict}")
        elif skipped:
            out.append(f"no clock check: {skipped[-1]['why']}" + (
                "; a run given its iteration count is checked" if not skipped[-1]["why"].startswith("--") else ""))
    return out
