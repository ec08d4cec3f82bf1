"""The machine the runs ran on: where and when (the provenance of a result file), and its state around
the runs (load, steal time, other busy processes, the frequency governor and the clock) with the
warnings a careful engineer would give about them. Where the system tells nothing (many virtual
machines expose no clock or governor) nothing is said.
"""

import datetime
import glob
import os
import platform
import re
import socket
import time

import psutil

# A run's system record: the one-minute load at its end, the share of the
# processor time that the hypervisor took during it, the clock at its end.


class Sampler:
    """Takes the system's state before and after each run."""

    def __init__(self):
        self._before = None

    def start(self):
        self._before = psutil.cpu_times()

    def stop(self):
        after = psutil.cpu_times()
        steal = None
        if self._before is not None and hasattr(after, "steal"):
            total = sum(after) - sum(self._before)
            if total > 0:
                steal = max(0.0, 100.0 * (after.steal - self._before.steal) / total)
        try:
            load1 = psutil.getloadavg()[0]
        except (OSError, AttributeError):
            load1 = None
        return {"load1": load1, "steal_percent": steal, "cpu_mhz": current_mhz()}


def current_mhz():
    """The clock psutil reports, or None where the system exposes none (0 counts as none)."""
    try:
        freq = psutil.cpu_freq()
    except (OSError, NotImplementedError, FileNotFoundError):
        return None
    if freq is None or not freq.current:
        return None
    return float(freq.current)


def governors():
    """The cpufreq governors in use, by name ({} where there is no cpufreq)."""
    found = {}
    for path in glob.glob("/sys/devices/system/cpu/cpu[0-9]*/cpufreq/scaling_governor"):
        try:
            with open(path, encoding="ascii") as f:
                name = f.read().strip()
        except OSError:
            continue
        found[name] = found.get(name, 0) + 1
    return found


class BusyWatch:
    """Other processes that used a processor while the command ran. A thread of its own reads every
    process's processor time every `interval` seconds (kept off processor `avoid`, the one the benchmark
    is pinned to), and which processor each was last on. The command's own processes (itself and what it
    started) are left out; where the ones it started ran is noted with each sample, so that what ran on
    the benchmark's processor at a given time can be told."""

    def __init__(self, threshold=50.0, interval=0.5, avoid=None):
        import threading

        self.threshold = threshold
        self.interval = interval
        self.avoid = avoid
        self._samples = []  # (time, {(pid, name): (cpu seconds since the last sample, processor)}, processors of ours)
        self._last = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def start(self):
        self._sample()
        self._thread.start()

    def _watch(self):
        if self.avoid is not None and hasattr(os, "sched_setaffinity"):
            import threading

            others = set(os.sched_getaffinity(0)) - {self.avoid}
            try:
                if others:
                    os.sched_setaffinity(threading.get_native_id(), others)
            except OSError:
                pass
        while not self._stop.wait(self.interval):
            self._sample()

    def _sample(self):
        now = time.monotonic()
        mine = os.getpid()
        try:
            ours = {c.pid for c in psutil.Process(mine).children(recursive=True)}
        except (psutil.Error, OSError):
            ours = set()
        used, where, last = {}, set(), {}
        for p in psutil.process_iter(["pid", "name", "cpu_times", "cpu_num", "create_time"]):
            info = p.info
            if info["pid"] == mine or info["cpu_times"] is None:
                continue
            if info["pid"] in ours:
                if info["cpu_num"] is not None:
                    where.add(info["cpu_num"])
                continue
            key = (info["pid"], info["create_time"])
            total = info["cpu_times"].user + info["cpu_times"].system
            last[key] = total
            # A process first seen after the first sample started since: all its time is the session's.
            before = self._last.get(key, 0.0 if self._samples else None)
            if before is not None and total - before > 0:
                used[(info["pid"], info["name"])] = (total - before, info["cpu_num"])
        self._last = last
        self._samples.append((now, used, where))

    def stop(self):
        """The processes that averaged `threshold` percent of a processor or more over the session, as
        (percent, name, pid, the processors they were seen on), busiest first."""
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join()
        self._sample()
        elapsed = self._samples[-1][0] - self._samples[0][0]
        if elapsed <= 0:
            return []
        seconds, cpus = {}, {}
        for _, used, _ in self._samples[1:]:
            for key, (delta, cpu) in used.items():
                seconds[key] = seconds.get(key, 0.0) + delta
                if cpu is not None:
                    cpus.setdefault(key, set()).add(cpu)
        busy = [(100.0 * t / elapsed, name, pid, sorted(cpus.get((pid, name), ())))
                for (pid, name), t in seconds.items() if 100.0 * t / elapsed >= self.threshold]
        return sorted(busy, reverse=True)

    def on_processor(self, start, end, cpu=None):
        """The processes that ran on the benchmark's processor (`cpu`, or where the command's own processes
        were seen) between `start` and `end` (time.monotonic()), as (name, pid, processor seconds), most
        first."""
        seconds = {}
        for t, used, where in self._samples:
            # A sample holds the time used since the one before it.
            if t < start or t > end + self.interval:
                continue
            mine = {cpu} if cpu is not None else where
            for key, (delta, at) in used.items():
                if at in mine:
                    seconds[key] = seconds.get(key, 0.0) + delta
        return sorted(((name, pid, t) for (pid, name), t in seconds.items()), key=lambda x: -x[2])


def _processor_ticks(path="/proc/stat"):
    """{logical processor: (busy ticks, all ticks)} since boot, from /proc/stat ({} where it cannot be read)."""
    ticks = {}
    try:
        with open(path, encoding="ascii") as f:
            lines = f.read().splitlines()
    except OSError:
        return ticks
    for line in lines:
        words = line.split()
        if not words or not re.fullmatch(r"cpu\d+", words[0]):
            continue
        try:
            # user nice system idle iowait irq softirq steal (guest time is inside user already)
            values = [int(w) for w in words[1:9]]
        except ValueError:
            continue
        idle = sum(values[3:5])
        ticks[int(words[0][3:])] = (sum(values) - idle, sum(values))
    return ticks


def processor_busy(cpus, seconds=0.5, path="/proc/stat"):
    """{processor: percent of its time busy over the next `seconds`} of the logical processors `cpus`
    that /proc/stat tells of."""
    before = _processor_ticks(path)
    time.sleep(seconds)
    after = _processor_ticks(path)
    busy = {}
    for cpu in cpus:
        if cpu in before and cpu in after:
            total = after[cpu][1] - before[cpu][1]
            busy[cpu] = 100.0 * (after[cpu][0] - before[cpu][0]) / total if total > 0 else 0.0
    return busy


def least_busy(busy):
    """The least busy processor of {processor: percent busy}; of equals the highest numbered, since
    processor 0 takes most of the interrupts on many machines. None when there is none."""
    if not busy:
        return None
    return min(busy, key=lambda cpu: (round(busy[cpu], 1), -cpu))


def _processors(cpus):
    if not cpus:
        return ""
    return f", on processor{'s' if len(cpus) > 1 else ''} {', '.join(map(str, cpus))}"


def describe_busy(busy, limit=3):
    shown = ", ".join(f"{name} ({pid}, {pct:.0f}%{_processors(rest[0] if rest else ())})"
                      for pct, name, pid, *rest in busy[:limit])
    more = f" and {len(busy) - limit} more" if len(busy) > limit else ""
    return shown + more


def warnings_for(runs, *, contexts=1, busy=()):
    """The warnings about the machine, from the runs' system records and the busy processes seen."""
    out = []
    records = [r.get("system") for r in runs if r.get("system")]
    loads = [s["load1"] for s in records if s.get("load1") is not None]
    # The benchmark itself keeps about one processor per context busy.
    if loads and max(loads) > contexts + 1.0:
        out.append(f"the load average reached {max(loads):.1f} during the runs, while the benchmark needs "
                   f"about {contexts}: other work shared the machine")
    steals = [s["steal_percent"] for s in records if s.get("steal_percent") is not None]
    if steals and max(steals) >= 1.0:
        out.append(f"the hypervisor took up to {max(steals):.1f}% of the processor time during a run "
                   f"(steal time): a virtual machine sharing its host")
    if busy:
        out.append(f"other busy processes while the runs went on: {describe_busy(list(busy))}")
    gov = governors()
    other = sorted(g for g in gov if g != "performance")
    if other:
        out.append(f"the CPU frequency governor is {', '.join(other)}, not performance: the clock may change "
                   f"between and during runs")
    mhz = [s["cpu_mhz"] for s in records if s.get("cpu_mhz")]
    if len(mhz) >= 2 and max(mhz) > 1.02 * min(mhz):
        out.append(f"the processor clock changed during the runs ({min(mhz):.0f} to {max(mhz):.0f} MHz)")
    return out


# The workload's hash as the build embeds it in the program (src/briv_text.h).
_WORKLOAD_MARK = re.compile(rb"brivalex-workload-sha256:([0-9a-f]{64})")


def workload_hash(path):
    """The hash of the workload's sources that a program was built from, read from the program file;
    None for a program built before the hash was embedded, a wrapper script, or a file that cannot be read.
    Two programs with different hashes ran different work, and their scores are not comparable."""
    if not path:
        return None
    try:
        with open(path, "rb") as f:
            m = _WORKLOAD_MARK.search(f.read())
    except OSError:
        return None
    return m.group(1).decode("ascii") if m else None


# --- Where and when -------------------------------------------------------------

def utc_now(timespec="seconds"):
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec=timespec)


def _cpuinfo():
    """The blocks of /proc/cpuinfo, one dict per processor (empty where there is none)."""
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    blocks = []
    for chunk in text.split("\n\n"):
        block = {}
        for line in chunk.splitlines():
            if ":" in line:
                k, _, v = line.partition(":")
                block.setdefault(k.strip(), v.strip())
        if block:
            blocks.append(block)
    return blocks


def _processor_model(blocks):
    # x86 and most arm64 kernels say "model name"; others use one of the rest.
    for key in ("model name", "Processor", "cpu model", "cpu", "uarch", "Hardware", "machine"):
        for block in blocks:
            if block.get(key):
                return block[key]
    return platform.processor() or platform.machine() or None


def _read_khz(path):
    try:
        with open(path, encoding="ascii") as f:
            return int(f.read().strip()) / 1000.0
    except (OSError, ValueError):
        return None


def processor_frequency(cpu, blocks=None):
    """(current MHz, maximum MHz, where the figures came from) for logical processor `cpu`."""
    base = f"/sys/devices/system/cpu/cpu{cpu}/cpufreq"
    current = _read_khz(f"{base}/scaling_cur_freq")
    maximum = _read_khz(f"{base}/cpuinfo_max_freq")
    if current is not None:
        return current, maximum, f"{base}/scaling_cur_freq"
    for block in _cpuinfo() if blocks is None else blocks:
        if block.get("processor") == str(cpu) and block.get("cpu MHz"):
            try:
                return float(block["cpu MHz"]), maximum, "/proc/cpuinfo"
            except ValueError:
                break
    return None, maximum, None


def _host_name():
    try:
        return socket.gethostname() or None
    except OSError:
        return None


def _distribution():
    try:
        return platform.freedesktop_os_release().get("PRETTY_NAME")
    except (OSError, AttributeError):
        return None


# Where a clock given by the user is said to come from.
GIVEN_MHZ = "given with --mhz"


def provenance(cpu=None, *, host=None, label=None, board=None, processor=None, mhz=None, emulated=False):
    """Where and when: this machine's processor, clock, system and interpreter.

    What the user gives (`host`, `label`, `board`, `processor`, `mhz`) stands over
    what the machine tells. On an emulated board the host's processor and clock
    are not the board's, so neither is recorded as the board's.
    """
    blocks = _cpuinfo()
    if cpu is None:
        cpu = min(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else 0
    cpu_mhz, max_mhz, mhz_source = processor_frequency(cpu, blocks)
    if mhz is not None:
        quoted, quoted_source = mhz, GIVEN_MHZ
    elif not emulated and cpu_mhz:
        quoted, quoted_source = cpu_mhz, mhz_source
    else:
        quoted, quoted_source = None, None
    return {
        "date_utc": utc_now(),
        "host": host if host is not None else _host_name(),
        "label": label,
        "board": board,
        "processor": processor if processor is not None else (None if emulated else _processor_model(blocks)),
        "mhz": quoted,
        "mhz_source": quoted_source,
        "emulated": bool(emulated),
        "machine": platform.machine() or None,
        "logical_processors": os.cpu_count(),
        "frequency_cpu": cpu,
        "cpu_mhz": cpu_mhz,
        "cpu_max_mhz": max_mhz,
        "cpu_mhz_source": mhz_source,
        "os": platform.system() or None,
        "distribution": _distribution(),
        "kernel": platform.release() or None,
        "kernel_version": platform.version() or None,
    }


def unknown_provenance(processor=None, mhz=None, *, host=None, label=None, board=None, emulated=False):
    """Provenance of a saved report: the machine that ran it is only what the user says."""
    return {
        "date_utc": utc_now(),
        "host": host,
        "label": label,
        "board": board,
        "processor": processor,
        "mhz": mhz,
        "mhz_source": GIVEN_MHZ if mhz is not None else None,
        "emulated": bool(emulated),
        "machine": None,
        "logical_processors": None,
        "frequency_cpu": None,
        "cpu_mhz": mhz,
        "cpu_max_mhz": None,
        "cpu_mhz_source": GIVEN_MHZ if mhz is not None else None,
        "os": None,
        "distribution": None,
        "kernel": None,
        "kernel_version": None,
    }
