"""`compare`: the verdict rule on synthetic series, paired and not, and what it warns about."""

import json
import math
import random
import re

import pytest

from conftest import SETS, interleaved_result, tool_in_process as run_tool, write_json, write_result


def noisy(n, cv, seed, base=20000.0, drift=0.0):
    """n scores around `base` with a normal spread of `cv` (a fraction) and a linear drift over them."""
    rng = random.Random(seed)
    return [base * (1 + drift * k / max(n - 1, 1)) * (1 + rng.gauss(0, cv)) for k in range(n)]


def paired_series(n, ratio, *, common_cv, own_cv, seed):
    """A and B whose rounds share the machine's noise (`common_cv`) and differ by `ratio` and their own noise."""
    machine = noisy(n, common_cv, seed, base=1.0)
    a = [20000 * m * (1 + g) for m, g in zip(machine, noisy(n, own_cv, seed + 1, base=1.0))]
    b = [20000 * ratio * m * (1 + g) for m, g in zip(machine, noisy(n, own_cv, seed + 2, base=1.0))]
    return a, b


def compare_json(*paths, options=(), code=0):
    proc = run_tool("compare", *paths, "--json", *options)
    assert proc.returncode == code, proc.stderr
    return json.loads(proc.stdout)


@pytest.mark.parametrize("ratio, n, common_cv, own_cv, verdict", [
    (1.03, 12, 0.05, 0.004, "faster"),
    (1 / 1.03, 12, 0.05, 0.004, "slower"),
    (1.0, 12, 0.05, 0.001, "no-difference"),
    (1.0, 10, 0.0, 0.10, "inconclusive"),
    (1.02, 10, 0.0, 0.10, "inconclusive"),
], ids=["3% faster", "3% slower", "none", "pure noise", "2% in noise"])
def test_verdict_of_interleaved_series(tmp_path, ratio, n, common_cv, own_cv, verdict):
    """The machine's noise common to a round cancels in its ratio; what is left decides."""
    a, b = paired_series(n, ratio, common_cv=common_cv, own_cv=own_cv, seed=11)
    path = write_json(tmp_path / "ab.json", interleaved_result([a, b]))
    out = compare_json(path)
    assert out["verdict"] == verdict
    assert out["paired"] and out["rounds_used"] == n and out["measure"] == "time"
    low, high = out["interval"]["low"], out["interval"]["high"]
    assert low <= out["ratio"] <= high and out["interval"]["confidence"] == 0.95
    if verdict in ("faster", "slower", "no-difference"):
        assert out["ratio"] == pytest.approx(ratio, rel=0.01)
        assert out["more_rounds"] is None
    else:
        # At 10% noise a 1% threshold needs many more rounds: the tool says so rather than guess.
        assert low < 0.99 < high or low < 1.01 < high
        assert out["more_rounds"] > 20
    assert 0 <= out["p_value"] <= 1
    if verdict in ("faster", "slower"):
        assert out["p_value"] < 0.01


def test_paired_rounds_cancel_drift_that_two_files_cannot(tmp_path):
    """The same drift of 8% over the runs, once interleaved and once as two files made one after the other."""
    a = noisy(16, 0.003, 1, drift=-0.08)
    b = noisy(16, 0.003, 2, drift=-0.08)
    path = write_json(tmp_path / "ab.json", interleaved_result([a, b]))
    assert compare_json(path)["verdict"] == "no-difference"

    # Apart: A was run first, B afterwards while the machine slowed down.
    fa = write_result(tmp_path / "a.json", noisy(8, 0.003, 3))
    fb = write_result(tmp_path / "b.json", noisy(8, 0.003, 4, base=19400, drift=-0.06))
    out = compare_json(fa, fb)
    assert not out["paired"] and out["verdict"] == "inconclusive"
    assert out["ratio"] < 0.99 and out["drift_allowance_percent"] > 5
    assert any("not interleaved" in w for w in out["warnings"])


def test_two_files_decide_a_difference_beyond_their_drift(tmp_path):
    fa = write_result(tmp_path / "a.json", noisy(6, 0.01, 5))
    fb = write_result(tmp_path / "b.json", noisy(6, 0.01, 6, base=10000))
    out = compare_json(fa, fb)
    assert out["verdict"] == "slower" and out["ratio"] == pytest.approx(0.5, rel=0.03)
    assert any("not interleaved" in w for w in out["warnings"])
    # Never "no-difference" from two files: the machine may have moved as much between them as within.
    same = write_result(tmp_path / "c.json", noisy(6, 0.0001, 7))
    assert compare_json(same, same)["verdict"] == "inconclusive"


@pytest.mark.parametrize("b_count, verdict", [
    (380000.0, "fewer-instructions"),
    (420000.0, "more-instructions"),
    (400400.0, "same-instructions"),
])
def test_instruction_counts_decide_in_their_own_words(tmp_path, b_count, verdict):
    """Scores drowned in noise, counts exact: A over B counts, above 1 when B executes fewer; the verdict
    says what it measured, in the terminal as in the JSON."""
    a, b = noisy(6, 0.1, 8), noisy(6, 0.1, 9)
    counts = [[400000.0] * 6, [b_count] * 6]
    path = write_json(tmp_path / "ab.json", interleaved_result([a, b], instructions=counts))
    out = compare_json(path)
    assert out["measure"] == "instructions" and out["verdict"] == verdict
    assert out["ratio"] == pytest.approx(400000 / b_count)
    assert any("instruction counts: they are not the score" in w for w in out["warnings"])
    assert re.search(rf"^verdict B vs A\s+{verdict}$", run_tool("compare", path).stdout, re.M)


def test_one_far_round_cannot_decide(tmp_path):
    """Five rounds 4-5% slower and one even: the t interval alone would say slower; the Wilcoxon interval
    of the Hodges-Lehmann estimate reaches the even round, is the wider, and decides."""
    a = [20000.0] * 6
    b = [x * 20000 for x in (0.951, 0.961, 0.956, 0.959, 0.953, 1.002)]
    out = compare_json(write_json(tmp_path / "ab.json", interleaved_result([a, b])))
    assert out["t_interval"]["high"] < 0.99
    assert out["decided_on"] == "wilcoxon" and out["interval"]["high"] == out["hodges_lehmann"]["high"] > 1.0
    assert out["verdict"] == "inconclusive"
    # Where the rounds agree, the same data without the even round are decided.
    agreed = compare_json(write_json(tmp_path / "ab5.json", interleaved_result([a[:5], b[:5]])))
    assert agreed["verdict"] == "slower"


def _disturb(data, name, rounds, share, *, superseded=False):
    """The runs of series `name` in `rounds` lost `share` of their processor (and were made again)."""
    from brivalex_results.results.records import file_status, make_series

    for i, s in enumerate(data["series"]):
        if s["name"] == name:
            for r in s["runs"]:
                if r["round"] in rounds:
                    r["disturbed_share"] = share
                    r["superseded"] = superseded or None
            data["series"][i] = {**s, **make_series(s["runs"], name=s["name"], program=s["program"],
                                                    prov=s["provenance"], allow_short=True, measure=s["measure"],
                                                    undisturbed=True)}
    data.update(file_status(data["series"]))
    return data


def test_rounds_that_stayed_disturbed_count_at_their_bounds(tmp_path):
    """B's runs lost about 30% of their processor in every round and scored that much less: taken at face
    value they decide `slower`; given their lost time back they cannot."""
    a = noisy(8, 0.002, 30)
    b = [x * 0.7 * m for x, m in zip(a, noisy(8, 0.005, 31, base=1.0))]
    everything = set(range(1, 9))
    plain = compare_json(write_json(tmp_path / "plain.json", interleaved_result([a, b])))
    assert plain["verdict"] == "slower"
    data = _disturb(interleaved_result([a, b]), "B", everything, 0.3)
    out = compare_json(write_json(tmp_path / "ab.json", data))
    assert out["verdict"] == "inconclusive" and out["interval"]["high"] > 1.0
    # A clear difference stays decided through the same disturbance.
    slow = [x * 0.5 for x in b]
    data = _disturb(interleaved_result([a, slow]), "B", everything, 0.3)
    assert compare_json(write_json(tmp_path / "slow.json", data))["verdict"] == "slower"


@pytest.mark.parametrize("settings, helps", [
    ({"pin": None}, "pin the runs to a quiet processor (--pin N), --until-decided with a --max-time, or "),
    ({"pin": 3, "until_decided": True, "max_time": 240},
     "pin them to a quieter processor than 3 (--pin N), a longer --max-time than 240 s, or "),
])
def test_inconclusive_for_disturbed_rounds_says_what_would_help(tmp_path, settings, helps):
    a = noisy(8, 0.002, 30)
    b = [x * 0.7 * m for x, m in zip(a, noisy(8, 0.005, 31, base=1.0))]
    data = _disturb(interleaved_result([a, b]), "B", set(range(1, 9)), 0.3)
    data["settings"] = {"runs": 8, **settings}
    path = write_json(tmp_path / "ab.json", data)
    hint = ("8 round(s) stayed disturbed and widen the interval: " + helps
            + "--measure instructions, which the load does not move")
    assert compare_json(path)["hint"] == hint
    [line] = [line for line in run_tool("compare", path).stdout.splitlines() if line.startswith("hint")]
    assert line.split(None, 1)[1] == hint
    # Inconclusive on rounds that had their processor, or decided: nothing to hint.
    wide = [x * m for x, m in zip(a, noisy(8, 0.05, 32, base=1.0))]
    quiet = compare_json(write_json(tmp_path / "quiet.json", {**interleaved_result([a, wide]),
                                                              "settings": {"runs": 8, **settings}}))
    assert quiet["verdict"] == "inconclusive" and quiet["hint"] is None
    assert compare_json(write_json(tmp_path / "plain.json", interleaved_result([a, b])))["hint"] is None


def test_rounds_made_again_are_no_pairs(tmp_path):
    a = [20000.0] * 6
    b = [20000.0 * 0.5] * 3 + [20000.0] * 3
    data = _disturb(interleaved_result([a, b]), "B", {1, 2, 3}, 0.5, superseded=True)
    data = _disturb(data, "A", {1, 2, 3}, 0.0, superseded=True)
    # Three rounds made in all, each made again once.
    data.update(settings={"runs": 3}, stop_reason="3 rounds as asked")
    out = compare_json(write_json(tmp_path / "ab.json", data))
    assert out["rounds_used"] == 3 and out["ratio"] == pytest.approx(1.0)


def test_a_file_of_until_decided_is_decided_by_its_rule(tmp_path):
    """Twelve rounds 3% slower at 2% noise: at 95% on all of them, slower; the run's last look was after
    five rounds at its own level, undecided, and compare says what the run said."""
    from brivalex_results.analysis.compare import look_confidence, sequential_rule

    a, b = paired_series(12, 0.97, common_cv=0.02, own_cv=0.02, seed=45)
    data = interleaved_result([a, b])
    assert compare_json(write_json(tmp_path / "plain.json", data))["verdict"] == "slower"
    data["sequential"] = sequential_rule([{"look": 1, "rounds": 5, "confidence": look_confidence(1),
                                           "decided": False}])
    data["stop_reason"] = "--max-time 60 s reached after 12 rounds: still undecided"
    path = write_json(tmp_path / "ab.json", data)
    out = compare_json(path)
    assert out["verdict"] == "inconclusive" and out["rounds_used"] == 5
    assert out["interval"]["confidence"] == pytest.approx(look_confidence(1))
    assert out["stop_reason"] == data["stop_reason"] and out["sequential"]["rounds"] == 5
    text = run_tool("compare", path).stdout
    assert re.search(r"^stopped\s+--max-time 60 s reached after 12 rounds: still undecided$", text, re.M)


@pytest.mark.parametrize("ratio, spread, seed, settings, said", [
    (1.2, 0.25, 59, {}, r"about (\d+) more rounds would likely decide it at this spread$"),
    (1.2, 0.25, 59, {"max_runs": 50}, r"about (\d+) more rounds .*, past this run's limit \(--max-runs 50: 42 more\)$"),
    # 8 rounds of two 12 s runs: 24 s a round, of which --max-time 240 s holds 10.
    (1.2, 0.25, 59, {"until_decided": True, "max_time": 240},
     r"about (\d+) more rounds .*, past this run's limit \(--max-time 240 s: 2 more\)$"),
    (1.02, 0.02, 52, {}, r"about (\d+) more rounds would likely decide it"),
    (1.009, 0.002, 51, {}, r"the ratio lies on the threshold; more rounds may not decide it"),
], ids=["far by chance", "past --max-runs", "past --max-time", "a near difference", "on the threshold"])
def test_projections_follow_the_width_not_the_centre(tmp_path, ratio, spread, seed, settings, said):
    """A pair whose ratio lies far from 1 by chance in a wide spread is no nearer a verdict: the projection
    comes from the interval's width, and says when it lies past the rounds the run could make."""
    a = noisy(8, 0.0, 50)
    b = [x * ratio * m for x, m in zip(a, noisy(8, spread, seed, base=1.0))]
    data = interleaved_result([a, b])
    data["settings"] = {"runs": 8, **settings}
    for s in data["series"]:
        for r in s["runs"]:
            r["wall_seconds"] = 12.0
    path = write_json(tmp_path / "ab.json", data)
    out = compare_json(path)
    assert out["verdict"] == "inconclusive"
    found = re.search(said, run_tool("compare", path).stdout, re.M)
    assert found, out
    if found.groups():
        width = math.log(out["interval"]["high"] / out["interval"]["low"])
        assert int(found.group(1)) == out["more_rounds"] == math.ceil(8 * (2 * width / math.log(1.01 / 0.99)) ** 2) - 8


def test_more_than_two_series_each_against_the_first(tmp_path):
    a = noisy(10, 0.002, 10)
    series = [a, [x * 1.05 for x in a], [x * 0.9 for x in a]]
    path = write_json(tmp_path / "abc.json", interleaved_result(series))
    out = compare_json(path)
    assert [(c["a"], c["b"], c["verdict"]) for c in out["comparisons"]] == [
        ("A", "B", "faster"), ("A", "C", "slower")]
    assert out["verdict"] == "faster" and out["series"] == ["A", "B", "C"]
    text = run_tool("compare", path).stdout
    assert re.search(r"^verdict B vs A\s+faster$", text, re.M) and re.search(r"^verdict C vs A\s+slower$", text, re.M)


def test_threshold_moves_the_boundary(tmp_path):
    a, b = paired_series(12, 1.03, common_cv=0.02, own_cv=0.002, seed=12)
    path = write_json(tmp_path / "ab.json", interleaved_result([a, b]))
    assert compare_json(path)["verdict"] == "faster"
    assert compare_json(path, options=("--threshold", "5"))["verdict"] == "no-difference"


_PERF = {"kind": "2K performance"}


@pytest.mark.parametrize("scores, options, warning", [
    ([[20000] * 6, [20000] * 6], [{}, {"contexts": 4}], "different numbers of contexts (1 and 4)"),
    ([[20000] * 6, [20000] * 6], [{}, {"kind": "2K validation"}],
     "different parameters (seedcrc %s and %s)" % (SETS["2K-performance"].seedcrc, SETS["2K-validation"].seedcrc)),
    ([[20000, 20010, 19990, 20005, 19995, 26000], [20000] * 6], [{}, {}], "A: 1 outlier beyond 3 median absolute"),
    ([[20000.0 + k for k in range(12)] + [30000.0] * 8, [20000] * 20], [{}, {}],
     "A: 8 outliers beyond 3 median absolute deviations (runs 13, 14, 15, 16, 17, 18 and 2 more)"),
    ([[20000] * 3, [None, None, 20000]], [{}, {}], "B: one valid run: no spread, no interval"),
    ([[20000] * 3, [None, None, None]], [{}, {}], "B: no valid run"),
    # A side with no report: no parameters to tell apart, and its lack of runs said once.
    ([[20000] * 3, [None, None, None]], [{}, {"kind": "2K validation"}], "B: no valid run"),
], ids=["contexts", "parameter sets", "outlier", "many outliers", "one valid run", "no valid run",
        "no run, other parameters"])
def test_warnings(tmp_path, scores, options, warning):
    from brivalex_results.measure.summary import series_warnings

    data = interleaved_result(scores, report_options=options)
    for s in data["series"]:
        s["warnings"] = series_warnings(s["runs"])
    path = write_json(tmp_path / "ab.json", data)
    # With no counted run on one side there is nothing to compare: no verdict, exit status 10.
    nothing = warning == "B: no valid run"
    out = compare_json(path, code=10 if nothing else 0)
    assert any(warning in w for w in out["warnings"]), out["warnings"]
    assert (out["verdict"] == "no-data") == nothing
    assert sum("valid run" in w for w in out["warnings"]) <= 1, out["warnings"]
    if nothing:
        assert not any("different parameters" in w for w in out["warnings"]), out["warnings"]


def test_each_warning_is_under_its_comparison(tmp_path):
    from brivalex_results.measure.summary import series_warnings

    a = [20000.0 + k for k in range(8)]
    c = a[:7] + [40000.0]
    data = interleaved_result([a, [x * 1.05 for x in a], c])
    data["warnings"] = ["the load average reached 9.0 during the runs"]
    for s in data["series"]:
        s["warnings"] = series_warnings(s["runs"])
    out = compare_json(write_json(tmp_path / "abc.json", data))
    b_warns, c_warns = (cmp["warnings"] for cmp in out["comparisons"])
    assert any(w.startswith("C: 1 outlier") for w in c_warns) and not any(w.startswith("C:") for w in b_warns)
    assert all("the load average reached 9.0 during the runs" in ws for ws in (b_warns, c_warns))
    assert out["warnings"] == b_warns


def test_same_program_is_warned_of(tmp_path):
    program = {"path": "/bin/prog", "sha256": "ab" * 32, "command": ["/bin/prog"], "wrapper": None,
               "benchmark": None, "benchmark_sha256": None}
    path = write_json(tmp_path / "aa.json", interleaved_result([[20000] * 4, [20000] * 4], programs=[program] * 2))
    assert "A and B are the same program (same SHA-256)" in compare_json(path)["warnings"]


def test_text_and_markdown(tmp_path):
    a = noisy(8, 0.002, 13)
    data = interleaved_result([a, [x * 1.05 for x in a]],
                              report_options=[{}, {"flags": "-O2 -DX=a|b -DY=<script>"}])
    path = write_json(tmp_path / "ab.json", data)
    text = run_tool("compare", path).stdout
    assert re.search(r"^B/A score\s+1\.05\d\d \(\+5\.\d\d%\), 95% CI 1\.0\d+ to 1\.0\d+ \(8 paired rounds\)$",
                     text, re.M), text
    assert re.search(r"^Wilcoxon signed-rank\s+p = 0\.0\d\d$", text, re.M)
    md = run_tool("compare", path, "--markdown").stdout
    table = [line for line in md.splitlines() if line.startswith("|")]
    assert table[:2] == ["| | A | B |", "| --- | --- | --- |"]
    assert all(len(re.split(r"(?<!\\)\|", row)) == 5 for row in table)
    assert "-DX=a\\|b -DY=&lt;script&gt;" in md and "<script>" not in md
    assert "**verdict B vs A**: faster" in md


@pytest.mark.parametrize("files, message", [
    (1, "one series only"),
    (3, "compare takes one interleaved file, or two files"),
])
def test_what_cannot_be_compared(tmp_path, files, message):
    one = write_result(tmp_path / "a.json", [20000, 20100])
    proc = run_tool("compare", *[one] * files)
    assert proc.returncode in (1, 2) and message in proc.stderr


def _timed_file(path, scores, start, step):
    """A one-program result whose runs started `step` seconds apart from `start` (a datetime)."""
    import datetime

    from brivalex_results.reports.reader import find_reports
    from brivalex_results.results.records import make_result, make_run
    from brivalex_results.results.system import provenance

    from conftest import make_report

    runs = []
    for k, score in enumerate(scores):
        [(_, rep)] = find_reports(make_report(score, seconds=10.0))
        when = (start + datetime.timedelta(seconds=k * step)).isoformat(timespec="seconds")
        runs.append(make_run(k + 1, report=rep, round_=k + 1, position=1, started_utc=when, wall_seconds=10.0))
    return write_json(path, make_result("run", runs, prov=provenance(), command_line=["brivalex-results"],
                                        settings={"runs": len(runs)}, stop_reason=f"{len(runs)} runs as asked"))


def test_two_files_allow_for_the_drift_their_timestamps_show(tmp_path):
    """A drifts by 1% a minute within its own runs; B, 5% slower, was made an hour later: the drift over
    that hour could be all of the difference. Made a minute later, it could not."""
    import datetime

    t0 = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
    a = _timed_file(tmp_path / "a.json", [20000 * (1 - 0.01 * k / 6) for k in range(6)], t0, 10)
    late = _timed_file(tmp_path / "late.json", [19000] * 6, t0 + datetime.timedelta(hours=1), 10)
    soon = _timed_file(tmp_path / "soon.json", [18000] * 6, t0 + datetime.timedelta(seconds=60), 10)
    out = compare_json(a, late)
    assert out["verdict"] == "inconclusive" and out["drift_allowance_percent"] > 50
    out = compare_json(a, soon)
    assert out["verdict"] == "slower" and out["drift_allowance_percent"] < 5
