"""The machine a result names, and the warnings about it that `run` records and `compare` repeats."""

import os
import re
import subprocess
import sys
import time

import pytest

from brivalex_results.results import system
from conftest import TOOL, load, make_report, run_tool


def _runs(*records):
    return [{"system": r} for r in records]


@pytest.mark.parametrize("records, contexts, expected", [
    ([{"load1": 3.4, "steal_percent": 0.0, "cpu_mhz": None}], 1, ["the load average reached 3.4"]),
    ([{"load1": 3.4, "steal_percent": 0.0, "cpu_mhz": None}], 4, []),
    ([{"load1": 0.5, "steal_percent": 4.2, "cpu_mhz": None}], 1, ["took up to 4.2% of the processor time"]),
    ([{"load1": 0.5, "steal_percent": None, "cpu_mhz": 2400.0}, {"load1": 0.5, "steal_percent": None,
                                                                  "cpu_mhz": 3100.0}],
     1, ["the processor clock changed during the runs (2400 to 3100 MHz)"]),
    ([{"load1": None, "steal_percent": None, "cpu_mhz": None}] * 3, 1, []),
], ids=["load", "load of the benchmark's own contexts", "steal", "clock", "a system that tells nothing"])
def test_warnings_from_the_runs(monkeypatch, records, contexts, expected):
    from brivalex_results.results import system

    monkeypatch.setattr(system, "governors", lambda: {})
    got = system.warnings_for(_runs(*records), contexts=contexts)
    assert len(got) == len(expected) and all(e in g for e, g in zip(expected, got)), got


def test_a_governor_other_than_performance(monkeypatch):
    from brivalex_results.results import system

    monkeypatch.setattr(system, "governors", lambda: {"powersave": 4})
    assert system.warnings_for([]) == [
        "the CPU frequency governor is powersave, not performance: the clock may change between and during runs"]
    monkeypatch.setattr(system, "governors", lambda: {"performance": 4})
    assert system.warnings_for([]) == []


class _Orphan:
    """A busy loop for a minute that is no child of this process (the watch leaves out its own)."""

    def __init__(self):
        loop = f"{sys.executable} -c 'import time\nt = time.time()\nwhile time.time() - t < 60: pass'"
        self.pid = int(subprocess.run(["sh", "-c", f"{loop} >/dev/null 2>&1 & echo $!"], capture_output=True,
                                      text=True, check=True).stdout)

    def kill(self):
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass

    def wait(self):
        pass


def _hog():
    return _Orphan()


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no processor affinity here")
def test_the_least_busy_processor_is_not_one_a_loop_keeps_busy():
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 2:
        pytest.skip("one processor only")
    hog = subprocess.Popen([sys.executable, "-c", "import os, time\nos.sched_setaffinity(0, {%d})\n"
                            "t = time.time()\nwhile time.time() - t < 60: pass" % allowed[-1]])
    try:
        time.sleep(0.3)
        busy = system.processor_busy(allowed, 1.0)
    finally:
        hog.kill()
        hog.wait()
    assert set(busy) == set(allowed) and busy[allowed[-1]] > 50, busy
    assert system.least_busy(busy) != allowed[-1]


@pytest.mark.parametrize("busy, chosen", [({0: 3.0, 1: 40.0, 2: 3.0}, 2), ({5: 0.0}, 5), ({}, None),
                                          ({0: 0.04, 1: 0.01}, 1)])
def test_of_processors_equally_idle_the_highest_numbered(busy, chosen):
    assert system.least_busy(busy) == chosen


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no processor affinity here")
def test_the_process_on_a_disturbed_runs_processor_is_named(tmp_path, fake_program):
    """A loop that starts after the runs and shares their processor: the runs it disturbed name it, and so
    does one warning; the tool's own processes are named nowhere."""
    # The lowest processor: the one run's own choice of the least busy passes over among equals, so that
    # runs of other tests are seldom pinned beside these.
    cpu = min(os.sched_getaffinity(0))
    script = fake_program([{"stdout": make_report(20000, seconds=2), "spin": 1.5}])
    out = tmp_path / "r.json"
    tool = subprocess.Popen([sys.executable, str(TOOL), "run", "-n", "2", "--allow-short", "--repeats", "0",
                             "--pin", str(cpu), "-o", str(out), str(script)], stderr=subprocess.PIPE, text=True)
    time.sleep(0.3)
    hog = subprocess.Popen([sys.executable, "-c", "import os, time\nos.sched_setaffinity(0, {%d})\n"
                            "t = time.time()\nwhile time.time() - t < 60: pass" % cpu])
    try:
        _, err = tool.communicate(timeout=120)
    finally:
        hog.kill()
        hog.wait()
    assert tool.returncode == 0, err
    runs = load(out)["runs"]
    named = [who for r in runs if (r["disturbed_share"] or 0) > 0.02 for who in r.get("disturbed_by", [])]
    assert hog.pid in [who["pid"] for who in named], runs
    assert tool.pid not in [who["pid"] for who in named]
    [line] = [w for w in load(out)["warnings"] if w.startswith(f"while runs were disturbed, on processor {cpu} ran: ")]
    assert f"({hog.pid}, " in line and f"({tool.pid}, " not in line
    assert not any(f"({tool.pid}, " in w for w in load(out)["warnings"])


def test_the_watch_sees_a_busy_process():
    # The watch itself, over every process: the warning names only the busiest three, and on a loaded
    # machine others may outrank this one.
    from brivalex_results.results import system

    # A low threshold: on a loaded machine the loop may have only part of a processor.
    watch = system.BusyWatch(threshold=5.0)
    hog = _hog()
    # A loop this process started, as the tool starts the benchmark: never named.
    own = subprocess.Popen([sys.executable, "-c", "import time\nt = time.time()\nwhile time.time() - t < 60: pass"])
    try:
        watch.start()
        time.sleep(1.5)
        busy = watch.stop()
    finally:
        for p in (hog, own):
            p.kill()
            p.wait()
    assert hog.pid in [pid for _, _, pid, _ in busy] and own.pid not in [pid for _, _, pid, _ in busy], busy
    # Where it ran is told too.
    assert all(cpus for pct, _, pid, cpus in busy if pid == hog.pid), busy


def test_a_busy_process_beside_the_runs_is_warned_of(tmp_path, brivalex):
    hog = _hog()
    try:
        out = tmp_path / "r.json"
        proc = run_tool("run", "--repeats", 0, "-n", 3, "-o", out, brivalex, "0", "0", "0x66", "3000")
    finally:
        hog.kill()
        hog.wait()
    assert proc.returncode == 3, proc.stderr
    warning = [w for w in load(out)["warnings"] if w.startswith("other busy processes")]
    # Which processes it names depends on what else the machine runs (the watch's own test above
    # finds this one); the warning stands in the file and on standard error.
    assert len(warning) == 1 and re.search(r"\(\d+, \d+%(, on processors? [\d, ]+)?\)", warning[0]), warning
    assert f"warning: {warning[0]}" in proc.stderr


def test_workload_hash_read_from_the_program_file(tmp_path):
    from brivalex_results.results import system

    digest = "0123456789abcdef" * 4
    program = tmp_path / "brivalex"
    program.write_bytes(b"\x7fELF\x00" + b"brivalex-workload-sha256:" + digest.encode() + b"\x00tail")
    assert system.workload_hash(str(program)) == digest
    older = tmp_path / "older"
    older.write_bytes(b"\x7fELF\x00 no hash, and a cut one: brivalex-workload-sha256:0123\x00")
    assert system.workload_hash(str(older)) is None
    assert system.workload_hash(str(tmp_path / "missing")) is None


@pytest.mark.parametrize("given, emulated, quoted, processor", [
    ({}, False, (2400.0, "sysfs"), "Host CPU"),
    ({"mhz": 16.0}, False, (16.0, "given with --mhz"), "Host CPU"),
    # An emulated board's clock and processor are not the host's: none is quoted unless given.
    ({}, True, (None, None), None),
    ({"mhz": 64.0, "processor": "Cortex-M4"}, True, (64.0, "given with --mhz"), "Cortex-M4"),
], ids=["the machine's", "--mhz", "emulated", "emulated, given"])
def test_what_the_user_gives_stands_over_what_the_machine_tells(monkeypatch, given, emulated, quoted, processor):
    monkeypatch.setattr(system, "processor_frequency", lambda cpu, blocks=None: (2400.0, 3000.0, "sysfs"))
    monkeypatch.setattr(system, "_cpuinfo", lambda: [{"model name": "Host CPU"}])
    prov = system.provenance(0, emulated=emulated, **given)
    assert ((prov["mhz"], prov["mhz_source"]), prov["processor"], prov["emulated"]) == (quoted, processor, emulated)
    # The host's own clock is recorded as the host's whatever is quoted.
    assert (prov["cpu_mhz"], prov["cpu_max_mhz"], prov["frequency_cpu"]) == (2400.0, 3000.0, 0)


def test_the_clock_from_cpuinfo_where_cpufreq_tells_nothing(monkeypatch):
    monkeypatch.setattr(system, "_read_khz", lambda path: None)
    blocks = [{"processor": "0", "cpu MHz": "1800.5"}, {"processor": "1", "cpu MHz": "fast"}]
    assert system.processor_frequency(0, blocks) == (1800.5, None, "/proc/cpuinfo")
    assert system.processor_frequency(1, blocks) == (None, None, None)
    assert system.processor_frequency(2, blocks) == (None, None, None)
