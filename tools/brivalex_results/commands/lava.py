"""lava-job: LAVA job definitions that run board images."""

import argparse
import os
import re

from . import argtypes
from ..measure.lava import trial_command, trial_files, write_jobs
from .output import say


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
    p.add_argument("-o", "--output-dir", required=True, metavar="DIR",
                   help="where the job files go (created when missing)")
    p.add_argument("--line", action="append", metavar="'ARGS'",
                   help="the parameter line to send (default: an empty line, the board's default run); give it "
                        "again for one job per line")
    where = p.add_argument_group("the device (one of)")
    where.add_argument("--qemu-machine", metavar="MACHINE",
                       help="an emulated board: the qemu device type with this machine (mps2-an385, microbit)")
    where.add_argument("--device-type", metavar="TYPE", help="a real board: its LAVA device type")
    p.add_argument("--qemu-cpu", metavar="CPU", help="with --qemu-machine: the core (cortex-m3)")
    p.add_argument("--qemu-memory", type=qemu_size, default="16", metavar="SIZE",
                   help="with --qemu-machine: the RAM QEMU is given, as its -m takes it: megabytes, or a number "
                        "with K, M or G (default 16: mps2 accepts nothing else; sifive_e wants 16K)")
    p.add_argument("--qemu-arch", default="arm", metavar="ARCH", help="with --qemu-machine: LAVA's arch (default arm)")
    p.add_argument("--qemu-nic", metavar="MODEL",
                   help="with --qemu-machine: the network card of a machine that cannot run without one (the "
                        "job then names it, with nothing behind it); by default the job has no network device "
                        "(-nic none)")
    p.add_argument("--boot-method", metavar="METHOD",
                   help="with --device-type: how LAVA boots it (pyocd, openocd, cmsis-dap, jlink, ...)")
    p.add_argument("--deploy-to", default="tmpfs", metavar="TO", help="with --device-type: the deploy action's "
                                                                      "'to' (default tmpfs)")
    p.add_argument("--url-prefix", metavar="URL",
                   help="where the server's dispatcher downloads the images from (URL/ELF-NAME); default: the "
                        "image's file:// path, which lava-run on this machine reads")
    p.add_argument("--local-trial", action="store_true",
                   help="with --qemu-machine: also write a qemu device dictionary (device.yaml, QEMU being "
                        "qemu-system-ARCH) and a dispatcher file (dispatcher.yaml) into DIR, and print on standard output the lava-run command line "
                        "of each job (run it as root), which writes the job's log beside its file")
    p.add_argument("--minutes", type=argtypes.positive, default=15, metavar="N", help="the longest a run may take (default 15)")
    p.set_defaults(handler=main)


def qemu_size(text):
    """A RAM size as QEMU's -m takes it: a whole number of megabytes, or one with a K, M or G."""
    if not re.fullmatch(r"[1-9][0-9]{0,6}[KMG]?", text):
        raise argparse.ArgumentTypeError(f"'{text}' is no RAM size: give megabytes (16) or a number with K, M "
                                         "or G (16K)")
    return int(text) if text.isdigit() else text


def _device(parser, args):
    """The qemu device's settings (None for a real board's), once the options are checked."""
    if (args.qemu_machine is None) == (args.device_type is None):
        parser.error("name the device: --qemu-machine MACHINE (with --qemu-cpu) or --device-type TYPE (with "
                     "--boot-method)")
    qemu = None
    if args.qemu_machine is not None:
        if not args.qemu_cpu:
            parser.error("--qemu-machine needs --qemu-cpu")
        qemu = {"arch": args.qemu_arch, "machine": args.qemu_machine, "cpu": args.qemu_cpu,
                "memory": args.qemu_memory, "nic": args.qemu_nic}
    elif not args.boot_method:
        parser.error("--device-type needs --boot-method")
    if args.local_trial and qemu is None:
        parser.error("--local-trial needs --qemu-machine: a real board's device dictionary is its lab's")
    return qemu


def main(parser, args, command_line):
    qemu = _device(parser, args)
    lines = args.line or [""]
    written = []
    for i, line in enumerate(lines):
        words = line.split()
        suffix = "" if len(lines) == 1 else f"-{i + 1}"
        written += write_jobs(args.images, words, args.output_dir, qemu=qemu, device_type=args.device_type,
                              boot_method=args.boot_method, deploy_to=args.deploy_to, url_prefix=args.url_prefix,
                              minutes=args.minutes, suffix=suffix)
    say([f"wrote {p}" for p in written])
    if args.local_trial:
        import yaml

        with open(written[0], encoding="utf-8") as f:
            device, dispatcher = trial_files(yaml.safe_load(f), args.output_dir)
        say([f"wrote {device}", f"wrote {dispatcher}"])
        # A job id of this process's own: lava-run works in /var/lib/lava/dispatcher/tmp/JOB.
        for i, path in enumerate(written, start=1):
            print(trial_command(path, device, dispatcher, f"{os.getpid()}{i}"))
    return 0
