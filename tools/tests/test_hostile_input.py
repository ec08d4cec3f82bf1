"""Hostile input on the command line: each answered with one line and a documented exit status, never a
traceback."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

from archive_support import archive_url, cli, postgres_server, result_file  # noqa: F401 (fixtures)
from conftest import TOOL, make_report, run_tool

from brivalex_results.results import resultfile


def _one_line(text):
    assert "Traceback" not in text
    [line] = text.splitlines()
    return line


def _edited(tmp_path, name, edit):
    path = result_file(tmp_path, name, [100, 101, 102])
    data = json.loads(path.read_text())
    text = edit(data)
    path.write_text(text if isinstance(text, str) else json.dumps(data))
    return path


def _deep(levels):
    value = 1
    for _ in range(levels):
        value = {"x": value}
    return value


# an edit of a valid result file, and what the one line that refuses it says
REFUSED = [
    (lambda d: json.dumps(d).replace('"settings": {', '"settings": {"huge": 1e400, ', 1), "beyond the numbers"),
    (lambda d: json.dumps(d).replace('"runs": [{', '"runs": [{"system": {"load1": -1e999}, ', 1), "beyond the numbers"),
    (lambda d: d["settings"].update(deep=_deep(500)), "nested deeper than 32 levels"),
    (lambda d: json.dumps(d).replace('"provenance": {', '"provenance": {"\\udc80": 1, ', 1), "lone surrogate"),
    (lambda d: d["provenance"].update(label="a\ud800b"), "field provenance.label: a text with a lone surrogate"),
]


@pytest.mark.parametrize("edit, reason", REFUSED, ids=[r[1] for r in REFUSED])
def test_a_file_no_reader_can_hold_is_refused_in_one_line(tmp_path, edit, reason):
    path = _edited(tmp_path, "edited", edit)
    for args in (["compare", path, path], ["export", path, "--csv"],
                 ["archive", "add", path, "--db", f"sqlite:///{tmp_path / 'a.db'}"]):
        got = cli(*args)
        assert got.returncode == 1 and reason in _one_line(got.stderr), (args, got.stderr)


@pytest.mark.parametrize("edit, where", [
    (lambda d: d["provenance"].update(host="box\x00one"), "field provenance.host"),
    (lambda d: d["runs"][1].update({"note\x00": 1}), "field a key in runs[1]"),
    (lambda d: d["runs"][0].update(stderr="warning\x00"), "field runs[0].stderr"),
])
def test_a_nul_character_is_refused_in_one_line_on_every_database(tmp_path, archive_url, edit, where):
    path = _edited(tmp_path, "nul", edit)
    got = cli("archive", "add", path, "--db", archive_url)
    assert got.returncode == 1, got
    assert _one_line(got.stderr).endswith(f"nul.json: not stored: series 1: {where}: a text with a NUL character, "
                                          f"which no text the archive keeps may hold")
    assert cli("archive", "list", "--json", "--db", archive_url).stdout == "[]\n"


def test_a_nul_a_report_prints_is_recorded_as_u_fffd(tmp_path, archive_url):
    log = tmp_path / "nul.log"
    log.write_text(make_report(20000, version="GCC\x00X") + make_report(20100, version="GCC\x00X"))
    out = tmp_path / "nul.json"
    assert run_tool("parse", log, "-o", out).returncode == 0
    assert json.loads(out.read_text())["identification"]["compiler_version"] == "GCC\ufffdX"
    got = cli("archive", "add", out, "--db", archive_url)
    assert got.returncode == 0 and "added as result 1" in got.stderr, got


def test_dates_at_the_edge_of_the_range(tmp_path):
    db = f"sqlite:///{tmp_path / 'a.db'}"
    early = _edited(tmp_path, "early", lambda d: d["provenance"].update(date_utc="0001-01-01T00:00:00+23:59"))
    got = cli("archive", "add", early, "--db", db)
    assert got.returncode == 1
    assert _one_line(got.stderr).endswith("field provenance.date_utc: '0001-01-01T00:00:00+23:59' is no date in "
                                          "UTC (years 1 to 9999)")
    late = _edited(tmp_path, "late", lambda d: d["provenance"].update(date_utc="9999-12-31T23:59:59+00:00",
                                                                   label="r1"))
    data = json.loads(late.read_text())
    for run in data["runs"]:
        run["wall_seconds"] = 1e6
    late.write_text(json.dumps(data))
    got = cli("export", late, "--lnt")
    assert got.returncode == 0, got.stderr
    assert json.loads(got.stdout)["run"]["end_time"] == "9999-12-31 23:59:59"
    assert cli("archive", "add", late, "--db", db).returncode == 0
    for option in ("--since", "--until"):
        got = cli("archive", "list", option, "0001-01-01T00:00:00+23:59", "--db", db)
        assert got.returncode == 2 and "not an ISO 8601 date" in got.stderr and "Traceback" not in got.stderr


def test_ids_beyond_64_bits_are_no_result(tmp_path):
    db = f"sqlite:///{tmp_path / 'a.db'}"
    assert cli("archive", "add", result_file(tmp_path, "one", [100]), "--db", db).returncode == 0
    for action in ("show", "remove"):
        got = cli("archive", action, str(1 << 63), "--db", db)
        assert got.returncode == 1 and _one_line(got.stderr) == f"brivalex-results: no result {1 << 63} in the archive"


def test_denormal_scores_compare_without_a_range_error(tmp_path):
    def tiny(value):
        def edit(d):
            for run in d["runs"]:
                run["score"] = value * run["run"]
        return edit

    normal = result_file(tmp_path, "normal", [100, 101, 102])
    for value in (1e-300, 5e-324):
        path = _edited(tmp_path, f"tiny{value}", tiny(value))
        for a, b in ((normal, path), (path, normal), (path, path)):
            got = cli("compare", a, b, "--json")
            assert "Traceback" not in got.stderr
            # Such scores are none a report prints: whatever else is said of the file, they decide nothing.
            if got.returncode == 0:
                assert json.loads(got.stdout)["verdict"] == "inconclusive"
            else:
                _one_line(got.stderr)


ESCAPE = "\x1b]0;pwned\x07\x1b[2J\x1b[31m"


def test_terminal_escapes_never_reach_the_terminal_and_the_data_keeps_them(tmp_path):
    log = tmp_path / "log.txt"
    log.write_text(make_report(20000, version="GCC" + ESCAPE) + make_report(20100, version="GCC" + ESCAPE))
    out = tmp_path / "r.json"
    parsed = run_tool("parse", log, "-o", out, "--label", "l\x1b[1m")
    assert parsed.returncode == 0, parsed.stderr
    assert "\x1b" not in parsed.stderr and "\x07" not in parsed.stderr and "GCC ]0;pwned" in parsed.stderr
    assert json.loads(out.read_text())["identification"]["compiler_version"] == "GCC" + ESCAPE
    for args in (["compare", out, out], ["compare", out, out, "--markdown"]):
        shown = run_tool(*args)
        assert shown.returncode == 0 and "\x1b" not in shown.stdout + shown.stderr and "GCC ]0;pwned" in shown.stdout
    assert "GCC" + ESCAPE in run_tool("export", out, "--csv").stdout


# The tool with a standard output whose buffer holds a megabyte: its whole output is smaller than that,
# so a write to a full disk fails only when the tool flushes it, never at once.
_BIG_BUFFER = (
    "import io, sys\n"
    "sys.stdout = io.TextIOWrapper(io.BufferedWriter(io.FileIO(1, 'w', closefd=False), 1 << 20))\n"
    "sys.path.insert(0, sys.argv[1])\n"
    "from brivalex_results.commands.cli import main\n"
    "sys.exit(main(sys.argv[2:]))\n")


def test_the_archive_shows_no_control_or_bidirectional_character(tmp_path):
    """A host and a label that would reverse a line or start an escape sequence: every archive command
    that prints for a terminal shows them as spaces."""
    hostile = "box\u202e1\u2066\x9b31m\x1b[2J\u200f"
    db = f"sqlite:///{tmp_path / 'a.db'}"
    path = result_file(tmp_path, "h", [100, 101], machine=hostile, label="r\u202e1\u061c")
    assert cli("archive", "add", path, "--db", db).returncode == 0
    for args in (["list"], ["list", "--markdown"], ["show", "1"], ["regressions", "--all"]):
        got = cli("archive", *args, "--db", db)
        assert got.returncode == 0 and "box 1" in got.stdout, (args, got)
        assert not set("\u202e\u2066\x9b\x1b\u200f\u061c") & set(got.stdout + got.stderr), (args, got.stdout)


def test_standard_output_on_a_full_disk_is_one_line(tmp_path):
    path = result_file(tmp_path, "one", [100, 101])
    with open("/dev/full", "w") as full:
        for args in (["export", path, "--csv"], ["compare", path, path, "--json"], ["parse", path.with_suffix(".log")]):
            proc = subprocess.run([sys.executable, "-c", _BIG_BUFFER, str(TOOL.parent), *map(str, args)], stdout=full,
                                  stderr=subprocess.PIPE, text=True, timeout=60)
            assert proc.returncode == 1, (args, proc.stderr)
            assert _one_line(proc.stderr) == "brivalex-results: cannot write standard output: No space left on device"


@pytest.mark.parametrize("port", ["0", "65536", "99999", "-1", "80x"])
def test_serve_refuses_a_port_outside_1_to_65535(tmp_path, monkeypatch, port):
    from flask import Flask

    started = []
    monkeypatch.setattr(Flask, "run", lambda self, **kw: started.append(kw))
    got = cli("serve", "--port", port, "--db", f"sqlite:///{tmp_path / 'a.db'}")
    assert got.returncode == 2 and "--port" in got.stderr and "Traceback" not in got.stderr and not started


@pytest.mark.parametrize("host, warned", [("127.0.0.1", False), ("::1", False), ("localhost", False),
                                          ("0.0.0.0", True), ("::", True), ("192.0.2.7", True)])
def test_serve_beyond_loopback_says_so(tmp_path, monkeypatch, host, warned):
    from flask import Flask

    from brivalex_results.archive.store import Archive

    started = []
    monkeypatch.setattr(Flask, "run", lambda self, **kw: started.append(kw))
    with Archive(f"sqlite:///{tmp_path / 'a.db'}"):
        pass
    got = cli("serve", "--host", host, "--port", "65535", "--db", f"sqlite:///{tmp_path / 'a.db'}")
    assert got.returncode == 0 and started == [{"host": host, "port": 65535, "debug": False, "use_reloader": False}]
    assert ("readable from the network" in got.stderr) == warned


@pytest.mark.parametrize("wrapped", [False, True], ids=["program", "shell wrapper"])
def test_the_benchmark_dies_with_the_tool_and_its_lock_goes_at_the_next_start(tmp_path, wrapped):
    """A SIGKILL of the tool, which it cannot pass on: the benchmark dies too, whether it is the program
    itself or the child of a shell script given as the program, and nothing of the tool is left."""
    psutil = pytest.importorskip("psutil")
    out = tmp_path / "r.json"
    program = ["/bin/sleep", "600"]
    if wrapped:
        wrapper = tmp_path / "wrapper.sh"
        wrapper.write_text("#!/bin/sh\n/bin/sleep 600\necho the benchmark ended\n")
        wrapper.chmod(0o755)
        program = [str(wrapper)]
    tool = subprocess.Popen([sys.executable, str(TOOL), "run", "-n", "1", "-o", str(out), *program],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        children = []
        while not children and time.monotonic() < deadline:
            children = [c for c in psutil.Process(tool.pid).children(recursive=True) if c.name() == "sleep"]
            time.sleep(0.05)
        assert children, "the benchmark did not start"
        everything = psutil.Process(tool.pid).children(recursive=True)
        tool.send_signal(signal.SIGKILL)
        tool.wait()
        gone, alive = psutil.wait_procs(children, timeout=10)
        assert not alive, "the benchmark outlived the tool"
        gone, alive = psutil.wait_procs(everything, timeout=10)
        assert not alive, f"{[p.name() for p in alive]} outlived the tool"
    finally:
        if tool.poll() is None:
            tool.kill()
        for child in children:
            # What outlived a failed check is not left running on the machine.
            try:
                child.kill()
            except psutil.NoSuchProcess:
                pass
    lock = tmp_path / "r.json.lock"
    assert lock.exists()
    log = tmp_path / "log.txt"
    log.write_text(make_report(20000))
    proc = run_tool("parse", log, "-o", out)
    assert proc.returncode == 0, proc.stderr
    assert not lock.exists() and json.loads(out.read_text())["runs"][0]["status"] == "valid"


def test_long_option_texts_are_refused_in_one_line(tmp_path):
    log = tmp_path / "log.txt"
    log.write_text(make_report(20000))
    for option in ("--label", "--machine", "--board", "--processor"):
        got = cli("parse", log, option, "x" * 4097)
        assert got.returncode == 2 and "longer than 4096 bytes" in got.stderr
    got = cli("archive", "add", result_file(tmp_path, "one", [100]), "--label", "\u00e9" * 2049,
              "--db", f"sqlite:///{tmp_path / 'a.db'}")
    assert got.returncode == 2 and "longer than 4096 bytes" in got.stderr
    env = dict(os.environ)
    proc = subprocess.run([sys.executable, str(TOOL).encode(), b"parse", str(log).encode(), b"--label", b"\xff"],
                          capture_output=True, env=env, timeout=60)
    assert proc.returncode == 2 and b"not UTF-8 text" in proc.stderr


def test_a_file_of_long_texts_still_reads_and_the_archive_refuses_it(tmp_path):
    """A file from before the limit, with a compiler text of 5000 bytes in every report: read, compared and
    exported as it is, and refused by the archive in one line."""
    def lengthen(value):
        if isinstance(value, dict):
            return {k: lengthen(v) for k, v in value.items()}
        if isinstance(value, list):
            return [lengthen(v) for v in value]
        return value.replace("GCC12.2.0", "G" * 5000) if isinstance(value, str) else value

    path = _edited(tmp_path, "long", lambda d: json.dumps(lengthen(d)))
    assert resultfile.load(path, on_warning=None)["identification"]["compiler_version"] == "G" * 5000
    assert cli("compare", path, path).returncode == 0
    assert "G" * 5000 in cli("export", path, "--csv").stdout
    got = cli("archive", "add", path, "--db", f"sqlite:///{tmp_path / 'a.db'}")
    assert got.returncode == 1 and _one_line(got.stderr).endswith(
        "long.json: not stored: series 1: field compiler_version: a text of 5000 bytes, longer than the 4096 the "
        "archive keeps")


# --- Bounded inputs ------------------------------------------------------------------

@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    return path


# The commands that read a file a user names, each given `x` where the file goes.
READERS = [
    ("compare", lambda g, x, t: ["compare", g, x]),
    ("export", lambda g, x, t: ["export", x, "--csv"]),
    ("plot", lambda g, x, t: ["plot", x, "-o", t / "c.svg"]),
    ("archive add", lambda g, x, t: ["archive", "add", x, "--db", f"sqlite:///{t / 'a.db'}"]),
    ("run --append", lambda g, x, t: ["run", "--append", x, "-n", "1"]),
    ("run", lambda g, x, t: ["run", "-n", "1", "-o", t / "r.json", x]),
    ("lava-job", lambda g, x, t: ["lava-job", x, "-o", t, "--qemu-machine", "mps2-an385",
                                  "--qemu-cpu", "cortex-m3"]),
]


@pytest.mark.parametrize("name, argv", READERS, ids=[r[0] for r in READERS])
def test_a_device_a_fifo_or_a_directory_ends_a_reader_at_once_in_one_line(tmp_path, fifo, name, argv):
    genuine = result_file(tmp_path, "g", [100, 101])
    for given in ("/dev/zero", fifo, tmp_path):
        started = time.monotonic()
        got = cli(*argv(genuine, given, tmp_path))
        assert got.returncode in (1, 2), (given, got.stderr)
        assert str(given) in _one_line(got.stderr) and time.monotonic() - started < 30


def test_parse_reads_a_pipe_up_to_its_limits(tmp_path, fifo, monkeypatch):
    import threading

    from brivalex_results.base import inputs
    from brivalex_results.measure import parse as runner_parse

    # A FIFO that a program writes a report into: read as a log.
    writer = threading.Thread(target=lambda: fifo.write_text(make_report(20000)))
    writer.start()
    got = cli("parse", fifo, "-o", tmp_path / "r.json")
    writer.join()
    assert got.returncode == 0, got.stderr
    [run] = json.loads((tmp_path / "r.json").read_text())["runs"]
    assert run["status"] == "valid"
    # One that nobody writes to: a line after the wait, instead of for ever.
    monkeypatch.setattr(inputs, "FIFO_WAIT", 0.2)
    got = cli("parse", fifo)
    assert got.returncode == 1 and _one_line(got.stderr).endswith("a FIFO that no program wrote to within 0.2 s")
    # A device that never ends: a line at the byte limit.
    monkeypatch.setattr(runner_parse, "MAX_LOG_BYTES", 1 << 20)
    got = cli("parse", "/dev/zero")
    assert got.returncode == 1 and _one_line(got.stderr).endswith("more than 1 MiB, the most of a log that is read "
                                                                  "(split a longer one)")


def _empty_objects(n):
    return '{"schema": "brivalex-results", "pad": [' + ",".join(["{}"] * n) + "]}"


@pytest.mark.parametrize("text, said", [
    (lambda g: _empty_objects(3 * 32), "98 arrays and objects, more than a file of 3 runs holds (96)"),
    (lambda g: '{"schema": "brivalex-results", "pad": [' + ",".join(["0"] * 400) + "]}",
     "402 values, more than a file of 3 runs holds (384)"),
    (lambda g: " " * (256 << 10) + "{}", "262146 bytes, more than the 262144 bytes a result file may have"),
    (lambda g: g, "4 runs, more than the 3 a result file may hold"),
], ids=["empty objects", "values", "bytes", "runs"])
def test_a_result_file_is_bounded_before_its_objects_are_built(tmp_path, monkeypatch, text, said):
    from brivalex_results.web import create_app

    genuine = result_file(tmp_path, "g", [100, 101, 102, 103]).read_text()
    monkeypatch.setattr(resultfile, "MAX_RUNS", 3)
    monkeypatch.setattr(resultfile, "MAX_FILE_BYTES", 256 << 10)
    path = tmp_path / "big.json"
    path.write_text(text(genuine))
    for args in (["compare", path, path], ["export", path, "--csv"],
                 ["archive", "add", path, "--db", f"sqlite:///{tmp_path / 'a.db'}"]):
        got = cli(*args)
        assert got.returncode == 1 and _one_line(got.stderr).endswith(said), got.stderr
    app = create_app(f"sqlite:///{tmp_path / 'up.db'}", allow_uploads=True, token="s3cret")
    response = app.test_client().post("/api/results", data=path.read_bytes(),
                                      headers={"Authorization": "Bearer s3cret"})
    assert response.status_code == 400 and response.get_json()["error"].endswith(said)


def test_a_lava_log_is_read_as_it_goes(tmp_path):
    """A log of 4 MB of console lines before its report: parse holds a line at a time, not the log."""
    import pathlib
    import tracemalloc

    from brivalex_results.measure.parse import parse_reports

    lines = (pathlib.Path(__file__).parent / "lava" / "lava-run-validation.log").read_text().splitlines(True)
    first = next(i for i, line in enumerate(lines) if '"lvl": "target"' in line)
    noise = '{"dt": "2026-12-31T15:25:25.000000", "lvl": "target", "msg": "[    0.000000] the board boots"}\n'
    log = tmp_path / "long.log"
    log.write_text("".join(lines[:first]) + noise * 40000 + "".join(lines[first:]))
    tracemalloc.start()
    try:
        result = parse_reports([str(log)])
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert result["status"] == "valid" and len(result["runs"]) == 1
    assert peak < log.stat().st_size / 8, (peak, log.stat().st_size)


# A field of a genuine file made longer than the archive keeps, and the field the refusal names (a series'
# name is the archive's column "program").
LONG_FIELDS = [
    ("runs[0].stderr", lambda d, t: d["runs"][0].update(stderr=t)),
    ("warnings[0]", lambda d, t: d["warnings"].append(t)),
    ("command_line[1]", lambda d, t: d["command_line"].insert(1, t)),
    ("program", lambda d, t: d.update(name=t)),
    ("runs[0].source.file", lambda d, t: d["runs"][0]["source"].update(file=t)),
]


@pytest.mark.parametrize("field, edit", LONG_FIELDS, ids=[f[0] for f in LONG_FIELDS])
def test_every_text_the_archive_stores_has_the_limit(tmp_path, field, edit):
    path = _edited(tmp_path, "long", lambda d: edit(d, "\u00e9" * 2049))
    got = cli("archive", "add", path, "--db", f"sqlite:///{tmp_path / 'a.db'}")
    assert got.returncode == 1 and _one_line(got.stderr).endswith(
        f"field {field}: a text of 4098 bytes, longer than the 4096 the archive keeps"), got.stderr


def test_an_uploads_series_name_has_the_limit(tmp_path):
    from brivalex_results.web import create_app

    app = create_app(f"sqlite:///{tmp_path / 'up.db'}", allow_uploads=True, token="s3cret")
    body = result_file(tmp_path, "up", [100, 101]).read_bytes()
    got = app.test_client().post(f"/api/results?series={'x' * 10000}", data=body,
                                 headers={"Authorization": "Bearer s3cret"})
    assert got.status_code == 400 and got.get_json()["error"].endswith(
        "the series name is a text of 10000 bytes, longer than the 4096 the archive keeps")


def test_a_program_that_prints_without_end_is_held_to_a_limit(tmp_path, fake_program, monkeypatch):
    from brivalex_results.measure import exec as runner_exec

    monkeypatch.setattr(runner_exec, "MAX_OUTPUT", 1 << 16)
    script = fake_program([{"stdout": "x" * (1 << 20) + make_report(20000), "stderr": "e" * (1 << 20)}])
    out = tmp_path / "r.json"
    assert cli("run", "-n", 1, "--repeats", 0, "-o", out, script).returncode == 7
    [run] = json.loads(out.read_text())["runs"]
    assert run["status"] == "crashed" and run["output"] == "x" * (1 << 16)


def test_what_a_program_prints_is_kept_to_the_limit(tmp_path, fake_program):
    script = fake_program([{"stdout": "no report\n" * 200000, "stderr": "e" * 100000}])
    out = tmp_path / "r.json"
    # --repeats 0: a run that a busy machine disturbed is not made again.
    assert run_tool("run", "-n", 1, "--repeats", 0, "-o", out, script).returncode == 7
    [run] = json.loads(out.read_text())["runs"]
    assert len(run["stderr"].encode()) <= 4096 and run["stderr"].endswith("[... 100000 bytes, cut]")
    assert len(run["output"].encode()) <= 1 << 20 and run["output"].startswith("no report\n")
