"""`run --serial` against fake boards on pseudo-terminals: the line protocol, the faults, the clock check."""

import json
import os
import subprocess
import sys
import time

import pytest

from archive_support import cli
from conftest import TOOL, load, run_tool

serial = pytest.importorskip("serial", reason="python3-serial is missing (scripts/install-deps test)")

from fake_board import FakeBoard  # noqa: E402

from brivalex_results.reports.arguments import expected_parameters  # noqa: E402
from brivalex_results.measure.serial_checks import clock_check  # noqa: E402


@pytest.fixture
def board(tmp_path):
    made = []

    def make(*args, **kwargs):
        b = FakeBoard(tmp_path, *args, **kwargs)
        b.start()
        made.append(b)
        return b

    yield make
    for b in made:
        b.close()


def run_serial(b, *args, tool_args=("--virtual-clock",), wait="10"):
    # A fault test waits a second for what never comes; the others wait long enough for a busy machine.
    return run_tool("run", "--serial", b.device, "--reset", b.reset_command, "--ready-timeout", wait,
                    "--timeout", wait, *tool_args, *args)


def test_two_runs_recorded_with_the_board_provenance(tmp_path, board):
    b = board()
    out = tmp_path / "r.json"
    proc = run_serial(b, "-n", "2", "--repeats", "1", "-o", out, "--board", "fake", "--processor", "cortex-m3",
                      "--mhz", "25", "--", "0", "0", "0x66")
    assert proc.returncode == 0, proc.stderr
    # The board calibrates in a warm-up run of its own, which is not counted; the two runs asked for are
    # given the count it found.
    assert b.lines == ["0 0 0x66", "0 0 0x66 4321", "0 0 0x66 4321"]
    result = load(out)
    assert [r["status"] for r in result["runs"]] == ["valid", "valid"]
    assert [(r["warmup"], r["counted"]) for r in result["warmup_runs"]] == [(True, False)]
    assert result["calibration"]["warmup"] is True and result["statistics"]["counted"] == 2
    prov = result["provenance"]
    assert (prov["board"], prov["processor"], prov["mhz"], prov["emulated"]) == ("fake", "cortex-m3", 25, False)
    assert prov["serial"] == {"device": b.device, "baud": 115200, "pty": True}
    # The settings recorded are those the runs were made with.
    assert (result["settings"]["timeout"], result["settings"]["repeats"]) == (10, 1)
    assert result["runs"][1]["clock_check"]["checked"] is False
    assert "--virtual-clock" in result["runs"][1]["clock_check"]["why"]
    assert "no clock check: --virtual-clock" in proc.stderr
    assert f"{b.device} is a pseudo-terminal: an emulator or a bridge" in proc.stderr
    # Valid runs, but no host clock vouched for the board's: never publishable.
    assert not result["publishable"]
    assert any(w.startswith("the board's clock was checked in none of the counted runs (--virtual-clock")
               for w in result["not_publishable"]), result["not_publishable"]


def test_without_a_reset_command_each_run_starts_at_the_board_s_own_ready_line(tmp_path, board):
    # A board that starts again by itself after its marker: its next ready line comes at once, before
    # the runner has finished with the run before.
    import pty
    import select

    b = board(restarts=True)
    out = tmp_path / "r.json"
    # Its standard error a terminal, the runner asks for the reset once it has the port open.
    terminal, other_end = pty.openpty()
    proc = subprocess.Popen([sys.executable, str(TOOL), "run", "--serial", b.device, "--ready-timeout", "5",
                             "--virtual-clock", "-n", "3", "-o", str(out), "--", "0", "0", "0x66", "500"],
                            stderr=other_end)
    os.close(other_end)
    said = b""
    deadline = time.monotonic() + 60

    def hear(until):
        """Reads what the runner says until `until` holds, the runner ends or the deadline passes."""
        nonlocal said
        while not until() and time.monotonic() < deadline:
            if select.select([terminal], [], [], 0.1)[0]:
                try:
                    chunk = os.read(terminal, 4096)
                except OSError:
                    # The runner ended: its end of the terminal is closed.
                    return
                if not chunk:
                    return
                said += chunk

    try:
        hear(lambda: b"waiting for the board's ready line" in said)
        assert b"run 1: waiting for the board's ready line (reset the board)" in said, said
        # Its first start: the reset button, pressed when the runner asks for it, as a user would.
        b.reset_file.write_text("r")
        hear(lambda: False)
    finally:
        os.close(terminal)
    assert proc.wait(timeout=60) == 0, said.decode(errors="replace")
    assert [r["status"] for r in load(out)["runs"]] == ["valid"] * 3


def test_flash_runs_only_when_the_image_changes(tmp_path, board):
    b = board()
    elfs = []
    for name in ("a b.elf", "c.elf"):
        path = tmp_path / name
        path.write_bytes(name.encode())
        elfs.append(path)
    log = tmp_path / "flashed.log"
    flash = f"{sys.executable} -c \"import sys; open('{log}', 'a').write(sys.argv[1] + '\\n')\" {{elf}}"
    out = tmp_path / "r.json"
    proc = run_serial(b, "-n", "3", "--seed", "1", "--flash", flash, "--program", elfs[0], "--program", elfs[1],
                      "--json", "-o", out, "--", "1", "0", "0", "1000")
    assert proc.returncode == 0, proc.stderr
    flashed = log.read_text().splitlines()
    # {elf} is one word, blank and all; a flash for every change of image and none for the same one.
    assert set(flashed) == {str(e) for e in elfs}
    order = [run_name for r in load(out)["rounds"] for run_name in r["order"]]
    changes = 1 + sum(1 for x, y in zip(order, order[1:]) if x != y)
    assert len(flashed) == changes
    assert [s["program"]["benchmark"] for s in load(out)["series"]] == [str(e) for e in elfs]
    # compare reads the two images' series as any interleaved file's: same line, same board.
    compared = run_tool("compare", out)
    assert compared.returncode == 0, compared.stderr
    assert "different arguments" not in compared.stdout and "different devices" not in compared.stdout
    # The run ends with that verdict, as a run of host programs does: --json's object on standard output.
    assert json.loads(proc.stdout) == json.loads(run_tool("compare", out, "--json").stdout)
    assert any(line.startswith("brivalex-results: verdict B vs A ") for line in proc.stderr.splitlines())


@pytest.mark.parametrize("behaviour, status, words", [
    ("silent", 13, "no ready line from the board within 1 s"),
    ("garbage", 13, "no ready line from the board within 1 s"),
    ("binary", 13, "bytes that are not text"),
    ("restart", 13, "started again (a new ready line) before its end marker"),
    ("no-marker", 13, "no end marker from the board within 1 s"),
    ("vanish", 12, "the device went away"),
    ("other-line", 13, "the board did not run the line it was sent"),
])
def test_a_board_fault_is_one_line_and_keeps_the_finished_runs(tmp_path, board, behaviour, status, words):
    b = board(behaviours=["good", behaviour])
    out = tmp_path / "r.json"
    proc = run_serial(b, "-n", "3", "-o", out, "--", "0", "0", "0x66", "500", wait="1")
    assert proc.returncode == status, proc.stderr
    lines = proc.stderr.splitlines()
    assert len(lines) == 1 and words in lines[0] and "run 2" in lines[0], proc.stderr
    assert "1 finished run kept" in lines[0]
    result = load(out)
    assert [r["status"] for r in result["runs"]] == ["valid"]
    assert result["stop_reason"].startswith("stopped by a fault")
    assert not [p for p in os.listdir(tmp_path) if p.endswith(".tmp")]


def test_a_refusal_and_a_fault_status_are_runs_like_any_other(tmp_path, board):
    b = board(behaviours=["refuse"])
    proc = run_serial(b, "-n", "1", "-o", tmp_path / "r.json", "--", "0", "0", "0x66", "500")
    assert proc.returncode == 6, proc.stderr
    assert load(tmp_path / "r.json")["runs"][0]["message"] == "brivalex: too many words on the line"


@pytest.mark.parametrize("device, words", [
    ("/nonexistent/ttyUSB9", "no such serial device"),
    ("FILE", "not a serial device (not a tty)"),
])
def test_a_device_that_cannot_be_a_board_is_one_line(tmp_path, device, words):
    if device == "FILE":
        device = tmp_path / "plain"
        device.write_text("")
    proc = run_tool("run", "--serial", device, "-o", tmp_path / "r.json", "--", "0", "0", "0x66")
    assert proc.returncode == 12
    assert proc.stderr.count("\n") == 1 and words in proc.stderr, proc.stderr
    assert not (tmp_path / "r.json").exists()


def test_a_busy_device_is_refused(tmp_path, board):
    b = board()
    held = serial.Serial(b.device, exclusive=True)
    try:
        proc = run_serial(b, "--", "0", "0", "0x66")
    finally:
        held.close()
    assert proc.returncode == 12 and "busy" in proc.stderr, proc.stderr


@pytest.mark.parametrize("option, command, words", [
    ("--reset", f"{sys.executable} -c 'import sys; print(\"no probe\"); sys.exit(3)'", "exit status 3: no probe"),
    ("--reset", "/nonexistent/reset-tool", "cannot run /nonexistent/reset-tool"),
    ("--flash", f"{sys.executable} -c 'import sys; sys.exit(1)' {{elf}}", "exit status 1"),
])
def test_a_failing_flash_or_reset_command_is_one_line(tmp_path, board, option, command, words):
    b = board()
    elf = tmp_path / "image.elf"
    elf.write_bytes(b"ELF")
    proc = run_tool("run", "--serial", b.device, option, command, "--program", elf, "-o", tmp_path / "r.json",
                    "--", "1")
    assert proc.returncode == 14
    assert proc.stderr.count("\n") == 1 and words in proc.stderr, proc.stderr
    assert not (tmp_path / "r.json").exists()


@pytest.mark.parametrize("seconds, rate, setup, delay, agrees", [
    # A board whose clock runs 30% fast: 1.3 s of its clock in 1 s of the host's; its line held a second on
    # the way, which the host cannot see but which lies before the start line, and so cannot hide it.
    (1.3, 1.3, 0.0, 1.0, False),
    # Half a second of setup, measured by the one-iteration runs, is no fault of the clock, nor is the line's
    # second on the way: a whole batch on a pty whose clock check passed is publishable.
    (10.2, 1.0, 0.5, 1.0, True),
    (1.3, 1 / 1.3, 0.5, 0.0, False),
    (1.3, 1 / 1.3, 0.0, 0.0, False),
])
def test_the_clock_check(tmp_path, board, seconds, rate, setup, delay, agrees):
    b = board(seconds=seconds, rate=rate, setup=setup, delay=delay, sleep=True)
    out = tmp_path / "r.json"
    proc = run_serial(b, "-n", "1", "--allow-short", "--timeout", "30", "-o", out, "--", "0", "0", "0x66", "300",
                      tool_args=())
    # Three runs of one iteration time the setup.
    assert b.lines == ["0 0 0x66 1"] * 3 + ["0 0 0x66 300"]
    result = load(out)
    run = result["runs"][0]
    check = run["clock_check"]
    assert check["checked"] and check["setup_measured"] and check["agrees"] is agrees, check
    assert check["setup_seconds"] == pytest.approx(setup, abs=0.15)
    if agrees:
        assert proc.returncode == 0, proc.stderr
        assert result["publishable"] and run["counted"], result["not_publishable"]
        assert result["provenance"]["serial"]["pty"]
        assert "the board's clock agrees with the host's" in proc.stderr
    else:
        # A run whose time cannot be trusted: a status of its own, not counted, even with --allow-short.
        assert proc.returncode == 15, proc.stderr
        assert (run["status"], run["problems"], run["counted"]) == ("clock-off", ["clock-off", "short-batch"],
                                                                    False)
        assert check["difference_percent"] == pytest.approx((rate - 1) * 100, abs=4)
        assert f"the board's clock disagrees with the host's by {check['difference_percent']:+.1f}%" in proc.stderr
        assert any(w.startswith("the board's clock disagrees") for w in result["not_publishable"])
    # The archive reads the file as any other: what it derives again agrees with what was written.
    added = cli("archive", "add", out, "--db", f"sqlite:///{tmp_path / 'a.db'}")
    assert added.returncode == 0 and "added as result 1" in added.stderr, added.stderr


def test_an_image_without_the_start_line_is_not_checked(tmp_path, board):
    b = board(behaviours=["no-start"], seconds=1.3)
    out = tmp_path / "r.json"
    proc = run_serial(b, "-n", "1", "--allow-short", "-o", out, "--", "0", "0", "0x66", "300", tool_args=())
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    assert "printed no start line" in result["runs"][0]["clock_check"]["why"]
    assert any(w.startswith("the board's clock was checked in none of the counted runs (the board printed no "
                            "start line") for w in result["not_publishable"]), result["not_publishable"]


def test_an_endless_line_ends_the_run_at_the_limit(tmp_path, board):
    # 100 MB with no line end: the runner stops reading once the line is longer than a report line may be,
    # at once (its timeout is far away) and without holding what it read.
    b = board(behaviours=["endless"])
    proc = subprocess.Popen([sys.executable, str(TOOL), "run", "--serial", b.device, "--reset", b.reset_command,
                             "--timeout", "600", "--virtual-clock", "-o", str(tmp_path / "r.json"), "--",
                             "0", "0", "0x66", "300"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        _, err = proc.communicate(timeout=120)
    finally:
        proc.kill()
    assert proc.returncode == 13, err
    assert b"the board sent a line longer than 8,192 bytes, the longest a report line may be" in err
    # It read past the limit, and then no more: the board could get out only what the pty holds.
    assert 8192 < b.sent < 1 << 20, b.sent


def test_clock_tolerance():
    # 0.5 s of setup, the start line's 25 bytes at 115200 baud (2.2 ms) and 0.25% of 20 s (0.05 s) over the
    # board's time, 0.05 s under it, and 0.05 s more each way.
    for host in (20.602, 19.901):
        assert clock_check(host, 20.0, 0.5, 25, 115200)["agrees"]
    slow = clock_check(20.604, 20.0, 0.5, 25, 115200)
    assert not slow["agrees"] and slow["tolerance_seconds"] == pytest.approx(0.60217, abs=1e-5)
    # At least this much slower: the host's time less the setup and the transfer.
    assert slow["difference_percent"] == pytest.approx((20.0 / (20.604 - 0.5 - 250 / 115200) - 1) * 100,
                                                       abs=1e-3)
    fast = clock_check(19.899, 20.0, 0.5, 25, 115200)
    assert not fast["agrees"] and fast["difference_percent"] == pytest.approx(0.508, abs=1e-3)


@pytest.mark.parametrize("args, want", [
    ([], {"size": 666, "seedcrc": "0xe9f5", "iterations": 0}),
    (["1"], {"size": 666, "seedcrc": "0x18f2", "iterations": 0}),
    (["65537", "0", "0", "10"], {"size": 666, "seedcrc": "0x18f2", "iterations": 10}),
    (["0", "0", "102", "0", "0", "0", "6000"], {"size": 2000, "seedcrc": "0x8a02", "iterations": 0}),
    (["8", "8", "8", "0", "7", "0", "1200"], {"size": 400, "seedcrc": "0x4eaf", "iterations": 0}),
    (["1", "0", "0x66"], {"size": 666, "seedcrc": "0x2534", "iterations": 0}),
    # Two kernels share the work area: 1000 bytes each (seedcrc by the table-driven CRC-16/ARC).
    (["0", "0", "0", "5", "5"], {"size": 1000, "seedcrc": "0x8910", "iterations": 5}),
    (["0", "0", "0", "0", "8"], {"size": 0, "seedcrc": "0x881e", "iterations": 0}),
])
def test_expected_parameters(args, want):
    assert expected_parameters(args) == want


def test_serial_options_need_serial(tmp_path):
    proc = run_tool("run", "--reset", "true", "--", "x")
    assert proc.returncode == 2 and "--reset goes with --serial" in proc.stderr
    proc = run_tool("run", "--serial", "/dev/null", "--program", "a", "--program", "b", "--", "1")
    assert proc.returncode == 2 and "need --flash" in proc.stderr
