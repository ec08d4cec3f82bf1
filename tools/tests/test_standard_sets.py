"""The standard-set table as the companion reads it, and what the report reader takes from it."""

import pytest

from brivalex_results.reports import standard_sets
from brivalex_results.base.errors import ToolError
from brivalex_results.reports.reader import find_reports
from brivalex_results.reports.check import inconsistencies
from conftest import SETS, canned_text, make_report, table_path

PERF = SETS["2K-performance"]
TABLE = table_path()


def _table(tmp_path, monkeypatch, edit, name="sets.def"):
    # A table is read once per file name: each edit is a file of its own.
    path = tmp_path / name
    with open(TABLE, encoding="utf-8") as f:
        path.write_text(edit(f.read()))
    monkeypatch.setenv("BRIVALEX_STANDARD_SETS", str(path))
    return path


def test_each_set_as_the_reader_names_it():
    sets = {s.name: s for s in standard_sets.standard_sets()}
    assert [s.run_kind for s in sets.values()] == ["6k performance", "6k validation", "profile generation",
                                                   "2K performance", "2K validation"]
    assert (sets["2K-performance"].kernel_size, sets["profile-generation"].kernel_size) == (666, 400)
    assert standard_sets.performance_set() == sets["2K-performance"]


@pytest.mark.parametrize("edit, message", [
    (lambda t: t.replace(f"{PERF.crcfinal10}, 666)", f"{PERF.crcfinal10})"), "cannot read the line"),
    (lambda t: "// no sets\n", "no BRIV_STANDARD_SET line"),
    (lambda t: t.replace('"2K-performance"', '"2K-speed"'), "no 2K-performance set"),
], ids=["a line without its size", "no line", "no performance set"])
def test_a_table_that_cannot_serve_is_refused(tmp_path, monkeypatch, edit, message):
    path = _table(tmp_path, monkeypatch, edit)
    with pytest.raises(ToolError, match=message) as e:
        standard_sets.performance_set()
    assert str(path) in str(e.value)


def test_the_reader_takes_the_sets_from_the_table(tmp_path, monkeypatch):
    """A table whose 2K performance set has another size and another run-kind line: the reports of the
    program's own table disagree with it, and a report with the new line is read as that set's."""
    _table(tmp_path, monkeypatch, lambda t: t.replace(f"{PERF.crcfinal10}, 666)", f"{PERF.crcfinal10}, 667)"))
    [(_, report)] = find_reports(canned_text("valid.txt"))
    assert inconsistencies(report) == ["a size of 666 is not that of the 2K-performance set (667)"]

    _table(tmp_path, monkeypatch, lambda t: t.replace('"2K performance run', '"2K fast run'), "renamed.def")
    text = canned_text("valid.txt").replace("2K performance run", "2K fast run")
    [(_, report)] = find_reports(text)
    assert (report["run_kind"], report["run_kind_line"]) == ("2K fast", "2K fast run parameters for brivalex.")
    assert inconsistencies(report) == []


def test_a_performance_line_belongs_to_the_performance_set_only():
    text = make_report(19000.0, kind="2K validation")
    [(_, report)] = find_reports(text + "Brivalex 1.0 : 19000.000000 / GCC12.2.0 -O2 / Heap\n")
    assert report["performance_line"] is not None
    assert inconsistencies(report) == ["a performance line in a report of another set than 2K performance"]
