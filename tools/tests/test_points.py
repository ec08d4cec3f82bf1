"""The columns the archive keeps of a series, and the export engines report."""

import pytest

from archive_support import result_file

from brivalex_results.results import resultfile
from brivalex_results.analysis.points import describe, matched, program_sha256, run_key

SCORES = [100.0, 104.0, 98.0, 101.0, 99.0, 103.0, 97.0, 102.0]


@pytest.mark.parametrize("program, name, sha", [
    ({"path": "/opt/bin/brivalex-o2", "sha256": "aa"}, "brivalex-o2", "aa"),
    # A board's runner or an emulator ran the image: the image is the program.
    ({"path": "/usr/bin/qemu-arm", "sha256": "qq", "wrapper": "qemu-arm", "benchmark": "/b/brivalex.elf",
      "benchmark_sha256": "ee"}, "brivalex.elf", "ee"),
])
def test_the_program_is_the_benchmark_a_wrapper_ran(tmp_path, program, name, sha):
    series = resultfile.load(result_file(tmp_path, "o2", SCORES))
    series["program"] = program
    assert describe(series)["program"] == name and program_sha256(series) == sha


def test_the_figures_are_those_of_the_counted_runs(tmp_path):
    series = resultfile.load(result_file(tmp_path, "mixed", SCORES + [5000.0], short=(9,)))
    cols = describe(series)
    # The short batch is no counted run: it moves neither the median nor the CV.
    assert (cols["runs_total"], cols["runs_counted"]) == (9, 8)
    assert cols["score"] == 100.5 and cols["score_low"] <= cols["score"] <= cols["score_high"] <= 104.0
    assert cols["cv_percent"] == pytest.approx(100 * 2.449 / 100.5, rel=1e-3)


@pytest.mark.parametrize("these, those, both", [
    # Each run is used once: two runs of one report at one time are not one run twice.
    ([("a", "t1"), ("a", "t1")], [("a", "t1")], 1),
    ([("a", "t1"), ("b", "t2")], [("b", "t2"), ("a", "t1")], 2),
    # The same report at another time is another run.
    ([("a", "t1")], [("a", "t2")], 0),
    # A run with no start time (a file of version 1, a parsed log) is any run of its report.
    ([("a", None), ("a", None)], [("a", "t1"), ("a", "t2"), ("a", "t3")], 2),
    ([("a", "t1"), ("a", None)], [("a", None), ("a", "t2")], 2),
    ([("a", "t1"), ("a", "t2")], [("a", "t1"), ("a", None), ("b", None)], 2),
])
def test_runs_are_matched_by_report_and_start_each_once(these, those, both):
    assert matched(these, those) == both == matched(those, these)


def test_a_start_to_the_second_is_told_apart_by_the_wall_time():
    """Runs of one second share a start time to the second; a finer one needs nothing more."""
    report = {"text": "Iterations/Sec   : 100.0"}

    def run(started, wall):
        return {"report": report, "started_utc": started, "wall_seconds": wall}

    coarse = "2026-03-01T09:00:00+00:00"
    assert run_key(run(coarse, 0.01)) != run_key(run(coarse, 0.02))
    fine = "2026-03-01T09:00:00.250000+00:00"
    assert run_key(run(fine, 0.01)) == run_key(run(fine, 0.02)) == (run_key(run(fine, 0.01))[0], fine)
    assert run_key(run(None, 0.01))[1] is None
