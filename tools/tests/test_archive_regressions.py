"""Regression detection: synthetic series with and without a step, and `archive regressions` on an archive."""

import json

import pytest

from archive_support import cli, measured_by_instructions, noisy_scores as noisy_series, result_file
from conftest import run_tool

from brivalex_results.archive.regressions import judge


STEPS = [
    # name, levels, the one point flagged (or None) and its verdict
    ("flat", [100] * 10, None, None),
    ("drop of 10% at point 7", [100] * 6 + [90] * 4, 6, "slower"),
    ("rise of 10% at point 7", [100] * 6 + [110] * 4, 6, "faster"),
    ("drop of 15% at point 9", [100] * 8 + [85] * 2, 8, "slower"),
]


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("name, levels, step, word", STEPS, ids=[s[0] for s in STEPS])
def test_a_step_is_flagged_where_it_happens_and_noise_is_not(name, levels, step, word, seed):
    judged = judge(noisy_series(levels, seed=seed), threshold_percent=5.0)
    assert [j["verdict"] for j in judged[:3]] == ["inconclusive"] * 3
    assert all("needed" in j["reason"] for j in judged[:3])
    flagged = [i for i, j in enumerate(judged) if j["verdict"] in ("slower", "faster")]
    assert flagged == ([] if step is None else [step])
    # With a full window of steady points, steady noise is no difference.
    steady = judged[5:step] if step is not None else judged[5:]
    assert steady and all(j["verdict"] == "no-difference" for j in steady)
    if step is not None:
        assert judged[step]["verdict"] == word and judged[step]["window"] == list(range(step - 5, step))
        assert judged[step]["ratio"] == pytest.approx(levels[step] / levels[0], rel=0.02)
        assert judged[step]["low"] < judged[step]["ratio"] < judged[step]["high"]


def test_noisy_builds_widen_the_interval_instead_of_raising_alarms():
    # 5% noise between builds: a 4% drop cannot be told from it.
    points = noisy_series([100] * 6 + [96], build_noise=0.05, seed=3)
    last = judge(points)[-1]
    assert last["verdict"] == "inconclusive"
    assert last["low"] < 0.96 * 0.95 and last["high"] > 1.0


def test_points_without_a_valid_score_are_skipped_in_the_window():
    points = noisy_series([100] * 4 + [100, 80])
    points[3] = []
    judged = judge(points, threshold_percent=3.0)
    assert judged[3]["reason"] == "no valid score"
    assert judged[5]["window"] == [0, 1, 2, 4] and judged[5]["verdict"] == "slower"


def test_archive_regressions_exits_8_on_a_regression(tmp_path):
    url = f"sqlite:///{tmp_path / 'results.db'}"
    points = noisy_series([100] * 5 + [85], runs=3)
    files = [result_file(tmp_path, f"n{i}", scores, label=f"r{i:02d}") for i, scores in enumerate(points)]
    proc = run_tool("archive", "add", *files[:5], "--db", url)
    assert proc.returncode == 0, proc.stderr

    proc = cli("archive", "regressions", "--db", url, "--threshold", "5")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "" and "5 point(s) judged: 0 regression(s)" in proc.stderr

    assert cli("archive", "add", files[5], "--db", url).returncode == 0
    proc = run_tool("archive", "regressions", "--db", url, "--threshold", "5", "--latest", "--order", "label")
    assert proc.returncode == 8, proc.stderr
    (line,) = proc.stdout.splitlines()
    assert line.startswith("box1 / 2K performance / GCC12.2.0 [-O2]: result 6 (r05, ") and ": slower, ratio 0.8" in line
    assert "against the 5 point(s) before it" in line

    proc = cli("archive", "regressions", "--db", url, "--threshold", "5", "--json")
    judged = json.loads(proc.stdout)
    verdicts = [p["judgement"]["verdict"] for p in judged]
    assert proc.returncode == 8 and verdicts[:3] == ["inconclusive"] * 3 and verdicts[-1] == "slower"
    assert verdicts.count("slower") == 1 and "faster" not in verdicts
    # Filters pick the points reported; their windows are still the points before them.
    proc = cli("archive", "regressions", "--db", url, "--threshold", "5", "--label", "r05", "--json")
    assert proc.returncode == 8 and [p["judgement"]["window"] for p in json.loads(proc.stdout)] == [[0, 1, 2, 3, 4]]
    proc = cli("archive", "regressions", "--db", url, "--threshold", "5", "--label", "r04")
    assert proc.returncode == 0 and "1 point(s) judged: 0 regression(s)" in proc.stderr
    # Another host is another series: the regression is not its own.
    assert cli("archive", "regressions", "--db", url, "--host", "box2").returncode == 0


def test_more_instructions_is_the_regression_of_counted_results(tmp_path):
    """Steady scores, counts 5% up in the last result: judged by its counts, in their words."""
    url = f"sqlite:///{tmp_path / 'results.db'}"
    points = noisy_series([100] * 6, runs=3)
    counts = [400000.0] * 5 + [420000.0]
    files = [measured_by_instructions(result_file(tmp_path, f"n{i}", scores, label=f"r{i:02d}"), c)
             for i, (scores, c) in enumerate(zip(points, counts))]
    assert cli("archive", "add", *files, "--db", url).returncode == 0
    proc = cli("archive", "regressions", "--db", url, "--json")
    verdicts = [p["judgement"]["verdict"] for p in json.loads(proc.stdout)]
    assert proc.returncode == 8 and verdicts[3:] == ["same-instructions", "same-instructions", "more-instructions"]
    proc = cli("archive", "regressions", "--db", url)
    (line,) = proc.stdout.splitlines()
    assert ": more-instructions, ratio 0.95" in line and "1 regression(s)" in proc.stderr
