"""Reading Brivalex reports: from a program's output or from a saved console log.

A report is the block of lines that brivalex prints on standard output after
its timed batch. It may sit inside unrelated lines (a board's boot messages, a
shell prompt), and a serial console ends its lines with "\\r\\n", "\\n\\r" or a
lone "\\r". Outside a report every line is ignored; inside one, every line must
be the line the program prints at that place, and a value that does not read
as what it should be is an error that names the line, never a zero.
"""

import re

from ..base.errors import ReportError, TruncatedReport
from .lines import LINE_LIMIT, Cursor, Stream, Window, logical_lines, too_long_line
from .standard_sets import LINE_END, by_line
from ..base.text import TEXT_LIMIT, too_long

VERDICT_VALIDATED = "Correct operation validated. See README.md for run and reporting rules."
VERDICT_ERRORS = "Errors detected"
VERDICT_CANNOT_VALIDATE = (
    "Cannot validate operation for these seed values, please compare with results on a known platform."
)
VERDICTS = {
    VERDICT_VALIDATED: "validated",
    VERDICT_ERRORS: "errors",
    VERDICT_CANNOT_VALIDATE: "cannot-validate",
}

SHORT_BATCH_LINE = "ERROR! Must execute for at least 10 secs for a valid result!"

# The kernels, in the order of their checksum lines; crcfinal follows them.
KERNELS = ("list", "matrix", "state")
CHECKSUM_KINDS = tuple(f"crc{k}" for k in KERNELS) + ("crcfinal",)

_FIELD_RE = re.compile(
    r"^(?P<label>Brivalex Size|Total ticks|Total time \(secs\)|Iterations/Sec|Iterations"
    r"|Compiler version|Compiler flags|Memory location|seedcrc"
    r"|\[(?P<context>\d+)\](?P<crc>" + "|".join(CHECKSUM_KINDS) + "))"
    r" *:(?: (?P<value>.*)|)$", re.ASCII
)
_ERROR_LINE_RE = re.compile(
    r"^\[(?P<context>\d+)\]ERROR! (?P<kernel>" + "|".join(KERNELS) + r") crc (?P<crc>0x[0-9a-fA-F]+)"
    r" - should be (?P<expected>0x[0-9a-fA-F]+)$", re.ASCII
)
_PERFORMANCE_RE = re.compile(r"^Brivalex (?P<version>\S+) : (?P<score>\S+) / (?P<rest>.*)$", re.ASCII)
REFUSAL_RE = re.compile(r"^brivalex: \S")
# Digits are ASCII digits: a report holds nothing else, and a digit of another
# script in one is an edit.
_UINT_RE = re.compile(r"^[0-9]+$")
_DECIMAL_RE = re.compile(r"^-?[0-9]+(\.[0-9]+)?$")
_HEX_RE = re.compile(r"^0x[0-9a-fA-F]+$")
_CONTEXTS_RE = re.compile(r"^([0-9]+) contexts$")


# The largest whole number and the largest decimal a report may give: a
# 64-bit tick count, and the bound of every score and time of a result file.
UINT_MAX = (1 << 64) - 1
DECIMAL_MAX = 1e15


def _field(text):
    m = _FIELD_RE.match(text)
    if not m:
        return None
    label = m.group("crc") or m.group("label")
    context = int(m.group("context")) if m.group("context") is not None else None
    return label, context, m.group("value") or ""


def _uint(value, number, text):
    v = value.strip()
    if not _UINT_RE.match(v):
        raise ReportError(number, text, "not a whole number")
    # More digits than any 64-bit number has are out of range before they are converted.
    if len(v.lstrip("0")) > 20 or int(v) > UINT_MAX:
        raise ReportError(number, text, "a whole number beyond 64 bits")
    return int(v)


def _decimal(value, number, text):
    v = value.strip()
    if not _DECIMAL_RE.match(v):
        raise ReportError(number, text, "not a decimal number")
    if v.startswith("-") and v.strip("-0.") != "":
        raise ReportError(number, text, "a negative number")
    if len(v.split(".")[0].lstrip("-0")) > 16 or float(v) > DECIMAL_MAX:
        raise ReportError(number, text, f"a number beyond {DECIMAL_MAX:g}")
    return abs(float(v))


def _text(value, number, text, limit=True):
    if limit and too_long(value):
        raise ReportError(number, text, f"a text longer than {TEXT_LIMIT} bytes")
    return value


def _hex(value, number, text):
    v = value.strip()
    if not _HEX_RE.match(v) or int(v, 16) > 0xFFFF:
        raise ReportError(number, text, "not a 16-bit hexadecimal checksum")
    return f"0x{int(v, 16):04x}"


def is_report_start(text):
    # The table is looked at only for a line that reads like a run-kind line.
    if text.endswith(LINE_END) and text in by_line():
        return True
    f = _field(text)
    return f is not None and f[0] == "Brivalex Size"


def _expect(cur, label):
    """The next line, which must be the `label` field: its number, its text and its value."""
    item = cur.peek()
    if item is None:
        cur.truncated(f"the report ends before its '{label}' line")
    number, text = item
    f = _field(text)
    if f is None or f[0] != label:
        raise ReportError(number, text, f"expected the '{label}' line")
    cur.pos += 1
    return number, text, f[2]


def _parse_performance(number, text, m, report):
    score_text = m.group("score")
    if not _DECIMAL_RE.match(score_text):
        raise ReportError(number, text, "the score of the performance line is not a decimal number")
    score = _decimal(score_text, number, text)
    rest = m.group("rest")
    build = f"{report['compiler_version']} {report['compiler_flags']}"
    # The build text is whatever the report's own version and flags lines say,
    # so flags that contain " / " are read correctly.
    if not rest.startswith(build + " / "):
        raise ReportError(number, text, f"the performance line does not name the build of the report ({build!r})")
    parts = rest[len(build) + 3:].split(" / ")
    contexts = None
    if len(parts) > 1:
        cm = _CONTEXTS_RE.match(parts[-1])
        if cm:
            contexts = int(cm.group(1))
            parts = parts[:-1]
    if report["iterations_per_sec"] is not None and score != report["iterations_per_sec"]:
        raise ReportError(number, text, "the score of the performance line differs from the Iterations/Sec line")
    if contexts is not None and contexts != report["contexts"]:
        raise ReportError(number, text,
                          f"the performance line names {contexts} contexts, the report {report['contexts']}")
    return {
        "version": m.group("version"),
        "score": score,
        "build": build,
        "memory": " / ".join(parts),
        "contexts": contexts,
    }


def _read_run_kind(cur, report, error_lines):
    """The run-kind line of a standard set, and the checksum error lines that follow it."""
    number, text = cur.peek()
    known = by_line().get(text)
    if known is None:
        return
    cur.take()
    report["run_kind"] = known.run_kind
    report["run_kind_line"] = text
    while True:
        item = cur.peek()
        if item is None:
            break
        m = _ERROR_LINE_RE.match(item[1])
        if not m:
            if item[1].startswith("[") and "ERROR!" in item[1]:
                raise ReportError(item[0], item[1], "cannot read this checksum error line")
            break
        cur.take()
        error_lines.append(item)
        report["errors"].append({
            "context": int(m.group("context")),
            "kernel": m.group("kernel"),
            "crc": _hex(m.group("crc"), *item),
            "expected": _hex(m.group("expected"), *item),
            "line": item[1],
        })


def _read_batch(cur, report):
    """Size, ticks, time, the score (when the batch took any time), the ten-second line and iterations."""
    n, t, v = _expect(cur, "Brivalex Size")
    report["size"] = _uint(v, n, t)
    n, t, v = _expect(cur, "Total ticks")
    report["ticks"] = _uint(v, n, t)
    n, t, v = _expect(cur, "Total time (secs)")
    report["seconds"] = _decimal(v, n, t)

    report["iterations_per_sec"] = None
    item = cur.peek()
    if item is not None and (_field(item[1]) or ("",))[0] == "Iterations/Sec":
        n, t, v = _expect(cur, "Iterations/Sec")
        report["iterations_per_sec"] = _decimal(v, n, t)

    report["short_batch"] = False
    item = cur.peek()
    if item is not None and item[1] == SHORT_BATCH_LINE:
        cur.take()
        report["short_batch"] = True

    n, t, v = _expect(cur, "Iterations")
    report["iterations"] = _uint(v, n, t)


def _read_build(cur, report, limits):
    """The compiler's version and flags, the memory text (which may go on over lines) and the seedcrc."""
    n, t, v = _expect(cur, "Compiler version")
    report["compiler_version"] = _text(v, n, t, limits)
    n, t, v = _expect(cur, "Compiler flags")
    report["compiler_flags"] = _text(v, n, t, limits)
    n, t, memory = _expect(cur, "Memory location")
    # The memory text may go on over lines that begin with a tab.
    lines = cur.lines
    while lines.has(cur.pos) and lines[cur.pos][1].startswith("\t"):
        memory += "\n" + too_long_line(lines[cur.pos])[1]
        cur.pos += 1
        _text(memory, n, t, limits)
    report["memory_location"] = memory
    n, t, v = _expect(cur, "seedcrc")
    report["seedcrc"] = _hex(v, n, t)


def _read_checksums(cur, report, error_lines):
    """Every [i]crclist for i = 0..N-1, then every [i]crcmatrix, [i]crcstate and [i]crcfinal in turn; the
    number of contexts is that of the crcfinal lines."""
    groups = {kind: [] for kind in CHECKSUM_KINDS}
    current = -1
    last_crc_line = None
    while True:
        item = cur.peek()
        if item is None:
            break
        f = _field(item[1])
        if f is None or f[0] not in groups:
            break
        kind, context, value = f
        k = CHECKSUM_KINDS.index(kind)
        if k < current:
            raise ReportError(item[0], item[1], f"a {kind} line after the {CHECKSUM_KINDS[current]} lines")
        current = k
        if context != len(groups[kind]):
            raise ReportError(item[0], item[1], f"expected the [{len(groups[kind])}]{kind} line")
        groups[kind].append(_hex(value, *item))
        last_crc_line = item
        cur.take()
    if not groups["crcfinal"]:
        item = cur.peek()
        if item is None:
            cur.truncated("the report ends before its [0]crcfinal line")
        raise ReportError(item[0], item[1], "expected a checksum line")
    contexts = len(groups["crcfinal"])
    for kind in CHECKSUM_KINDS[:3]:
        if groups[kind] and len(groups[kind]) != contexts:
            raise ReportError(last_crc_line[0], last_crc_line[1],
                              f"{len(groups[kind])} {kind} lines for {contexts} crcfinal lines")
    report["contexts"] = contexts
    report["checksums"] = [
        {"context": i, **{kind: groups[kind][i] for kind in CHECKSUM_KINDS if groups[kind]}}
        for i in range(contexts)
    ]
    for error, (n, t) in zip(report["errors"], error_lines):
        if error["context"] >= contexts:
            raise ReportError(n, t, f"an error line of context {error['context']} in a report of {contexts} context(s)")


def _read_verdict(cur, report):
    """The verdict line, and after a validated one the performance line when there is one."""
    item = cur.peek()
    if item is None:
        cur.truncated("the report ends before its verdict")
    if item[1] not in VERDICTS:
        raise ReportError(item[0], item[1], "expected the verdict line")
    cur.take()
    report["verdict"] = item[1]
    report["verdict_kind"] = VERDICTS[item[1]]

    report["performance_line"] = None
    report["performance"] = None
    if report["verdict_kind"] == "validated":
        item = cur.peek(inside=False)
        if item is not None:
            m = _PERFORMANCE_RE.match(item[1])
            if m:
                report["performance"] = _parse_performance(item[0], item[1], m, report)
                report["performance_line"] = item[1]
                cur.take()


def _parse_one(lines, pos, limits=True):
    """Reads the report that begins at lines[pos]; returns it and the position after it."""
    cur = Cursor(lines, pos)
    report = {"run_kind": None, "run_kind_line": None, "errors": []}
    error_lines = []
    _read_run_kind(cur, report, error_lines)
    _read_batch(cur, report)
    _read_build(cur, report, limits)
    _read_checksums(cur, report, error_lines)
    _read_verdict(cur, report)
    first, last = lines[pos][0], lines[cur.pos - 1][0]
    report["lines"] = [first, last]
    report["text"] = "\n".join(t for _, t in lines[pos:cur.pos]) + "\n"
    return report, cur.pos


def scan_reports(lines, source=None, limits=True):
    """Every report and refusal line in numbered `lines` (see logical_lines), in order, as they are read.

    Yields ("report", report) and ("refusal", {"line": n, "text": t}); lines
    outside a report are let go as soon as they are read, so that only the report
    being read is held. Raises ReportError (with `source` in its message) for a
    report that cannot be read; a TruncatedReport for one cut short is yielded as
    ("truncated", error), and nothing is read after it. Without `limits`, a text
    field may be longer than TEXT_LIMIT (a report stored by an older version).
    """
    stream = Stream(lines)
    while True:
        item = stream.next()
        if item is None:
            return
        number, line = item
        try:
            if is_report_start(line):
                window = Window(stream, item)
                try:
                    report, used = _parse_one(window, 0, limits)
                except TruncatedReport as e:
                    e.source = source
                    yield "truncated", e
                    return
                stream.give_back(window.items[used:])
                yield "report", report
                continue
            if REFUSAL_RE.match(line):
                _text(too_long_line(item)[1], number, line, limits)
                yield "refusal", {"line": number, "text": line}
        except ReportError as e:
            e.source = source
            raise


def find_reports(text, source=None, limits=True):
    """Every report and refusal line in a whole `text`, as a list (see scan_reports); without `limits`,
    lines and text fields of any length are read."""
    return list(scan_reports(logical_lines([text], LINE_LIMIT if limits else None), source, limits))
