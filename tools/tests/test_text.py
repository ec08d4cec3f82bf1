"""The one Markdown escaper and table renderer, read back by a real Markdown parser."""

import pytest
from markdown_it import MarkdownIt

from brivalex_results.base.text import cell, figure, markdown_cell, table, terminal

HOSTILE = [
    "plain", "a|b", "a\\|b", "a\\\\|b", "ends in a backslash\\", "<script>alert(1)</script>", "&lt; stays text",
    "`code | span`", "two\nlines", "cr\rhere", "-DX=\"a b\" -DY='c'", "",
]


def _cells(markdown):
    """Each row of the one table in `markdown`, as the text of its cells, and whether anything in a cell
    was not plain text (HTML, code)."""
    rows, row, other = [], None, False
    for token in MarkdownIt("commonmark").enable("table").parse(markdown):
        if token.type == "tr_open":
            row = []
        elif token.type == "tr_close":
            rows.append(row)
        elif token.type == "inline" and row is not None:
            other |= any(child.type not in ("text", "softbreak") for child in token.children)
            row.append("".join(child.content for child in token.children))
    return rows, other


def test_every_hostile_text_reads_back_as_itself_in_its_own_cell():
    rows = [[f"r{i}", text, "after"] for i, text in enumerate(HOSTILE)]
    got, other = _cells(table(["key", "value", "next"], rows, markdown=True))
    assert not other
    expected = [["key", "value", "next"]] + [[k, v.replace("\n", " ").replace("\r", " ").strip(), n]
                                             for k, v, n in rows]
    assert got == expected


def test_a_markdown_table_is_one_line_a_row():
    out = table(["a", "b"], [["x\ny", ""], ["1", "2"]], markdown=True)
    assert out == "| a | b |\n| --- | --- |\n| x y | |\n| 1 | 2 |\n"
    assert markdown_cell("x\ny|z") == "x y\\|z"


def test_text_columns_line_up_and_lose_their_trailing_spaces():
    out = table(["id", "name", "note"], [["1", "x", ""], ["22", "longer", "n"]], widths=[4])
    assert out.splitlines() == ["id    name    note", "1     x", "22    longer  n"]


@pytest.mark.parametrize("value, digits, missing, shown", [
    (None, 3, "", ""), (None, 3, "n/a", "n/a"), (True, 3, "", "yes"), (False, 3, "", "no"),
    (20000.0, 3, "", "20000.000"), (0.12345, 2, "", "0.12"), (0.1, None, "", "0.1"),
    # Whole numbers keep no decimals: a run's number is no measurement.
    (7, 3, "", "7"), ("text", 3, "", "text"),
])
def test_a_cell_shows_its_value(value, digits, missing, shown):
    assert cell(value, digits, missing) == shown


def test_a_figure_has_its_decimals_even_when_whole():
    # A median of whole scores is still a measured figure, printed as the others are.
    assert (figure(20000), figure(0.5, 1), figure(None)) == ("20000.000", "0.5", "n/a")


@pytest.mark.parametrize("text, shown", [
    ("GCC\x1b]0;x\x07", "GCC ]0;x "), ("cr\rnul\x00", "cr nul "), ("c1\x9b31m", "c1 31m"),
    # Bidirectional controls would make the line read otherwise than its characters go.
    ("evil\u202egpj.exe", "evil gpj.exe"), ("\u2066a\u2069\u2067b\u2068", " a  b "), ("\u202a\u202b\u202c\u202d", "    "),
    ("\u200e\u200f\u061c", "   "),
    # Right-to-left text itself stays, and so does what only looks like a control.
    ("\u05e9\u05dc\u05d5\u05dd", "\u05e9\u05dc\u05d5\u05dd"), ("\u200d\u2028", "\u200d\u2028"), ("bad\udc80", "bad\ufffd"),
])
def test_a_terminal_line_holds_no_control_character(text, shown):
    assert terminal(text) == shown
    assert terminal(text + "\n", lines=True) == shown + "\n"
