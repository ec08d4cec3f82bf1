"""The result file: runs, their statistics and where they were measured.

The fields are documented one by one in docs/results.md and checked by
result-schema.json beside this module; keep the three in step, and raise
SCHEMA_VERSION when a field changes meaning or goes away.

A file of one program holds the fields of one series at its top level; a file
of interleaved runs of several programs holds one series per program under
"series". `load` validates either (and files of version 1), `series_of` gives
the series of any of them in the same shape.
"""

import copy
import datetime
import errno
import fcntl
import functools
import hashlib
import itertools
import json
import math
import os
import platform
import socket
import stat
import statistics
import sys
import tempfile

from . import SCHEMA, SCHEMA_VERSION, VERSION
from .errors import ResultFileError, ToolError
from .report import STATUS_EXIT, STATUS_RANK, STATUS_TEXT, report_problems, worst

SCHEMA_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "result-schema.json")

# Fields that version 2 added, by the object that holds them: a file of
# version 1 is read without them and given their defaults.
ADDED_IN_2 = {
    "file": ("publishable", "not_publishable", "warnings"),
    "series": ("name", "publishable", "not_publishable", "calibration", "measure", "warnings"),
    "statistics": ("counted", "median_per_mhz", "instructions"),
    "provenance": ("host", "label", "board", "mhz", "mhz_source", "emulated"),
    "run": ("counted", "score_per_mhz", "instructions", "round", "position", "command", "started_utc", "system"),
}


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def series_name(index):
    """A, B, ... Z, then S27, S28, ...: the names `compare` and `plot` show."""
    return chr(ord("A") + index) if index < 26 else f"S{index + 1}"


# --- Runs -----------------------------------------------------------------------

def make_run(number, *, report=None, exit_status=None, signal=None, wall_seconds=None, stderr="", output=None,
             message=None, refused=False, crashed=False, warmup=False, source=None, problems=None,
             round_=None, position=None, command=None, started_utc=None, system=None, instructions=None):
    """One run's record. `report` is a parsed report or None when there was none.

    A run with a report takes its problems from what the report shows (or from
    `problems` when the caller checked more); a run without one was refused
    (`refused`) or crashed or printed nothing readable. Whether it counts in the
    statistics and its score per MHz are filled in by make_series.
    """
    if report is None:
        problems = ["refused"] if refused and not crashed else ["crashed"]
    else:
        problems = list(report_problems(report, check=True) if problems is None else problems)
        if crashed:
            problems.insert(0, "crashed")
    problems.sort(key=STATUS_RANK.__getitem__, reverse=True)
    status = worst(problems)
    run = {
        "run": number,
        "warmup": warmup,
        "status": status,
        "valid": status == "valid",
        "counted": status == "valid",
        "problems": problems,
        "message": message or _message(problems, report),
        "score": report["iterations_per_sec"] if report is not None else None,
        "score_per_mhz": None,
        "instructions": instructions,
        "round": round_,
        "position": position,
        "command": list(command) if command is not None else None,
        "started_utc": started_utc,
        "exit_status": exit_status,
        "signal": signal,
        "wall_seconds": wall_seconds,
        "system": system,
        "stderr": stderr,
        "report": report,
    }
    if output is not None:
        run["output"] = output
    if source is not None:
        run["source"] = source
    return run


def _message(problems, report):
    texts = []
    for p in problems:
        if p == "inconsistent" and report is not None and report.get("inconsistencies"):
            texts.append(f"{STATUS_TEXT[p]}: {'; '.join(report['inconsistencies'])}")
        else:
            texts.append(STATUS_TEXT[p])
    return "; ".join(texts) or STATUS_TEXT["valid"]


# --- The rules ------------------------------------------------------------------
#
# What counts, a series' status and whether it may be published are decided
# here and nowhere else: make_series applies them when a file is written, and
# the reader (derive.py) applies them again to every file it reads.

def counts(run, allow_short):
    """Whether a run enters the statistics: a measured (not warm-up) run that is valid, or under
    --allow-short one whose only fault is a short batch; never a run of a round that was made again
    because a run of it did not have its processor (`superseded`)."""
    if run["warmup"] or run["score"] is None or run.get("superseded"):
        return False
    if run["status"] == "valid":
        return True
    return bool(allow_short) and run["problems"] == ["short-batch"]


def counted_runs(runs):
    """The runs whose `counted` says they enter the figures (as counts() decided it)."""
    return [r for r in runs if r["counted"] and r["score"] is not None]


def valid_scores(runs):
    """The scores that enter the statistics (valid runs, and short ones under --allow-short)."""
    return [r["score"] for r in counted_runs(runs)]


def _spread(values):
    if not values:
        return None, None, None, None
    median = statistics.median(values)
    cv = None
    if len(values) >= 2:
        mean = statistics.fmean(values)
        cv = 100.0 * statistics.stdev(values) / mean if mean else None
    return median, min(values), max(values), cv


def summarise(runs):
    """Statistics over the counted runs; the others are counted but never enter a figure."""
    used = counted_runs(runs)
    scores = [r["score"] for r in used]
    valid = sum(1 for r in runs if r["valid"] and r["score"] is not None)
    stats = {
        "runs": len(runs),
        "valid": valid,
        "invalid": len(runs) - valid,
        "counted": len(scores),
        "median": None, "min": None, "max": None, "mean": None, "stdev": None, "cv_percent": None,
        "median_run": None, "median_per_mhz": None, "instructions": None,
    }
    if scores:
        median = statistics.median(scores)
        stats.update(median=median, min=min(scores), max=max(scores), mean=statistics.fmean(scores))
        # The run to quote: the one whose score is nearest the median.
        stats["median_run"] = min(used, key=lambda r: abs(r["score"] - median))["run"]
        per_mhz = [r["score_per_mhz"] for r in used if r.get("score_per_mhz") is not None]
        if per_mhz:
            stats["median_per_mhz"] = statistics.median(per_mhz)
    if len(scores) >= 2:
        stats["stdev"] = statistics.stdev(scores)
        stats["cv_percent"] = 100.0 * stats["stdev"] / stats["mean"] if stats["mean"] else None
    counts_ = [r["instructions"] for r in used if r.get("instructions") is not None]
    if counts_:
        median, low, high, cv = _spread(counts_)
        stats["instructions"] = {"median": median, "min": low, "max": high, "cv_percent": cv}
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


def overall_status(runs, warmup_runs=()):
    """The worst status of all runs, warm-up runs too; `no-runs` when no measured run finished."""
    statuses = [r["status"] for r in list(warmup_runs) + list(runs)]
    return worst(statuses + ([] if runs else ["no-runs"]))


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
    try:
        distribution = platform.freedesktop_os_release().get("PRETTY_NAME")
    except (OSError, AttributeError):
        distribution = None
    if mhz is not None:
        quoted, quoted_source = mhz, "given with --mhz"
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
        "distribution": distribution,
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
        "mhz_source": "given with --mhz" if mhz is not None else None,
        "emulated": bool(emulated),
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


# --- Series and files -----------------------------------------------------------

def _publishing(status, stats, prov, runs, measure):
    """Why a series may not be published (empty when it may)."""
    reasons = []
    if prov.get("emulated"):
        reasons.append("measured on an emulated board")
    if status == "no-runs":
        reasons.append("no run finished")
    elif status != "valid":
        reasons.append(f"not every run validated ({STATUS_TEXT[status]})")
    if any(r.get("counted") and not r["valid"] for r in runs):
        reasons.append("short batches are counted (--allow-short)")
    if stats["counted"] == 0:
        reasons.append("no valid run")
    clock = clock_reason(runs)
    if clock:
        reasons.append(clock)
    return reasons


def clock_reason(runs):
    """The board's clock against the host's (run --serial): why not to publish, from the runs whose clock
    check failed (None when none did)."""
    off = [r["clock_check"] for r in runs if (r.get("clock_check") or {}).get("agrees") is False]
    if not off:
        return None
    worst_check = max(off, key=lambda c: abs(c["difference_percent"] or 0))
    return (f"the board's clock disagrees with the host's by {worst_check['difference_percent']:+.1f}%"
            + (f" ({len(off)} runs)" if len(off) > 1 else ""))


def per_mhz(score, mhz):
    return score / mhz if mhz and score is not None else None


def make_series(runs, *, warmup_runs=(), name="A", program=None, sources=None, settings=None, prov=None,
                calibration=None, measure="time", allow_short=False, warnings=()):
    """One program's series: its runs with what they count for, statistics, status and publishability."""
    prov = prov or unknown_provenance()
    mhz = prov.get("mhz")
    for run in list(warmup_runs) + list(runs):
        run["counted"] = counts(run, allow_short)
        run["score_per_mhz"] = per_mhz(run["score"], mhz)
    status = overall_status(runs, warmup_runs)
    stats = summarise(list(runs))
    reasons = _publishing(status, stats, prov, runs, measure)
    return {
        "name": name,
        "program": program,
        "sources": sources,
        "settings": settings or {},
        "provenance": prov,
        "identification": identification(list(warmup_runs) + list(runs)),
        "status": status,
        "exit_status": STATUS_EXIT[status],
        "publishable": not reasons,
        "not_publishable": reasons,
        "calibration": calibration,
        "measure": measure,
        "statistics": stats,
        "runs": list(runs),
        "warmup_runs": list(warmup_runs),
        "warnings": list(warnings),
    }


def _file_fields(mode, command_line, settings, prov, status, stop_reason, reasons, warnings):
    return {
        "schema": SCHEMA,
        "schema_version": SCHEMA_VERSION,
        "tool": {"name": "brivalex-results", "version": VERSION, "python": platform.python_version()},
        "mode": mode,
        "command_line": list(sys.argv if command_line is None else command_line),
        "settings": settings or {},
        "provenance": prov,
        "status": status,
        "exit_status": STATUS_EXIT[status],
        "stop_reason": stop_reason,
        "publishable": not reasons,
        "not_publishable": list(reasons),
        "warnings": list(warnings),
    }


def make_result(mode, runs, *, warmup_runs=(), program=None, sources=None, settings=None, prov=None,
                stop_reason=None, command_line=None, calibration=None, measure="time", allow_short=False,
                warnings=()):
    """A file of one program: the series' fields at the top level."""
    series = make_series(runs, warmup_runs=warmup_runs, program=program, sources=sources, settings=settings,
                         prov=prov, calibration=calibration, measure=measure, allow_short=allow_short,
                         warnings=warnings)
    top = _file_fields(mode, command_line, settings, series["provenance"], series["status"], stop_reason,
                       series["not_publishable"], warnings)
    return {**top, **{k: v for k, v in series.items() if k not in top}}


def make_multi_result(series, *, rounds, seed, settings=None, prov=None, stop_reason=None, command_line=None,
                      warnings=()):
    """A file of interleaved runs of several programs: one series per program under "series"."""
    status = worst(s["status"] for s in series)
    reasons = sorted({f"{s['name']}: {r}" for s in series for r in s["not_publishable"]})
    top = _file_fields("run", command_line, settings, prov, status, stop_reason, reasons, warnings)
    top["seed"] = seed
    top["rounds"] = rounds
    top["series"] = list(series)
    return top


def series_of(result):
    """One dict per series of a loaded file, each in the shape of a one-program file.

    A one-program file is its own single series; in a file of several programs each
    series also carries the file's mode, command line and stop reason.
    """
    if "series" not in result:
        return [result]
    shared = {k: result[k] for k in ("schema", "schema_version", "tool", "mode", "command_line", "stop_reason")}
    return [{**shared, **s} for s in result["series"]]


# --- Writing --------------------------------------------------------------------

def dumps(result):
    return json.dumps(result, indent=2, ensure_ascii=False, allow_nan=False) + "\n"


def encode(result, batch=8192):
    """The text of dumps(result), in pieces of `batch` of the encoder's, so that a large file is never
    held whole."""
    pieces = json.JSONEncoder(indent=2, ensure_ascii=False, allow_nan=False).iterencode(result)
    while True:
        text = "".join(itertools.islice(pieces, batch))
        if not text:
            break
        yield text
    yield "\n"


# --- What an output may replace ---------------------------------------------------

def _is_result_file(head, path):
    """Whether the file is a result file of this tool: a JSON object that says so."""
    if not head.lstrip().startswith(b"{"):
        return False
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError, RecursionError):
        return False
    return (isinstance(data, dict) and isinstance(data.get("tool"), dict)
            and data["tool"].get("name") == "brivalex-results" and "schema_version" in data)


def _json_of(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError, RecursionError):
        return None


def _first_line(head):
    return head.split(b"\n", 1)[0].rstrip(b"\r")


# The files each kind of output may replace, by their content: a file of that
# kind, which the command (or another of its kind) wrote. An empty file holds
# nothing to lose. Anything else is refused, whatever its name.
_KINDS = {
    "png": ("a PNG image", lambda head, path: head.startswith(b"\x89PNG\r\n\x1a\n")),
    "svg": ("an SVG image", lambda head, path: b"<svg" in head[:4096] and head.lstrip()[:1] == b"<"),
    "pdf": ("a PDF document", lambda head, path: head.startswith(b"%PDF-")),
    "eps": ("a PostScript file", lambda head, path: head.startswith(b"%!PS")),
    "ps": ("a PostScript file", lambda head, path: head.startswith(b"%!PS")),
    "jpg": ("a JPEG image", lambda head, path: head.startswith(b"\xff\xd8\xff")),
    "jpeg": ("a JPEG image", lambda head, path: head.startswith(b"\xff\xd8\xff")),
    "csv": ("a CSV export of brivalex-results", lambda head, path: _first_line(head).startswith(b"series,round,run,")),
    "markdown": ("a Markdown export of brivalex-results",
                 lambda head, path: _first_line(head).startswith(b"| series | round | run |")),
    "lnt": ("an LNT report", lambda head, path: isinstance(_json_of(path), dict)
            and {"format_version", "machine", "run", "tests"} <= set(_json_of(path))),
    "bmf": ("a Bencher Metric Format file", lambda head, path: isinstance(_json_of(path), dict)
            and all(isinstance(v, dict) for v in _json_of(path).values())
            and not _is_result_file(head, path)),
}


def check_replace(path, kind, force=False):
    """Refuses, before anything is run or read, to replace an existing file that `kind` of output
    must not replace: never an executable or an ELF file; for a result file ("result") only another
    result file, and that only with `force`; for a chart or an export only a file of its kind."""
    try:
        with open(path, "rb") as f:
            head = f.read(8192)
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        return
    except OSError as e:
        raise ToolError(f"cannot write {path}: {e.strerror}") from e
    if not head:
        return
    if head.startswith(b"\x7fELF") or mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH):
        what = "an ELF file" if head.startswith(b"\x7fELF") else "an executable file"
        raise ToolError(f"cannot write {path}: it is {what}, which no output of brivalex-results replaces")
    if kind == "result":
        if not _is_result_file(head, path):
            raise ToolError(f"cannot write {path}: it exists and is not a result file of brivalex-results "
                            "(name a new file)")
        if not force:
            raise ToolError(f"cannot write {path}: it is a result file already (--force replaces it)")
        return
    name, matches = _KINDS.get(kind, (None, None))
    if matches is None:
        raise ToolError(f"cannot write {path}: it exists (remove it, or name a new file)")
    if _is_result_file(head, path) or not matches(head, path):
        raise ToolError(f"cannot write {path}: it exists and is not {name}, the only kind of file this "
                        "output replaces (name a new file)")


class OutputFile:
    """The result file a command writes: checked before any run, locked while the command
    runs, and written whole after every finished run (a crash or Ctrl-C keeps the runs
    written so far; a reader never sees half a file).

    Only a regular file (or a name that does not exist yet) is written: a device, a FIFO,
    a directory or a symbolic link is refused, as is a file the command reads.
    """

    def __init__(self, path, inputs=(), kind=None, force=False):
        if path == "":
            raise ToolError("-o: an empty file name (leave -o out to write to standard output)")
        self.path = path
        self._lock = None
        try:
            st = os.lstat(path)
        except FileNotFoundError:
            st = None
        except OSError as e:
            raise ToolError(f"cannot write {path}: {e.strerror}") from e
        if st is not None:
            if stat.S_ISLNK(st.st_mode):
                raise ToolError(f"cannot write {path}: a symbolic link (name the file itself)")
            if not stat.S_ISREG(st.st_mode):
                raise ToolError(f"cannot write {path}: not a regular file")
            for other in inputs:
                try:
                    if os.path.samefile(path, other):
                        raise ToolError(f"cannot write {path}: it is also an input of this command")
                except OSError:
                    continue
            if kind is not None:
                check_replace(path, kind, force)
        directory = os.path.dirname(os.path.abspath(path))
        # Creatable and writable: a temporary file in its directory, as the writes will make.
        try:
            fd, probe = tempfile.mkstemp(prefix=f".{os.path.basename(path)}.", suffix=".tmp", dir=directory)
            os.close(fd)
            os.unlink(probe)
        except OSError as e:
            raise ToolError(f"cannot write {path}: {e.strerror} ({directory})") from e
        if st is not None and not os.access(path, os.W_OK):
            raise ToolError(f"cannot write {path}: {os.strerror(errno.EACCES)}")
        self._take_lock()

    def _take_lock(self):
        # A lock file beside the result: a second command writing the same file is refused
        # while the first runs. The lock is taken again when the file was replaced under it.
        lock_path = self.path + ".lock"
        while True:
            try:
                fd = os.open(lock_path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
            except OSError as e:
                raise ToolError(f"cannot lock {lock_path}: {e.strerror}") from e
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                raise ToolError(f"cannot write {self.path}: another command is writing it ({lock_path})")
            try:
                same = os.fstat(fd).st_ino == os.stat(lock_path).st_ino
            except FileNotFoundError:
                same = False
            if same:
                self._lock = (fd, lock_path)
                return
            os.close(fd)

    def write(self, result):
        """Writes the result file whole or not at all."""
        self.write_pieces(piece.encode("utf-8") for piece in encode(result))

    def write_text(self, text):
        self.write_pieces([text.encode("utf-8")])

    def write_bytes(self, data):
        self.write_pieces([data])

    def write_pieces(self, pieces):
        """Writes the pieces of bytes as the file, whole or not at all; a temporary file is removed when the
        write fails."""
        directory = os.path.dirname(os.path.abspath(self.path))
        tmp = None
        try:
            fd, tmp = tempfile.mkstemp(prefix=f".{os.path.basename(self.path)}.", suffix=".tmp", dir=directory)
            with os.fdopen(fd, "wb") as f:
                for piece in pieces:
                    f.write(piece)
                f.flush()
                os.fsync(f.fileno())
            os.chmod(tmp, 0o644 & ~_umask())
            os.replace(tmp, self.path)
            tmp = None
        except OSError as e:
            raise ToolError(f"cannot write {self.path}: {e.strerror}") from e
        finally:
            if tmp is not None:
                try:
                    os.unlink(tmp)
                except OSError:
                    pass

    def close(self):
        if self._lock is not None:
            fd, lock_path = self._lock
            try:
                os.unlink(lock_path)
            except OSError:
                pass
            os.close(fd)
            self._lock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


@functools.lru_cache(maxsize=1)
def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def write(result, path):
    """Writes `result` to `path` whole or not at all (one write, no lock held afterwards)."""
    with OutputFile(path) as out:
        out.write(result)


# --- Reading --------------------------------------------------------------------

@functools.lru_cache(maxsize=None)
def _validators():
    import jsonschema

    with open(SCHEMA_FILE, encoding="utf-8") as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)

    def series_schema(s):
        return {"$schema": s["$schema"], "$defs": s["$defs"], "$ref": "#/$defs/series"}

    # Version 1: the same, without what version 2 added.
    old = copy.deepcopy(schema)
    defs = old["$defs"]
    for holder, fields in ((old, ADDED_IN_2["file"]), (defs["series"], ADDED_IN_2["series"]),
                           (defs["series"]["properties"]["statistics"], ADDED_IN_2["statistics"]),
                           (defs["provenance"], ADDED_IN_2["provenance"]), (defs["run"], ADDED_IN_2["run"])):
        holder["required"] = [f for f in holder["required"] if f not in fields]
    # Version 3 added the status no-runs (a file of no run); a file of version 2 is read by the same schema.
    new = (cls(schema), cls(series_schema(schema)))
    return {3: new, 2: new, 1: (cls(old), cls(series_schema(old)))}


_JSON_TYPES = {dict: "an object", list: "an array", str: "a string", bool: "true or false", int: "a number",
               float: "a number", type(None): "null"}


def _where(path):
    out = ""
    for p in path:
        out += f"[{p}]" if isinstance(p, int) else (f".{p}" if out else str(p))
    return out


def _short(value):
    text = json.dumps(value, ensure_ascii=False) if not isinstance(value, (dict, list)) else _JSON_TYPES[type(value)]
    return text if len(text) <= 40 else text[:37] + "..."


def _error_line(path, error):
    from jsonschema.exceptions import best_match

    error = best_match([error]) if error.context else error
    where = _where(error.absolute_path)
    v, inst = error.validator, error.instance
    if v == "required":
        missing = [f for f in error.validator_value if isinstance(inst, dict) and f not in inst]
        field = f"{where}.{missing[0]}" if where else missing[0]
        return f"{path}: field {field}: missing"
    where = where or "(the top level)"
    if v == "type":
        want = error.validator_value
        want = " or ".join(want) if isinstance(want, list) else want
        return f"{path}: field {where}: {_JSON_TYPES.get(type(inst), 'a value')}, not {want}"
    if v in ("enum", "const"):
        return f"{path}: field {where}: {_short(inst)} is not one of the values it may take"
    if v in ("minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum"):
        return f"{path}: field {where}: {_short(inst)} is out of range ({v} {error.validator_value:g})"
    return f"{path}: field {where}: {error.message[:120]}"


def _no_constant(name):
    raise ValueError(f"{name} is no number a result file may hold")


def _finite_number(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"{text[:40]} is beyond the numbers a result file may hold")
    return value


# The deepest nesting of arrays and objects a result file may have (its own is 5 levels deep; `settings`
# and `system` hold what other versions record).
MAX_DEPTH = 32


def check_values(data, path="result"):
    """Raises ResultFileError for what no field of a result file can be, whatever the schema says: nesting
    deeper than MAX_DEPTH, or a text (or key) with a lone surrogate, which no UTF-8 can hold."""
    from .text import has_surrogate

    stack = [(data, [], 0)]
    while stack:
        value, where, depth = stack.pop()
        if isinstance(value, (dict, list)):
            if depth >= MAX_DEPTH:
                raise ResultFileError(f"{path}: field {_where(where)}: nested deeper than {MAX_DEPTH} levels")
            items = value.items() if isinstance(value, dict) else enumerate(value)
            for k, v in items:
                if isinstance(k, str) and has_surrogate(k):
                    raise ResultFileError(f"{path}: field {_where(where) or '(the top level)'}: a key with a lone "
                                          f"surrogate (\\u{ord(next(c for c in k if has_surrogate(c))):04x})")
                stack.append((v, where + [k], depth + 1))
        elif isinstance(value, str) and has_surrogate(value):
            raise ResultFileError(f"{path}: field {_where(where)}: a text with a lone surrogate "
                                  f"(\\u{ord(next(c for c in value if has_surrogate(c))):04x})")


def validate(data, path="result"):
    """Raises ResultFileError naming `path` and the first field that is wrong."""
    if not isinstance(data, dict) or data.get("schema") != SCHEMA:
        raise ResultFileError(f"{path}: not a brivalex-results file")
    version = data.get("schema_version")
    if version not in (1, 2, 3) or isinstance(version, bool):
        raise ResultFileError(f"{path}: schema version {version!r}; this brivalex-results reads versions 1 "
                              f"to {SCHEMA_VERSION}")
    whole, one = _validators()[version]
    error = next(iter(sorted(whole.iter_errors(data), key=lambda e: list(e.absolute_path).__len__())), None)
    if error is None and "series" not in data:
        error = next(iter(one.iter_errors(data)), None)
    if error is not None:
        raise ResultFileError(_error_line(path, error))


def _upgrade(data):
    """A file of version 1 in the shape of version 2: what it could not record is null."""
    prov = data["provenance"] or unknown_provenance()
    prov.setdefault("host", None)
    prov.setdefault("label", None)
    prov.setdefault("board", None)
    prov.setdefault("mhz", prov.get("cpu_mhz"))
    prov.setdefault("mhz_source", prov.get("cpu_mhz_source"))
    prov.setdefault("emulated", False)
    data["provenance"] = prov
    for run in data["warmup_runs"] + data["runs"]:
        run.setdefault("counted", run["valid"] and not run["warmup"])
        mhz = prov["mhz"]
        run.setdefault("score_per_mhz", run["score"] / mhz if mhz and run["score"] is not None else None)
        for k in ("instructions", "command", "started_utc", "system", "position"):
            run.setdefault(k, None)
        run.setdefault("round", run["run"] if data["mode"] == "run" and not run["warmup"] else None)
    upgraded = make_series(data["runs"], warmup_runs=data["warmup_runs"], program=data["program"],
                           sources=data["sources"], settings=data["settings"], prov=prov)
    for k in ("name", "publishable", "not_publishable", "calibration", "measure", "warnings"):
        data.setdefault(k, upgraded[k])
    data["statistics"] = upgraded["statistics"]
    return data


def _say_warning(line):
    print(f"brivalex-results: warning: {line}", file=sys.stderr)


def load(path, on_warning=_say_warning):
    """Reads and validates a result file of version 1, 2 or 3, and derives every figure again from its runs
    (derive.py); a file of version 1 comes back in the shape of the newer ones.

    Anything wrong raises ResultFileError with one line naming the file and the field; stored figures that
    are not what the runs give raise InconsistentFile. A file of an older version whose figures differ only
    by a rule changed since is read with the derived figures, and `on_warning` gets a line saying so (which
    is also added to the file's warnings).
    """
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f, parse_constant=_no_constant, parse_float=_finite_number)
    except OSError as e:
        raise ResultFileError(f"{path}: {e.strerror}") from e
    except UnicodeDecodeError as e:
        raise ResultFileError(f"{path}: not UTF-8 text (byte {e.start})") from e
    except RecursionError as e:
        raise ResultFileError(f"{path}: nested too deeply to be a result file") from e
    except ValueError as e:
        raise ResultFileError(f"{path}: not a JSON file ({e})") from e
    return checked(data, path, on_warning)


def checked(data, path="result", on_warning=_say_warning):
    """A parsed result file validated and with its figures derived again (see load)."""
    from .derive import derive

    check_values(data, path)
    validate(data, path)
    if data["schema_version"] == 1:
        data = _upgrade(data)
    for line in derive(data, path):
        data["warnings"] = list(data["warnings"]) + [line]
        if on_warning is not None:
            on_warning(line)
    return data


def scores_of(result, include_invalid=False):
    runs = result["runs"]
    if include_invalid:
        return [r["score"] for r in runs if r.get("score") is not None]
    return valid_scores(runs)


def finite(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)
