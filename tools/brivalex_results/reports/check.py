"""What a report shows of its run: whether its numbers agree with each other and with its standard
set, the problems that keep it from being a valid result, and which of several statuses stands."""

import re

from ..base.exits import STATUS_RANK
from .reader import KERNELS, VERDICT_ERRORS, VERDICT_VALIDATED
from .standard_sets import by_line, by_seedcrc, performance_set

# The batch a valid run needs, in seconds.
MIN_SECONDS = 10.0

# Each run ends in one status. When a run has several problems (a short batch of
# seeds of no standard set, say) the one of highest precedence names it, and a
# command's exit status is that of its worst run. The statuses, their exit
# statuses and their precedence are the table of exits.py.


def worst(statuses):
    """The status of highest precedence among `statuses` ("valid" for none)."""
    return max(statuses, key=STATUS_RANK.__getitem__, default="valid")


def _near(printed, exact):
    """Whether a printed "%f" value is `exact` to the precision printed and of a 32-bit double."""
    return abs(printed - exact) <= 1e-6 + 1e-6 * abs(exact)


def _seconds(report):
    """The batch's time as the program computes it from its (signed 64-bit) tick count."""
    ticks = report["ticks"]
    if ticks >= 1 << 63:
        ticks -= 1 << 64
    return ticks / 1000.0


def _check_time(report, known, errors):
    if not _near(report["seconds"], _seconds(report)):
        yield f"{report['seconds']:f} seconds are not {report['ticks']} ticks"


def _check_iterations(report, known, errors):
    contexts = report["contexts"]
    if report["iterations"] % contexts:
        yield f"{report['iterations']} iterations do not divide among {contexts} contexts"
    secs, ips = _seconds(report), report["iterations_per_sec"]
    if secs > 0 and ips is None:
        yield "no Iterations/Sec line for a batch of more than no time"
    elif secs <= 0 and ips is not None:
        yield "an Iterations/Sec line for a batch of no time"
    elif ips is not None and not _near(ips, (report["iterations"] % (1 << 32)) / secs):
        yield f"the score {ips:f} is not {report['iterations']} iterations in {secs:g} seconds"


def _check_short_batch(report, known, errors):
    if report["short_batch"] != (_seconds(report) < MIN_SECONDS):
        yield "the ten-second line " + ("is printed for a batch of ten seconds or more" if report["short_batch"]
                                        else "is missing for a batch shorter than ten seconds")


def _check_set(report, known, errors):
    line = report["run_kind_line"]
    if line and known is None:
        yield "the run-kind line is not that of any standard set"
    if known is not None:
        if report["seedcrc"] != known.seedcrc:
            yield f"seedcrc {report['seedcrc']} does not belong to the {known.name} set ({known.seedcrc})"
        if report["size"] != known.kernel_size:
            yield f"a size of {report['size']} is not that of the {known.name} set ({known.kernel_size})"
    elif report["seedcrc"] in by_seedcrc():
        yield (f"seedcrc {report['seedcrc']} is the {by_seedcrc()[report['seedcrc']].name} set's, "
               f"but the report has no run-kind line")
    if known is None and errors:
        yield "checksum error lines in a report of no standard set"


def _check_kernels(i, sums, known, errors):
    """The checksums of context `i` against its set's, and the error lines that must say where they differ."""
    for kernel in KERNELS:
        value = sums.get(f"crc{kernel}")
        want = getattr(known, f"crc{kernel}")
        error = errors.get((i, kernel))
        if value is None:
            yield f"no [{i}]crc{kernel} line"
        elif value == want and error is not None:
            yield f"an error line for [{i}]crc{kernel}, which is right"
        elif value != want and error is None:
            yield f"[{i}]crc{kernel} {value} is not the {known.name} set's {want}, and no error line says so"
        elif error is not None and (error["crc"] != value or error["expected"] != want):
            yield f"the {kernel} error line of context {i} does not match its checksums"


def _check_checksums(report, known, errors):
    contexts = report["contexts"]
    per_context = report["iterations"] // contexts if contexts else 0
    for sums in report["checksums"]:
        i = sums["context"]
        if known is not None:
            yield from _check_kernels(i, sums, known, errors)
        if per_context == 1 and sums.get("crclist") and sums["crcfinal"] != sums["crclist"]:
            yield f"[{i}]crcfinal after one iteration is not [{i}]crclist"
        if per_context == 10 and known is not None and not errors and sums["crcfinal"] != known.crcfinal10:
            yield (f"[{i}]crcfinal {sums['crcfinal']} after ten iterations is not the {known.name} set's "
                   f"{known.crcfinal10}")


def _check_verdict(report, known, errors):
    kind = report["verdict_kind"]
    if known is not None:
        should = "validated" if not errors and not report["short_batch"] else "errors"
        if kind != should:
            yield f"the verdict should be '{VERDICT_VALIDATED if should == 'validated' else VERDICT_ERRORS}'"
    elif not report["short_batch"] and kind != "cannot-validate":
        yield "the verdict of a report of no standard set should be that it cannot validate"
    elif kind == "validated":
        yield "a report of no standard set cannot be validated"


def _check_performance(report, known, errors):
    if report["performance_line"] is not None and known != performance_set():
        yield f"a performance line in a report of another set than {performance_set().kind}"


# In the order their findings are listed (a result file keeps them in this order).
CHECKS = (_check_time, _check_iterations, _check_short_batch, _check_set, _check_checksums, _check_verdict,
          _check_performance)


def inconsistencies(report):
    """Why a report cannot be what the program printed: numbers that disagree with each other, a seedcrc
    that is not its run kind's, checksums that are not its standard set's. Empty for a report that agrees.

    The known checksums come from the standard-set table the program is built from.
    """
    line = report["run_kind_line"]
    known = by_line().get(line) if line else None
    errors = {(e["context"], e["kernel"]): e for e in report["errors"]}
    return [finding for check in CHECKS for finding in check(report, known, errors)]


def report_problems(report, check=False):
    """What keeps a completed report from being a valid result, from all it shows.

    The verdict line alone decides that a run is valid; but a report whose verdict
    says "validated" while another of its lines says otherwise is not valid either.
    With `check`, the report's numbers are also checked against each other and its
    checksums against its standard set's (see inconsistencies); what disagrees is
    kept in the report's "inconsistencies".
    """
    problems = []
    if check:
        found = inconsistencies(report)
        report["inconsistencies"] = found
        if found:
            problems.append("inconsistent")
    unexplained = report["verdict_kind"] == "errors" and not report["errors"] and not report["short_batch"]
    if report["errors"] or unexplained:
        problems.append("checksum-error")
    if report["run_kind"] is None or report["verdict_kind"] == "cannot-validate":
        problems.append("no-standard-set")
    if report["short_batch"] or report["seconds"] < MIN_SECONDS:
        problems.append("short-batch")
    return problems


# How the Linux port's memory location text begins. A report that says so ran under Linux on a host, which
# no board claim can be true of, nor a claim of a microcontroller core that the port is not built for
# (it takes a hosted Linux toolchain, for application processors).
LINUX_PORT = "Linux port:"
MICROCONTROLLERS = re.compile(r"cortex-m|atmega|\bavr|nrf5|fe310", re.I)


def claim_contradiction(report, *, board=None, processor=None):
    """Why a claim that a report ran on `board` or on `processor` cannot be true of it, from what the
    report says of itself (its memory location); None when nothing it says contradicts the claim."""
    memory = report.get("memory_location") or ""
    if not memory.startswith(LINUX_PORT):
        return None
    if board:
        return (f"--board {board}: this report ran on a host, not on a board: its memory location names the "
                f"Linux port (name the host with --machine)")
    if processor and MICROCONTROLLERS.search(processor):
        return (f"--processor {processor}: this report ran on a host under Linux, not on a microcontroller: "
                f"its memory location names the Linux port")
    return None
