"""plot: a chart of every run's score and every series' median."""

import os

from . import argtypes
from ..base import exits
from .output import check_output, say, warn


def add_parser(sub, fmt):
    p = sub.add_parser(
        "plot", formatter_class=fmt, help="chart every run's score and every series' median",
        description="Draws one column per series, in one colour: each run's score (a dot for a valid run, a "
                    "ring for a short batch counted under --allow-short, a triangle for a disturbed run whose round "
                    "was made again, a cross for an invalid run), the median of the counted runs (a short bar "
                    "across the column) and, with six runs or more, its 95% interval (a thick line beside it). "
                    "A column is labelled with its series (A, B, ...; with several files, each file's --label "
                    "or name), the program and its build. One file of interleaved runs gets a second panel: "
                    "each round's paired ratio against A, their mean and the interval compare decides on.",
        epilog=exits.command_epilog("plot"))
    p.add_argument("files", nargs="+", metavar="FILE.json")
    p.add_argument("-o", "--output", required=True, metavar="chart.png|chart.svg",
                   help="the chart; its format follows the file name (it replaces only a chart of that format)")
    p.add_argument("--title", type=argtypes.text, help="the chart's title (at most 4096 bytes; the chart shows "
                                                       "the first 100 characters of each of its first 3 lines)")
    p.set_defaults(handler=main)


def main(parser, args, command_line):
    from ..outputs.plot import plot
    from ..results.resultfile import load

    check_output(args.output, args.files, os.path.splitext(args.output)[1].lstrip(".").lower())
    plot([load(f, on_warning=warn) for f in args.files], args.files, args.output, title=args.title)
    say([f"wrote {args.output}"])
    return 0
