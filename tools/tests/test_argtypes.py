"""Option values: each kind of value has one rule, whichever command takes it."""

import argparse

import pytest

from conftest import tool_in_process

from brivalex_results.commands import argtypes


@pytest.mark.parametrize("kind, text, value", [
    (argtypes.percent, "0.5", 0.5), (argtypes.percent, "99.9", 99.9),
    (argtypes.percent, "0", None), (argtypes.percent, "100", None), (argtypes.percent, "-3", None),
    (argtypes.percent, "nan", None), (argtypes.percent, "5%", None),
    (argtypes.fraction, "0.95", 0.95), (argtypes.fraction, "0", None), (argtypes.fraction, "1", None),
    (argtypes.board_seconds, "1e5", 1e5), (argtypes.board_seconds, "100001", None),
    (argtypes.database_seconds, "604800", 604800), (argtypes.database_seconds, "604801", None),
    (argtypes.whole, "-7", -7), (argtypes.whole, "7.0", None),
    # ASCII digits only: int() and float() also read other scripts' digits, blanks and underscores.
    (argtypes.whole, "\u0663", None), (argtypes.port, "\uff18\uff10\uff18\uff10", None),
    (argtypes.positive, "\u0663", None), (argtypes.whole, " 7", None), (argtypes.whole, "1_000", None),
    (argtypes.whole, "+7", None), (argtypes.seconds, "\u0663.5", None), (argtypes.seconds, "1e3", 1000.0),
    (argtypes.seconds, ".5", 0.5), (argtypes.percent, "inf", None), (argtypes.mhz, "2_000", None),
])
def test_values_and_their_bounds(kind, text, value):
    if value is None:
        with pytest.raises(argparse.ArgumentTypeError):
            kind(text)
    else:
        assert kind(text) == value


# A threshold of 0 or of 100% and more leaves compare no band to decide in
# (1 - threshold is no ratio): each command refuses it as usage, before any work.
@pytest.mark.parametrize("argv", [
    ["compare", "--threshold", "{}", "a.json"],
    ["run", "--threshold", "{}", "--", "prog"],
    ["run", "--max-cv", "{}", "--max-runs", "9", "--", "prog"],
    ["archive", "regressions", "--threshold", "{}", "--db", "sqlite:///nowhere/at/all.db"],
])
@pytest.mark.parametrize("percent", ["0", "100", "500"])
def test_every_percentage_option_refuses_what_leaves_no_ratio(argv, percent):
    proc = tool_in_process(*[word.format(percent) for word in argv])
    assert proc.returncode == 2, proc.stderr
    option = next(w for w in argv if w.startswith("--"))
    assert f"argument {option}: must be a number above 0 and below 100" in proc.stderr
    assert "Traceback" not in proc.stderr


@pytest.mark.parametrize("argv", [
    ["serve", "--port", "\u0663"], ["serve", "--port", "\uff18\uff10\uff18\uff10"], ["run", "-n", "\u0663", "--", "prog"],
    ["archive", "show", "\u0661", "--db", "sqlite:///nowhere/at/all.db"], ["compare", "--threshold", "\u0663", "a.json"],
])
def test_every_number_option_refuses_digits_that_are_not_ascii(argv):
    proc = tool_in_process(*argv)
    assert proc.returncode == 2 and "in ASCII digits" in proc.stderr and "Traceback" not in proc.stderr, proc.stderr
