"""The lines of a text as the report reader takes them: numbered logical lines from pieces of any
size, whatever a console ends its lines with, and of a line too long only its beginning;
and the reader's view of the lines of one report."""

import codecs

from ..base.errors import ReportError, TruncatedReport

# The longest line read whole; a longer one keeps its first characters and is
# marked as too long (a LongLine), which no line of a report may be.
LINE_LIMIT = 8192
# The most lines one report may take, blank lines inside it included.
REPORT_LINES = 10000


class LongLine(str):
    """The first LINE_LIMIT characters of a line that went on for longer."""


def logical_lines(pieces, line_limit=LINE_LIMIT):
    """Numbered logical lines, as (line number, text) pairs, from the pieces of a text as they come.

    `pieces` is any iterable of strings: lines with their line ends, or blocks of
    a file of any size; nothing but the line being read is held, and of a line
    longer than LINE_LIMIT only its beginning (a LongLine). Lines are numbered by
    their "\\n" as an editor or grep -n numbers them. Carriage returns at either end
    of a line are dropped ("\\r\\n" and "\\n\\r" endings); one inside a line ends a
    logical line there, with the same line number. A NUL (a console's noise, which
    no text the tool records holds) is read as U+FFFD, as a byte that is not UTF-8 is.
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
        segments = piece.replace("\x00", "\ufffd").split("\n")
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
    decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
    for block in iter(lambda: f.read(size), b""):
        yield decoder.decode(block)
    yield decoder.decode(b"", final=True)


class Stream:
    """Numbered lines taken one at a time, with lines looked at and not used given back."""

    def __init__(self, lines):
        self._lines = iter(lines)
        self._back = []

    def next(self):
        return self._back.pop() if self._back else next(self._lines, None)

    def give_back(self, items):
        self._back.extend(reversed(items))


class Window:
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


def too_long_line(item):
    """The numbered line, unless it is a LongLine, which no line of a report may be."""
    if isinstance(item[1], LongLine):
        raise ReportError(item[0], item[1], f"a line longer than {LINE_LIMIT} characters")
    return item


class Cursor:
    """A reader's place in the lines of one report (a Window), over the blank lines a console may add."""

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
            return too_long_line(self.lines[self.pos])
        return None

    def take(self):
        item = self.peek()
        self.pos += 1
        return item

    def truncated(self, reason):
        first = self.lines[self.start][0]
        last = self.lines[self.pos - 1][0] if self.pos > 0 else first
        raise TruncatedReport(last, None, f"{reason} (report begun at line {first})")
