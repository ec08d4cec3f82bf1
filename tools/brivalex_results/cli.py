"""The command line of brivalex-results."""

import argparse
import math
import sys

from . import VERSION
from .report import STATUS_EXIT, STATUS_TEXT, ReportError
from .results import ToolError

EXIT_ERROR = 1
EXIT_USAGE = 2

_STATUSES = "\n".join(f"  {code}  {STATUS_TEXT[s]} ({s})" for s, code in sorted(STATUS_EXIT.items(),
                                                                                   key=lambda i: i[1]))
EXIT_HELP = f"""exit status of run and parse, for the worst of their runs:
{_STATUSES}
  1  the command could not do its work (a report line that cannot be read, a file
     that cannot be read or written, a program that cannot be started)
  2  wrong usage
precedence when runs differ: crashed > refused > checksum error > no standard set > short batch.
compare, plot, export, archive and serve exit 0, 1 or 2, save:
  8  archive regressions found a regression (a point judged slower)
See docs/results.md for the result file, field by field."""


def _int(text):
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None


def _positive(text):
    value = _int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def _count(text):
    value = _int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more, not {value}")
    return value


def _positive_number(text, limit):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not math.isfinite(value) or not 0 < value <= limit:
        raise argparse.ArgumentTypeError(f"must be a number above 0 and at most {limit:g}, not {text}")
    return value


def _percent(text):
    return _positive_number(text, 1000)


def _mhz(text):
    return _positive_number(text, 1e6)


def _alpha(text):
    value = float(text)
    if not 0 < value < 1:
        raise argparse.ArgumentTypeError(f"must be between 0 and 1, not {text}")
    return value


def _where_options(p):
    """--machine, --label, --board, --processor, --mhz, --emulated: what the result file records of
    where it was measured."""
    p.add_argument("--machine", metavar="NAME", help="the host name to record (default: this machine's)")
    p.add_argument("--label", metavar="TEXT", help="a label for the build, such as a compiler version or a commit")
    p.add_argument("--board", metavar="NAME", help="the board that ran the benchmark")
    p.add_argument("--processor", metavar="TEXT", help="the processor that ran the benchmark, for the record")
    p.add_argument("--mhz", type=_mhz, metavar="MHZ",
                   help="its clock during the runs in MHz: the file also gives iterations per second per MHz")
    p.add_argument("--emulated", action="store_true",
                   help="the board is emulated (found by itself for the project's emulator wrappers): "
                        "the result is not publishable")


def _where(args):
    return {"host": args.machine, "label": args.label, "board": args.board, "processor": args.processor,
            "mhz": args.mhz, "emulated": args.emulated}


def build_parser():
    fmt = argparse.RawDescriptionHelpFormatter
    parser = argparse.ArgumentParser(
        prog="brivalex-results", formatter_class=fmt,
        description="Repeated Brivalex runs, result files with their provenance, comparisons, charts "
                    "and exports. The report of brivalex is read, never changed.",
        epilog=EXIT_HELP)
    parser.add_argument("--version", action="version", version=f"%(prog)s {VERSION}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    p = sub.add_parser(
        "run", formatter_class=fmt, help="run a program N times and write one result file",
        usage="%(prog)s [-n N] [--warmup K] [--pin CPU] [--max-cv PCT --max-runs M] [-o FILE.json] "
              "[--] PROGRAM [ARGS...]",
        description="Runs PROGRAM with ARGS exactly as given, N times, and writes one result file "
                    "with every report, the statistics of the valid runs and where they were measured. "
                    "Progress (run k of N, elapsed, expected remaining) shows on a terminal only.",
        epilog=EXIT_HELP)
    p.add_argument("-n", "--runs", type=_positive, default=5, metavar="N", help="runs to make (default 5)")
    p.add_argument("--warmup", type=_count, default=0, metavar="K",
                   help="runs to make first, recorded but left out of the statistics (default 0)")
    p.add_argument("--pin", type=int, metavar="CPU", help="run the program on this logical processor only")
    p.add_argument("--max-cv", type=_percent, metavar="PCT",
                   help="after N runs, keep adding runs while the coefficient of variation of the valid "
                        "scores is above PCT percent (needs --max-runs)")
    p.add_argument("--max-runs", type=_positive, metavar="M", help="the most runs --max-cv may make")
    p.add_argument("-o", "--output", metavar="FILE.json", help="result file (default: standard output)")
    _where_options(p)
    p.add_argument("program", metavar="PROGRAM", help="the program to run, usually brivalex")
    p.add_argument("args", nargs=argparse.REMAINDER, metavar="ARGS", help="its arguments, passed as they are")

    p = sub.add_parser(
        "parse", formatter_class=fmt, help="make a result file from saved reports",
        description="Reads every report in REPORT files, such as a board's serial console log with "
                    "carriage returns and unrelated lines around the report, and writes the same result "
                    "file as run (one run per report). A report line that cannot be read is an error "
                    "naming the file and line.",
        epilog=EXIT_HELP)
    p.add_argument("reports", nargs="+", metavar="REPORT.txt", help="saved output of brivalex")
    p.add_argument("-o", "--output", metavar="FILE.json", help="result file (default: standard output)")
    _where_options(p)

    p = sub.add_parser(
        "compare", formatter_class=fmt, help="is B faster than A, and is the difference significant",
        description="Compares the valid scores of two result files: the ratio of the medians (B/A) with "
                    "a 95%% bootstrap confidence interval, a two-sided Mann-Whitney U test, and a verdict "
                    "such as 'B is 4.1%% faster, p = 0.003' or 'no significant difference at p < 0.05'. "
                    "The table shows both files' builds and machines.")
    p.add_argument("a", metavar="A.json")
    p.add_argument("b", metavar="B.json")
    p.add_argument("--markdown", action="store_true", help="print a Markdown table")
    p.add_argument("--alpha", type=_alpha, default=0.05, help="significance level (default 0.05)")
    p.add_argument("--include-invalid", action="store_true",
                   help="compare the scores of invalid runs too (marked as such; never a valid result)")

    p = sub.add_parser(
        "plot", formatter_class=fmt, help="chart every run's score and every file's median",
        description="Draws each run's score (a dot; a cross for an invalid run) and each file's median "
                    "of valid runs (a dashed line), one colour per file, labelled with its build.")
    p.add_argument("files", nargs="+", metavar="FILE.json")
    p.add_argument("-o", "--output", required=True, metavar="chart.png|chart.svg",
                   help="the chart; its format follows the file name")
    p.add_argument("--title", help="the chart's title")

    p = sub.add_parser(
        "export", formatter_class=fmt, help="one row per run, as CSV or Markdown",
        description="Writes one row per run of a result file (warm-up runs first, marked), with its "
                    "status, score and the main fields of its report.")
    p.add_argument("file", metavar="FILE.json")
    how = p.add_mutually_exclusive_group(required=True)
    how.add_argument("--csv", action="store_true", help="comma-separated values, every column")
    how.add_argument("--markdown", action="store_true", help="a Markdown table of the main columns")
    how.add_argument("--lnt", action="store_true", help="LNT's JSON report format, version 2 (for lnt submit)")
    how.add_argument("--bmf", action="store_true", help="Bencher Metric Format (for bencher run --adapter json)")
    p.add_argument("-o", "--output", metavar="FILE", help="output file (default: standard output)")

    from .archive.commands import add_parsers

    add_parsers(sub, fmt)
    return parser


def _write_text(text, output):
    if output:
        try:
            with open(output, "w", encoding="utf-8") as f:
                f.write(text)
        except OSError as e:
            raise ToolError(f"cannot write {output}: {e.strerror}") from e
    else:
        sys.stdout.write(text)


def _say(lines):
    for line in lines:
        print(f"brivalex-results: {line}", file=sys.stderr)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    parser = build_parser()
    args = parser.parse_args(argv)
    command_line = ["brivalex-results"] + list(argv)
    try:
        if args.command == "run":
            from .runner import available_cpus, emit, run_repeated, summary_lines

            if args.pin is not None and args.pin not in available_cpus():
                parser.error(f"--pin {args.pin}: no such processor for this process (available: "
                             f"{', '.join(map(str, available_cpus())) or 'none'})")
            if (args.max_cv is None) != (args.max_runs is None):
                parser.error("--max-cv and --max-runs go together")
            if args.max_cv is not None and args.runs < 2:
                parser.error("--max-cv needs -n of at least 2: one run has no spread")
            if args.max_runs is not None and args.max_runs < args.runs:
                parser.error(f"--max-runs {args.max_runs} is below -n {args.runs}")
            result = run_repeated(args.program, args.args, runs=args.runs, warmup=args.warmup, pin=args.pin,
                                  max_cv=args.max_cv, max_runs=args.max_runs, argv=command_line,
                                  where=_where(args))
            emit(result, args.output)
            _say(summary_lines(result) + ([f"wrote {args.output}"] if args.output else []))
            return result["exit_status"]

        if args.command == "parse":
            from .runner import emit, parse_reports, summary_lines

            result = parse_reports(args.reports, processor=args.processor, mhz=args.mhz, argv=command_line,
                                   where={k: v for k, v in _where(args).items() if k not in ("processor", "mhz")})
            emit(result, args.output)
            _say(summary_lines(result) + ([f"wrote {args.output}"] if args.output else []))
            return result["exit_status"]

        if args.command in ("archive", "serve"):
            from .archive.commands import main as archive_main

            return archive_main(args)

        from . import results

        if args.command == "compare":
            from .compare import compare, render

            a, b = results.load(args.a), results.load(args.b)
            cmp = compare(a, b, alpha=args.alpha, include_invalid=args.include_invalid)
            sys.stdout.write(render(cmp, (args.a, args.b), markdown=args.markdown,
                                    include_invalid=args.include_invalid))
            return 0

        if args.command == "plot":
            from .plot import plot

            plot([results.load(f) for f in args.files], args.files, args.output, title=args.title)
            _say([f"wrote {args.output}"])
            return 0

        if args.command == "export":
            from .export import to_csv, to_markdown

            result = results.load(args.file)
            if args.lnt or args.bmf:
                import json

                from .engines import to_bmf, to_lnt

                data = to_lnt(result, args.file) if args.lnt else to_bmf(result, args.file)
                _write_text(json.dumps(data, indent=2, ensure_ascii=False, allow_nan=False) + "\n", args.output)
                return 0
            _write_text(to_csv(result) if args.csv else to_markdown(result), args.output)
            return 0
    except (ToolError, ReportError) as e:
        _say([str(e)])
        return EXIT_ERROR
    except KeyboardInterrupt:
        _say(["interrupted: nothing written"])
        return 130
    return EXIT_USAGE
