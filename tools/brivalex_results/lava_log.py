"""LAVA job logs, read back by `parse`: the board's console lines, and what the log tells of the job.

lava-run's exit status says nothing of the test cases; `parse` reads the
console lines of the log and checks the report as it checks any other, and
checks the log's test cases against that report.
"""

import codecs
import datetime
import os
import re

from .errors import InconsistentFile, ToolError
from .lava import CHECKSUM_LABELS, READY_LINE


class LavaLogError(ToolError):
    pass


def looks_like_lava_log(data):
    """Whether the bytes of a file are a LAVA job log: lava-run's (one {dt, lvl, msg} mapping a line) or a
    server's (the same lines as a YAML list)."""
    head = data[:300].lstrip()
    if head.startswith(b"- "):
        head = head[2:]
    return head.startswith(b"{") and b"lvl" in head and b"msg" in head and b"dt" in head


def _entries(path, text):
    import yaml

    loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
    lines = [t for t in text.splitlines() if t.strip()]
    server = bool(lines) and lines[0].startswith("- ")
    try:
        if server:
            entries = yaml.load(text, Loader=loader)
        else:
            # lava-run's lines are YAML flow mappings (JSON, save a tag here and there).
            entries = [yaml.load(t, Loader=loader) for t in lines]
    except yaml.YAMLError as e:
        mark = getattr(e, "problem_mark", None)
        at = f" at line {mark.line + 1}" if mark is not None and server else ""
        raise LavaLogError(f"{path}: not a readable LAVA job log{at}: it is cut short or edited") from None
    if not isinstance(entries, list):
        raise LavaLogError(f"{path}: not a LAVA job log (a list of entries with lvl and msg)")
    for i, e in enumerate(entries):
        if not (isinstance(e, dict) and "lvl" in e and "msg" in e):
            raise LavaLogError(f"{path}: entry {i + 1} is not a LAVA log entry with lvl and msg: the log is edited "
                               f"or not a LAVA job log")
    return entries, "server" if server else "lava-run"


_TMP_JOB = re.compile(r"/dispatcher/tmp/([0-9A-Za-z._-]+)/")
_BOOT = re.compile(r"^Boot command: (\S+)(.*)$")
_MACHINE = re.compile(r"\s-(?:M|machine)\s+([^\s,]+)")
_START = re.compile(r"^Start time: (\S+ \S+) \(UTC\)$")


def _start_utc(text):
    """The job's start time as the log gives it ('2026-12-31 15:25:24.153350+00:00'), in seconds, or None."""
    try:
        t = datetime.datetime.fromisoformat(text)
    except ValueError:
        return None
    if t.tzinfo is None:
        t = t.replace(tzinfo=datetime.timezone.utc)
    return t.astimezone(datetime.timezone.utc).isoformat(timespec="seconds")


def read_log(path, data):
    """(console text, what the log tells of the job) from a LAVA job log.

    The console text is the board's own output: the log's target lines, and
    its feedback lines, which hold what the board printed after the job's last
    test action stopped reading (a job of another kind may stop at the
    report's first line). A line that LAVA sent and the console echoed, and a
    feedback line that repeats the target line before it, are left out. A log
    that stops before the job's result is cut short. A job that failed before
    the board printed a line is named by its own error: what the emulator said
    (its lines on the console begin with its name), else LAVA's. The log holds
    no device name; the job id is read from the dispatcher's working directory.
    """
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise LavaLogError(f"{path}: not UTF-8 text (byte {e.start}): not a LAVA job log as written") from None
    entries, kind = _entries(path, text)
    lines = []
    info = {"device": None, "device_type": None, "job": None, "job_name": None, "log": kind, "cases": [],
            "start_utc": None, "machine": None, "line_sent": False}
    finished = None
    emulator = None
    sent = set()
    last_target = None
    after_ready = False
    board_lines = 0
    for e in entries:
        lvl, msg = e["lvl"], e["msg"]
        if lvl == "input" and isinstance(msg, str):
            sent.add(msg.strip())
            if after_ready:
                info["line_sent"] = True
            after_ready = False
        elif lvl in ("target", "feedback") and isinstance(msg, str):
            if lvl == "feedback" and msg == last_target:
                continue
            if lvl == "target":
                last_target = msg
            if msg.strip() and msg.strip() in sent:
                continue
            after_ready = READY_LINE in msg
            lines.append(msg)
            if not (emulator and msg.startswith(emulator + ": ")):
                board_lines += 1
        elif lvl == "results" and isinstance(msg, dict):
            info["cases"].append(msg)
            if msg.get("definition") == "lava" and msg.get("case") == "job":
                finished = msg
        elif isinstance(msg, str):
            m = _TMP_JOB.search(msg)
            if m and info["job"] is None:
                info["job"] = m.group(1)
            m = _START.match(msg)
            if m and info["start_utc"] is None:
                info["start_utc"] = _start_utc(m.group(1))
            m = _BOOT.match(msg)
            if m and emulator is None:
                emulator = os.path.basename(m.group(1))
                if emulator.startswith("qemu-system"):
                    info["device_type"] = "qemu"
                    machine = _MACHINE.search(m.group(2))
                    info["machine"] = machine.group(1) if machine else None
    if finished is None:
        raise LavaLogError(f"{path}: the LAVA log is cut short: it ends before the job's result")
    if finished.get("result") != "pass" and board_lines == 0:
        said = [t for t in lines if emulator and t.startswith(emulator + ": ")]
        lava = ": ".join(str(finished[k]) for k in ("error_type", "error_msg") if finished.get(k))
        why = said[-1] if said else (lava or "no error given")
        raise LavaLogError(f"{path}: the LAVA job failed before the board printed anything: {why}"
                           + (f" (LAVA: {lava})" if said and lava else ""))
    return "\n".join(lines) + "\n", info


def cross_check(report, cases):
    """Where the test cases of the log disagree with the report its console lines hold (an edit)."""
    out = []
    named = {c.get("case"): c.get("result") for c in cases if c.get("definition") == "brivalex-checksums"}
    if named:
        mine = {f"seedcrc_{report['seedcrc']}"}
        for sums in report["checksums"][:1]:
            mine |= {f"{k}_{v}" for k, v in sums.items() if k in CHECKSUM_LABELS and k != "crcfinal"}
        missing = sorted(n for n in mine if n not in named and not n.startswith("crcfinal"))
        extra = sorted(n for n in named if n not in mine and not n.startswith("crcfinal"))
        if missing or extra:
            out.append(f"the LAVA test cases ({', '.join(extra) or 'none'}) are not the report's checksums "
                       f"({', '.join(missing)})")
    # The verdict case of a job lava-job wrote (its last action, "brivalex-end"); another job's cases are
    # its own.
    verdict = [c.get("result") for c in cases
               if c.get("case") == "verdict" and str(c.get("definition", "")).endswith("brivalex-end")]
    if verdict and (verdict[-1] == "pass") != (report["verdict_kind"] == "validated"):
        out.append(f"the LAVA verdict case is {verdict[-1]}, the report's verdict '{report['verdict']}'")
    return out


class Job:
    """A LAVA job log that `parse` reads: what it tells, and the check of its reports against its test cases."""

    def __init__(self, path, info):
        self.path, self.info = path, info

    def check(self, report):
        found = cross_check(report, self.info["cases"])
        if found:
            raise InconsistentFile(f"{self.path}: edited: {found[0]}")


# The largest LAVA job log read (it is read whole).
MAX_LOG_BYTES = 256 << 20


def pieces_of(path, f):
    """(the text of the binary file `f` in pieces, a Job or None): of a LAVA job log its console lines and the
    job, of any other file its text block by block."""
    head = f.read(512)
    if looks_like_lava_log(head):
        data = head + f.read(MAX_LOG_BYTES + 1 - len(head))
        if len(data) > MAX_LOG_BYTES:
            raise LavaLogError(f"{path}: a LAVA job log of more than {MAX_LOG_BYTES >> 20} MB")
        text, info = read_log(path, data)
        return [text], Job(path, info)

    def pieces():
        decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        yield decoder.decode(head)
        for block in iter(lambda: f.read(1 << 16), b""):
            yield decoder.decode(block)
        yield decoder.decode(b"", final=True)

    return pieces(), None


def record(prov, jobs, given):
    """Puts the device and the job of the logs into the provenance `prov`; returns warnings.

    `given` holds what the options say (device, job), which stands over the logs.
    The first log's job gives the result its date (the job's start) and, for a
    QEMU device, makes it emulated, its board QEMU's machine unless --board named one.
    """
    first = jobs[0].info
    lava = {"device": given.get("device") or first["device"], "device_type": first["device_type"],
            "job": given.get("job") or first["job"], "job_name": given.get("job_name"), "log": first["log"],
            "line_sent": all(j.info["line_sent"] for j in jobs)}
    prov["lava"] = lava
    if first["start_utc"]:
        prov["date_utc"] = first["start_utc"]
    if first["device_type"] == "qemu":
        prov["emulated"] = True
        if not prov.get("board") and first["machine"]:
            prov["board"] = first["machine"]
    out = []
    if len(jobs) > 1 and not given.get("job"):
        ids = sorted({j.info["job"] or "?" for j in jobs})
        lava["job"] = ", ".join(ids)
    if lava["device"] is None:
        out.append("the LAVA log does not name its device: --lava-device records it (lavacli jobs show JOB "
                   "tells it)")
    if not lava["line_sent"]:
        out.append("the LAVA job sent the board no parameter line: it ran the arguments of its image or of "
                   "QEMU's command line, which the report shows")
    return out
