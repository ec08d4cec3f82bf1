"""Texts that come from outside (reports, result files, options): how long one may be, and how a
terminal line or a page shows one."""

import re

# The longest text field, in bytes of UTF-8: a report's compiler version,
# flags or memory text, what an option names, a column of the archive.
TEXT_LIMIT = 4096
# What a page shows of a text field of one line, and of a text of several (a report, standard error).
PAGE_CHARS = 200
PAGE_BLOCK_CHARS = 4096

_CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f]")
_CONTROL_BUT_NEWLINE = re.compile(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]")
_SURROGATE = re.compile(r"[\ud800-\udfff]")


def utf8_size(text):
    return len(text.encode("utf-8", "surrogatepass"))


def too_long(text):
    return utf8_size(text) > TEXT_LIMIT


def has_surrogate(text):
    """A lone surrogate: what Python makes of bytes that are not UTF-8 in a file name or an argument,
    and what no UTF-8 text can hold."""
    return _SURROGATE.search(text) is not None


def terminal(text, lines=False):
    """`text` as a terminal may show it: every control character (an escape sequence's start, a carriage
    return) a space, and what no UTF-8 can hold U+FFFD; with `lines`, line feeds stay."""
    text = (_CONTROL_BUT_NEWLINE if lines else _CONTROL).sub(" ", text)
    return _SURROGATE.sub("\ufffd", text)


def clip(text, limit=PAGE_CHARS):
    """The first `limit` characters of `text`, and an ellipsis when there were more."""
    return text if len(text) <= limit else text[:limit] + "\u2026"
