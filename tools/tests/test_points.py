"""The columns the archive keeps of a series, and the export engines report."""

import pytest

from archive_support import result_file

from brivalex_results import resultfile
from brivalex_results.points import describe, program_sha256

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
