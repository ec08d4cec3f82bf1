"""export: one row per run as CSV or Markdown, or a report for an LNT or Bencher server."""

from ..base import exits
from .output import check_output, stdout_if_dash, warn, write_text

FORMATS = ("csv", "markdown", "lnt", "bmf")


def add_parser(sub, fmt):
    p = sub.add_parser(
        "export", formatter_class=fmt,
        help="one row per run as CSV or Markdown, or a report for an LNT or Bencher (BMF) server",
        description="Writes one row per run of a result file (warm-up runs first, marked), with its "
                    "status, score and the main fields of its report, as CSV or Markdown; or the valid "
                    "runs of each series as an LNT report (for lnt submit) or in Bencher Metric Format.",
        epilog=exits.command_epilog("export"))
    p.add_argument("file", metavar="FILE.json")
    how = p.add_mutually_exclusive_group(required=True)
    how.add_argument("--csv", action="store_true", help="comma-separated values, every column")
    how.add_argument("--markdown", action="store_true", help="a Markdown table of the main columns")
    how.add_argument("--lnt", action="store_true", help="LNT's JSON report format, version 2 (for lnt submit)")
    how.add_argument("--bmf", action="store_true", help="Bencher Metric Format (for bencher run --adapter json)")
    p.add_argument("--label", metavar="TEXT",
                   help="with --lnt: the build label, such as a compiler version or a commit, that LNT orders "
                        "its runs by (default: the one run --label recorded)")
    p.add_argument("-o", "--output", metavar="FILE",
                   help="output file, replacing only an export of the same format (default, or -: standard output)")
    p.set_defaults(handler=main)


def main(parser, args, command_line):
    from ..results.resultfile import load

    if args.label is not None and not args.lnt:
        parser.error("--label goes with --lnt")
    output = stdout_if_dash(args.output)
    kind = next(k for k in FORMATS if getattr(args, k))
    check_output(output, [args.file], kind)
    result = load(args.file, on_warning=warn)
    write_text(_exported(result, args.file, kind, args.label), output)
    return 0


def _exported(result, path, kind, label):
    if kind in ("lnt", "bmf"):
        from ..outputs.engines import to_bmf, to_lnt
        from ..results.outfile import dumps

        data = to_lnt(result, path, label=label) if kind == "lnt" else to_bmf(result, path)
        return dumps(data)
    from ..outputs.export import to_csv, to_markdown

    return to_csv(result) if kind == "csv" else to_markdown(result)
