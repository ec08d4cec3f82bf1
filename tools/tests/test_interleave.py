"""`run --program A --program B`: rounds in shuffled order, one calibration per program, what is recorded,
and the A/B workflow against the real program."""

import json
import os
import random
import re
import subprocess
import sys

import pytest

from conftest import TOOL, calls_of, load, make_report, as_real, run_tool

SHORT = {"stdout": make_report(20000, seconds=2)}


def test_rounds_run_every_program_once_in_a_shuffled_order(tmp_path, fake_program):
    a, b, c = (fake_program([SHORT], name=n) for n in ("a", "b", "c"))
    out = tmp_path / "abc.json"
    # --repeats 0: no round made again, whatever else the machine runs meanwhile.
    proc = run_tool("run", "-n", 6, "--repeats", 0, "--seed", 42, "--allow-short", "-o", out, "--program", a,
                    "--program", b, "--program", c, "--", "0", "0", "0x66", "2000")
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    ran = (tmp_path / "order.log").read_text().split()
    # The order each round ran in is the one recorded, and it is the seed's shuffle.
    rounds = result["rounds"]
    assert [r["round"] for r in rounds] == list(range(1, 7))
    names = {"a": "A", "b": "B", "c": "C"}
    assert [names[n] for n in ran] == [name for r in rounds for name in r["order"]]
    rng = random.Random(42)
    expected = []
    for _ in range(6):
        order = ["A", "B", "C"]
        rng.shuffle(order)
        expected.append(order)
    assert [r["order"] for r in rounds] == expected and result["seed"] == 42
    assert len({tuple(o) for o in expected}) > 1
    for series in result["series"]:
        assert [(r["round"], r["position"]) for r in series["runs"]] == [
            (k, rounds[k - 1]["order"].index(series["name"]) + 1) for k in range(1, 7)]
        assert series["program"]["command"][-4:] == ["0", "0", "0x66", "2000"]
    assert [s["name"] for s in result["series"]] == ["A", "B", "C"]
    assert "6 rounds, each in a fresh random order (seed 42)" in proc.stderr


def test_each_program_calibrates_once_per_context(tmp_path, fake_program):
    # B's build runs four contexts: its report counts 4 x 30000 iterations.
    a = fake_program([{"stdout": make_report(20000, seconds=2)}], name="a")
    b = fake_program([{"stdout": make_report(15000, seconds=8, contexts=4)}], name="b")
    out = tmp_path / "ab.json"
    proc = run_tool("run", "-n", 3, "--repeats", 0, "--allow-short", "-o", out, "--program", f"{a} 1",
                    "--program", b)
    assert proc.returncode == 0, proc.stderr
    assert [c["argv"] for c in calls_of(a)] == [["1"], ["1", "0", "0", "40000"], ["1", "0", "0", "40000"]]
    assert [c["argv"] for c in calls_of(b)] == [[], ["0", "0", "0", "30000"], ["0", "0", "0", "30000"]]
    sa, sb = load(out)["series"]
    assert sa["calibration"] == {"iterations": 40000, "contexts": 1, "run": 1, "warmup": False}
    assert sb["calibration"] == {"iterations": 30000, "contexts": 4, "run": 1, "warmup": False}
    assert [r["command"] for r in sb["runs"]] == [[str(b)], [str(b), "0", "0", "0", "30000"],
                                                  [str(b), "0", "0", "0", "30000"]]
    assert "calibrated once: 30000 iterations per context (4 contexts)" in proc.stderr
    # Short batches count under --allow-short, and make the file unpublishable.
    assert sa["statistics"]["counted"] == 3 and sa["statistics"]["valid"] == 0
    assert not sa["publishable"] and "short batches are counted (--allow-short)" in sa["not_publishable"]


@pytest.mark.parametrize("name, where, words, options, board, core", [
    ("qemu-run", "ports/board", ["mps2-an386", "cortex-m4", "ELF"], [], "mps2-an386", "cortex-m4"),
    ("simavr-run", "build/ports/mega2560/runner", ["ELF"], ["--board", "mega2560", "--processor", "ATmega2560"],
     "mega2560", "ATmega2560"),
], ids=["BOARD CPU ELF", "ELF"])
def test_a_wrapper_records_the_emulated_board(tmp_path, fake_program, name, where, words, options, board, core):
    elf = tmp_path / "brivalex.elf"
    elf.write_bytes(b"\x7fELF fake")
    wrapper = fake_program([{"stdout": make_report(900, seconds=12)}], name=name, directory=tmp_path / where)
    words = [str(elf) if w == "ELF" else w for w in words]
    out = tmp_path / "board.json"
    proc = run_tool("run", "--repeats", 0, "-n", 2, "--mhz", 25, *options, "-o", out, "--", wrapper, *words,
                    "0", "0", "0x66", "11000")
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    prov = result["provenance"]
    assert (prov["board"], prov["processor"], prov["emulated"], prov["mhz"]) == (board, core, True, 25)
    assert result["program"]["wrapper"] == name and result["program"]["benchmark"] == str(elf)
    assert not result["publishable"] and result["not_publishable"] == ["measured on an emulated board"]
    assert result["statistics"]["median_per_mhz"] == pytest.approx(900 / 25, rel=1e-3)
    assert [c["argv"] for c in calls_of(wrapper)] == [words + ["0", "0", "0x66", "11000"]] * 2
    # Instruction counts under valgrind are no measure of an emulated board.
    proc = run_tool("run", "--repeats", 0, "-n", 1, "--measure", "instructions", "-o", tmp_path / "i.json", "--",
                    wrapper, *words)
    assert proc.returncode == 1 and "the board's own cycle count" in proc.stderr


@pytest.mark.parametrize("option, value", [
    ("--mhz", "nan"), ("--mhz", "inf"), ("--mhz", "0"), ("--mhz", "-5"), ("--mhz", "1e308"), ("--mhz", "fast"),
    ("--max-cv", "nan"), ("--timeout", "-1"), ("-n", "abc"),
])
def test_numbers_that_are_refused(tmp_path, fake_program, option, value):
    script = fake_program([SHORT])
    proc = run_tool("run", "--repeats", 0, option, value, "--max-runs", 9, "-o", tmp_path / "r.json", script)
    assert proc.returncode == 2 and "Traceback" not in proc.stderr
    assert "_positive" not in proc.stderr and "_int" not in proc.stderr
    assert f"argument {option}" in proc.stderr
    assert calls_of(script) == [] and not (tmp_path / "r.json").exists()


def _fifo(tmp_path):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    return path


def _link(tmp_path):
    target = tmp_path / "target.json"
    target.write_text("keep")
    path = tmp_path / "link.json"
    path.symlink_to(target)
    return path


@pytest.mark.parametrize("make, message", [
    (lambda t: t / "no-such-dir" / "r.json", "No such file or directory"),
    (lambda t: "/proc/brivalex-results.json", "cannot write /proc/brivalex-results.json"),
    (lambda t: t, "not a regular file"),
    (lambda t: "/dev/null", "not a regular file"),
    (_fifo, "not a regular file"),
    (_link, "a symbolic link"),
    (lambda t: "", "an empty file name"),
], ids=["missing directory", "unwritable place", "directory", "device", "fifo", "symbolic link", "empty name"])
def test_an_unwritable_output_fails_before_any_run(tmp_path, fake_program, make, message):
    script = fake_program([SHORT])
    out = make(tmp_path)
    before = os.lstat(out) if out and os.path.lexists(out) else None
    proc = run_tool("run", "--repeats", 0, "-n", 2, "-o", out, script)
    assert proc.returncode == 1 and message in proc.stderr, proc.stderr
    assert calls_of(script) == []
    if before is not None:
        after = os.lstat(out)
        assert (after.st_mode, after.st_ino) == (before.st_mode, before.st_ino)
    if out and os.path.islink(out):
        assert open(os.path.realpath(out)).read() == "keep"


@pytest.mark.parametrize("command", [
    lambda t, f: ["parse", f, "-o", f],
    lambda t, f: ["export", t / "r.json", "--csv", "-o", t / "r.json"],
    lambda t, f: ["plot", t / "r.json", "-o", t / "r.json"],
    lambda t, f: ["run", "-o", f, "--", "/bin/cat", f],
    lambda t, f: ["run", "-o", f, "--program", f, "--program", "/bin/false"],
], ids=["parse", "export", "plot", "a program's argument", "a program"])
def test_an_output_that_is_an_input_is_refused(tmp_path, canned_report, command):
    log = canned_report("valid.txt")
    log.chmod(0o755)
    assert run_tool("parse", log, "-o", tmp_path / "r.json").returncode == 0
    before = {p: p.read_bytes() for p in (log, tmp_path / "r.json")}
    proc = run_tool(*command(tmp_path, log))
    assert proc.returncode == 1 and "it is also an input of this command" in proc.stderr
    assert {p: p.read_bytes() for p in before} == before


def test_a_second_command_writing_the_same_file_is_refused(tmp_path, fake_program):
    slow = fake_program([{"stdout": make_report(20000), "sleep": 0.8}], name="slow")
    out = tmp_path / "r.json"
    first = subprocess.Popen([sys.executable, str(TOOL), "run", "--repeats", "0", "-n", "2", "-o", str(out), str(slow)],
                             stderr=subprocess.PIPE, text=True)
    try:
        for _ in range(100):
            if os.path.exists(f"{out}.lock"):
                break
            subprocess.run(["sleep", "0.05"])
        second = run_tool("run", "--repeats", 0, "-n", 1, "-o", out, slow)
        assert second.returncode == 1 and "another command is writing it" in second.stderr
    finally:
        assert first.wait(timeout=60) == 0, first.stderr.read()
    assert len(load(out)["runs"]) == 2 and not os.path.exists(f"{out}.lock")


def test_a_failed_write_leaves_no_temporary_file(tmp_path, fake_program):
    import resource
    import signal

    script = fake_program([{"stdout": make_report(20000)}])
    out = tmp_path / "r.json"

    def small_files():
        # As a full disk would: writes beyond 2 KiB fail (and do not kill the writer).
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (2048, 2048))

    proc = run_tool("run", "--repeats", 0, "-n", 1, "-o", out, script, preexec_fn=small_files)
    assert proc.returncode == 1 and f"cannot write {out}: File too large" in proc.stderr
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".") or p.suffix in (".tmp", ".lock")) == []
    assert not out.exists()


def test_timeout_stops_a_run(tmp_path, fake_program):
    script = fake_program([{"stdout": make_report(20000), "sleep": 30}])
    out = tmp_path / "r.json"
    proc = run_tool("run", "--repeats", 0, "-n", 1, "--timeout", "0.5", "-o", out, script)
    assert proc.returncode == 7, proc.stderr
    [run] = load(out)["runs"]
    assert run["status"] == "crashed" and "stopped after the --timeout of 0.5 s" in run["message"]
    assert run["wall_seconds"] < 10


@pytest.mark.parametrize("sig, code", [("SIGINT", 130), ("SIGTERM", 143)])
def test_a_signal_after_the_second_run_keeps_two_runs(tmp_path, brivalex, sig, code):
    """A real signal to the real process while the third run of the real program goes on."""
    import signal
    import time

    import psutil

    program = tmp_path / "brivalex"
    program.write_bytes(open(brivalex, "rb").read())
    program.chmod(0o755)
    out = tmp_path / "r.json"
    proc = subprocess.Popen([sys.executable, str(TOOL), "run", "-n", "5", "--allow-short", "-o", str(out),
                             str(program), "0", "0", "0x66", "6000"], stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            seen = json.loads(out.read_text())
            if len(seen["runs"]) == 2:
                break
        except (OSError, ValueError):
            pass
        time.sleep(0.01)
    proc.send_signal(getattr(signal, sig))
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == code, err
    # While runs went on, the file said it was not done; killed there, it would still say so.
    assert seen["stop_reason"] == "incomplete"
    result = load(out)
    assert len(result["runs"]) == 2 and result["stop_reason"] == f"interrupted by {sig} after 2 runs"
    assert f"stopped: interrupted by {sig} after 2 runs" in err and "Traceback" not in err
    # It says the exit status it exits with.
    assert err.splitlines()[-1] == (f"brivalex-results: exit status {code}: interrupted by {sig} after 2 runs; "
                                    "the 2 finished runs are kept")
    # The benchmark did not stay behind, and nothing half-written did either.
    assert not [p for p in psutil.process_iter(["exe"]) if p.info["exe"] == str(program)]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["brivalex", "r.json"]


def test_instruction_counts_of_one_binary_agree(tmp_path, brivalex):
    # A sanitizer build maps its shadow memory where valgrind cannot follow.
    probe = subprocess.run(["valgrind", "-q", "--tool=none", brivalex, "--version"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("valgrind cannot run this build of brivalex (a sanitizer build)")
    out = tmp_path / "i.json"
    proc = run_tool("run", "-n", 2, "--allow-short", "--measure", "instructions", "-o", out, brivalex,
                    "0", "0", "0x66", "200")
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    counts = [r["instructions"] for r in result["runs"]]
    assert all(c > 1000 for c in counts)
    # The count is exact: the report's printing of the measured time, whose cost moves with the time, is
    # not in it. With several contexts, the threads' waits at the batch's gate may loop once more or less.
    if result["identification"]["contexts"] == 1:
        assert counts[0] == counts[1]
    else:
        assert counts[1] == pytest.approx(counts[0], rel=1e-5)
    assert result["measure"] == "instructions" and result["settings"]["instruction_iterations"] == [10, 30]
    assert "not a score, and no replacement for a timed run when publishing" in proc.stderr


@pytest.mark.parametrize("wrapper", [
    '#!/bin/sh\nexec env BRIVALEX_WRAPPED=1 "{program}" "$@"\n',
    '#!/bin/sh\n"{program}" "$@"\nexit $?\n',
], ids=["exec env", "a child of the shell"])
def test_a_wrapper_script_is_counted_by_the_benchmarks_own_process(tmp_path, brivalex, wrapper):
    probe = subprocess.run(["valgrind", "-q", "--tool=none", brivalex, "--version"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("valgrind cannot run this build of brivalex (a sanitizer build)")
    script = tmp_path / "wrapped"
    script.write_text(wrapper.format(program=brivalex))
    script.chmod(0o755)
    counts = []
    for name, program in (("direct", brivalex), ("wrapped", script)):
        out = tmp_path / f"{name}.json"
        proc = run_tool("run", "-n", 1, "--allow-short", "--measure", "instructions", "-o", out, program,
                        "0", "0", "0x66", "200")
        assert proc.returncode == 0, proc.stderr
        counts.append(load(out)["runs"][0]["instructions"])
    assert counts[0] > 1000 and counts[1] == pytest.approx(counts[0], rel=1e-3)


def test_an_emulator_behind_a_wrapper_is_refused(tmp_path, fake_program):
    import shutil

    if shutil.which("valgrind") is None:
        pytest.skip("no valgrind")
    emulator = fake_program([SHORT], name="qemu-system-arm")
    script = tmp_path / "board"
    script.write_text(f'#!/bin/sh\nexec "{emulator}" "$@"\n')
    script.chmod(0o755)
    proc = run_tool("run", "-n", 1, "--allow-short", "--measure", "instructions", "-o", tmp_path / "i.json",
                    script, "0", "0", "0x66", "2000")
    assert proc.returncode == 1
    (line,) = proc.stderr.splitlines()
    assert line == (f"brivalex-results: --measure instructions: {script} runs qemu-system-arm, an emulator: "
                    f"valgrind would count the emulator's instructions, not the board's")


def _idle(seconds):
    """A step that prints a short report after sleeping: its process does not use its processor."""
    return {"stdout": make_report(20000, seconds=2), "sleep": seconds}


def test_a_disturbed_round_is_made_again(tmp_path, fake_program):
    """B's first run spends most of its time without its processor: round 1 is made again, and the runs
    set aside stay in the file, out of every pair."""
    a = fake_program([SHORT], name="a")
    b = fake_program([_idle(0.6), SHORT], name="b")
    out = tmp_path / "ab.json"
    proc = run_tool("run", "-n", 2, "--max-runs", 4, "--allow-short", "--seed", 1, "-o", out,
                    "--program", a, "--program", b, "--", "0", "0", "0x66", "2000")
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    first = result["series"][1]["runs"][0]
    assert first["disturbed_share"] > 0.5 and first["superseded"] and first["round"] == 1
    assert all(r["disturbed_share"] is not None for s in result["series"] for r in s["runs"])
    # (Whatever else the machine runs may disturb round 2 too.)
    rounds = result["rounds"]
    assert [r["round"] for r in rounds] == [1, 2] and rounds[0]["repeats"] >= 1
    for s in result["series"]:
        assert sum(1 for r in s["runs"] if r.get("superseded")) == sum(r["repeats"] for r in rounds)
        # The runs set aside are not counted: the figures are those of the rounds kept.
        assert s["statistics"]["counted"] == 2 and not any(r["counted"] for r in s["runs"] if r.get("superseded"))
    assert any(re.search(r"\d rounds? repeated", w) for w in result["warnings"]), result["warnings"]
    cmp = json.loads(run_tool("compare", as_real(out), "--json").stdout)
    assert cmp["rounds_used"] == 2


def test_a_round_that_stays_disturbed_is_kept_at_its_bounds(tmp_path, fake_program):
    a = fake_program([SHORT], name="a")
    b = fake_program([_idle(0.4)], name="b")
    out = tmp_path / "ab.json"
    proc = run_tool("run", "-n", 2, "--max-runs", 3, "--allow-short", "-o", out, "--program", a, "--program", b,
                    "--", "0", "0", "0x66", "2000")
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    assert [r["stayed_disturbed"] for r in result["rounds"]] == [True, True]
    assert sum(len(s["runs"]) for s in result["series"]) == 2 * 3
    (line,) = [w for w in result["warnings"] if "did not have their processor" in w]
    assert "1 round repeated" in line and "2 rounds disturbed every time" in line


@pytest.fixture(scope="session")
def builds(tmp_path_factory):
    """The program built from this source tree at -O2 and at -O0, with the CMake that built the tested one
    (whatever flags the tested build has: a sanitizer build is no fast A)."""
    import shutil

    cmake = os.environ.get("BRIVALEX_CMAKE") or shutil.which("cmake")
    if not cmake:
        pytest.skip("no cmake to build the two variants with")
    source = os.path.join(os.path.dirname(__file__), "..", "..")
    made = {}
    for name, flags in (("o2", "-O2"), ("o0", "-O0")):
        build = tmp_path_factory.mktemp(name)
        subprocess.run([cmake, "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        f"-DCMAKE_CXX_FLAGS_RELEASE={flags}", "-DBUILD_TESTING=OFF"], check=True, capture_output=True)
        subprocess.run([cmake, "--build", build, "--target", "brivalex", "-j2"], check=True, capture_output=True)
        made[name] = str(build / "brivalex")
    return made


def test_ab_workflow_on_the_real_program(tmp_path, builds):
    """The A/B workflow: an -O0 build is about twice as slow, and 8 interleaved rounds say so."""
    out = tmp_path / "ab.json"
    proc = run_tool("run", "-n", 8, "--repeats", 0, "--allow-short", "--json", "-o", out, "--program", builds["o2"],
                    "--program", builds["o0"], "--", "0", "0", "0x66", "1000")
    # Short batches it was told to accept: exit status 0, while the file says short-batch.
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    assert result["status"] == "short-batch"
    assert result["schema_version"] == 3 and [s["name"] for s in result["series"]] == ["A", "B"]
    assert all(len(s["runs"]) == 8 for s in result["series"]) and len(result["rounds"]) == 8
    assert result["series"][1]["identification"]["compiler_flags"] == "-O0"
    cmp = run_tool("compare", out, "--json")
    assert cmp.returncode == 0, cmp.stderr
    verdict = json.loads(cmp.stdout)
    assert verdict["rounds_used"] == 8
    # A round whose runs stayed disturbed (with --repeats 0, one where either run lost its processor for
    # more than 2% of its time) counts at its bounds, which a loaded machine can widen past a verdict;
    # it may then be undecided, but never the other way.
    if any(r["stayed_disturbed"] for r in result["rounds"]):
        assert verdict["verdict"] in ("slower", "inconclusive")
    else:
        assert verdict["verdict"] == "slower" and verdict["interval"]["high"] < 0.8
    # run ends with compare's verdict: its object on standard output, its lines on standard error.
    assert json.loads(proc.stdout) == verdict
    said = proc.stderr.splitlines()
    assert said[-1] == ("brivalex-results: exit status 0: short batches accepted (--allow-short); "
                        "the file's status is short-batch")
    assert said[-2] == f"brivalex-results: wrote {out}"
    assert any(line.startswith(f"brivalex-results: verdict B vs A        {verdict['verdict']}") for line in said)
    quiet = run_tool("run", "-n", 2, "--allow-short", "--repeats", 0, "--quiet", "-o", tmp_path / "q.json", "--program", builds["o2"],
                     "--program", builds["o0"], "--", "0", "0", "0x66", "1000")
    assert quiet.returncode == 0 and quiet.stdout == ""
    # The intervals line stands only where the interval shown is not the t interval, which two rounds of
    # the real program's scores may give either way.
    # The hint stands only under an inconclusive verdict, which a disturbed round may leave.
    shown = [line.split("  ")[0] for line in quiet.stderr.splitlines()]
    assert [w for w in shown if w not in ("brivalex-results: intervals", "brivalex-results: hint")] == [
        "brivalex-results: B/A score", "brivalex-results: Wilcoxon signed-rank", "brivalex-results: verdict B vs A"]
    assert shown.count("brivalex-results: intervals") <= 1
    assert shown.count("brivalex-results: hint") <= ("verdict B vs A        inconclusive" in quiet.stderr)


def _scores(*values):
    return [{"stdout": make_report(v, seconds=12)} for v in values]


@pytest.mark.parametrize("a_scores, b_scores, max_time, reason", [
    ((20000,), (10000,), 60, "decided after 3 rounds: B slower (ratio 0.5000)"),
    ((20000, 24000, 17000, 23000, 18000, 22000) * 20, (21000, 17500, 23500, 18500, 21500, 19000) * 20, 2,
     "--max-time 2 s reached after"),
], ids=["a clear difference", "noise"])
def test_until_decided(tmp_path, fake_program, a_scores, b_scores, max_time, reason):
    a, b = fake_program(_scores(*a_scores), name="a"), fake_program(_scores(*b_scores), name="b")
    out = tmp_path / "ab.json"
    # --repeats 0: the fake programs play their scores in turn, and a round made again would shift them.
    proc = run_tool("run", "-n", 3, "--until-decided", "--max-time", max_time, "--threshold", 2, "--repeats", 0,
                    "-o", out,
                    "--program", a, "--program", b)
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    assert reason in result["stop_reason"] and f"stopped: {result['stop_reason']}" in proc.stderr
    rounds = len(result["rounds"])
    # The file holds the rule the run decided by, and compare keeps to it: one verdict, one stop reason.
    looks = result["sequential"]["looks"]
    assert looks and looks[-1]["rounds"] == rounds
    cmp = json.loads(run_tool("compare", as_real(out), "--json").stdout)
    assert cmp["stop_reason"] == result["stop_reason"] and cmp["sequential"]["look"] == len(looks)
    assert cmp["threshold_percent"] == 2 and cmp["interval"]["confidence"] == looks[-1]["confidence"]
    if max_time == 60:
        assert rounds == 3 and cmp["verdict"] == "slower"
    else:
        assert 3 < rounds and cmp["verdict"] == "inconclusive"


def test_the_levels_of_repeated_looks_add_up_to_five_percent():
    import math

    from brivalex_results.analysis.compare import look_confidence
    from brivalex_results.measure.stopping import lookpoints

    assert look_confidence(1) < 0.97 and look_confidence(10) > 0.9996
    assert math.fsum(1 - look_confidence(k) for k in range(1, 100000)) == pytest.approx(0.05, rel=1e-4)
    points = lookpoints(5)[:6]
    assert points == [5, 8, 12, 18, 27, 41]


def test_a_short_ab_run_says_each_fact_once(tmp_path, fake_program):
    from brivalex_results.analysis.compare import DISTURBED_SHARE

    a = fake_program([{"stdout": make_report(20000 + 10 * k, seconds=2)} for k in range(4)], name="a")
    b = fake_program([{"stdout": make_report(10000 + 10 * k, seconds=2)} for k in range(4)], name="b")
    out = tmp_path / "ab.json"
    # --repeats 0: no round made again (and no more runs said) whatever else the machine runs meanwhile.
    proc = run_tool("run", "-n", 4, "--allow-short", "--repeats", 0, "--seed", 1, "-o", out,
                    "--program", a, "--program", b, "--", "0", "0", "0x66", "2000")
    assert proc.returncode == 0, proc.stderr
    said = [line.removeprefix("brivalex-results: ") for line in proc.stderr.splitlines()
            if not line.startswith("brivalex-results: warning: ")]
    # Two programs of one context: run pinned them, and says where, once, after the rounds.
    assert said[6].startswith("4 rounds, each in a fresh random order")
    assert said.pop(7).startswith("pinned to processor ") and not any(line.startswith("pinned") for line in said)
    # Of four rounds the t interval is always the wider (3.18 standard deviations wide, the Wilcoxon
    # interval their whole range), so the line of both intervals stands only where a round that did not
    # have its processor widened the interval. A fake run lacks it for about 2% of its time, just about the
    # limit: whether one did is the machine's, and the file says.
    disturbed = any((r["disturbed_share"] or 0) > DISTURBED_SHARE for s in load(out)["series"] for r in s["runs"])
    intervals = [line for line in said if line.startswith("intervals  ")]
    assert intervals == ([said[9]] if disturbed else []), proc.stderr
    if disturbed:
        assert said.pop(9).endswith("disturbed round(s) at their bounds")
    assert said[1] == "A: 4 runs of GCC12.2.0 -O2: 4 short batches, counted (--allow-short)"
    assert said[4] == "B: 4 runs of GCC12.2.0 -O2: 4 short batches, counted (--allow-short)"
    assert said[7] == ("not publishable: not every run validated (batch shorter than ten seconds) (A, B); "
                       "short batches are counted (--allow-short) (A, B)")
    assert said[8].startswith("B/A score             0.50") and said[9].startswith("Wilcoxon signed-rank  p = ")
    assert said[10] == "verdict B vs A        slower"
    assert len(said) == 13 and len(set(said)) == len(said)


def test_append_adds_rounds_that_go_on_as_one_run_would(tmp_path, fake_program):
    a, b = (fake_program([{"stdout": make_report(v, seconds=12)}], name=n) for n, v in (("a", 20000), ("b", 21000)))
    whole, part = tmp_path / "whole.json", tmp_path / "part.json"
    # --repeats 0: a round made again would take a shuffle of its own in one run and not in the other.
    common = ["--seed", 5, "--repeats", 0, "--program", a, "--program", b, "--", "0", "0", "0x66", "240000"]
    assert run_tool("run", "-n", 6, "-o", whole, *common).returncode == 0
    assert run_tool("run", "-n", 2, "-o", part, *common).returncode == 0
    pin = load(part)["settings"]["pin"]
    as_real(part)
    # The second time without the programs: the file's own.
    proc = run_tool("run", "--append", part, "-n", 4, "--repeats", 0)
    assert proc.returncode == 0, proc.stderr
    one, two = load(whole), load(part)
    assert [r["order"] for r in two["rounds"]] == [r["order"] for r in one["rounds"]]
    assert [[r["run"] for r in s["runs"]] for s in two["series"]] == [list(range(1, 7))] * 2
    assert two["seed"] == 5 and two["stop_reason"] == "6 rounds as asked"
    assert two["series"][1]["statistics"]["counted"] == 6
    # The processor run chose for the file stays its runs' processor.
    assert pin is not None and two["settings"]["pin"] == pin and two["settings"]["pin_choice"]
    assert all(c["cpus"] == [pin] for c in calls_of(a)[-4:] + calls_of(b)[-4:])


@pytest.mark.parametrize("change, message", [
    (lambda a, b: ["--program", b, "--program", a], "its series A ran"),
    (lambda a, b: ["--program", a], "it holds 2 program(s), not 1"),
    (lambda a, b: ["--allow-short"], "it was made with --allow-short False, not True"),
    (lambda a, b: ["-o", "x.json"], "--append goes on with the file's own runs: -o does not go with it"),
    (lambda a, b: "rebuilt", "is not the program its series A ran (its contents differ)"),
], ids=["other programs", "fewer programs", "other settings", "with -o", "a new build"])
def test_append_refuses_other_programs_or_settings(tmp_path, fake_program, change, message):
    a, b = (fake_program([{"stdout": make_report(v, seconds=12)}], name=n) for n, v in (("a", 20000), ("b", 21000)))
    out = tmp_path / "ab.json"
    assert run_tool("run", "-n", 2, "-o", out, "--program", a, "--program", b).returncode == 0
    before = as_real(out).read_bytes()
    extra = change(str(a), str(b))
    if extra == "rebuilt":
        a.write_text(a.read_text() + "# rebuilt\n")
        extra = []
    proc = run_tool("run", "--append", out, "-n", 1, *extra, cwd=tmp_path)
    assert proc.returncode in (1, 2) and message in proc.stderr
    assert proc.stderr.count("\n") == 1 or proc.stderr.count("error:") == 1
    assert out.read_bytes() == before


@pytest.mark.skipif(not hasattr(os, "sched_getaffinity"), reason="no processor affinity here")
@pytest.mark.parametrize("options, contexts, pinned", [
    ([], 1, "chosen"),
    (["--no-pin"], 1, None),
    (["--pin", "last"], 1, "given"),
    # A build of several contexts needs a processor for each.
    ([], 4, None),
], ids=["default", "--no-pin", "--pin", "several contexts"])
def test_programs_of_one_context_run_on_the_least_busy_processor(tmp_path, fake_program, options, contexts, pinned):
    allowed = sorted(os.sched_getaffinity(0))
    options = [str(allowed[-1]) if o == "last" else o for o in options]
    version = f"Brivalex 1.0\nContexts         : {contexts}"
    a, b = (fake_program([{"stdout": make_report(20000, seconds=2)}], name=n, version=version) for n in "ab")
    out = tmp_path / "ab.json"
    proc = run_tool("run", "-n", 2, "--allow-short", "--repeats", 0, *options, "-o", out, "--program", a,
                    "--program", b)
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    pin, choice = result["settings"]["pin"], result["settings"]["pin_choice"]
    said = [line for line in proc.stderr.splitlines() if "pinned to processor" in line]
    if pinned is None:
        assert pin is None and choice is None and not said
    elif pinned == "given":
        assert pin == allowed[-1] and choice is None and not said
    else:
        assert pin in allowed and choice["allowed"] == len(allowed) and 0 <= choice["busy_percent"] <= 100
        assert said == [f"brivalex-results: pinned to processor {pin}, the least busy of the {len(allowed)} this "
                        f"process may use ({choice['busy_percent']:.0f}% busy just before the first round); "
                        f"--pin N chooses, --no-pin leaves the runs to the scheduler"]
        assert result["provenance"]["frequency_cpu"] == pin
    runs = [c for p in (a, b) for c in calls_of(p) if c["argv"] != ["--version"]]
    assert len(runs) == 4 and all(c["cpus"] == ([pin] if pin is not None else allowed) for c in runs)


def test_run_and_compare_give_the_same_warnings(tmp_path, fake_program):
    """A's outlier is a warning of its series: compare of the file says it, and so does run at its end."""
    a = fake_program([{"stdout": make_report(s, seconds=2)} for s in [20000, 20010, 19990, 20005, 19995, 26000]],
                     name="a")
    b = fake_program([{"stdout": make_report(10000 + k, seconds=2)} for k in range(6)], name="b")
    out = tmp_path / "ab.json"
    # Each fake plays its scores in turn, whatever the order of the rounds: A's sixth run is the outlier.
    proc = run_tool("run", "-n", 6, "--allow-short", "--repeats", 0, "--no-pin", "-o", out, "--program", a,
                    "--program", b)
    assert proc.returncode == 0, proc.stderr

    def warnings(lines):
        return sorted(re.sub(r"^(brivalex-results: )?(warning: |warning +)", "", line) for line in lines
                      if re.match(r"^(brivalex-results: )?warning(: | +)", line))

    said_by_run = warnings(proc.stderr.splitlines())
    said_by_compare = warnings(run_tool("compare", as_real(out)).stdout.splitlines())
    assert any(w.startswith("A: 1 outlier beyond 3 median absolute deviations") for w in said_by_compare)
    assert said_by_run == said_by_compare


@pytest.mark.parametrize("single, counting, said, unsaid", [
    (False, False, "1 round repeated; 1 round disturbed every time, which the verdict takes at their bounds", ()),
    (True, False, "1 run repeated; 1 run disturbed every time", ("bounds",)),
    # Counts do not move with the load: nothing made again, nothing taken at a bound.
    (True, True, "the instruction counts that decide do not depend on it", ("bounds", "repeated")),
], ids=["rounds", "one program", "instruction counts"])
def test_the_disturbed_runs_warning(single, counting, said, unsaid):
    from brivalex_results.measure.summary import disturbed_warnings

    runs = [{"disturbed_share": 0.3}, {"disturbed_share": 0.0}, {"disturbed_share": 0.1, "superseded": True}]
    rounds = [{"round": 1, "repeats": 1, "stayed_disturbed": True}, {"round": 2}]
    [line] = disturbed_warnings([runs], rounds, single=single, counting=counting)
    assert line.startswith("2 of 3 runs did not have their processor for more than 2% of their time (up to 30%")
    assert said in line and not any(word in line for word in unsaid), line
