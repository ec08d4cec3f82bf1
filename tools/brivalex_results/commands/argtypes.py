"""Option values of every command: each a function for argparse's `type=`, which
turns the text into a value or says in one line why it cannot."""

import argparse
import math

from ..base.text import decimal_number, whole_number


def whole(text):
    """A whole number in ASCII digits."""
    value = whole_number(text)
    if value is None:
        raise argparse.ArgumentTypeError(f"not a whole number in ASCII digits: {text!r}")
    return value


def positive(text):
    value = whole(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def count(text):
    value = whole(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more, not {value}")
    return value


def number(text):
    """A finite decimal number, in ASCII digits."""
    value = decimal_number(text)
    if value is None:
        raise argparse.ArgumentTypeError(f"not a decimal number in ASCII digits: {text!r}")
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    return value


def positive_number(text, limit):
    value = number(text)
    if not 0 < value <= limit:
        raise argparse.ArgumentTypeError(f"must be a number above 0 and at most {limit:g}, not {text}")
    return value


def percent(text):
    """A percentage of a difference or a spread: above 0 and below 100 (a slowdown of 100% or more
    leaves no ratio to compare with)."""
    value = number(text)
    if not 0 < value < 100:
        raise argparse.ArgumentTypeError(f"must be a number above 0 and below 100, not {text}")
    return value


def fraction(text):
    """A fraction strictly between 0 and 1, such as a confidence level."""
    value = number(text)
    if not 0 < value < 1:
        raise argparse.ArgumentTypeError(f"must be between 0 and 1, not {text}")
    return value


def mhz(text):
    """A clock in MHz."""
    return positive_number(text, 1e6)


def seconds(text):
    """A time limit of a run or a session, in seconds."""
    return positive_number(text, 1e7)


def board_seconds(text):
    """How long to wait for a board, in seconds: at most about a day."""
    return positive_number(text, 1e5)


def database_seconds(text):
    """How long to wait for the database, in seconds: at most a week."""
    from ..archive import LONGEST_WAIT

    return positive_number(text, LONGEST_WAIT)


def date(text):
    """A date in ISO 8601, as the archive keeps it: in UTC."""
    from ..analysis.points import parse_date

    value = parse_date(text)
    if value is None:
        raise argparse.ArgumentTypeError(f"not an ISO 8601 date: {text!r}")
    return value


def port(text):
    """A TCP port: 1 to 65535."""
    value = whole(text)
    if not 1 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"must be a port from 1 to 65535, not {value}")
    return value


def text(value):
    """A text to record (a name, a label): valid UTF-8 of at most TEXT_LIMIT bytes."""
    from ..base.text import TEXT_LIMIT, has_surrogate, too_long

    if has_surrogate(value):
        raise argparse.ArgumentTypeError("not UTF-8 text")
    if too_long(value):
        raise argparse.ArgumentTypeError(f"longer than {TEXT_LIMIT} bytes")
    return value

