"""Reading Brivalex reports: from a program's output or from a saved console log.

A report is the block of lines that brivalex prints on standard output after
its timed batch. It may sit inside unrelated lines (a board's boot messages, a
shell prompt), and a serial console ends its lines with "\\r\\n", "\\n\\r" or a
lone "\\r". Outside a report every line is ignored; inside one, every line must
be the line the program prints at that place, and a value that does not read
as what it should be is an error that names the line, never a zero.
"""

import re

from .errors import ReportError, TruncatedReport
from .text import TEXT_LIMIT, too_long

RUN_KINDS = {
    "2K performance run parameters for brivalex.": "2K performance",
    "2K validation run parameters for brivalex.": "2K validation",
    "6k performance run parameters for brivalex.": "6k performance",
    "6k validation run parameters for brivalex.": "6k validation",
    "Profile generation run parameters for brivalex.": "profile generation",
}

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

# The batch a valid run needs, in seconds.
MIN_SECONDS = 10.0

CHECKSUM_KINDS = ("crclist", "crcmatrix", "crcstate", "crcfinal")

_FIELD_RE = re.compile(
    r"^(?P<label>Brivalex Size|Total ticks|Total time \(secs\)|Iterations/Sec|Iterations"
    r"|Compiler version|Compiler flags|Memory location|seedcrc"
    r"|\[(?P<context>\d+)\](?P<crc>crclist|crcmatrix|crcstate|crcfinal))"
    r" *:(?: (?P<value>.*)|)$", re.ASCII
)
_ERROR_LINE_RE = re.compile(
    r"^\[(?P<context>\d+)\]ERROR! (?P<kernel>list|matrix|state) crc (?P<crc>0x[0-9a-fA-F]+)"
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


# The longest line read whole; a longer one keeps its first characters and is
# marked as too long (a LongLine), which no line of a report may be.
LINE_LIMIT = 8192
# The most lines one report may take, blank lines inside it included.
REPORT_LINES = 10000
# The largest whole number and the largest decimal a report may give: a
# 64-bit tick count, and the bound of every score and time of a result file.
UINT_MAX = (1 << 64) - 1
DECIMAL_MAX = 1e15


class LongLine(str):
    """The first LINE_LIMIT characters of a line that went on for longer."""


def logical_lines(pieces, line_limit=LINE_LIMIT):
    """Numbered logical lines, as (line number, text) pairs, from the pieces of a text as they come.

    `pieces` is any iterable of strings: lines with their line ends, or blocks of
    a file of any size; nothing but the line being read is held, and of a line
    longer than LINE_LIMIT only its beginning (a LongLine). Lines are numbered by
    their "\\n" as an editor or grep -n numbers them. Carriage returns at either end
    of a line are dropped ("\\r\\n" and "\\n\\r" endings); one inside a line ends a
    logical line there, with the same line number.
    """
    number = 0
    carry, long = "", False

    def physical(text, cut):
        if "\r" in text:
            pieces_ = text.strip("\r").split("\r")
            for piece in pieces_[:-1]:
                yield number, piece
            text = pieces_[-1]
        yield number, (LongLine(text) if cut else text)

    for piece in pieces:
        segments = piece.split("\n")
        rest = segments.pop()
        for segment in segments:
            if not long:
                carry += segment
                if line_limit is not None and len(carry) > line_limit:
                    carry, long = carry[:line_limit], True
            number += 1
            yield from physical(carry, long)
            carry, long = "", False
        if not long:
            carry += rest
            if line_limit is not None and len(carry) > line_limit:
                carry, long = carry[:line_limit], True
    if carry or long:
        number += 1
        yield from physical(carry, long)


def split_lines(text):
    """The logical lines of a whole text, as a list (see logical_lines)."""
    return list(logical_lines([text]))


def file_pieces(f, size=1 << 16):
    """The text of a binary file, block by block, decoded as UTF-8 (a byte that is not becomes U+FFFD)."""
    import codecs

    decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
    for block in iter(lambda: f.read(size), b""):
        yield decoder.decode(block)
    yield decoder.decode(b"", final=True)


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
    if text in RUN_KINDS:
        return True
    f = _field(text)
    return f is not None and f[0] == "Brivalex Size"


class _Stream:
    """Numbered lines taken one at a time, with lines looked at and not used given back."""

    def __init__(self, lines):
        self._lines = iter(lines)
        self._back = []

    def next(self):
        return self._back.pop() if self._back else next(self._lines, None)

    def give_back(self, items):
        self._back.extend(reversed(items))


class _Window:
    """The lines of one report, from its first, read from the stream only as far as the reader looks."""

    def __init__(self, stream, first):
        self.stream = stream
        self.items = [first]

    def has(self, pos):
        while len(self.items) <= pos:
            if len(self.items) >= REPORT_LINES:
                raise ReportError(self.items[-1][0], None, f"a report of more than {REPORT_LINES} lines "
                                                           f"(begun at line {self.items[0][0]})")
            item = self.stream.next()
            if item is None:
                return False
            self.items.append(item)
        return True

    def __getitem__(self, index):
        return self.items[index]


def _too_long(item):
    if isinstance(item[1], LongLine):
        raise ReportError(item[0], item[1], f"a line longer than {LINE_LIMIT} characters")
    return item


class _Cursor:
    def __init__(self, lines, pos):
        self.lines = lines
        self.pos = pos
        self.start = pos

    def peek(self, inside=True):
        """The next line that is not blank, or None at the end; `inside` a report a line may not be too long.
        Past the end of a report, the blank lines it looks over are not bounded by the report's."""
        if not inside:
            try:
                return self.peek()
            except ReportError:
                return None
        # Blank lines inside a report carry nothing; a console may add them.
        while self.lines.has(self.pos) and self.lines[self.pos][1].strip() == "":
            self.pos += 1
        if self.lines.has(self.pos):
            return _too_long(self.lines[self.pos])
        return None

    def take(self):
        item = self.peek()
        self.pos += 1
        return item

    def expect_field(self, label):
        item = self.peek()
        if item is None:
            self.truncated(f"the report ends before its '{label}' line")
        number, text = item
        f = _field(text)
        if f is None or f[0] != label:
            raise ReportError(number, text, f"expected the '{label}' line")
        self.pos += 1
        return number, text, f[2]

    def truncated(self, reason):
        first = self.lines[self.start][0]
        last = self.lines[self.pos - 1][0] if self.pos > 0 else first
        raise TruncatedReport(last, None, f"{reason} (report begun at line {first})")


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


def _parse_one(lines, pos, limits=True):
    """Reads the report that begins at lines[pos]; returns it and the position after it."""
    cur = _Cursor(lines, pos)
    report = {
        "run_kind": None,
        "run_kind_line": None,
        "errors": [],
    }
    error_lines = []
    number, text = cur.peek()
    if text in RUN_KINDS:
        cur.take()
        report["run_kind"] = RUN_KINDS[text]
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

    n, t, v = cur.expect_field("Brivalex Size")
    report["size"] = _uint(v, n, t)
    n, t, v = cur.expect_field("Total ticks")
    report["ticks"] = _uint(v, n, t)
    n, t, v = cur.expect_field("Total time (secs)")
    report["seconds"] = _decimal(v, n, t)

    report["iterations_per_sec"] = None
    item = cur.peek()
    if item is not None and (_field(item[1]) or ("",))[0] == "Iterations/Sec":
        n, t, v = cur.expect_field("Iterations/Sec")
        report["iterations_per_sec"] = _decimal(v, n, t)

    report["short_batch"] = False
    item = cur.peek()
    if item is not None and item[1] == SHORT_BATCH_LINE:
        cur.take()
        report["short_batch"] = True

    n, t, v = cur.expect_field("Iterations")
    report["iterations"] = _uint(v, n, t)
    n, t, v = cur.expect_field("Compiler version")
    report["compiler_version"] = _text(v, n, t, limits)
    n, t, v = cur.expect_field("Compiler flags")
    report["compiler_flags"] = _text(v, n, t, limits)
    n, t, memory = cur.expect_field("Memory location")
    # The memory text may go on over lines that begin with a tab.
    while lines.has(cur.pos) and lines[cur.pos][1].startswith("\t"):
        memory += "\n" + _too_long(lines[cur.pos])[1]
        cur.pos += 1
        _text(memory, n, t, limits)
    report["memory_location"] = memory
    n, t, v = cur.expect_field("seedcrc")
    report["seedcrc"] = _hex(v, n, t)

    # Checksum lines: every [i]crclist for i = 0..N-1, then every [i]crcmatrix,
    # [i]crcstate and [i]crcfinal in turn.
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
    item = cur.peek()
    if not groups["crcfinal"]:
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
    stream = _Stream(lines)
    while True:
        item = stream.next()
        if item is None:
            return
        number, line = item
        try:
            if is_report_start(line):
                window = _Window(stream, item)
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
                _text(_too_long(item)[1], number, line, limits)
                yield "refusal", {"line": number, "text": line}
        except ReportError as e:
            e.source = source
            raise


def find_reports(text, source=None, limits=True):
    """Every report and refusal line in a whole `text`, as a list (see scan_reports); without `limits`,
    lines and text fields of any length are read."""
    return list(scan_reports(logical_lines([text], LINE_LIMIT if limits else None), source, limits))


# --- What a run's outcome is ---------------------------------------------------
#
# Each run ends in one status. When a run has several problems (a short batch of
# seeds of no standard set, say) the one of highest precedence names it, and a
# command's exit status is that of its worst run. The statuses, their exit
# statuses and their precedence are the table of exits.py.

from .exits import STATUS_RANK  # noqa: E402


def worst(statuses):
    """The status of highest precedence among `statuses` ("valid" for none)."""
    return max(statuses, key=STATUS_RANK.__getitem__, default="valid")


def _near(printed, exact):
    """Whether a printed "%f" value is `exact` to the precision printed and of a 32-bit double."""
    return abs(printed - exact) <= 1e-6 + 1e-6 * abs(exact)


def inconsistencies(report):
    """Why a report cannot be what the program printed: numbers that disagree with each other, a seedcrc
    that is not its run kind's, checksums that are not its standard set's. Empty for a report that agrees.

    The known checksums come from the standard-set table the program is built from.
    """
    from .standard_sets import by_line, by_seedcrc

    out = []
    ticks = report["ticks"]
    if ticks >= 1 << 63:
        ticks -= 1 << 64
    secs = ticks / 1000.0
    if not _near(report["seconds"], secs):
        out.append(f"{report['seconds']:f} seconds are not {report['ticks']} ticks")
    contexts = report["contexts"]
    if report["iterations"] % contexts:
        out.append(f"{report['iterations']} iterations do not divide among {contexts} contexts")
    ips = report["iterations_per_sec"]
    if secs > 0 and ips is None:
        out.append("no Iterations/Sec line for a batch of more than no time")
    elif secs <= 0 and ips is not None:
        out.append("an Iterations/Sec line for a batch of no time")
    elif ips is not None and not _near(ips, (report["iterations"] % (1 << 32)) / secs):
        out.append(f"the score {ips:f} is not {report['iterations']} iterations in {secs:g} seconds")
    if report["short_batch"] != (secs < 10.0):
        out.append("the ten-second line " + ("is printed for a batch of ten seconds or more" if report["short_batch"]
                                             else "is missing for a batch shorter than ten seconds"))
    line = report["run_kind_line"]
    known = by_line().get(line) if line else None
    if line and known is None:
        out.append("the run-kind line is not that of any standard set")
    if known is not None:
        if report["seedcrc"] != known.seedcrc:
            out.append(f"seedcrc {report['seedcrc']} does not belong to the {known.name} set ({known.seedcrc})")
        if report["size"] != known.kernel_size:
            out.append(f"a size of {report['size']} is not that of the {known.name} set ({known.kernel_size})")
    elif report["seedcrc"] in by_seedcrc():
        out.append(f"seedcrc {report['seedcrc']} is the {by_seedcrc()[report['seedcrc']].name} set's, "
                   f"but the report has no run-kind line")
    errors = {(e["context"], e["kernel"]): e for e in report["errors"]}
    if known is None and errors:
        out.append("checksum error lines in a report of no standard set")
    per_context = report["iterations"] // contexts if contexts else 0
    for sums in report["checksums"]:
        i = sums["context"]
        if known is not None:
            for kernel in ("list", "matrix", "state"):
                value = sums.get(f"crc{kernel}")
                want = getattr(known, f"crc{kernel}")
                error = errors.get((i, kernel))
                if value is None:
                    out.append(f"no [{i}]crc{kernel} line")
                elif value == want and error is not None:
                    out.append(f"an error line for [{i}]crc{kernel}, which is right")
                elif value != want and error is None:
                    out.append(f"[{i}]crc{kernel} {value} is not the {known.name} set's {want}, and no error line says so")
                elif error is not None and (error["crc"] != value or error["expected"] != want):
                    out.append(f"the {kernel} error line of context {i} does not match its checksums")
        if per_context == 1 and sums.get("crclist") and sums["crcfinal"] != sums["crclist"]:
            out.append(f"[{i}]crcfinal after one iteration is not [{i}]crclist")
        if per_context == 10 and known is not None and not errors and sums["crcfinal"] != known.crcfinal10:
            out.append(f"[{i}]crcfinal {sums['crcfinal']} after ten iterations is not the {known.name} set's "
                       f"{known.crcfinal10}")
    kind = report["verdict_kind"]
    if known is not None:
        should = "validated" if not errors and not report["short_batch"] else "errors"
        if kind != should:
            out.append(f"the verdict should be '{VERDICT_VALIDATED if should == 'validated' else VERDICT_ERRORS}'")
    elif not report["short_batch"] and kind != "cannot-validate":
        out.append("the verdict of a report of no standard set should be that it cannot validate")
    elif kind == "validated":
        out.append("a report of no standard set cannot be validated")
    if report["performance_line"] is not None and (known is None or known.index != 3):
        out.append("a performance line in a report of another set than 2K performance")
    return out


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
