"""The benchmark's arguments as the companion reads them, against the program's own reading: its number
parser on the fuzzers' seed inputs, and the parameters its report shows for the fuzzer's command lines."""

import os
import pathlib
import random
import re
import subprocess

import pytest

from brivalex_results.reports.arguments import parseval, with_iterations
from brivalex_results.reports.reader import REFUSAL_RE, find_reports
from brivalex_results.measure.serial_checks import parameter_mismatch

FUZZ = pathlib.Path(__file__).resolve().parents[2] / "fuzz"


def corpus(target):
    """{name: bytes} of a fuzz target's seed corpus."""
    return {p.name: p.read_bytes() for p in sorted((FUZZ / "corpus" / target).iterdir())}


def command_line(data):
    """The arguments of a fuzz_args input, split as its harness splits them: at NUL and newline bytes, no
    argument after a final separator, at most nine."""
    if not data:
        return []
    words = re.split(b"[\0\n]", data)
    if data.endswith((b"\0", b"\n")):
        words.pop()
    return [os.fsdecode(w) for w in words[:9]]


def mixed_texts(count=400):
    """Texts made of the number fuzzer's dictionary pieces and single characters, each piece at random."""
    pieces = [line[1:-1] for line in (FUZZ / "fuzz_parseval.dict").read_text().splitlines() if line.startswith('"')]
    alphabet = pieces + list("0123456789abcdefgxXKMkm+- ")
    rng = random.Random(29)
    return ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 6))) for _ in range(count)]


@pytest.fixture
def parseval_print():
    program = os.environ.get("BRIVALEX_PARSEVAL_PRINT")
    if not program:
        pytest.skip("BRIVALEX_PARSEVAL_PRINT does not name the build's parseval printer (ctest sets it)")
    return program


def test_numbers_are_read_as_the_program_reads_them(parseval_print):
    # An argument ends at its first NUL byte, so the program never sees what follows one.
    texts = [os.fsdecode(t.split(b"\0")[0]) for t in corpus("fuzz_parseval").values()]
    texts += [w for data in corpus("fuzz_args").values() for w in command_line(data)]
    texts += mixed_texts()
    printed = subprocess.run([parseval_print, *texts], capture_output=True, check=True, timeout=60).stdout.split()
    assert len(printed) == len(texts)
    differ = [(t, int(p), parseval(t)) for t, p in zip(texts, printed) if int(p) != parseval(t)]
    assert differ == []


def test_the_report_shows_the_parameters_of_the_line_as_the_companion_reads_them(brivalex):
    """run --serial refuses a board's report whose size, seed checksum or iteration count is not what the
    line it sent gives: each fuzz_args line (with one iteration, to be quick) against the program's report."""
    for name, data in corpus("fuzz_args").items():
        args = with_iterations(command_line(data), 1)
        proc = subprocess.run([brivalex, *args], capture_output=True, text=True, timeout=60)
        reports = [item for kind, item in find_reports(proc.stdout) if kind == "report"]
        if name.startswith("refused-"):
            assert not reports and proc.returncode == 1, name
            assert any(REFUSAL_RE.match(line) for line in proc.stderr.splitlines()), name
            continue
        assert len(reports) == 1, (name, proc.stderr)
        assert parameter_mismatch(reports[0], args) is None, (name, args)
