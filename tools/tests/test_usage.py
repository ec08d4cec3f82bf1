"""Wrong usage: the command's own usage, one line that says what is wrong, and the name that was meant."""

import pytest

from conftest import tool_in_process

RUN_USAGE = "usage: brivalex-results run [OPTIONS] [--] PROGRAM [ARGS...]"


@pytest.mark.parametrize("argv, usage, message", [
    (["run", "--alow-short", "-n", "2", "--", "prog"], RUN_USAGE,
     "run: error: unrecognized arguments: --alow-short (did you mean --allow-short?)"),
    (["run", "--allow-shrt=1", "prog"], RUN_USAGE,
     "run: error: unrecognized arguments: --allow-shrt=1 (did you mean --allow-short?)"),
    (["compare", "--treshold", "5", "a.json"], "usage: brivalex-results compare",
     "compare: error: unrecognized arguments: --treshold (did you mean --threshold?)"),
    (["run", "--pin", "99999", "prog"], RUN_USAGE, "run: error: --pin 99999: no such processor for this process"),
    (["run", "--max-cv", "3", "prog"], RUN_USAGE, "run: error: --max-cv and --max-runs go together"),
    (["export", "a.json", "--csv", "--zzzz"], "usage: brivalex-results export",
     "export: error: unrecognized arguments: --zzzz\n"),
    (["archive", "add", "--labl", "x", "a.json"], "usage: brivalex-results archive add",
     "archive add: error: unrecognized arguments: --labl (did you mean --label?)"),
    (["comapre", "a.json"], "usage: brivalex-results [-h]", "error: no command 'comapre' (did you mean compare?)"),
    (["archive", "lst"], "usage: brivalex-results archive", "error: no action 'lst' (did you mean list?)"),
    (["lava-job", "a.elf", "-o", "jobs", "--qemu-machine", "mps2-an385", "--qemu-cpu", "cortex-m3", "--qemu-memory", "0"],
     "usage: brivalex-results lava-job", "lava-job: error: argument --qemu-memory: '0' is no RAM size"),
], ids=["misspelt flag", "misspelt flag with a value", "misspelt option", "no such processor", "max-cv alone",
        "nothing close", "nested command", "misspelt command", "misspelt action", "no memory"])
def test_wrong_usage_gets_the_commands_usage(argv, usage, message):
    proc = tool_in_process(*argv)
    assert proc.returncode == 2 and proc.stdout == ""
    assert proc.stderr.startswith(usage) and message in proc.stderr
    assert proc.stderr.count("error:") == 1


@pytest.mark.parametrize("argv, word", [
    (["run", "--", "prog", "--iterations=10"], "--iterations=10"),
    (["run", "prog", "0", "0", "0", "-i"], "-i"),
    (["run", "--program", "a", "--program", "b", "--", "0", "--", "7"], "--"),
])
def test_option_looking_args_are_refused(tmp_path, argv, word):
    proc = tool_in_process(*argv)
    assert proc.returncode == 2 and proc.stdout == "" and proc.stderr.startswith(RUN_USAGE)
    assert f"run: error: ARGS: {word!r} looks like an option, but brivalex takes numbers only" in proc.stderr


def test_negative_numbers_are_args(tmp_path, fake_program):
    from conftest import calls_of, make_report

    script = fake_program([{"stdout": make_report(100, seconds=1)}])
    proc = tool_in_process("run", "--repeats", 0, "-n", 1, "-o", tmp_path / "r.json", "--", script, "-7", "-0x10", "0", "5", "-")
    assert proc.returncode == 3, proc.stderr
    assert [c["argv"] for c in calls_of(script)] == [["-7", "-0x10", "0", "5", "-"]]
