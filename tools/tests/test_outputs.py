"""What -o may replace: a result file only with --force, a chart or an export only a file of its own
kind, never a program; and where run's result goes without -o."""

import json
import os
import pty
import subprocess
import sys

import pytest

from conftest import TOOL, calls_of, load, make_report, tool_in_process, write_result

ELF = b"\x7fELF\x02\x01\x01\x00" + bytes(56)


@pytest.fixture
def files(tmp_path):
    """One file of each kind an output might meet."""
    made = {
        "text": ("notes.txt", b"keep me\n", 0o644),
        "elf": ("brivalex", ELF, 0o644),
        "script": ("tool.sh", b"#!/bin/sh\necho hi\n", 0o755),
        "empty": ("empty", b"", 0o644),
        "png": ("old.png", b"\x89PNG\r\n\x1a\n" + bytes(32), 0o644),
        "svg": ("old.svg", b'<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg"></svg>\n', 0o644),
        "csv": ("old.csv", b"series,round,run,warmup\nA,1,1,no\n", 0o644),
        "lnt": ("old-lnt.json", json.dumps({"format_version": "2", "machine": {}, "run": {}, "tests": []}).encode(),
                0o644),
    }
    paths = {}
    for kind, (name, data, mode) in made.items():
        path = tmp_path / name
        path.write_bytes(data)
        path.chmod(mode)
        paths[kind] = path
    paths["result"] = write_result(tmp_path / "old.json", [20000, 20100])
    return paths


@pytest.mark.parametrize("target, force, refusal", [
    ("text", True, "it exists and is not a result file of brivalex-results"),
    ("elf", True, "it is an ELF file, which no output of brivalex-results replaces"),
    ("script", True, "it is an executable file"),
    ("lnt", True, "it exists and is not a result file of brivalex-results"),
    ("result", False, "it is a result file already (--force replaces it; run --append "),
    ("result", True, None),
    ("empty", False, None),
])
def test_parse_replaces_only_a_result_file_and_only_with_force(files, canned_report, target, force, refusal):
    path = files[target]
    before = path.read_bytes()
    proc = tool_in_process("parse", canned_report("valid.txt"), "-o", path, *(["--force"] if force else []))
    if refusal:
        assert proc.returncode == 1 and proc.stderr.startswith(f"brivalex-results: cannot write {path}: {refusal}")
        assert proc.stderr.count("\n") == 1
        assert path.read_bytes() == before
    else:
        assert proc.returncode == 0, proc.stderr
        assert load(path)["runs"][0]["report"]["run_kind"] == "2K performance"


@pytest.mark.parametrize("command, target, ok", [
    (["export", "{result}", "--csv"], "csv", True),
    (["export", "{result}", "--csv"], "text", False),
    (["export", "{result}", "--markdown"], "csv", False),
    (["export", "{result}", "--lnt", "--label", "r1"], "lnt", True),
    (["export", "{result}", "--lnt", "--label", "r1"], "result", False),
    (["export", "{result}", "--bmf"], "result", False),
    (["export", "{result}", "--csv"], "elf", False),
    (["plot", "{result}"], "png", True),
    (["plot", "{result}"], "svg", True),
    (["plot", "{result}"], "elf", False),
    (["plot", "{result}"], "script", False),
], ids=["csv over csv", "csv over text", "markdown over csv", "lnt over lnt", "lnt over a result", "bmf over a result",
        "csv over a program", "png over png", "svg over svg", "chart over a program", "chart over a script"])
def test_plot_and_export_replace_only_their_own_kind(tmp_path, files, command, target, ok):
    path = files[target]
    if command[0] == "plot" and target in ("elf", "script"):
        path = path.rename(path.with_suffix(".png"))
    before = path.read_bytes()
    proc = tool_in_process(*[w.format(result=files["result"]) for w in command], "-o", path)
    if ok:
        assert proc.returncode == 0, proc.stderr
        assert path.read_bytes() != before
    else:
        assert proc.returncode == 1 and proc.stderr.startswith(f"brivalex-results: cannot write {path}: it ")
        assert proc.stderr.count("\n") == 1 and path.read_bytes() == before


def test_run_refuses_to_replace_the_program_it_runs_next_to(tmp_path, fake_program):
    script = fake_program([{"stdout": make_report(20000, seconds=1)}])
    build = tmp_path / "build"
    build.mkdir()
    (build / "brivalex").write_bytes(ELF)
    proc = tool_in_process("run", "--repeats", 0, "-n", 1, "-o", build / "brivalex", "--force", "--", script)
    assert proc.returncode == 1 and "it is an ELF file" in proc.stderr
    assert (build / "brivalex").read_bytes() == ELF and calls_of(script) == []


def _run_on_terminal(args):
    """Runs brivalex-results with standard output on a terminal; returns its exit status and what it
    printed on standard error."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen([sys.executable, str(TOOL), *map(str, args)], stdout=follower, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, text=True)
    os.close(follower)
    _, err = proc.communicate(timeout=60)
    os.close(leader)
    return proc.returncode, err


def test_run_to_a_terminal_needs_o(tmp_path, fake_program):
    script = fake_program([{"stdout": make_report(20000, seconds=1)}])
    code, err = _run_on_terminal(["run", "-n", 1, script])
    assert code == 2
    assert err == ("brivalex-results: run writes its result file to -o FILE.json (or -o - for standard output), "
                   "not to a terminal\n")
    assert calls_of(script) == []


def test_o_dash_is_standard_output(tmp_path, fake_program, canned_report):
    script = fake_program([{"stdout": make_report(20000, seconds=1)}])
    proc = subprocess.run([sys.executable, str(TOOL), "run", "-n", "1", "-o", "-", str(script)], capture_output=True,
                          text=True, cwd=tmp_path, timeout=60)
    assert proc.returncode == 3, proc.stderr
    assert json.loads(proc.stdout)["runs"][0]["status"] == "short-batch"
    assert not (tmp_path / "-").exists() and "wrote" not in proc.stderr
    proc = tool_in_process("parse", canned_report("valid.txt"), "-o", "-")
    assert proc.returncode == 0 and json.loads(proc.stdout)["status"] == "valid"


def test_long_lines_are_wrapped_to_the_terminal_width(tmp_path):
    """compare on an 80-column terminal: every line within 80, the words as in a file, and a row's value
    carried on under its own column."""
    from conftest import interleaved_result, tool_on_terminal, write_json

    data = interleaved_result([[20000.0 + k for k in range(6)], [20000.0 - k for k in range(6)]])
    data["warnings"] = ["the load average reached 9.8 during the runs, while the benchmark needs about 1: other "
                        "work shared the machine, and this line goes on long past any terminal's width"]
    path = write_json(tmp_path / "ab.json", data)
    plain = subprocess.run([sys.executable, str(TOOL), "compare", str(path)], capture_output=True, text=True,
                           timeout=60).stdout
    code, shown = tool_on_terminal(["compare", path], stdout=True, columns=80)
    assert code == 0
    below = shown.split("\n")[shown.split("\n").index(next(l for l in shown.split("\n") if l.startswith("B/A"))):]
    assert max(len(line) for line in below) <= 80 and any(len(line) > 80 for line in plain.splitlines())
    assert shown.split() == plain.split()
    warning = [i for i, line in enumerate(below) if line.startswith("warning  ")]
    assert warning and below[warning[-1] + 1].startswith(" " * len("warning  ")), below
