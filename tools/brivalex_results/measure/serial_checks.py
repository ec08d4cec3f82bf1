"""What checks the runs on a board: the report against the line it was sent, and the board's clock against
the host's.

The host's clock checks the board's: a run given its iteration count is timed
on the host from the board's start line, which it prints once it has its
parameter line, to the report's first line, which it prints once its batch is
timed; that time is compared with the board's own (see clock_check).
"""

from ..reports.arguments import expected_parameters
from ..results.records import disagreement_text, series_of

# The clock check's allowance for the two clocks' rates, as a fraction of the
# board's time (a board's crystal is within 0.01%; a clock 1% off must show on
# a batch of 20 s), and for the host's own scheduling, in seconds.
RATE_ALLOWANCE = 0.0025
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


def clock_check(host_seconds, board_seconds, setup, start_bytes, baud):
    """The board's time against the host's for one run.

    The host times the run from the arrival of the start line's first byte to
    that of the report's first line. However long the parameter line took to
    reach the board, that lies before the interval; within it lie the start
    line's own transfer (`start_bytes` x 10 / baud, ten bits a byte: the board
    writes it before it goes on), the board's setup (building its work area,
    which runs of one iteration measure) and the timed batch. So the host's
    time may exceed the board's by at most the tolerance
        setup + start line's transfer + 0.25% of the board's time
    and, the batch lying within the interval, may fall short of it by no more
    than the 0.25%; each bound has 50 ms more for the host's own scheduling.
    Outside, the board's clock runs at another rate than the host's: `percent`
    is how much faster (negative: slower), at least.
    """
    transfer = start_bytes * 10.0 / baud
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
        percent = round((board_seconds / max(host_seconds, 1e-6) - 1.0) * 100.0, 3)
    return {"checked": True, "host_seconds": round(host_seconds, 6), "board_seconds": board_seconds,
            "tolerance_seconds": round(tolerance + JITTER_SECONDS, 6), "difference_percent": percent,
            "agrees": agrees, "why": None}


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
                "; a run given its iteration count is checked" if skipped[-1]["why"].startswith("the board "
                                                                                          "calibrated") else ""))
    serial = series_of(result)[0]["provenance"].get("serial") or {}
    if serial.get("pty"):
        out.append(f"{serial['device']} is a pseudo-terminal: an emulator or a bridge to a remote serial port may "
                   f"be behind it, so only the clock check vouches for the board's time")
    return out
