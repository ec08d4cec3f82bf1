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

from brivalex_results.arguments import expected_parameters  # noqa: E402
from brivalex_results.serial_checks import clock_check  # noqa: E402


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
    # The first run calibrates; the second is given the calibrated count.
    assert b.lines == ["0 0 0x66", "0 0 0x66 4321"]
    result = load(out)
    assert [r["status"] for r in result["runs"]] == ["valid", "valid"]
    prov = result["provenance"]
    assert (prov["board"], prov["processor"], prov["mhz"], prov["emulated"]) == ("fake", "cortex-m3", 25, False)
    assert prov["serial"] == {"device": b.device, "baud": 115200}
    # The settings recorded are those the runs were made with.
    assert (result["settings"]["timeout"], result["settings"]["repeats"]) == (10, 1)
    assert result["runs"][1]["clock_check"]["checked"] is False
    assert "--virtual-clock" in result["runs"][1]["clock_check"]["why"]
    assert "no clock check: --virtual-clock" in proc.stderr


def test_without_a_reset_command_each_run_starts_at_the_board_s_own_ready_line(tmp_path, board):
    # A board that starts again by itself after its marker: its next ready line comes at once, before
    # the runner has finished with the run before.
    b = board(restarts=True)
    out = tmp_path / "r.json"
    proc = subprocess.Popen([sys.executable, str(TOOL), "run", "--serial", b.device, "--ready-timeout", "5",
                             "--virtual-clock", "-n", "3", "-o", str(out), "--", "0", "0", "0x66", "500"],
                            stderr=subprocess.PIPE, text=True)
    # Its first start: the reset button, pressed once the runner has the port open.
    time.sleep(1)
    b.reset_file.write_text("r")
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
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


@pytest.mark.parametrize("rate, setup, agrees", [
    # A board whose clock runs 30% fast: 1.3 s of its clock in 1 s of the host's.
    (1.3, 0.0, False),
    # Half a second of setup, measured by the one-iteration runs, is no fault of the clock.
    (1.0, 0.5, True),
    (1 / 1.3, 0.5, False),
    (1 / 1.3, 0.0, False),
])
def test_the_clock_check(tmp_path, board, rate, setup, agrees):
    b = board(seconds=1.3, rate=rate, setup=setup, sleep=True)
    out = tmp_path / "r.json"
    proc = run_serial(b, "-n", "1", "--allow-short", "--timeout", "10", "-o", out, "--", "0", "0", "0x66", "300",
                      tool_args=())
    # Three runs of one iteration, with lines as long as the run's, time the setup.
    assert b.lines == ["0 0 0x66 001"] * 3 + ["0 0 0x66 300"]
    check = load(out)["runs"][0]["clock_check"]
    assert check["checked"] and check["setup_measured"] and check["agrees"] is agrees, check
    assert check["setup_seconds"] == pytest.approx(setup, abs=0.15)
    if agrees:
        assert not any("clock" in w for w in load(out)["not_publishable"])
        assert "the board's clock agrees with the host's" in proc.stderr
    else:
        assert check["difference_percent"] == pytest.approx((rate - 1) * 100, abs=4)
        assert f"the board's clock disagrees with the host's by {check['difference_percent']:+.1f}%" in proc.stderr
        assert any(w.startswith("the board's clock disagrees") for w in load(out)["not_publishable"])
    # The archive reads the file as any other: what it derives again agrees with what was written.
    added = cli("archive", "add", out, "--db", f"sqlite:///{tmp_path / 'a.db'}")
    assert added.returncode == 0 and "added as result 1" in added.stderr, added.stderr


def test_clock_tolerance():
    # 0.5 s of setup, 1152 bytes at 115200 baud (0.1 s) and 0.5% of 20 s (0.1 s): 0.7 s over the board's time,
    # 0.1 s under it, and 0.05 s more each way.
    for host in (20.74, 19.86):
        assert clock_check(host, 20.0, 1152, 115200, 0.5)["agrees"]
    slow = clock_check(20.76, 20.0, 1152, 115200, 0.5)
    assert not slow["agrees"] and slow["tolerance_seconds"] == pytest.approx(0.7)
    assert slow["difference_percent"] == pytest.approx(-0.794, abs=1e-3)
    fast = clock_check(19.84, 20.0, 1152, 115200, 0.5)
    assert not fast["agrees"] and fast["difference_percent"] == pytest.approx(0.806, abs=1e-3)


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
