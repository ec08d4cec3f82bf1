"""export --lnt and --bmf, checked against the formats' shapes kept in tests/schemas."""

import json
import pathlib
import statistics

import jsonschema
import pytest

from archive_support import interleaved_file, result_file
from conftest import run_tool

from brivalex_results.results import resultfile
from brivalex_results.analysis.points import median_interval
from brivalex_results.outputs.engines import to_bmf, to_lnt

SCHEMAS = pathlib.Path(__file__).resolve().parent / "schemas"
LNT = json.loads((SCHEMAS / "lnt-report-v2.schema.json").read_text())
BMF = json.loads((SCHEMAS / "bmf.schema.json").read_text())

SCORES = [100.0, 104.0, 98.0, 101.0, 99.0, 103.0, 97.0, 102.0, 100.5, 99.5]


@pytest.mark.parametrize("n, rank, coverage", [
    # The rank j of the interval from the j-th smallest to the j-th largest, and its coverage.
    (1, 1, 0.0), (5, 1, 1 - 2 / 32), (6, 1, 1 - 2 / 64), (9, 2, 1 - 2 * 10 / 512), (10, 2, 1 - 2 * 11 / 1024),
    (17, 5, 1 - 2 * (1 + 17 + 136 + 680 + 2380) / 2 ** 17),
])
def test_interval_of_the_median(n, rank, coverage):
    xs = [float(i) for i in range(n, 0, -1)]
    low, high, got = median_interval(xs)
    assert (low, high) == (float(rank), float(n + 1 - rank)) and got == pytest.approx(coverage)
    assert got >= 0.95 or rank == 1
    assert median_interval([]) is None


def test_lnt_and_bmf_of_one_series(tmp_path):
    path = result_file(tmp_path, "o2", SCORES, machine="nightly-7", label="r1234", processor="Xeon", mhz=2400)
    proc = run_tool("export", path, "--lnt")
    assert proc.returncode == 0, proc.stderr
    report = json.loads(proc.stdout)
    jsonschema.validate(report, LNT)
    assert report["machine"]["name"] == "nightly-7" and report["machine"]["mhz"] == "2400.0"
    assert report["run"]["llvm_project_revision"] == "r1234"
    assert report["run"]["start_time"] <= report["run"]["end_time"]
    assert report["run"]["start_time"].replace(" ", "T") in json.loads(path.read_text())["provenance"]["date_utc"]
    assert report["tests"] == [{"name": "brivalex/2K-performance", "score": SCORES}]

    out = tmp_path / "bmf.json"
    proc = run_tool("export", path, "--bmf", "-o", out)
    assert proc.returncode == 0, proc.stderr
    bmf = json.loads(out.read_text())
    jsonschema.validate(bmf, BMF)
    low, high, _ = median_interval(SCORES)
    assert bmf == {"brivalex/2K-performance": {"throughput": {"value": 100.25, "lower_value": low,
                                                              "upper_value": high}}}
    assert (low, high) == (98.0, 103.0)


def test_each_series_of_an_interleaved_file_is_a_test_of_its_own(tmp_path):
    both = resultfile.load(interleaved_file(tmp_path, "ab", [("brivalex-a", SCORES),
                                                          ("brivalex-b", [s * 1.1 for s in SCORES])], label="r9"))
    report = to_lnt(both)
    jsonschema.validate(report, LNT)
    assert [t["name"] for t in report["tests"]] == ["brivalex/2K-performance/brivalex-a",
                                                    "brivalex/2K-performance/brivalex-b"]
    bmf = to_bmf(both)
    jsonschema.validate(bmf, BMF)
    assert list(bmf) == [t["name"] for t in report["tests"]]
    b = bmf["brivalex/2K-performance/brivalex-b"]["throughput"]
    scores_b = [r["score"] for r in both["series"][1]["runs"]]
    assert b["value"] == statistics.median(scores_b) and b["value"] == pytest.approx(110.275, rel=1e-3)
    assert (b["lower_value"], b["upper_value"]) == median_interval(scores_b)[:2]


@pytest.mark.parametrize("option, scores, short, label, message", [
    ("--lnt", [100, 101], (), None, "no build label, and LNT orders its runs by it"),
    ("--bmf", [100, 101], (1, 2), "r1", "series 1 has no valid run: nothing to export"),
])
def test_what_cannot_be_exported_is_refused(tmp_path, option, scores, short, label, message):
    path = result_file(tmp_path, "x", scores, short=short, label=label)
    proc = run_tool("export", path, option)
    assert proc.returncode == 1 and message in proc.stderr and proc.stdout == ""


def test_export_label_gives_lnt_its_order(tmp_path):
    unlabelled = result_file(tmp_path, "x", SCORES)
    labelled = result_file(tmp_path, "y", SCORES, label="r1")
    for path in (unlabelled, labelled):
        proc = run_tool("export", path, "--lnt", "--label", "gcc-12-O2")
        assert proc.returncode == 0, proc.stderr
        assert json.loads(proc.stdout)["run"]["llvm_project_revision"] == "gcc-12-O2"
    proc = run_tool("export", labelled, "--csv", "--label", "r2")
    assert proc.returncode == 2 and "--label goes with --lnt" in proc.stderr and proc.stdout == ""
