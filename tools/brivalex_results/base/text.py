"""Texts that come from outside (reports, result files, options): how long one may be, and how a
terminal line or a page shows one."""

import json
import re

# The longest text field, in bytes of UTF-8: a report's compiler version,
# flags or memory text, what an option names, a column of the archive.
TEXT_LIMIT = 4096
# The longest of the two texts a result file holds whole: a report's text and what a run printed that
# held no report.
LONG_TEXT_LIMIT = 1 << 20
# What a page shows of a text: the first 200 characters of each of its first 200 lines.
PAGE_CHARS = 200
PAGE_LINES = 200

# The C0 and C1 controls, and the controls of bidirectional text (embeddings, overrides, isolates and
# the marks), which can make a terminal line read otherwise than its characters go.
_BIDI = "\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069"
_CONTROL = re.compile(f"[\\x00-\\x1f\\x7f-\\x9f{_BIDI}]")
_CONTROL_BUT_NEWLINE = re.compile(f"[\\x00-\\x09\\x0b-\\x1f\\x7f-\\x9f{_BIDI}]")
_SURROGATE = re.compile(r"[\ud800-\udfff]")
# A whole number, a decimal number: in ASCII digits only (int() and float() also read "\u0663" or
# "\uff18\uff10", blanks around and "1_000").
_WHOLE = re.compile(r"-?[0-9]+", re.ASCII)
_DECIMAL = re.compile(r"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?", re.ASCII)


def utf8_size(text):
    return len(text.encode("utf-8", "surrogatepass"))


def too_long(text):
    return utf8_size(text) > TEXT_LIMIT


def clipped(text, limit=TEXT_LIMIT):
    """`text` cut to at most `limit` bytes of UTF-8 (at a character), saying so at its end when it was cut."""
    data = text.encode("utf-8", "surrogatepass")
    if len(data) <= limit:
        return text
    mark = f" [... {len(data)} bytes, cut]"
    return data[:limit - len(mark)].decode("utf-8", "ignore") + mark


# What ends a line for a reader of the message (str.splitlines) and JSON leaves as it is.
_LINE_ENDS = re.compile("[\x7f-\x9f\u2028\u2029]")


def shown(value, limit=60):
    """A stored value as a message names it: its JSON on one line, no longer than `limit`."""
    text = json.dumps(value, ensure_ascii=False, default=str)
    text = _LINE_ENDS.sub(lambda m: f"\\u{ord(m.group()):04x}", text)
    return text if len(text) <= limit else text[:limit - 3] + "..."


def has_surrogate(text):
    """A lone surrogate: what Python makes of bytes that are not UTF-8 in a file name or an argument,
    and what no UTF-8 text can hold."""
    return _SURROGATE.search(text) is not None


def whole_number(text):
    """The integer that `text` writes in ASCII digits (an optional "-" before them), or None."""
    return int(text) if _WHOLE.fullmatch(text) else None


def decimal_number(text):
    """The float that `text` writes as a decimal number in ASCII (digits, a point, an exponent), or None;
    one beyond the doubles is infinite."""
    return float(text) if _DECIMAL.fullmatch(text) else None


def nul_in(value, where=""):
    """Where the first NUL character in a JSON value is (a key or a text: "provenance.host",
    "runs[2].stderr"), or None. No text the tool records holds one, and PostgreSQL's texts cannot."""
    if isinstance(value, str):
        return (where or "the text") if "\x00" in value else None
    if isinstance(value, dict):
        for key, item in value.items():
            inner = f"{where}.{key}" if where else str(key)
            if "\x00" in str(key):
                return f"a key in {where}" if where else "a key"
            found = nul_in(item, inner)
            if found is not None:
                return found
    elif isinstance(value, (list, tuple)):
        for i, item in enumerate(value):
            found = nul_in(item, f"{where}[{i}]")
            if found is not None:
                return found
    return None


def terminal(text, lines=False):
    """`text` as a terminal may show it: every control character (an escape sequence's start, a carriage
    return, a bidirectional override) a space, and what no UTF-8 can hold U+FFFD; with `lines`, line
    feeds stay."""
    text = (_CONTROL_BUT_NEWLINE if lines else _CONTROL).sub(" ", text)
    return _SURROGATE.sub("\ufffd", text)


# A row of two columns: a label, two spaces or more, its value.
_ROW = re.compile(r"^(.{1,60}?  +)\S")


def wrapped(line, width):
    """`line` broken at spaces into lines of at most `width` characters (a word longer than that stands
    alone); the lines after the first are indented to where the value of a row of two columns begins,
    or by four spaces."""
    import textwrap

    if width is None or width < 20 or len(line) <= width:
        return [line]
    m = _ROW.match(line)
    indent = " " * (m.end(1) if m and m.end(1) < width // 2 else 4)
    return textwrap.wrap(line, width=width, subsequent_indent=indent, break_long_words=False,
                         break_on_hyphens=False) or [line]


def terminal_width(stream):
    """The width of the terminal `stream` writes to; None when it is no terminal (a file, a pipe)."""
    import os

    try:
        return os.get_terminal_size(stream.fileno()).columns if stream.isatty() else None
    except (OSError, ValueError, AttributeError):
        return None


def clip(text, limit=PAGE_CHARS):
    """The first `limit` characters of `text`, and an ellipsis when there were more."""
    return text if len(text) <= limit else text[:limit] + "\u2026"


def clip_lines(text):
    """What a page shows of a text of several lines (a report, standard error): the first PAGE_CHARS
    characters of each of its first PAGE_LINES lines."""
    lines = text[:(PAGE_CHARS + 1) * PAGE_LINES * 2].split("\n")
    shown = [clip(line) for line in lines[:PAGE_LINES]]
    if len(lines) > PAGE_LINES:
        shown.append("\u2026")
    return "\n".join(shown)


# --- Tables ---------------------------------------------------------------------

_MARKDOWN = (("\\", "\\\\"), ("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ("|", "\\|"), ("`", "\\`"),
             ("\r", " "), ("\n", " "))


def markdown_cell(text):
    """`text` as one cell of a Markdown table: no HTML passes through, no | ends the cell early (nor a
    backslash before one), no backtick opens code, and the row stays one line."""
    text = str(text)
    for raw, escaped in _MARKDOWN:
        text = text.replace(raw, escaped)
    return text


def cell(value, digits=3, missing=""):
    """A value as a table shows it: `missing` for null, yes or no, a float to `digits` decimals (as
    Python writes it with None), anything else as its text."""
    if value is None:
        return missing
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, float) and digits is not None:
        return f"{value:.{digits}f}"
    return str(value)


def figure(value, digits=3):
    """A measured figure as a summary shows it: `digits` decimals, n/a for none."""
    return cell(None if value is None else float(value), digits, missing="n/a")


def _markdown_row(cells):
    return "|" + "|".join(f" {markdown_cell(c)} " if c != "" else " " for c in cells) + "|"


def table(heads, rows, *, markdown=False, widths=()):
    """A table of texts, one line each and a line feed after each: a Markdown table (every cell escaped),
    or columns two spaces apart, each at least as wide as `widths` gives."""
    if markdown:
        lines = [_markdown_row(heads), "|" + " --- |" * len(heads)] + [_markdown_row(r) for r in rows]
        return "".join(line + "\n" for line in lines)
    cols = list(zip(heads, *rows))
    least = list(widths) + [0] * (len(cols) - len(widths))
    sizes = [max([w] + [len(c) for c in col]) for col, w in zip(cols, least)]
    return "".join("  ".join(c.ljust(w) for c, w in zip(row, sizes)).rstrip() + "\n" for row in [heads] + rows)
