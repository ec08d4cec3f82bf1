"""`run`: repeated runs of the real brivalex with short batches, and of a scripted stand-in."""

import hashlib
import json
import os
import re
import statistics
import subprocess
import sys

import pytest

from conftest import SETS, TOOL, calls_of, load, make_report, run_tool, tool_on_terminal, write_result

PERF = SETS["2K-performance"]


def test_short_runs_of_the_real_program(tmp_path, brivalex):
    out = tmp_path / "a.json"
    proc = run_tool("run", "-n", 3, "--allow-short", "-o", out, "--", brivalex, 0, 0, 0, 2000)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr.endswith("exit status 0: short batches accepted (--allow-short); the file's status is "
                                "short-batch\n")
    result = load(out)
    assert result["mode"] == "run" and result["status"] == "short-batch" and result["exit_status"] == 3
    assert len(result["runs"]) == 3
    for k, run in enumerate(result["runs"], start=1):
        assert run["run"] == k and not run["valid"] and run["status"] == "short-batch"
        assert run["exit_status"] == 0 and run["signal"] is None and run["wall_seconds"] > 0
        rep = run["report"]
        # A build of several contexts counts the iterations of all of them.
        contexts = rep["contexts"]
        assert contexts >= 1 and len(rep["checksums"]) == contexts
        assert rep["iterations"] == 2000 * contexts and rep["short_batch"] and rep["verdict"] == "Errors detected"
        for i, sums in enumerate(rep["checksums"]):
            assert sums == {"context": i, "crclist": PERF.crclist, "crcmatrix": PERF.crcmatrix,
                            "crcstate": PERF.crcstate, "crcfinal": rep["checksums"][0]["crcfinal"]}
        assert rep["seedcrc"] == PERF.seedcrc and rep["run_kind"] == "2K performance"
    stats = result["statistics"]
    assert (stats["runs"], stats["valid"], stats["invalid"], stats["counted"]) == (3, 0, 3, 3)
    program = result["program"]
    assert program["path"] == os.path.realpath(brivalex)
    assert program["sha256"] == hashlib.sha256(open(brivalex, "rb").read()).hexdigest()
    assert program["command"] == [brivalex, "0", "0", "0", "2000"]
    assert result["command_line"][-5:] == [brivalex, "0", "0", "0", "2000"]
    prov = result["provenance"]
    assert prov["date_utc"].endswith("+00:00") and prov["logical_processors"] == os.cpu_count()
    assert prov["processor"] and prov["kernel"] == os.uname().release and prov["os"] == "Linux"
    # The workload's hash, as the program's --version tells it.
    version = subprocess.run([brivalex, "--version"], capture_output=True, text=True, check=True).stdout
    assert f"Workload         : {prov['workload']}\n" in version and len(prov["workload"]) == 64


def test_a_given_count_that_makes_a_short_batch_stops_after_one_run(tmp_path, brivalex):
    out = tmp_path / "a.json"
    proc = run_tool("run", "--repeats", 0, "-n", 5, "--warmup", 1, "-o", out, "--", brivalex, 0, 0, 0, 200)
    assert proc.returncode == 3, proc.stderr
    stop = ("stopped after run 1 (warm-up): its given iteration count makes a batch shorter than ten seconds, and "
            "so would every run; add --allow-short to count such runs, or give a larger count")
    assert proc.stderr.count(stop) == 1 and "exit status 3: batch shorter than ten seconds" in proc.stderr
    result = load(out)
    assert (len(result["warmup_runs"]), len(result["runs"]), result["stop_reason"]) == (1, 0, stop)


@pytest.mark.parametrize("args, code, status, problems", [
    ([1, 0, 0, 10], 3, "short-batch", ["short-batch"]),
    ([5, 5, 5, 10], 4, "no-standard-set", ["no-standard-set", "short-batch"]),
    ([0, 0, 0, 10, 5], 6, "refused", ["refused"]),
    ([0, 0, 0, 10, 0, 0, 100], 6, "refused", ["refused"]),
], ids=["validation set", "no standard set", "kernel mask", "work area too small"])
def test_real_program_outcomes(tmp_path, brivalex, args, code, status, problems):
    out = tmp_path / "r.json"
    proc = run_tool("run", "--repeats", 0, "-n", 1, "-o", out, brivalex, *args)
    assert proc.returncode == code, proc.stderr
    [run] = load(out)["runs"]
    assert (run["status"], run["problems"]) == (status, problems)
    if status == "refused":
        assert run["report"] is None and run["exit_status"] == 1
        assert run["stderr"].startswith("brivalex: ") and run["message"] == run["stderr"].strip()


BROKEN = make_report(20000).replace("Total ticks      : 12000", "Total ticks      : abc")


@pytest.mark.parametrize("step, message", [
    ({"signal": "SIGSEGV"}, "no report (killed by SIGSEGV)"),
    ({"stdout": make_report(20000)[:200], "signal": "SIGKILL"}, "report cut short"),
    ({"stdout": make_report(20000), "exit": 3}, "exit status 3 after its report"),
    ({"stdout": "hello\n"}, "no report (exit status 0)"),
    ({"stdout": BROKEN}, "unreadable report: standard output:3: not a whole number: 'Total ticks      : abc'"),
    ({"stdout": make_report(20000) * 2}, "printed 2 reports"),
    ({"stderr": "brivalex: no\n", "exit": 2}, "no report (exit status 2)"),
], ids=["signal", "cut short", "failed after report", "no report", "unreadable", "two reports",
        "refusal text with the wrong status"])
def test_crashed_or_no_report(tmp_path, fake_program, step, message):
    out = tmp_path / "r.json"
    proc = run_tool("run", "--repeats", 0, "-n", 1, "-o", out, fake_program([step]))
    assert proc.returncode == 7, proc.stderr
    [run] = load(out)["runs"]
    assert run["status"] == "crashed" and not run["valid"]
    assert message in run["message"]
    assert run.get("output", "") == step.get("stdout", "") or run["report"] is not None


VALID = {"stdout": make_report(20000)}
SHORT = {"stdout": make_report(20000, seconds=2)}
NONSTANDARD = {"stdout": make_report(20000, kind=None)}
CHECKSUM = {"stdout": make_report(20000, errors=[f"[0]ERROR! list crc 0x1234 - should be {PERF.crclist}"])}
REFUSED = {"stderr": "brivalex: work area of 100 bytes is too small (use a size of at least 360)\n", "exit": 1}
CRASHED = {"signal": "SIGABRT"}


@pytest.mark.parametrize("steps, code", [
    ([VALID, VALID, VALID], 0),
    ([VALID, SHORT, VALID], 3),
    ([SHORT, NONSTANDARD, SHORT], 4),
    ([NONSTANDARD, CHECKSUM, SHORT], 5),
    ([CHECKSUM, REFUSED, NONSTANDARD], 6),
    ([REFUSED, CRASHED, CHECKSUM], 7),
], ids=["all valid", "short", "no standard set over short", "checksum over no standard set",
        "refusal over checksum", "crash over refusal"])
def test_exit_status_is_that_of_the_worst_run(tmp_path, fake_program, steps, code):
    out = tmp_path / "r.json"
    proc = run_tool("run", "--repeats", 0, "-n", len(steps), "-o", out, fake_program(steps))
    assert proc.returncode == code, proc.stderr
    result = load(out)
    assert result["exit_status"] == code
    assert result["statistics"]["valid"] == sum(s is VALID for s in steps)


def _scored(*scores):
    return [{"stdout": make_report(s)} for s in scores]


def _score_of(run):
    return run["report"]["iterations_per_sec"]


@pytest.mark.parametrize("scores, n, max_cv, max_runs, expect_runs, reason", [
    ((100, 110, 104, 105, 105, 105), 2, 4, 6, 4, "within 4%"),
    ((100, 130) * 5, 2, 5, 6, 6, "still above 5% after 6 runs"),
    ((100, 100.5, 130), 2, 5, 6, 2, "within 5%"),
], ids=["settles", "never settles", "settled at once"])
def test_max_cv_adds_runs_while_the_spread_is_too_wide(tmp_path, fake_program, scores, n, max_cv, max_runs,
                                                      expect_runs, reason):
    out = tmp_path / "r.json"
    proc = run_tool("run", "--repeats", 0, "-n", n, "--max-cv", max_cv, "--max-runs", max_runs, "-o", out,
                    fake_program(_scored(*scores)))
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    assert len(result["runs"]) == expect_runs
    assert reason in result["stop_reason"]
    got = [_score_of(r) for r in result["runs"]]
    cv = 100 * statistics.stdev(got) / statistics.fmean(got)
    assert result["statistics"]["cv_percent"] == pytest.approx(cv)
    # Every run before the last left the spread above the limit.
    for k in range(n, expect_runs):
        assert 100 * statistics.stdev(got[:k]) / statistics.fmean(got[:k]) > max_cv


def test_max_cv_stops_without_two_valid_runs(tmp_path, fake_program):
    out = tmp_path / "r.json"
    proc = run_tool("run", "--repeats", 0, "-n", 2, "--max-cv", 1, "--max-runs", 9, "-o", out, fake_program([SHORT]))
    assert proc.returncode == 3
    result = load(out)
    assert len(result["runs"]) == 2 and "fewer than two valid runs" in result["stop_reason"]


def test_warmup_runs_are_kept_apart(tmp_path, fake_program):
    out = tmp_path / "r.json"
    script = fake_program(_scored(5000, 6000, 20000, 21000, 22000))
    proc = run_tool("run", "--repeats", 0, "--warmup", 2, "-n", 3, "-o", out, script)
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    assert [(r["run"], r["warmup"]) for r in result["warmup_runs"]] == [(1, True), (2, True)]
    assert [_score_of(r) for r in result["warmup_runs"]] == pytest.approx([5000, 6000])
    assert [_score_of(r) for r in result["runs"]] == pytest.approx([20000, 21000, 22000])
    assert result["statistics"]["runs"] == 3 and result["statistics"]["min"] == pytest.approx(20000)
    assert result["statistics"]["median_run"] == 2
    assert "run 2, nearest the median: Brivalex 1.0 : 21000.000000 / GCC12.2.0 -O2 / Heap" in proc.stderr
    assert len(calls_of(script)) == 5


def test_warmup_that_fails_counts_for_the_exit_status(tmp_path, fake_program):
    proc = run_tool("run", "--repeats", 0, "--warmup", 1, "-n", 1, "-o", tmp_path / "r.json",
                    fake_program([CHECKSUM, VALID]))
    assert proc.returncode == 5
    assert load(tmp_path / "r.json")["statistics"]["valid"] == 1


@pytest.mark.parametrize("args, later", [
    (["0", "-1", "-0x10", "x", "7", "0x66", ""], ["0", "-1", "-0x10", "40000", "7", "0x66", ""]),
    (["1"], ["1", "0", "0", "40000"]),
    ([], ["0", "0", "0", "40000"]),
    (["0", "0", "0x66", "0x0K"], ["0", "0", "0x66", "40000"]),
    (["0", "0", "0x66", "4096M", "7"], ["0", "0", "0x66", "40000", "7"]),
], ids=["odd words", "validation set", "no arguments", "zero in hexadecimal", "a count that wraps to 0"])
def test_the_first_run_calibrates_and_the_later_ones_get_its_count(tmp_path, fake_program, args, later):
    script = fake_program([SHORT])
    proc = run_tool("run", "--repeats", 0, "-n", 3, "-o", tmp_path / "r.json", "--", script, *args)
    assert proc.returncode == 3, proc.stderr
    assert [c["argv"] for c in calls_of(script)] == [args, later, later]
    result = load(tmp_path / "r.json")
    assert result["program"]["command"] == [str(script)] + args
    assert [r["command"][1:] for r in result["runs"]] == [args, later, later]
    assert result["calibration"] == {"iterations": 40000, "contexts": 1, "run": 1, "warmup": False}
    assert "calibrated once: 40000 iterations, passed to every later run" in proc.stderr


@pytest.mark.parametrize("options, args", [
    (["--calibrate-each"], ["0", "-1", "-0x10", "x", "7", "0x66", ""]),
    (["--allow-short"], ["0", "0", "0x66", "20000"]),
], ids=["calibrate each", "count given"])
def test_the_command_line_is_passed_as_given(tmp_path, fake_program, options, args):
    script = fake_program([SHORT])
    proc = run_tool("run", "--repeats", 0, "-n", 2, *options, "-o", tmp_path / "r.json", "--", script, *args)
    assert proc.returncode == (0 if "--allow-short" in options else 3), proc.stderr
    assert [c["argv"] for c in calls_of(script)] == [args, args]
    result = load(tmp_path / "r.json")
    assert result["program"]["command"] == [str(script)] + args and result["calibration"] is None


@pytest.mark.skipif(not hasattr(os, "sched_getaffinity"), reason="no processor affinity here")
def test_pin_runs_the_program_on_one_processor(tmp_path, fake_program):
    cpu = max(os.sched_getaffinity(0))
    script = fake_program([SHORT])
    proc = run_tool("run", "--repeats", 0, "-n", 2, "--pin", cpu, "-o", tmp_path / "r.json", script)
    assert proc.returncode == 3, proc.stderr
    assert [c["cpus"] for c in calls_of(script)] == [[cpu], [cpu]]
    result = load(tmp_path / "r.json")
    assert result["settings"]["pin"] == cpu and result["provenance"]["frequency_cpu"] == cpu


@pytest.mark.parametrize("args, message", [
    (["--pin", "100000"], "no such processor"),
    (["--max-cv", "2"], "--max-cv and --max-runs go together"),
    (["-n", "5", "--max-cv", "2", "--max-runs", "3"], "below -n 5"),
    (["-n", "0"], "must be at least 1"),
    (["-n", "1", "--max-cv", "2", "--max-runs", "3"], "needs -n of at least 2"),
    # A file of more runs than a result file may hold would be one that no reader reads.
    (["-n", "19999", "--warmup", "2"], "more than the 20000 runs a result file holds"),
    # One program has nothing to be decided against: it would run until --max-time.
    (["--until-decided", "--max-time", "5"], "--until-decided needs two or more --program"),
    # A board's runs are never added to a file: --append would be left unsaid.
    (["--serial", "/dev/null", "--append", "old.json"], "--append adds runs of programs on this machine"),
])
def test_usage_errors(tmp_path, fake_program, args, message):
    script = fake_program([VALID])
    proc = run_tool("run", *args, "-o", tmp_path / "r.json", script)
    assert proc.returncode == 2 and message in proc.stderr
    assert calls_of(script) == [] and not (tmp_path / "r.json").exists()


def test_program_that_cannot_be_run(tmp_path):
    proc = run_tool("run", "-o", tmp_path / "r.json", tmp_path / "no-such-program")
    assert proc.returncode == 1 and "no such program" in proc.stderr
    assert not (tmp_path / "r.json").exists()


def test_result_to_standard_output(fake_program):
    proc = run_tool("run", "-n", 1, fake_program([VALID]))
    assert proc.returncode == 0
    assert proc.stdout.startswith("{") and '"schema_version": 3' in proc.stdout
    assert "median 20000.000 iterations/s" in proc.stderr


def test_until_decided_shows_the_time_left_of_its_max_time(tmp_path, fake_program):
    a = fake_program([{"stdout": make_report(20000, seconds=2), "sleep": 0.3}], name="a")
    b = fake_program([{"stdout": make_report(10000, seconds=2), "sleep": 0.3}], name="b")
    # --repeats 0: runs that sleep lack their processor, and would be made again until the time is up.
    code, shown = tool_on_terminal(["run", "-n", 2, "--until-decided", "--max-time", 300, "--allow-short",
                                       "--repeats", 0, "-o", tmp_path / "ab.json", "--program", a, "--program", b])
    assert code == 0, shown
    left = [int(x) for x in re.findall(r"round \d+, (\d+) s left of --max-time 300 s", shown)]
    assert left and all(0 < x <= 300 for x in left) and left == sorted(left, reverse=True), shown
    # No estimate of its own: the rounds it makes are not known in advance.
    assert "remaining" not in shown


def test_progress_shows_on_a_terminal_only(tmp_path, fake_program):
    script = fake_program(_scored(20000, 20100))
    code, shown = tool_on_terminal(["run", "-n", 2, "-o", tmp_path / "a.json", script])
    assert code == 0
    assert "run 1 of 2" in shown and "run 2 of 2" in shown
    assert "elapsed" in shown and "remaining" in shown
    proc = run_tool("run", "--repeats", 0, "-n", 2, "-o", tmp_path / "b.json", script)
    assert proc.returncode == 0
    assert "run 1 of" not in proc.stderr and "elapsed" not in proc.stderr


@pytest.mark.parametrize("text, value", [
    ("123", 123), ("-123", 2**32 - 123), ("0123", 123), ("0x1f", 31), ("0x1F", 1), ("0X10", 0), ("-0x10", 2**32 - 16),
    ("2K", 2048), ("0x2K", 2048), ("5KB", 5120), ("10k", 10), ("3M", 3145728), ("2048M", 2**31), ("4096M", 0),
    ("4294967296", 0), ("12abc", 12), ("abc", 0), ("", 0), ("-", 0), ("--5", 0), ("+5", 0), ("0x", 0),
])
def test_the_iteration_count_is_read_as_the_program_reads_it(text, value):
    """Whether the arguments leave the count to calibration is decided by the program's own reading."""
    from brivalex_results.reports.arguments import parseval

    assert parseval(text) == value


def test_a_score_measured_under_load_is_not_publishable(tmp_path, fake_program):
    """Runs that wait half a second without their processor are disturbed: each is made again within
    twice -n, and those that stay disturbed leave the file not publishable, saying how many and why."""
    script = fake_program([{"sleep": 0.5, **VALID}])
    out = tmp_path / "r.json"
    proc = run_tool("run", "-n", 2, "-o", out, script)
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    assert result["publishable_rule"]["rule"] == "undisturbed"
    made_again = [r for r in result["runs"] if r.get("superseded")]
    assert len(result["runs"]) == 4 and len(made_again) == 2 and not any(r["counted"] for r in made_again)
    assert all("was made again" in r["message"] for r in made_again)
    reason = [r for r in result["not_publishable"] if "did not have their processor" in r]
    assert result["publishable"] is False and len(reason) == 1 and reason[0].startswith("2 of 2 counted runs")
    assert f"not publishable: {reason[0]}" in proc.stderr
    # --repeats 0 makes none again; the file is judged the same.
    proc = run_tool("run", "-n", 2, "--repeats", 0, "-o", tmp_path / "once.json", script)
    once = load(tmp_path / "once.json")
    assert len(once["runs"]) == 2 and not once["publishable"], proc.stderr


def test_a_file_written_before_the_undisturbed_rule_keeps_its_verdict(tmp_path):
    from brivalex_results.results import resultfile
    from brivalex_results.base.errors import InconsistentFile

    path = write_result(tmp_path / "r.json", [20000, 20100])
    data = load(path)
    assert data["publishable"] and data["publishable_rule"]["rule"] == "undisturbed"
    for r in data["runs"]:
        r["disturbed_share"] = 0.3
    # Under the rule it records, a file that says publishable with disturbed runs was edited.
    path.write_text(json.dumps(data))
    with pytest.raises(InconsistentFile, match="publishable"):
        resultfile.load(path)
    # Written before the rule: publishable as it was, with a note that says what the rule would say.
    del data["publishable_rule"]
    path.write_text(json.dumps(data))
    notes = []
    again = resultfile.load(path, on_warning=notes.append)
    assert again["publishable"] is True
    assert notes == [f"{path}: written before a publishable score needed undisturbed runs; it keeps its verdict, "
                     f"publishable, which the newer rule was not applied to (2 of 2 counted runs did not have "
                     f"their processor for more than 2% of their time (up to 30%): measured under load, so the "
                     f"score is not the machine's)"]


@pytest.mark.parametrize("prov, shares, why", [
    ({}, [0.01, 0.02], []),
    ({}, [0.01, 0.05], ["1 of 2 counted runs did not have their processor for more than 2% of their time (up to 5%)"]),
    ({"serial": {"device": "/dev/ttyACM0", "baud": 115200}}, [0.5, 0.5], []),
], ids=["within the share", "one over it", "a board's runs"])
def test_the_undisturbed_rule(prov, shares, why):
    from brivalex_results.results.records import disturbed_reason

    runs = [{"counted": True, "disturbed_share": s} for s in shares] + [{"counted": False, "disturbed_share": 0.9}]
    got = disturbed_reason(runs, prov)
    assert [g.split(":")[0] for g in got] == why
