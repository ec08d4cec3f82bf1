"""Reading reports: canned reports through `parse`, and the reader's errors."""

import subprocess

import pytest

from brivalex_results.measure import parse as runner_parse
from brivalex_results.reports.reader import find_reports, scan_reports
from brivalex_results.reports.lines import file_pieces, logical_lines
from brivalex_results.base.errors import ReportError, ToolError
from conftest import REPORTS, SETS, VALIDATED, canned_text, load, make_report, run_tool

PERF = SETS["2K-performance"]


# file, exit status, run status, problems, run kind, contexts, error lines, score
CANNED = [
    ("valid.txt", 0, "valid", [], "2K performance", 1, 0, 18928.639031),
    ("short.txt", 3, "short-batch", ["short-batch"], "2K performance", 1, 0, None),
    ("checksum_error.txt", 5, "checksum-error", ["checksum-error"], "2K performance", 1, 1, 20833.333333),
    ("checksum_errors_short.txt", 5, "checksum-error", ["checksum-error", "short-batch"], "2K validation", 1, 3,
     19047.619048),
    ("nonstandard.txt", 4, "no-standard-set", ["no-standard-set"], None, 1, 0, 27272.727273),
    ("nonstandard_short.txt", 4, "no-standard-set", ["no-standard-set", "short-batch"], None, 1, 0, None),
    ("refusal.txt", 6, "refused", ["refused"], None, None, 0, None),
    ("console.txt", 0, "valid", [], "2K performance", 1, 0, 18928.639031),
    ("multi_context.txt", 0, "valid", [], "2K performance", 4, 0, 36666.666667),
]


@pytest.mark.parametrize("name, code, status, problems, kind, contexts, errors, score", CANNED,
                         ids=[c[0] for c in CANNED])
def test_canned_report(tmp_path, canned_report, name, code, status, problems, kind, contexts, errors, score):
    out = tmp_path / "r.json"
    proc = run_tool("parse", canned_report(name), "-o", out)
    assert proc.returncode == code, proc.stderr
    result = load(out)
    assert result["schema_version"] == 3
    assert result["exit_status"] == code and result["status"] == status
    [run] = result["runs"]
    assert (run["status"], run["problems"], run["valid"]) == (status, problems, status == "valid")
    assert run["source"]["file"].endswith(name)
    report = run["report"]
    if status == "refused":
        assert report is None and run["message"].startswith("brivalex: kernel mask 5")
        return
    assert report["run_kind"] == kind
    assert report["contexts"] == contexts and len(report["checksums"]) == contexts
    assert len(report["errors"]) == errors
    if score is not None:
        assert report["iterations_per_sec"] == pytest.approx(score)
    stats = result["statistics"]
    assert stats["valid"] == (1 if status == "valid" else 0)
    assert stats["median"] == (report["iterations_per_sec"] if status == "valid" else None)


def test_valid_report_every_field():
    [(kind, r)] = find_reports(canned_text("valid.txt"))
    assert kind == "report"
    assert r["run_kind_line"] == "2K performance run parameters for brivalex."
    assert (r["size"], r["ticks"], r["seconds"], r["iterations"]) == (666, 15849, 15.849, 300000)
    assert r["iterations_per_sec"] == 18928.639031 and not r["short_batch"]
    assert (r["compiler_version"], r["compiler_flags"]) == ("GCC12.2.0", "-O2")
    assert r["memory_location"] == "Please put data memory location here\n\t\t\t(e.g. code in flash, data on heap etc)"
    assert r["seedcrc"] == PERF.seedcrc
    assert r["checksums"] == [{"context": 0, "crclist": PERF.crclist, "crcmatrix": PERF.crcmatrix,
                               "crcstate": PERF.crcstate, "crcfinal": "0xcc42"}]
    assert r["verdict"] == VALIDATED and r["verdict_kind"] == "validated"
    assert r["performance_line"] == "Brivalex 1.0 : 18928.639031 / GCC12.2.0 -O2 / Heap"
    assert r["performance"] == {"version": "1.0", "score": 18928.639031, "build": "GCC12.2.0 -O2",
                                "memory": "Heap", "contexts": None}
    assert r["lines"] == [1, 17]
    assert r["text"] == canned_text("valid.txt")


def test_report_inside_console_noise():
    """The board's log: boot lines, "\\r\\n", "\\n\\r" and doubled "\\r" endings, a prompt after."""
    raw = canned_text("console.txt")
    assert "\r\n" in raw and "\n\r" in raw and "\r\r\n" in raw
    [(kind, r)] = find_reports(raw)
    assert kind == "report"
    assert r["lines"] == [6, 22]
    assert (r["compiler_version"], r["compiler_flags"]) == ("GCC13.2.1", "-O3 -mcpu=cortex-m4")
    assert r["memory_location"] == "Code in flash, data in SRAM\n\t\t\t(168 MHz, no cache)"
    assert r["iterations_per_sec"] == 18928.639031
    assert r["performance"]["build"] == "GCC13.2.1 -O3 -mcpu=cortex-m4"
    assert "\r" not in r["text"] and "U-Boot" not in r["text"] and "uart" not in r["text"]
    # The same report without the noise reads the same.
    clean = "".join(line.strip("\r") + "\n" for line in raw.replace("\n\r", "\n").split("\n")[5:22])
    [(_, c)] = find_reports(clean)
    assert {k: v for k, v in c.items() if k != "lines"} == {k: v for k, v in r.items() if k != "lines"}


def test_multi_context_report():
    text = canned_text("multi_context.txt")
    [(_, r)] = find_reports(text)
    assert r["contexts"] == 4 and r["iterations"] == 440000
    assert [c["context"] for c in r["checksums"]] == [0, 1, 2, 3]
    assert [c["crcfinal"] for c in r["checksums"]] == ["0xcc40", "0xcc41", "0xcc42", "0xcc43"]
    assert r["performance"]["contexts"] == 4 and r["performance"]["memory"] == "Heap"

    # A wrong checksum in context 2 only.
    bad = text.replace("brivalex.\n", f"brivalex.\n[2]ERROR! matrix crc 0x0bad - should be {PERF.crcmatrix}\n")
    bad = bad.replace(f"[2]crcmatrix     : {PERF.crcmatrix}", "[2]crcmatrix     : 0x0bad")
    bad = bad.replace(VALIDATED + "\n" + "Brivalex 1.0 : 36666.666667 / GCC12.2.0 -O2 / Heap / 4 contexts\n",
                      "Errors detected\n")
    [(_, r)] = find_reports(bad)
    assert r["errors"] == [{"context": 2, "kernel": "matrix", "crc": "0x0bad", "expected": PERF.crcmatrix,
                            "line": f"[2]ERROR! matrix crc 0x0bad - should be {PERF.crcmatrix}"}]
    assert r["checksums"][2]["crcmatrix"] == "0x0bad" and r["checksums"][1]["crcmatrix"] == PERF.crcmatrix


@pytest.mark.parametrize("flags, memory", [
    ("-O2 -DX=a / b", "Heap"),
    ("", "Heap"),
    ("-O3", "Heap / SRAM"),
])
def test_performance_line_read_from_the_flags_line(flags, memory):
    text = make_report(20000, flags=flags)
    text = text.replace(" / Heap\n", f" / {memory}\n")
    [(_, r)] = find_reports(text)
    assert r["compiler_flags"] == flags
    assert r["performance"]["build"] == f"GCC12.2.0 {flags}"
    assert r["performance"]["memory"] == memory


VALID_LINES = canned_text("valid.txt").splitlines()


def _with_line(number, new):
    lines = list(VALID_LINES)
    lines[number - 1] = new
    return "\n".join(lines) + "\n"


def _inserted(before, new):
    lines = list(VALID_LINES)
    lines.insert(before - 1, new)
    return "\n".join(lines) + "\n"


def _swapped(a, b):
    lines = list(VALID_LINES)
    lines[a - 1], lines[b - 1] = lines[b - 1], lines[a - 1]
    return "\n".join(lines) + "\n"


# text, line number the error must name, the line's text, what it must say
UNREADABLE = [
    (_with_line(3, "Total ticks      : abc"), 3, "Total ticks      : abc", "not a whole number"),
    (_with_line(4, "Total time (secs): 1.5e1"), 4, "Total time (secs): 1.5e1", "not a decimal number"),
    (_with_line(5, "Iterations/Sec   : nan"), 5, "Iterations/Sec   : nan", "not a decimal number"),
    (_with_line(6, "Iterations       : "), 6, "Iterations       : ", "not a whole number"),
    (_with_line(11, "seedcrc          : 0xzz12"), 11, "seedcrc          : 0xzz12", "hexadecimal"),
    (_with_line(12, "[0]crclist       : 0x1e714"), 12, "[0]crclist       : 0x1e714", "16-bit"),
    (_swapped(12, 13), 13, f"[0]crclist       : {PERF.crclist}", "after the crcmatrix lines"),
    (_with_line(12, f"[1]crclist       : {PERF.crclist}"), 12, f"[1]crclist       : {PERF.crclist}",
     "expected the [0]crclist"),
    (_inserted(6, "uart: overrun"), 6, "uart: overrun", "expected the 'Iterations' line"),
    (_with_line(16, "Correct operation validated."), 16, "Correct operation validated.", "verdict"),
    (_with_line(17, "Brivalex 1.0 : 99999.000000 / GCC12.2.0 -O2 / Heap"), 17,
     "Brivalex 1.0 : 99999.000000 / GCC12.2.0 -O2 / Heap", "differs from the Iterations/Sec"),
    (_with_line(17, "Brivalex 1.0 : 18928.639031 / GCC12.2.0 -O3 / Heap"), 17,
     "Brivalex 1.0 : 18928.639031 / GCC12.2.0 -O3 / Heap", "does not name the build"),
    (_inserted(2, "[0]ERROR! list crc 0x12 - should be"), 2, "[0]ERROR! list crc 0x12 - should be",
     "checksum error line"),
]


@pytest.mark.parametrize("text, number, line, reason", UNREADABLE, ids=[u[3] for u in UNREADABLE])
def test_unreadable_line_is_named(text, number, line, reason):
    with pytest.raises(ReportError) as info:
        find_reports("boot ok\n" + text, source="log.txt")
    message = str(info.value)
    assert info.value.line_number == number + 1
    assert message.startswith(f"log.txt:{number + 1}: ") and reason in message and repr(line) in message


@pytest.mark.parametrize("before", ["noise\r\n", "boot\rnoise\r\rprompt\r\n\r", "a\rb\nc\rd\n"],
                         ids=["line ends", "lone carriage returns", "lone carriage returns inside lines"])
def test_unreadable_report_fails_parse_and_writes_nothing(tmp_path, before):
    """The line is numbered as grep -n numbers it: a line ends at a line feed only."""
    log = tmp_path / "log.txt"
    log.write_bytes((before + _with_line(3, "Total ticks      : abc")).encode())
    grep = subprocess.run(["grep", "-n", "Total ticks", str(log)], capture_output=True, text=True, check=True)
    number = int(grep.stdout.split(":")[0])
    out = tmp_path / "r.json"
    proc = run_tool("parse", log, "-o", out)
    assert proc.returncode == 1
    assert f"{log}:{number}: not a whole number: 'Total ticks      : abc'" in proc.stderr
    assert not out.exists()


@pytest.mark.parametrize("text, message", [
    ("\n".join(VALID_LINES[:9]) + "\n", "before its 'seedcrc' line"),
    ("\n".join(VALID_LINES[:15]) + "\n", "before its verdict"),
    ("boot\nnothing here\n", "no report found"),
], ids=["cut in the memory lines", "cut before the verdict", "no report"])
def test_cut_short_or_missing_report_is_a_crash(tmp_path, text, message):
    log = tmp_path / "log.txt"
    log.write_text(text)
    proc = run_tool("parse", log, "-o", tmp_path / "r.json")
    assert proc.returncode == 7, proc.stderr
    [run] = load(tmp_path / "r.json")["runs"]
    assert run["status"] == "crashed" and message in run["message"]


VALIDATION = SETS["2K-validation"]


@pytest.mark.parametrize("edit, problems, reason", [
    (lambda t: t.replace("Brivalex Size", f"[0]ERROR! list crc 0x1234 - should be {PERF.crclist}\nBrivalex Size"),
     ["inconsistent", "checksum-error"], "an error line for [0]crclist, which is right"),
    (lambda t: t.replace("Total time (secs): 15.849000", "Total time (secs): 9.849000"),
     ["inconsistent", "short-batch"], "9.849000 seconds are not 15849 ticks"),
    (lambda t: t.replace("2K performance run parameters for brivalex.\n", ""),
     ["inconsistent", "no-standard-set"], "but the report has no run-kind line"),
    (lambda t: t.replace(VALIDATED, "Errors detected").split("Brivalex 1.0")[0],
     ["inconsistent", "checksum-error"], "the verdict should be 'Correct operation validated"),
    (lambda t: t.replace("18928.639031", "19928.639031"), ["inconsistent"],
     "the score 19928.639031 is not 300000 iterations in 15.849 seconds"),
    (lambda t: t.replace(f"seedcrc          : {PERF.seedcrc}", f"seedcrc          : {VALIDATION.seedcrc}"),
     ["inconsistent"], f"seedcrc {VALIDATION.seedcrc} does not belong to the 2K-performance set"),
    (lambda t: t.replace(f"[0]crcmatrix     : {PERF.crcmatrix}", "[0]crcmatrix     : 0x0000"), ["inconsistent"],
     f"[0]crcmatrix 0x0000 is not the 2K-performance set's {PERF.crcmatrix}, and no error line says so"),
    (lambda t: t.replace(f"[0]crcstate      : {PERF.crcstate}\n", ""), ["inconsistent"], "no [0]crcstate line"),
    (lambda t: t.replace("Brivalex Size    : 666", "Brivalex Size    : 667"), ["inconsistent"],
     "a size of 667 is not that of the 2K-performance set (666)"),
], ids=["error line", "under ten seconds", "no run-kind line", "errors with no error line", "changed score",
        "seedcrc of another set", "zeroed checksum", "deleted checksum line", "size of another set"])
def test_edited_reports_are_marked_with_the_reason(tmp_path, edit, problems, reason):
    """A report whose numbers disagree, or whose checksums are not its set's, is no valid run; the next one is."""
    log = tmp_path / "log.txt"
    log.write_text(edit(canned_text("valid.txt")) + make_report(20000))
    proc = run_tool("parse", log, "-o", tmp_path / "r.json")
    result = load(tmp_path / "r.json")
    bad, good = result["runs"]
    assert bad["problems"] == problems and not bad["valid"] and bad["status"] == "inconsistent"
    assert reason in bad["message"], bad["message"]
    assert good["valid"] and good["problems"] == []
    assert result["statistics"]["valid"] == 1 and result["statistics"]["median"] == good["score"]
    assert proc.returncode == 9


@pytest.mark.parametrize("kind, seconds, contexts", [
    ("2K performance", 12.0, 1), ("2K validation", 11.0, 1), ("2K performance", 3.0, 4), (None, 12.0, 1),
])
def test_reports_as_printed_agree_with_themselves(kind, seconds, contexts):
    from brivalex_results.reports.check import inconsistencies

    [(_, report)] = find_reports(make_report(19000.5, kind=kind, seconds=seconds, contexts=contexts))
    assert inconsistencies(report) == []


def test_a_digit_of_another_script_is_no_digit(tmp_path):
    log = tmp_path / "log.txt"
    log.write_text(canned_text("valid.txt").replace("Total ticks      : 15849", "Total ticks      : 1584\u0669"))
    proc = run_tool("parse", log, "-o", tmp_path / "r.json")
    assert proc.returncode == 1 and "not a whole number" in proc.stderr
    assert not (tmp_path / "r.json").exists()


def test_several_reports_and_files_become_runs(tmp_path):
    """A board that ran the benchmark in a loop: one run per report, statistics of the valid ones."""
    log = tmp_path / "loop.txt"
    log.write_text("boot\n" + make_report(20000) + "tick\n" + make_report(21000, seconds=3) + make_report(22000))
    proc = run_tool("parse", log, REPORTS / "refusal.txt", "-o", tmp_path / "r.json",
                    "--processor", "Cortex-M4 STM32F407", "--mhz", "168")
    assert proc.returncode == 6
    result = load(tmp_path / "r.json")
    assert [r["status"] for r in result["runs"]] == ["valid", "short-batch", "valid", "refused"]
    assert [r["run"] for r in result["runs"]] == [1, 2, 3, 4]
    assert result["runs"][1]["source"]["lines"] == [20, 36]
    stats = result["statistics"]
    assert (stats["runs"], stats["valid"], stats["invalid"]) == (4, 2, 2)
    assert stats["median"] == pytest.approx(21000)
    assert stats["cv_percent"] == pytest.approx(100 * 1414.2136 / 21000, rel=1e-4)
    prov = result["provenance"]
    assert (prov["processor"], prov["cpu_mhz"]) == ("Cortex-M4 STM32F407", 168.0)
    assert [len(s["sha256"]) for s in result["sources"]] == [64, 64]


# a line of the valid report replaced, and what the one line that refuses it says
BEYOND = [
    (3, "Total ticks      : " + "9" * 5000, "a whole number beyond 64 bits"),
    (3, "Total ticks      : 18446744073709551616", "a whole number beyond 64 bits"),
    (4, "Total time (secs): " + "9" * 400 + ".000000", "a number beyond 1e+15"),
    (5, "Iterations/Sec   : 10000000000000000000.000000", "a number beyond 1e+15"),
    (5, "Iterations/Sec   : -18928.639031", "a negative number"),
    (4, "Total time (secs): -15.849000", "a negative number"),
    (7, "Compiler version : " + "G" * 4097, "a text longer than 4096 bytes"),
    (7, "Compiler version : " + "\u00e9" * 2049, "a text longer than 4096 bytes"),
    (8, "Compiler flags   : " + "-O2 " * 50000, "a line longer than 8192 characters"),
    # The memory text, over lines that begin with a tab: its first line is named.
    (9, "Memory location  : Heap\n\t" + "x" * 4000 + "\n\t" + "y" * 100, "a text longer than 4096 bytes"),
]


@pytest.mark.parametrize("number, line, reason", BEYOND, ids=[f"{b[0]}: {b[2]}" for b in BEYOND])
def test_values_beyond_a_result_file_are_refused_in_one_line(tmp_path, number, line, reason):
    """Whatever the reader accepts, a result file holds and its reader reads again."""
    log = tmp_path / "log.txt"
    log.write_text(_with_line(number, line))
    with pytest.raises(ReportError) as info:
        list(scan_reports(logical_lines(file_pieces(log.open("rb"), size=1000)), source="log.txt"))
    assert str(info.value).startswith(f"log.txt:{number}: {reason}")
    assert len(str(info.value)) < 200


def test_parse_refuses_in_one_line_and_writes_nothing(tmp_path):
    log = tmp_path / "log.txt"
    log.write_text(make_report(20000) + _with_line(4, "Total time (secs): " + "9" * 5000 + ".0"))
    proc = run_tool("parse", log, "-o", tmp_path / "r.json")
    assert proc.returncode == 1 and len(proc.stderr.splitlines()) == 1, proc.stderr
    assert f"{log}:21: a number beyond 1e+15" in proc.stderr and not (tmp_path / "r.json").exists()


def test_reports_are_read_as_the_lines_come(monkeypatch, tmp_path):
    """A reader of another log hands its lines over one by one; each report comes out before the next is read,
    and text between reports is let go."""
    taken = []

    def lines():
        for item in logical_lines(["noise\n" * 1000 + make_report(20000) + "prompt\n" + make_report(21000)]):
            taken.append(item)
            yield item

    reports = scan_reports(lines())
    kind, first = next(reports)
    assert kind == "report" and first["lines"] == [1001, 1017]
    assert len(taken) <= 1018
    assert [r["iterations_per_sec"] for _, r in reports] == [pytest.approx(21000, rel=1e-3)]

    # More reports than a log may hold: refused in one line.
    monkeypatch.setattr(runner_parse, "MAX_REPORTS", 2)
    log = tmp_path / "log.txt"
    log.write_text(make_report(20000) * 3)
    with pytest.raises(ToolError, match=r"log.txt: more than 2 reports: split the log"):
        runner_parse.parse_reports([str(log)])


@pytest.mark.parametrize("claims, refused", [
    (["--board", "nucleo-f407", "--processor", "STM32F407 (Cortex-M4)", "--mhz", "168"],
     "--board nucleo-f407: this report ran on a host, not on a board"),
    (["--processor", "STM32F407 (Cortex-M4)"], "--processor STM32F407 (Cortex-M4): this report ran on a host"),
    (["--processor", "ATmega2560"], "--processor ATmega2560: this report ran on a host"),
    (["--machine", "rpi4", "--processor", "STM32MP157 (Cortex-A7)", "--mhz", "650"], None),
])
def test_a_linux_report_is_refused_a_board_claim(tmp_path, brivalex, claims, refused):
    """The built program's report names the Linux port as its memory location: a claim of a board or of a
    microcontroller is refused in one line, and a host's claims are recorded. A board's report (the log of
    another port) takes the same board claim."""
    report = subprocess.run([brivalex, "0", "0", "0x66", "200"], capture_output=True, text=True, timeout=60).stdout
    assert "Memory location  : Linux port: " in report and report.rstrip().endswith("Errors detected")
    log = tmp_path / "host.txt"
    log.write_text("boot noise\n" + report)
    out = tmp_path / "r.json"
    proc = run_tool("parse", log, *claims, "--allow-short", "-o", out)
    if refused is None:
        assert proc.returncode == 0 and load(out)["provenance"]["host"] == "rpi4", proc.stderr
        return
    [line] = proc.stderr.splitlines()
    assert proc.returncode == 1 and line.startswith(f"brivalex-results: {log}:2: {refused}") and not out.exists()
    board = tmp_path / "board.txt"
    board.write_text(make_report(20000))
    assert run_tool("parse", board, *claims, "-o", tmp_path / "b.json").returncode == 0
