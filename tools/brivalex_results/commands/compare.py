"""compare: is B faster than A, a verdict in one of four words."""

import sys

from . import argtypes
from ..base import exits
from .output import warn


def add_parser(sub, fmt):
    p = sub.add_parser(
        "compare", formatter_class=fmt, help="is B faster than A: a verdict in one of four words",
        usage="%(prog)s [OPTIONS] FILE.json | A.json B.json",
        description="Compares the series of one interleaved result file (made by run --program A --program B; "
                    "with more than two, each against the first) round by round: the geometric mean of the "
                    "per-round ratios B/A with a 95% t interval on their logarithms, a Wilcoxon signed-rank "
                    "test, and a verdict: faster or slower (the whole interval beyond +-threshold), "
                    "no-difference (the whole interval within +-threshold) or inconclusive (with about how "
                    "many more rounds would decide it). Two separate files are compared too, with a warning: "
                    "their verdict is inconclusive unless the difference exceeds the drift their own spread "
                    "shows. Series measured with --measure instructions are decided on instruction counts.",
        epilog=exits.command_epilog("compare"))
    p.add_argument("files", nargs="+", metavar="FILE.json")
    out = p.add_mutually_exclusive_group()
    out.add_argument("--markdown", action="store_true", help="print Markdown")
    out.add_argument("--json", action="store_true",
                     help="print the verdict, ratio, interval, p-value, rounds used and warnings as one JSON object")
    p.add_argument("--threshold", type=argtypes.percent, metavar="PCT",
                   help="the smallest difference that counts, in percent (default 1, or the one a file of "
                        "run --until-decided was decided with)")
    p.add_argument("--include-invalid", action="store_true",
                   help="compare the scores of invalid runs too (marked as such; never a valid result)")
    p.set_defaults(handler=main)


def main(parser, args, command_line):
    from ..analysis.compare import compare
    from ..analysis.compare_output import as_json, nothing_to_compare, render
    from ..results.outfile import dumps
    from ..results.resultfile import load
    from ..base.text import terminal, terminal_width

    if len(args.files) > 2:
        parser.error("compare takes one interleaved file, or two files")
    loaded = [load(f, on_warning=warn) for f in args.files]
    cmp = compare(loaded, args.files, threshold=args.threshold, include_invalid=args.include_invalid)
    if args.json:
        sys.stdout.write(dumps(as_json(cmp)))
    else:
        # The labels and builds of the files reach a terminal: no escape sequence passes. On a terminal the
        # rows below the table are wrapped to its width.
        width = None if args.markdown else terminal_width(sys.stdout)
        sys.stdout.write(terminal(render(cmp, markdown=args.markdown, width=width), lines=True))
    return exits.EXIT_NO_DATA if any(nothing_to_compare(c) for c in cmp["comparisons"]) else 0
