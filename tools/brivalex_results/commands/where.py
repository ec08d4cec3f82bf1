"""The options of run and parse that say where the runs were measured, and what the result file
records of them."""

from . import argtypes


def add_options(p):
    """--machine, --label, --board, --processor, --mhz, --emulated."""
    text = argtypes.text
    p.add_argument("--machine", type=text, metavar="NAME", help="the host name to record (default: this machine's)")
    p.add_argument("--label", type=text, metavar="TEXT",
                   help="a label for the build, such as a compiler version or a commit")
    p.add_argument("--board", type=text, metavar="NAME", help="the board that ran the benchmark")
    p.add_argument("--processor", type=text, metavar="TEXT", help="the processor that ran the benchmark, for the record")
    p.add_argument("--mhz", type=argtypes.mhz, metavar="MHZ",
                   help="its clock during the runs in MHz: the file also gives iterations per second per MHz")
    p.add_argument("--emulated", action="store_true",
                   help="the board is emulated (found by itself for the project's emulator wrappers): "
                        "the result is not publishable")


def recorded(args):
    """What the result file records of where the runs were measured, from the options."""
    return {"host": args.machine, "label": args.label, "board": args.board, "processor": args.processor,
            "mhz": args.mhz, "emulated": args.emulated}
