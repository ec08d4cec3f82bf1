"""The result file: runs, their statistics and where they were measured.

The fields are documented one by one in docs/results.md; keep the two in step,
and raise SCHEMA_VERSION when a field changes meaning or goes away.
"""

import datetime
import hashlib
import json
import os
import platform
import statistics
import sys

from . import SCHEMA, SCHEMA_VERSION, VERSION
from .report import STATUS_EXIT, STATUS_TEXT, report_problems, worst


class ToolError(Exception):
    """Something that stops a command before it could do its work (exit status 1)."""


class ResultFileError(ToolError):
    """A result file that cannot be read or is not one of ours."""


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# --- Runs -----------------------------------------------------------------------

def make_run(number, *, report=None, exit_status=None, signal=None, wall_seconds=None,
             stderr="", output=None, message=None, refused=False, crashed=False, warmup=False, source=None):
    """One run's record. `report` is a parsed report or None when there was none.

    A run with a report takes its problems from what the report shows; a run
    without one was refused (`refused`) or crashed or printed nothing readable.
    """
    if report is None:
        problems = ["refused"] if refused and not crashed else ["crashed"]
    else:
        problems = report_problems(report)
        if crashed:
            problems.insert(0, "crashed")
    status = worst(problems)
    run = {
        "run": number,
        "warmup": warmup,
        "status": status,
        "valid": status == "valid",
        "problems": problems,
        "message": message or "; ".join(STATUS_TEXT[p] for p in problems) or STATUS_TEXT[status],
        "score": report["iterations_per_sec"] if report is not None else None,
        "exit_status": exit_status,
        "signal": signal,
        "wall_seconds": wall_seconds,
        "stderr": stderr,
        "report": report,
    }
    if output is not None:
        run["output"] = output
    if source is not None:
        run["source"] = source
    return run


def valid_scores(runs):
    return [r["score"] for r in runs if r["valid"] and r["score"] is not None]


def summarise(runs):
    """Statistics over the valid runs; invalid runs are counted but never enter a figure."""
    scores = valid_scores(runs)
    stats = {
        "runs": len(runs),
        "valid": len(scores),
        "invalid": len(runs) - len(scores),
        "median": None, "min": None, "max": None, "mean": None, "stdev": None, "cv_percent": None,
        "median_run": None,
    }
    if scores:
        median = statistics.median(scores)
        stats.update(median=median, min=min(scores), max=max(scores), mean=statistics.fmean(scores))
        # The valid run to quote: the one whose score is nearest the median.
        nearest = min((r for r in runs if r["valid"] and r["score"] is not None),
                      key=lambda r: abs(r["score"] - median))
        stats["median_run"] = nearest["run"]
    if len(scores) >= 2:
        stats["stdev"] = statistics.stdev(scores)
        stats["cv_percent"] = 100.0 * stats["stdev"] / stats["mean"] if stats["mean"] else None
    return stats


def identification(runs):
    """The build the reports name, taken from the first report; `consistent` says whether all agree."""
    reports = [r["report"] for r in runs if r["report"] is not None]
    if not reports:
        return {"compiler_version": None, "compiler_flags": None, "memory": None, "contexts": None,
                "run_kind": None, "seedcrc": None, "label": "no report", "consistent": True}
    first = reports[0]
    key = lambda rep: (rep["compiler_version"], rep["compiler_flags"], rep["contexts"], rep["seedcrc"])
    perf = first["performance"]
    ident = {
        "compiler_version": first["compiler_version"],
        "compiler_flags": first["compiler_flags"],
        "memory": perf["memory"] if perf else first["memory_location"],
        "contexts": first["contexts"],
        "run_kind": first["run_kind"],
        "seedcrc": first["seedcrc"],
        "consistent": all(key(rep) == key(first) for rep in reports),
    }
    label = f"{first['compiler_version']} {first['compiler_flags']}".strip()
    if first["contexts"] > 1:
        label += f" / {first['contexts']} contexts"
    ident["label"] = label
    return ident


def overall_status(runs):
    return worst(r["status"] for r in runs)


# --- Where it was measured ------------------------------------------------------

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


def processor_frequency(cpu, blocks):
    """(current MHz, maximum MHz, where the figures came from) for logical processor `cpu`."""
    base = f"/sys/devices/system/cpu/cpu{cpu}/cpufreq"
    current = _read_khz(f"{base}/scaling_cur_freq")
    maximum = _read_khz(f"{base}/cpuinfo_max_freq")
    if current is not None:
        return current, maximum, f"{base}/scaling_cur_freq"
    for block in blocks:
        if block.get("processor") == str(cpu) and block.get("cpu MHz"):
            try:
                return float(block["cpu MHz"]), maximum, "/proc/cpuinfo"
            except ValueError:
                break
    return None, maximum, None


def provenance(cpu=None):
    """Where and when: this machine's processor, clock, system and interpreter."""
    blocks = _cpuinfo()
    if cpu is None:
        cpu = min(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else 0
    mhz, max_mhz, mhz_source = processor_frequency(cpu, blocks)
    try:
        distribution = platform.freedesktop_os_release().get("PRETTY_NAME")
    except (OSError, AttributeError):
        distribution = None
    return {
        "date_utc": utc_now(),
        "processor": _processor_model(blocks),
        "machine": platform.machine() or None,
        "logical_processors": os.cpu_count(),
        "frequency_cpu": cpu,
        "cpu_mhz": mhz,
        "cpu_max_mhz": max_mhz,
        "cpu_mhz_source": mhz_source,
        "os": platform.system() or None,
        "distribution": distribution,
        "kernel": platform.release() or None,
        "kernel_version": platform.version() or None,
    }


def unknown_provenance(processor=None, mhz=None):
    """Provenance of a saved report: the machine that ran it is only what the user says."""
    return {
        "date_utc": utc_now(),
        "processor": processor,
        "machine": None,
        "logical_processors": None,
        "frequency_cpu": None,
        "cpu_mhz": mhz,
        "cpu_max_mhz": None,
        "cpu_mhz_source": "given with --mhz" if mhz is not None else None,
        "os": None,
        "distribution": None,
        "kernel": None,
        "kernel_version": None,
    }


# --- The file -------------------------------------------------------------------

def make_result(mode, runs, *, warmup_runs=(), program=None, sources=None, settings=None, prov=None,
                stop_reason=None, command_line=None):
    status = overall_status(list(warmup_runs) + list(runs))
    return {
        "schema": SCHEMA,
        "schema_version": SCHEMA_VERSION,
        "tool": {"name": "brivalex-results", "version": VERSION, "python": platform.python_version()},
        "mode": mode,
        "command_line": list(sys.argv if command_line is None else command_line),
        "program": program,
        "sources": sources,
        "settings": settings or {},
        "provenance": prov,
        "identification": identification(list(warmup_runs) + list(runs)),
        "status": status,
        "exit_status": STATUS_EXIT[status],
        "stop_reason": stop_reason,
        "statistics": summarise(runs),
        "runs": list(runs),
        "warmup_runs": list(warmup_runs),
    }


def dumps(result):
    return json.dumps(result, indent=2, ensure_ascii=False, allow_nan=False) + "\n"


def write(result, path):
    """Writes the file whole or not at all."""
    text = dumps(result)
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except OSError as e:
        raise ResultFileError(f"{path}: {e.strerror}") from e
    except ValueError as e:
        raise ResultFileError(f"{path}: not a JSON file ({e})") from e
    if not isinstance(data, dict) or data.get("schema") != SCHEMA:
        raise ResultFileError(f"{path}: not a brivalex-results file")
    if data.get("schema_version") != SCHEMA_VERSION:
        raise ResultFileError(f"{path}: schema version {data.get('schema_version')!r}; "
                              f"this brivalex-results reads version {SCHEMA_VERSION}")
    if not isinstance(data.get("runs"), list):
        raise ResultFileError(f"{path}: no list of runs")
    return data


def scores_of(result, include_invalid=False):
    runs = result["runs"]
    if include_invalid:
        return [r["score"] for r in runs if r.get("score") is not None]
    return valid_scores(runs)
