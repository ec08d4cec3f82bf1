"""LAVA jobs (checked against lava_common's schema) and LAVA job logs read back by `parse`.

The job's monitor patterns are checked here with Python's re, as the
dispatcher matches them; the jobs themselves run under lava-run in the `lava`
test of the board builds.
"""

import os
import re
import shlex

import pytest
import yaml

from archive_support import cli
from conftest import SETS, load, run_tool

from brivalex_results.measure import lava

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lava")
VALIDATION_LOG = os.path.join(HERE, "lava-run-validation.log")
SERVER_LOG = os.path.join(HERE, "server-validation.yaml")
SHORT_LOG = os.path.join(HERE, "lava-run-short.log")
SEMIHOSTING_LOG = os.path.join(HERE, "lava-run-semihosting.log")
FEEDBACK_LOG = os.path.join(HERE, "lava-run-semihosting-feedback.log")
FAILED_LOG = os.path.join(HERE, "lava-run-failed.log")


def lava_common_or_skip():
    try:
        import lava_common  # noqa: F401
    except ImportError:
        if os.environ.get("BRIVALEX_REQUIRE_LAVA") == "1":
            pytest.fail("BRIVALEX_REQUIRE_LAVA=1, but lava_common is missing (scripts/install-deps lava)")
        pytest.skip("lava_common is missing (scripts/install-deps lava)")


@pytest.fixture
def elf(tmp_path):
    path = tmp_path / "brivalex.elf"
    path.write_bytes(b"\x7fELF not really")
    return path


def test_a_qemu_job_is_checked_and_written(tmp_path, elf):
    lava_common_or_skip()
    jobs_dir = tmp_path / "jobs" / "m3"
    proc = run_tool("lava-job", "-o", jobs_dir, "--qemu-machine", "mps2-an385", "--qemu-cpu", "cortex-m3",
                    "--line", "1", "--line", "0 0 0x66 100", elf)
    assert proc.returncode == 0, proc.stderr
    jobs = [yaml.safe_load((jobs_dir / f"brivalex-{i}.yaml").read_text()) for i in (1, 2)]
    assert jobs[0]["job_name"] != jobs[1]["job_name"]
    job = jobs[1]
    assert job["device_type"] == "qemu"
    # The RAM size mps2 accepts, and no network device of any model.
    assert job["context"] == {"arch": "arm", "machine": "mps2-an385", "cpu": "cortex-m3", "memory": 16,
                              "netdevice": "none", "monitor": "none", "extra_options": ["-nic none"]}
    deploy, boot, first, monitors, last = (list(a.values())[0] for a in job["actions"])
    assert deploy["images"]["kernel"]["url"] == f"file://{elf}"
    assert first["interactive"][0]["prompts"] == ["=== brivalex ready ==="]
    assert first["interactive"][0]["script"][1]["command"] == "0 0 0x66 100"
    assert [m["name"] for m in monitors["monitors"]] == ["brivalex-score", "brivalex-checksums"]
    assert [s["name"] for s in last["interactive"][0]["script"]] == ["verdict", "exit-status"]


@pytest.mark.parametrize("options, context", [
    # A machine that cannot run without a network card names it, with nothing behind it.
    (["--qemu-nic", "lan9118"], {"model": "model=lan9118", "netdevice": "none", "memory": 16}),
    # RAM as QEMU's -m takes it: sifive_e accepts only its 16 KiB.
    (["--qemu-memory", "16K", "--qemu-arch", "riscv32"], {"memory": "16K", "arch": "riscv32",
                                                          "extra_options": ["-nic none"]}),
])
def test_a_qemu_job_s_card_and_memory(tmp_path, elf, options, context):
    lava_common_or_skip()
    proc = run_tool("lava-job", "-o", tmp_path, "--qemu-machine", "m", "--qemu-cpu", "c", *options, elf)
    assert proc.returncode == 0, proc.stderr
    got = yaml.safe_load((tmp_path / "brivalex.yaml").read_text())["context"]
    assert {k: got.get(k) for k in context} == context
    assert ("model" in got) != ("extra_options" in got)


@pytest.mark.parametrize("nic, net", [
    ([], ["-nic none"]),
    (["--qemu-nic", "lan9118"], ["-net nic,model=lan9118,macaddr=52:54:00:12:34:58 -net none"]),
])
def test_a_local_trial_s_device_and_command_lines(tmp_path, elf, nic, net):
    lava_common_or_skip()
    proc = run_tool("lava-job", "-o", tmp_path, "--qemu-machine", "mps2-an385", "--qemu-cpu", "cortex-m3", *nic,
                    "--local-trial", "--line", "1", "--line", "0 0 0x66 100", elf)
    assert proc.returncode == 0, proc.stderr
    device = yaml.safe_load((tmp_path / "device.yaml").read_text())
    options = device["actions"]["boot"]["methods"]["qemu"]["parameters"]
    assert options["command"] == "qemu-system-arm"
    rest = options["options"]
    assert rest[:3] == ["-cpu cortex-m3", "-machine mps2-an385", "-nographic"] and "-m 16" in rest
    assert [o for o in rest if "-net" in o or "-nic" in o] == net
    assert yaml.safe_load((tmp_path / "dispatcher.yaml").read_text()) == {"dispatcher_ip": "127.0.0.1"}
    commands = [shlex.split(c) for c in proc.stdout.splitlines()]
    for i, words in enumerate(commands, start=1):
        job = str(tmp_path / f"brivalex-{i}.yaml")
        assert words[0] == "lava-run" and words[-3:] == [job, "2>", str(tmp_path / f"brivalex-{i}.log")]
        assert words[words.index("--device") + 1] == str(tmp_path / "device.yaml")
    assert len(commands) == 2 and commands[0][2] != commands[1][2]
    proc = run_tool("lava-job", "-o", tmp_path, "--device-type", "t", "--boot-method", "pyocd", "--local-trial", elf)
    assert proc.returncode == 2 and "--local-trial needs --qemu-machine" in proc.stderr


@pytest.mark.parametrize("memory", ["16k", "1.5", "16KB", ""])
def test_a_ram_size_qemu_would_not_take_is_refused(tmp_path, elf, memory):
    proc = run_tool("lava-job", "-o", tmp_path, "--qemu-machine", "m", "--qemu-cpu", "c", "--qemu-memory", memory,
                    elf)
    assert proc.returncode == 2 and "no RAM size" in proc.stderr


def test_a_job_directory_that_cannot_be_made(tmp_path, elf):
    (tmp_path / "file").write_text("")
    proc = run_tool("lava-job", "-o", tmp_path / "file" / "jobs", "--qemu-machine", "m", "--qemu-cpu", "c", elf)
    assert proc.returncode != 0 and "cannot create the directory" in proc.stderr


def test_a_real_board_job_and_the_schema_refusing_one(tmp_path, elf):
    lava_common_or_skip()
    proc = run_tool("lava-job", "-o", tmp_path, "--device-type", "frdm-k64f", "--boot-method", "pyocd", elf)
    assert proc.returncode == 0, proc.stderr
    job = yaml.safe_load((tmp_path / "brivalex.yaml").read_text())
    assert job["device_type"] == "frdm-k64f" and "context" not in job
    assert job["actions"][1]["boot"]["method"] == "pyocd"
    # A job name longer than the schema's 200 characters is refused before anything is written.
    with pytest.raises(lava.ToolError, match="LAVA's schema refuses the job: length of value must be at most 200"):
        lava.check_job(lava.job_definition("file:///x", [], name="x" * 201, device_type="t", boot_method="pyocd"),
                       "x.yaml")
    proc = run_tool("lava-job", "-o", tmp_path, elf)
    assert proc.returncode == 2 and "name the device" in proc.stderr


def _cases(args, report_text):
    """The test cases the job's checksum monitor makes of a report, as the dispatcher makes them."""
    monitor = lava.monitors(args)[1]
    rx = re.compile(monitor["pattern"], re.DOTALL)
    cases = {}
    pos = 0
    while True:
        m = rx.search(report_text, pos)
        if not m:
            return cases
        result = monitor["fixupdict"].get(m.group("result"), m.group("result"))
        cases[re.sub(r"\W+", "_", m.group("test_case_id").strip().lower())] = result
        pos = m.end()


def test_checksum_cases_pass_on_the_set_s_values_only():
    s = SETS["2K-validation"]
    lines = [f"seedcrc          : {s.seedcrc}", f"[0]crclist       : {s.crclist}",
             "[0]crcmatrix     : 0x1234", f"[0]crcstate      : {s.crclist}", "[0]crcfinal      : 0x0001", ""]
    cases = _cases(["1"], "\r\n".join(lines))
    assert cases == {f"seedcrc_{s.seedcrc}": "pass", f"crclist_{s.crclist}": "pass", "crcmatrix_0x1234": "fail",
                     # The list's value on the state line is wrong there.
                     f"crcstate_{s.crclist}": "fail"}
    # A line not yet complete is no case.
    assert _cases(["1"], f"[0]crclist       : {s.crclist[:5]}") == {}
    # Ten iterations give crcfinal its known value too; seeds of no set give no verdict on checksums.
    assert f"crcfinal_{s.crcfinal10}" in _cases(["1", "0", "0", "10"], "\n".join(
        lines[:4] + [f"[0]crcfinal      : {s.crcfinal10}", ""]))
    assert set(_cases(["3", "3", "3"], "seedcrc          : 0x7777\n").values()) == {"unknown"}


def test_the_score_is_a_measurement_and_no_hex_is():
    score = lava.monitors(["1"])[0]
    m = re.search(score["pattern"], "Iterations/Sec   : 2554.441535\r\n")
    assert m.group("measurement") == "2554.441535" and "result" not in m.groupdict()
    assert all("measurement" not in m["pattern"] for m in lava.monitors(["1"])[1:])


@pytest.mark.parametrize("log", [VALIDATION_LOG, SERVER_LOG])
def test_logs_parse_into_a_result_and_the_archive(tmp_path, log):
    out = tmp_path / "r.json"
    proc = run_tool("parse", log, "--lava-device", "qemu-mps2-01", "--board", "mps2-an385", "-o", out)
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    assert result["status"] == "valid"
    prov = result["provenance"]
    assert prov["lava"] == {"device": "qemu-mps2-01", "device_type": "qemu", "job": "4242", "job_name": None,
                            "log": "server" if log == SERVER_LOG else "lava-run", "line_sent": True}
    # A qemu device is an emulated board, and the result's date is the job's start, not the parse's.
    assert prov["emulated"] and not result["publishable"]
    assert "measured on an emulated board" in result["not_publishable"]
    assert prov["date_utc"] == "2026-12-31T15:25:24+00:00"
    sums = result["runs"][0]["report"]["checksums"][0]
    s = SETS["2K-validation"]
    assert (sums["crclist"], sums["crcmatrix"], sums["crcstate"]) == (s.crclist, s.crcmatrix, s.crcstate)
    # A log has no host clock: its runs say so, and that alone does not keep the result from publication.
    assert result["runs"][0]["clock_check"]["why"].startswith("clock not checked")
    assert not any("clock" in w for w in result["not_publishable"]), result["not_publishable"]
    added = cli("archive", "add", out, "--db", f"sqlite:///{tmp_path / 'a.db'}")
    assert added.returncode == 0 and "added as result 1" in added.stderr, added.stderr


def test_the_short_run_s_log_is_an_error_whatever_lava_run_said(tmp_path):
    proc = run_tool("parse", SHORT_LOG, "-o", tmp_path / "r.json")
    assert proc.returncode == 3, proc.stderr
    assert "no device" not in proc.stderr and "does not name its device" in proc.stderr


def test_a_job_of_another_kind_parses_with_the_arguments_on_qemu_s_command_line(tmp_path):
    # A semihosting image whose job put "1" on QEMU's command line: no ready line, no line sent, and the
    # job's own test case named "verdict" is no verdict of lava-job's.
    out = tmp_path / "r.json"
    proc = run_tool("parse", SEMIHOSTING_LOG, "-o", out)
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    prov = result["provenance"]
    assert result["status"] == "valid" and result["runs"][0]["report"]["verdict_kind"] == "validated"
    assert prov["lava"] == {"device": None, "device_type": "qemu", "job": "4343", "job_name": None,
                            "log": "lava-run", "line_sent": False}
    assert prov["emulated"] and not result["publishable"]
    assert (prov["date_utc"], prov["board"]) == ("2027-01-05T01:49:49+00:00", "mps2-an385")
    assert any("sent the board no parameter line" in w for w in result["warnings"])


def test_report_lines_lava_read_after_the_job_s_last_action_count(tmp_path):
    # The job stopped reading at "Brivalex Size": the rest of the report is in the log's feedback lines.
    out = tmp_path / "r.json"
    proc = run_tool("parse", FEEDBACK_LOG, "--allow-short", "-o", out)
    assert proc.returncode == 0, proc.stderr
    report = load(out)["runs"][0]["report"]
    s = SETS["2K-performance"]
    assert (report["iterations"], report["seedcrc"], report["checksums"][0]["crcfinal"]) == (100, s.seedcrc,
                                                                                              "0x988c")


def test_a_failed_job_names_its_own_error(tmp_path):
    proc = run_tool("parse", FAILED_LOG, "-o", tmp_path / "r.json")
    assert proc.returncode == 1 and not (tmp_path / "r.json").exists()
    assert proc.stderr.splitlines() == [
        f"brivalex-results: {FAILED_LOG}: the LAVA job failed before the board printed anything: "
        "qemu-system-arm: Unsupported NIC model: virtio (LAVA: Infrastructure: Connection closed)"]


def _edit(text):
    """The short run's log made into a report that agrees with itself: ten seconds, validated."""
    text = re.sub(r'"Total ticks      : \d+"', '"Total ticks      : 12000"', text)
    text = re.sub(r'"Total time \(secs\): [0-9.]+"', '"Total time (secs): 12.000000"', text)
    text = re.sub(r'"Iterations/Sec   : [0-9.]+"', f'"Iterations/Sec   : {100 / 12:f}"', text)
    text = re.sub(r'.*"ERROR! Must execute.*\n', "", text)
    text = text.replace('"msg": "Errors detected"', '"msg": "Correct operation validated. See README.md for run '
                                                    'and reporting rules."')
    return text


@pytest.mark.parametrize("change, status, words", [
    (lambda t: "".join(t.splitlines(keepends=True)[:-8]), 1, "the LAVA log is cut short"),
    (lambda t: t[:len(t) // 2] + '{"dt": "x", "lvl": \n' + t[len(t) // 2:], 1, "not a readable LAVA job log"),
    (lambda t: t.replace('"[0]crclist       : 0xe714"', '"[0]crclist       : 0xe715"'), 9,
     "edited: the LAVA test cases (crclist_0xe714) are not the report's checksums (crclist_0xe715)"),
    (_edit, 9, "edited: the LAVA verdict case is fail"),
])
def test_a_bad_lava_log_is_one_line(tmp_path, change, status, words):
    text = open(SHORT_LOG, encoding="utf-8").read()
    log = tmp_path / "job.log"
    log.write_text(change(text))
    proc = run_tool("parse", log, "-o", tmp_path / "r.json")
    assert proc.returncode == status
    lines = proc.stderr.splitlines()
    assert any(words in line for line in lines), proc.stderr
    if status == 1:
        assert len(lines) == 1 and not (tmp_path / "r.json").exists()


@pytest.mark.parametrize("boards, said, not_said", [
    (("mps2-an385", "mps2-an385"),
     "ran on different devices (LAVA device qemu-01 and LAVA device qemu-02): boards of one type differ too",
     "different boards"),
    (("mps2-an385", "lm3s6965"), "ran on different boards (mps2-an385 and lm3s6965)", "boards of one type"),
])
def test_compare_names_two_devices_or_two_boards(tmp_path, boards, said, not_said):
    files = []
    for name, board in zip(("qemu-01", "qemu-02"), boards):
        files.append(tmp_path / f"{name}.json")
        assert run_tool("parse", VALIDATION_LOG, "--lava-device", name, "--board", board, "--processor",
                        "cortex-m3", "-o", files[-1]).returncode == 0
    proc = run_tool("compare", *files)
    assert said in proc.stdout and not_said not in proc.stdout, proc.stdout
    # The system a board's program ran on is the board, not the operating system of the host that parsed it.
    system = next(line for line in proc.stdout.splitlines() if line.startswith("system"))
    assert f"{boards[0]}, cortex-m3" in system and f"{boards[1]}, cortex-m3" in system, system
