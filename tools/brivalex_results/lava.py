"""LAVA: job definitions that run a board image, and job logs read back into result files.

A job deploys one image, boots it and talks to its console:

1. an `interactive` test action waits for the ready line, sends the parameter
   line and waits for the report to begin (a refusal ends the job);
2. a `monitors` test action turns the report into test cases: the score
   ("Iterations/Sec") as a measurement, and each checksum as a case whose name
   holds its hexadecimal text ("crclist_0xe3c1") and which passes when it is the
   standard set's value. The text never goes into a measurement: a server
   stores measurements as decimals, and 0x0747 would become 747;
3. a second `interactive` action records the verdict (pass on "Correct
   operation validated", fail otherwise) and the end marker's status.

The monitors' patterns tell a checksum that is right from one that is not by
the text alone: the result group captures the whole value when it is the
set's ("0xe3c1", which the fixup dictionary maps to pass) and only "0x" when it
is not (mapped to fail). Their ends are look-aheads, so that each action
leaves the next one's lines unread.

lava-run's exit status says nothing of the test cases; `parse` reads the
console lines of the log and checks the report as it checks any other.
"""

import datetime
import os
import re
import uuid

from .errors import ToolError

READY_LINE = "=== brivalex ready ==="
VERDICTS = ("Correct operation validated", "Errors detected", "Cannot validate operation")

# The QEMU machines of the project's boards: the core, and the network card model the stock template's
# "-net nic" line may name on it (mps2 boards accept only their own lan9118; the others take none,
# which QEMU warns of and goes on).
QEMU_NIC = {"mps2": "lan9118"}

# The checksum lines, with the fixed text before each value ("%-14s: " after "[0]" in the report).
_LABELS = {"seedcrc": "seedcrc          : ", "crclist": "crclist       : ", "crcmatrix": "crcmatrix     : ",
           "crcstate": "crcstate      : ", "crcfinal": "crcfinal      : "}
_KERNEL_CHECKSUMS = (("crclist", 1), ("crcmatrix", 2), ("crcstate", 4))


def _need_lava_common():
    try:
        from lava_common import schemas  # noqa: F401
    except ImportError as e:
        raise ToolError("writing LAVA jobs needs lava_common to check them (Debian's lava-common; "
                        "scripts/install-deps lava installs it)") from e
    return schemas


def expected_checksums(args):
    """The checksums a run of `args` must report, by name; the table's set or None for seeds of no set."""
    from .serial_runner import expected_parameters
    from .standard_sets import by_seedcrc

    want = expected_parameters(args)
    known = by_seedcrc().get(want["seedcrc"])
    if known is None or want["size"] != known.kernel_size:
        return None, want
    mask = (want_mask(args) or 7) & 7
    sums = {"seedcrc": known.seedcrc}
    for name, bit in _KERNEL_CHECKSUMS:
        if mask & bit:
            sums[name] = getattr(known, name)
    if want["iterations"] == 10 and mask == 7:
        sums["crcfinal"] = known.crcfinal10
    return sums, want


def want_mask(args):
    from .runner import parseval

    return parseval(args[4]) if len(args) > 4 else 0


def monitors(args):
    """The `monitors` test action's list for a run of `args`."""
    sums, _ = expected_checksums(args)
    names = list(sums) if sums else ["seedcrc"] + [n for n, bit in _KERNEL_CHECKSUMS
                                                   if (want_mask(args) or 7) & bit]
    rights = "".join(f"(?<={_LABELS[n]}){sums[n]}(?![0-9a-f])|" for n in names) if sums else ""
    checksum = (r"(?:\[0\])?(?P<test_case_id>(?:" + "|".join(names) + r") +: (?P<result>" + rights
                + r"0x)[0-9a-f]*)(?=[\r\n])")
    fix = {"0x": "fail" if sums else "unknown"}
    fix.update({v: "pass" for v in (sums or {}).values()})
    return [
        {"name": "brivalex-score", "start": r"Total time \(secs\): *[0-9.]+",
         "end": r"(?=Iterations +: )",
         "pattern": r"(?P<test_case_id>Iterations/Sec) +: (?P<measurement>[0-9]+\.[0-9]+)(?=[\r\n])"},
        {"name": "brivalex-checksums", "start": r"Memory location +:",
         "end": "(?=" + "|".join(VERDICTS) + ")", "pattern": checksum, "fixupdict": fix},
    ]


def job_definition(elf_url, args, *, name, qemu=None, device_type=None, boot_method=None, deploy_to="tmpfs",
                   image_key=None, minutes=15, metadata=None):
    """One job: deploy the image at `elf_url`, boot it, run `args` on it.

    `qemu` (a dict of arch, machine, cpu, memory) makes it a job of the qemu
    device type, with no network; otherwise `device_type` and `boot_method`
    name the real board's.
    """
    line = " ".join(args)
    if qemu is not None:
        image_key = image_key or "kernel"
        family = qemu["machine"].split("-")[0]
        context = {"arch": qemu["arch"], "machine": qemu["machine"], "cpu": qemu["cpu"],
                   "memory": qemu["memory"], "netdevice": "none",
                   "model": f"model={QEMU_NIC.get(family, 'virtio')}", "monitor": "none"}
        deploy = {"to": "tmpfs", "images": {image_key: {"url": elf_url, "image_arg": f"-kernel {{{image_key}}}"}}}
        boot = {"method": "qemu", "media": "tmpfs"}
        dtype = "qemu"
    else:
        image_key = image_key or "binary"
        context = None
        deploy = {"to": deploy_to, "images": {image_key: {"url": elf_url}}}
        boot = {"method": boot_method}
        dtype = device_type
    short = {"minutes": max(1, min(5, minutes))}
    run_time = {"minutes": minutes}
    job = {
        "job_name": name,
        "device_type": dtype,
        "visibility": "public",
        "priority": "medium",
        "timeouts": {"job": {"minutes": minutes + 5}, "action": run_time, "connection": run_time},
    }
    if context is not None:
        job["context"] = context
    job["metadata"] = {"brivalex.line": line, **(metadata or {})}
    job["actions"] = [
        {"deploy": {**deploy, "timeout": short}},
        {"boot": {**boot, "timeout": short}},
        {"test": {"timeout": run_time, "interactive": [{
            "name": "brivalex-line", "prompts": [READY_LINE],
            "script": [
                {"command": None, "wait_for_prompt": False},
                {"command": line, "name": "parameters", "wait_for_prompt": False,
                 "successes": [{"message": "Brivalex Size"}],
                 "failures": [{"message": "brivalex: [^\r\n]+", "exception": "TestError",
                               "error": "the board refused the parameter line"}]},
            ]}]}},
        {"test": {"timeout": run_time, "monitors": monitors(args)}},
        {"test": {"timeout": run_time, "interactive": [{
            "name": "brivalex-end", "prompts": [READY_LINE],
            "script": [
                {"command": None, "name": "verdict", "wait_for_prompt": False,
                 "successes": [{"message": VERDICTS[0]}], "failures": [{"message": v} for v in VERDICTS[1:]]},
                {"command": None, "name": "exit-status", "wait_for_prompt": False,
                 "successes": [{"message": "=== brivalex exit status 0 ==="}],
                 "failures": [{"message": "=== brivalex exit status [1-9][0-9]* ==="}]},
            ]}]}},
    ]
    return job


def check_job(job, where):
    """Raises ToolError when lava_common's schema refuses `job`."""
    schemas = _need_lava_common()
    from voluptuous import Invalid

    try:
        schemas.validate(job, strict=True)
    except Invalid as e:
        path = "/".join(str(p) for p in e.path)
        raise ToolError(f"{where}: LAVA's schema refuses the job: {e.msg}" + (f" (at {path})" if path else "")) \
            from None


def unique_name(elf, args):
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    base = os.path.splitext(os.path.basename(elf))[0]
    return f"brivalex {base} {' '.join(args) or 'default'} {stamp} {uuid.uuid4().hex[:8]}"


def write_jobs(elfs, args, directory, *, qemu=None, device_type=None, boot_method=None, deploy_to="tmpfs",
               url_prefix=None, minutes=15, suffix=""):
    """One job file per image in `directory`, each checked before it is written; returns their paths."""
    import yaml

    from .outfile import OutputFile
    from .records import sha256_of

    if not os.path.isdir(directory):
        raise ToolError(f"{directory}: no such directory")
    jobs = []
    for elf in elfs:
        if not os.path.isfile(elf):
            raise ToolError(f"{elf}: no such file")
        real = os.path.realpath(elf)
        url = (url_prefix.rstrip("/") + "/" + os.path.basename(real)) if url_prefix else "file://" + real
        job = job_definition(url, args, name=unique_name(elf, args), qemu=qemu, device_type=device_type,
                             boot_method=boot_method, deploy_to=deploy_to, minutes=minutes,
                             metadata={"brivalex.image": os.path.basename(real),
                                       "brivalex.image_sha256": sha256_of(real)})
        path = os.path.join(directory, os.path.splitext(os.path.basename(real))[0] + suffix + ".yaml")
        check_job(job, path)
        jobs.append((path, job))
    names = [p for p, _ in jobs]
    if len(set(names)) != len(names):
        raise ToolError("two images of the same name: each job file is named after its image")
    for path, job in jobs:
        with OutputFile(path) as out:
            out.write_text(yaml.dump(job, Dumper=_dumper(), sort_keys=False, allow_unicode=True, width=1000))
    return names


def _dumper():
    import yaml

    class Dumper(yaml.SafeDumper):
        def ignore_aliases(self, data):
            return True

    return Dumper


# --- Logs -----------------------------------------------------------------------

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
_BOOT = re.compile(r"^Boot command: (\S+)")


def read_log(path, data):
    """(console text, what the log tells of the job) from a LAVA job log.

    The console text is the log's target lines, the board's own output. A log
    that stops before the job's result is cut short; one whose job never showed
    the ready line is not a Brivalex job. The log holds no device name; the
    job id is read from the dispatcher's working directory.
    """
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise LavaLogError(f"{path}: not UTF-8 text (byte {e.start}): not a LAVA job log as written") from None
    entries, kind = _entries(path, text)
    lines = []
    info = {"device": None, "device_type": None, "job": None, "job_name": None, "log": kind, "cases": []}
    finished = False
    for e in entries:
        lvl, msg = e["lvl"], e["msg"]
        if lvl == "target" and isinstance(msg, str):
            lines.append(msg)
        elif lvl == "results" and isinstance(msg, dict):
            info["cases"].append(msg)
            if msg.get("definition") == "lava" and msg.get("case") == "job":
                finished = True
        elif isinstance(msg, str):
            m = _TMP_JOB.search(msg)
            if m and info["job"] is None:
                info["job"] = m.group(1)
            m = _BOOT.match(msg)
            if m and info["device_type"] is None:
                info["device_type"] = "qemu" if os.path.basename(m.group(1)).startswith("qemu-system") else None
    if not any(READY_LINE in t for t in lines):
        raise LavaLogError(f"{path}: a LAVA log of another kind of job: its board never printed the ready line")
    if not finished:
        raise LavaLogError(f"{path}: the LAVA log is cut short: it ends before the job's result")
    return "\n".join(lines) + "\n", info


def cross_check(report, cases):
    """Where the test cases of the log disagree with the report its console lines hold (an edit)."""
    out = []
    named = {c.get("case"): c.get("result") for c in cases if c.get("definition") == "brivalex-checksums"}
    if named:
        mine = {f"seedcrc_{report['seedcrc']}"}
        for sums in report["checksums"][:1]:
            mine |= {f"{k}_{v}" for k, v in sums.items() if k in _LABELS and k != "crcfinal"}
        missing = sorted(n for n in mine if n not in named and not n.startswith("crcfinal"))
        extra = sorted(n for n in named if n not in mine and not n.startswith("crcfinal"))
        if missing or extra:
            out.append(f"the LAVA test cases ({', '.join(extra) or 'none'}) are not the report's checksums "
                       f"({', '.join(missing)})")
    verdict = [c.get("result") for c in cases if c.get("case") == "verdict"]
    if verdict and (verdict[-1] == "pass") != (report["verdict_kind"] == "validated"):
        out.append(f"the LAVA verdict case is {verdict[-1]}, the report's verdict '{report['verdict']}'")
    return out


class Job:
    """A LAVA job log that `parse` reads: what it tells, and the check of its reports against its test cases."""

    def __init__(self, path, info):
        self.path, self.info = path, info

    def check(self, report):
        from .errors import InconsistentFile

        found = cross_check(report, self.info["cases"])
        if found:
            raise InconsistentFile(f"{self.path}: edited: {found[0]}")


# The largest LAVA job log read (it is read whole).
MAX_LOG_BYTES = 256 << 20


def pieces_of(path, f):
    """(the text of the binary file `f` in pieces, a Job or None): of a LAVA job log its console lines and the
    job, of any other file its text block by block."""
    import codecs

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
    """
    first = jobs[0].info
    lava = {"device": given.get("device") or first["device"], "device_type": first["device_type"],
            "job": given.get("job") or first["job"], "job_name": given.get("job_name"), "log": first["log"]}
    prov["lava"] = lava
    out = []
    if len(jobs) > 1 and not given.get("job"):
        ids = sorted({j.info["job"] or "?" for j in jobs})
        lava["job"] = ", ".join(ids)
    if lava["device"] is None:
        out.append("the LAVA log does not name its device: --lava-device records it (lavacli jobs show JOB "
                   "tells it)")
    return out


def add_parser(sub, fmt):
    p = sub.add_parser(
        "lava-job", formatter_class=fmt, help="write LAVA job definitions that run board images",
        description="Writes one LAVA job definition per image (and per --line) into DIR, each checked against "
                    "lava_common's schema first, ready for lava-run or lavacli jobs submit. A job deploys the "
                    "image, boots it, sends the parameter line after the board's ready line (an interactive "
                    "test action) and turns the report into test cases (a monitors action): the verdict, each "
                    "checksum (its hexadecimal text in the case name), and the score as a measurement. "
                    "brivalex-results parse reads the job's log back into a result file. See docs/boards.md.")
    p.add_argument("images", nargs="+", metavar="ELF", help="a board image built with -DBRIVALEX_CONSOLE=uart")
    p.add_argument("-o", "--output-dir", required=True, metavar="DIR", help="where the job files go")
    p.add_argument("--line", action="append", metavar="'ARGS'",
                   help="the parameter line to send (default: an empty line, the board's default run); give it "
                        "again for one job per line")
    where = p.add_argument_group("the device (one of)")
    where.add_argument("--qemu-machine", metavar="MACHINE",
                       help="an emulated board: the qemu device type with this machine (mps2-an385, microbit)")
    where.add_argument("--device-type", metavar="TYPE", help="a real board: its LAVA device type")
    p.add_argument("--qemu-cpu", metavar="CPU", help="with --qemu-machine: the core (cortex-m3)")
    p.add_argument("--qemu-memory", type=int, default=16, metavar="MB",
                   help="with --qemu-machine: the RAM QEMU is given (default 16: mps2 accepts nothing else)")
    p.add_argument("--qemu-arch", default="arm", metavar="ARCH", help="with --qemu-machine: LAVA's arch (default arm)")
    p.add_argument("--boot-method", metavar="METHOD",
                   help="with --device-type: how LAVA boots it (pyocd, openocd, cmsis-dap, jlink, ...)")
    p.add_argument("--deploy-to", default="tmpfs", metavar="TO", help="with --device-type: the deploy action's "
                                                                      "'to' (default tmpfs)")
    p.add_argument("--url-prefix", metavar="URL",
                   help="where the server's dispatcher downloads the images from (URL/ELF-NAME); default: the "
                        "image's file:// path, which lava-run on this machine reads")
    p.add_argument("--minutes", type=int, default=15, metavar="N", help="the longest a run may take (default 15)")


def main(args, parser, say):
    if (args.qemu_machine is None) == (args.device_type is None):
        parser.error("name the device: --qemu-machine MACHINE (with --qemu-cpu) or --device-type TYPE (with "
                     "--boot-method)")
    qemu = None
    if args.qemu_machine is not None:
        if not args.qemu_cpu:
            parser.error("--qemu-machine needs --qemu-cpu")
        qemu = {"arch": args.qemu_arch, "machine": args.qemu_machine, "cpu": args.qemu_cpu,
                "memory": args.qemu_memory}
    elif not args.boot_method:
        parser.error("--device-type needs --boot-method")
    if args.minutes < 1:
        parser.error("--minutes must be at least 1")
    lines = args.line or [""]
    written = []
    for i, line in enumerate(lines):
        words = line.split()
        suffix = "" if len(lines) == 1 else f"-{i + 1}"
        written += write_jobs(args.images, words, args.output_dir, qemu=qemu, device_type=args.device_type,
                              boot_method=args.boot_method, deploy_to=args.deploy_to, url_prefix=args.url_prefix,
                              minutes=args.minutes, suffix=suffix)
    say([f"wrote {p}" for p in written])
    return 0
