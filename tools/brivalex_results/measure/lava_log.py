"""LAVA job logs, read back by `parse`: the board's console lines, and what the log tells of the job.

lava-run's exit status says nothing of the test cases; `parse` reads the
console lines of the log and checks the report as it checks any other, and
checks the log's test cases against that report.
"""

import codecs
import datetime
import itertools
import os
import re

from ..base.errors import InconsistentFile, ToolError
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


# The longest entry of a job log read (a console line of the board is one entry).
MAX_ENTRY_BYTES = 1 << 20


def _lines(path, blocks):
    """The lines of a job log's bytes, as they come: UTF-8 text, each no longer than MAX_ENTRY_BYTES."""
    decoder = codecs.getincrementaldecoder("utf-8")()
    carry, offset = "", 0
    for block in blocks:
        try:
            text = decoder.decode(block, final=not block)
        except UnicodeDecodeError as e:
            raise LavaLogError(f"{path}: not UTF-8 text (byte {offset + e.start}): not a LAVA job log as "
                               "written") from None
        offset += len(block)
        parts = (carry + text).split("\n")
        carry = parts.pop()
        if len(carry) > MAX_ENTRY_BYTES:
            raise LavaLogError(f"{path}: a line of more than {MAX_ENTRY_BYTES} bytes: not a LAVA job log")
        yield from parts
    if carry:
        yield carry


def _entries(path, lines):
    """The entries of a job log, one at a time, and its kind: lava-run's lines are YAML flow mappings
    (JSON, save a tag here and there), a server's the same as the items of a YAML list, one a line; a line
    of a server's log that is no item's start goes on the item before it."""
    import yaml

    loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
    state = {"kind": None, "number": 0}

    def load(text, first):
        try:
            entry = yaml.load(text, Loader=loader)
        except yaml.YAMLError as e:
            mark = getattr(e, "problem_mark", None)
            at = f" at line {first + mark.line}" if mark is not None and state["kind"] == "server" else ""
            raise LavaLogError(f"{path}: not a readable LAVA job log{at}: it is cut short or edited") from None
        if state["kind"] == "server":
            if not (isinstance(entry, list) and len(entry) == 1):
                raise LavaLogError(f"{path}: not a LAVA job log (a list of entries with lvl and msg)")
            entry = entry[0]
        state["number"] += 1
        if not (isinstance(entry, dict) and "lvl" in entry and "msg" in entry):
            raise LavaLogError(f"{path}: entry {state['number']} is not a LAVA log entry with lvl and msg: the log "
                               f"is edited or not a LAVA job log")
        return entry

    pending, first = [], 0
    for number, line in enumerate(lines, start=1):
        if not line.strip():
            continue
        if state["kind"] is None:
            state["kind"] = "server" if line.startswith("- ") else "lava-run"
        if state["kind"] == "lava-run":
            yield load(line, number), "lava-run"
            continue
        if line.startswith("- ") and pending:
            yield load("\n".join(pending), first), "server"
            pending = []
        if not pending:
            first = number
        pending.append(line)
        if sum(map(len, pending)) > MAX_ENTRY_BYTES:
            raise LavaLogError(f"{path}: an entry of more than {MAX_ENTRY_BYTES} bytes: not a LAVA job log")
    if pending:
        yield load("\n".join(pending), first), "server"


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


def console_lines(path, blocks, info):
    """The board's console lines of a LAVA job log given as bytes in `blocks`, one at a time, as they are
    read; what the log tells of the job goes into `info` as it comes.

    The console text is the board's own output: the log's target lines, and
    its feedback lines, which hold what the board printed after the job's last
    test action stopped reading (a job of another kind may stop at the
    report's first line). A line that LAVA sent and the console echoed, and a
    feedback line that repeats the target line before it, are left out. A log
    that stops before the job's result is cut short. A job that failed before
    the board printed a line is named by its own error: what the emulator said
    (its lines on the console begin with its name), else LAVA's. The log holds
    no device name; the job id is read from the dispatcher's working directory.
    Nothing of the log is held but what these need: both faults raise
    LavaLogError once the log is read.
    """
    info.update({"device": None, "device_type": None, "job": None, "job_name": None, "log": "lava-run",
                 "cases": [], "start_utc": None, "machine": None, "line_sent": False})
    finished = None
    emulator = None
    said = None
    sent = set()
    last_target = None
    after_ready = False
    board_lines = 0
    for e, kind in _entries(path, _lines(path, blocks)):
        info["log"] = kind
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
            if emulator and msg.startswith(emulator + ": "):
                said = msg
            else:
                board_lines += 1
            yield msg + "\n"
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
        lava = ": ".join(str(finished[k]) for k in ("error_type", "error_msg") if finished.get(k))
        why = said or lava or "no error given"
        raise LavaLogError(f"{path}: the LAVA job failed before the board printed anything: {why}"
                           + (f" (LAVA: {lava})" if said and lava else ""))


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


def pieces_of(path, f):
    """(the text of the binary file `f` in pieces, a Job or None): of a LAVA job log its console lines and the
    job, of any other file its text block by block; either is read as it goes. The Job's facts are complete
    once the pieces are all read."""
    head = f.read(512)
    blocks = itertools.chain([head], iter(lambda: f.read(1 << 16), b""), [b""])
    if looks_like_lava_log(head):
        job = Job(path, {})
        return console_lines(path, blocks, job.info), job

    def pieces():
        decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        for block in blocks:
            yield decoder.decode(block, final=not block)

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
