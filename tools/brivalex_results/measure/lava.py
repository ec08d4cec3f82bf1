"""LAVA: job definitions that run a board image (their logs are read back by lava_log).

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
"""

import datetime
import os
import uuid

from ..reports.arguments import expected_parameters, kernel_mask
from ..base.errors import ToolError
from ..reports.reader import VERDICT_CANNOT_VALIDATE, VERDICT_ERRORS, VERDICT_VALIDATED
from .serial_line import READY, marker_line
from ..reports.standard_sets import by_seedcrc

READY_LINE = READY.decode()
# The first words of each verdict, which the job's patterns look for: the validated one first.
VERDICTS = tuple(" ".join(v.split()[:3]).rstrip(".")
                 for v in (VERDICT_VALIDATED, VERDICT_ERRORS, VERDICT_CANNOT_VALIDATE))

# The checksum lines, with the fixed text before each value ("%-14s: " after "[0]" in the report).
CHECKSUM_LABELS = {"seedcrc": "seedcrc          : ", "crclist": "crclist       : ", "crcmatrix": "crcmatrix     : ",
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
    want = expected_parameters(args)
    known = by_seedcrc().get(want["seedcrc"])
    if known is None or want["size"] != known.kernel_size:
        return None, want
    mask = kernel_mask(args)
    sums = {"seedcrc": known.seedcrc}
    for name, bit in _KERNEL_CHECKSUMS:
        if mask & bit:
            sums[name] = getattr(known, name)
    if want["iterations"] == 10 and mask == 7:
        sums["crcfinal"] = known.crcfinal10
    return sums, want


def monitors(args):
    """The `monitors` test action's list for a run of `args`."""
    sums, _ = expected_checksums(args)
    names = list(sums) if sums else ["seedcrc"] + [n for n, bit in _KERNEL_CHECKSUMS
                                                   if kernel_mask(args) & bit]
    rights = "".join(f"(?<={CHECKSUM_LABELS[n]}){sums[n]}(?![0-9a-f])|" for n in names) if sums else ""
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

    `qemu` (a dict of arch, machine, cpu, memory and nic) makes it a job of
    the qemu device type, with no network; otherwise `device_type` and
    `boot_method` name the real board's.
    """
    if qemu is not None:
        dtype, context, deploy, boot = _qemu_device(elf_url, qemu, image_key or "kernel")
    else:
        dtype, context = device_type, None
        deploy = {"to": deploy_to, "images": {image_key or "binary": {"url": elf_url}}}
        boot = {"method": boot_method}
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
    job["metadata"] = {"brivalex.line": " ".join(args), **(metadata or {})}
    job["actions"] = [{"deploy": {**deploy, "timeout": short}}, {"boot": {**boot, "timeout": short}}]
    job["actions"] += [{"test": {"timeout": run_time, **action}} for action in _test_actions(args)]
    return job


def _qemu_device(elf_url, qemu, image_key):
    """(device type, context, deploy action, boot action) of a job on an emulated board."""
    # The benchmark needs no network: no network device at all (-nic none), or, on a machine that cannot
    # run without one, the card it names and nothing behind it.
    context = {"arch": qemu["arch"], "machine": qemu["machine"], "cpu": qemu["cpu"],
               "memory": qemu["memory"], "netdevice": "none", "monitor": "none"}
    if qemu.get("nic"):
        context["model"] = f"model={qemu['nic']}"
    else:
        context["extra_options"] = ["-nic none"]
    deploy = {"to": "tmpfs", "images": {image_key: {"url": elf_url, "image_arg": f"-kernel {{{image_key}}}"}}}
    return "qemu", context, deploy, {"method": "qemu", "media": "tmpfs"}


def trial_files(job, directory):
    """A device dictionary and a dispatcher file for a local trial of the qemu `job` under lava-run, in
    `directory`: (their paths). The device renders the job's context as a lab's qemu device template
    does: the core, the machine and the RAM it names, a network card only when it names one (`model`),
    its extra options last; QEMU is qemu-system-ARCH."""
    import yaml

    from ..results.outfile import OutputFile

    c = job["context"]
    options = [f"-cpu {c['cpu']}", f"-machine {c['machine']}", "-nographic"]
    if "model" in c:
        options.append(f"-net nic,{c['model']},macaddr=52:54:00:12:34:58 -net {c['netdevice']}")
    options += [f"-m {c['memory']}", f"-monitor {c['monitor']}"] + c.get("extra_options", [])
    device = {
        "device_type": "qemu",
        "available_architectures": [c["arch"]],
        "actions": {"deploy": {"methods": {"image": {"parameters": {}}}},
                    "boot": {"methods": {"qemu": {"parameters": {"command": f"qemu-system-{c['arch']}",
                                                                 "options": options}}}}},
        "timeouts": {"actions": {}, "connections": {}},
    }
    # lava-run needs a dispatcher's address; a local trial has no network.
    paths = os.path.join(directory, "device.yaml"), os.path.join(directory, "dispatcher.yaml")
    for path, content in zip(paths, (device, {"dispatcher_ip": "127.0.0.1"})):
        with OutputFile(path) as out:
            out.write_text(yaml.safe_dump(content, sort_keys=False))
    return paths


def trial_command(job_path, device, dispatcher, job_id):
    """The lava-run command line (for a shell) that runs one job file locally, its log beside it."""
    import shlex

    stem = os.path.splitext(job_path)[0]
    return (shlex.join(["lava-run", "--job-id", str(job_id), "--output-dir", stem + "-lava", "--device", device,
                        "--dispatcher", dispatcher, job_path]) + " 2> " + shlex.quote(stem + ".log"))


def _test_actions(args):
    """The three test actions: send the line, turn the report into test cases, record the verdict and
    the end marker's status."""
    line = " ".join(args)
    send = {"name": "brivalex-line", "prompts": [READY_LINE], "script": [
        {"command": None, "wait_for_prompt": False},
        {"command": line, "name": "parameters", "wait_for_prompt": False,
         "successes": [{"message": "Brivalex Size"}],
         "failures": [{"message": "brivalex: [^\r\n]+", "exception": "TestError",
                       "error": "the board refused the parameter line"}]},
    ]}
    end = {"name": "brivalex-end", "prompts": [READY_LINE], "script": [
        {"command": None, "name": "verdict", "wait_for_prompt": False,
         "successes": [{"message": VERDICTS[0]}], "failures": [{"message": v} for v in VERDICTS[1:]]},
        {"command": None, "name": "exit-status", "wait_for_prompt": False,
         "successes": [{"message": marker_line(0)}],
         "failures": [{"message": marker_line("[1-9][0-9]*")}]},
    ]}
    return [{"interactive": [send]}, {"monitors": monitors(args)}, {"interactive": [end]}]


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

    from ..results.outfile import OutputFile
    from ..results.records import sha256_of

    try:
        os.makedirs(directory, exist_ok=True)
    except OSError as e:
        raise ToolError(f"{directory}: cannot create the directory: {e.strerror}") from None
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
