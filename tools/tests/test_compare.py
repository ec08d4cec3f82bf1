"""`compare` on synthetic result files with a known difference and with none."""

import re

import pytest

from conftest import SETS, run_tool, write_result

BASE = [20000, 20110, 19950, 20040, 19980, 20070]


@pytest.fixture
def files(tmp_path):
    def make(a_scores, b_scores, a_opts=None, b_opts=None):
        a = write_result(tmp_path / "a.json", a_scores, **(a_opts or {}))
        b = write_result(tmp_path / "b.json", b_scores, **(b_opts or {}))
        return a, b

    return make


def _row(text, name):
    m = re.search(rf"^{re.escape(name)}\s+(.*)$", text, re.M)
    assert m, f"no {name!r} line in:\n{text}"
    return m.group(1)


@pytest.mark.parametrize("factor, verdict, u", [
    (1.05, "B is 5.0% faster, p = 0.002", 0),
    (1 / 1.05, "B is 4.8% slower, p = 0.002", 36),
])
def test_known_difference(files, factor, verdict, u):
    a, b = files(BASE, [s * factor for s in BASE])
    proc = run_tool("compare", a, b)
    assert proc.returncode == 0, proc.stderr
    assert _row(proc.stdout, "verdict") == verdict
    ratio = _row(proc.stdout, "B/A of medians")
    m = re.match(r"(\d\.\d{4}) \([+-]\d+\.\d\d%\), 95% CI (\d\.\d{4}) to (\d\.\d{4})", ratio)
    assert m, ratio
    value, low, high = map(float, m.groups())
    assert value == pytest.approx(factor, abs=1e-4)
    assert low <= value <= high
    assert not low <= 1.0 <= high
    assert _row(proc.stdout, "Mann-Whitney U") == f"U = {u}, p = 0.002 (two-sided, 6 and 6 scores)"


def test_no_difference(files):
    a, b = files(BASE, [20010, 20100, 19960, 20030, 19990, 20060])
    proc = run_tool("compare", a, b)
    assert proc.returncode == 0, proc.stderr
    verdict = _row(proc.stdout, "verdict")
    assert verdict.startswith("no significant difference at p < 0.05 (p = ")
    p = float(re.search(r"p = ([0-9.]+)\)", verdict).group(1))
    assert p > 0.5
    m = re.search(r"95% CI (\d\.\d{4}) to (\d\.\d{4})", proc.stdout)
    assert float(m.group(1)) < 1.0 < float(m.group(2))


def test_different_builds_show_both_identifications(files):
    a, b = files(BASE, [s * 1.2 for s in BASE], b_opts={"flags": "-O3 -march=native", "version": "Clang14.0.6"})
    proc = run_tool("compare", a, b)
    assert proc.returncode == 0
    build = _row(proc.stdout, "build")
    assert re.fullmatch(r"GCC12\.2\.0 -O2\s+Clang14\.0\.6 -O3 -march=native", build)
    assert re.fullmatch(r"a\.json\s+b\.json", _row(proc.stdout, "file"))
    assert re.fullmatch(r"6 of 6 valid\s+6 of 6 valid", _row(proc.stdout, "runs used"))
    assert _row(proc.stdout, "verdict").startswith("B is 20.0% faster")


def test_different_parameter_sets_are_noted(files):
    a, b = files(BASE, BASE, b_opts={"kind": "2K validation"})
    proc = run_tool("compare", a, b)
    seeds = SETS["2K-performance"].seedcrc, SETS["2K-validation"].seedcrc
    assert "different parameters (seedcrc %s and %s)" % seeds in proc.stdout
    assert re.fullmatch(r"2K performance\s+2K validation", _row(proc.stdout, "run kind"))


def test_markdown_table(files):
    a, b = files(BASE, [s * 1.05 for s in BASE], b_opts={"flags": "-O2 -DX=a|b"})
    proc = run_tool("compare", a, b, "--markdown")
    assert proc.returncode == 0
    lines = proc.stdout.splitlines()
    table = [line for line in lines if line.startswith("|")]
    assert table[:2] == ["| | A | B |", "| --- | --- | --- |"]
    # Every row has three cells, even where a flag holds a "|".
    assert all(len(re.split(r"(?<!\\)\|", row)) == 5 for row in table)
    assert "| build | GCC12.2.0 -O2 | GCC12.2.0 -O2 -DX=a\\|b |" in table
    assert "**verdict**: B is 5.0% faster, p = 0.002" in proc.stdout


def test_invalid_runs_stay_out_unless_asked(files):
    a, b = files([20000, 20010, 20020], [21000, 21010, 21020], {"short": (1, 2, 3)}, {"short": (1, 2, 3)})
    proc = run_tool("compare", a, b)
    assert proc.returncode == 1
    assert "A has no valid run" in proc.stderr and "--include-invalid" in proc.stderr

    proc = run_tool("compare", a, b, "--include-invalid")
    assert proc.returncode == 0
    assert "invalid runs are included: this comparison is no valid result" in proc.stdout
    assert re.fullmatch(r"3 of 3 \(invalid included\)\s+3 of 3 \(invalid included\)", _row(proc.stdout, "runs used"))


def test_only_valid_runs_enter_the_figures(files):
    """One short run with a wild score in B must not move its median or the verdict."""
    a, b = files(BASE, BASE[:5] + [90000], b_opts={"short": (6,)})
    proc = run_tool("compare", a, b)
    assert re.fullmatch(r"6 of 6 valid\s+5 of 6 valid", _row(proc.stdout, "runs used"))
    assert "90000" not in _row(proc.stdout, "min - max")
    assert _row(proc.stdout, "verdict").startswith("no significant difference")


def test_too_few_runs_for_significance_are_noted(files):
    a, b = files(BASE[:3], [s * 1.5 for s in BASE[:3]])
    proc = run_tool("compare", a, b)
    assert _row(proc.stdout, "verdict") == "no significant difference at p < 0.05 (p = 0.100)"
    assert "with 3 and 3 scores no difference can reach p < 0.05" in proc.stdout


@pytest.mark.parametrize("content, message", [
    ("not json", "not a JSON file"),
    ('{"schema": "other"}', "not a brivalex-results file"),
    ('{"schema": "brivalex-results", "schema_version": 99, "runs": []}', "schema version 99"),
])
def test_unreadable_result_file(tmp_path, files, content, message):
    a, _ = files(BASE, BASE)
    bad = tmp_path / "bad.json"
    bad.write_text(content)
    proc = run_tool("compare", a, bad)
    assert proc.returncode == 1 and message in proc.stderr
