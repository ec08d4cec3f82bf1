"""The command line of brivalex-results."""

import argparse
import os
import sys

from . import VERSION, argtypes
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
precedence when runs differ: inconsistent > crashed > refused > checksum error > no standard set >
short batch. run exits 130 after SIGINT and 143 after SIGTERM, keeping the finished runs.
compare, plot, export, archive and serve exit 0, 1 or 2, save:
  8  archive regressions found a regression (a point judged slower)
See docs/results.md for the result file, field by field."""


_int = argtypes.whole
_positive = argtypes.positive
_count = argtypes.count
_positive_number = argtypes.positive_number


def _percent(text):
    return _positive_number(text, 1000)


def _mhz(text):
    return _positive_number(text, 1e6)


def _seconds(text):
    return _positive_number(text, 1e7)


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
        "run", formatter_class=fmt, help="run one program N times, or several interleaved, into one result file",
        usage="%(prog)s [OPTIONS] [--] PROGRAM [ARGS...]\n"
              "       %(prog)s [OPTIONS] --program CMD --program CMD [...] [-- ARGS...]",
        description="Runs PROGRAM with ARGS N times, or each --program CMD (one command line, split as a shell "
                    "would split it but never run through one, with the ARGS after -- appended) once in each of "
                    "N rounds, in an order shuffled afresh every round. When the arguments leave the iteration "
                    "count to calibration, each program's first run calibrates and every later run is given "
                    "that count (--calibrate-each: every run calibrates). Writes one result file, after every "
                    "finished run, with every report, the statistics and where they were measured. Progress "
                    "shows on a terminal only; SIGINT or SIGTERM stops the running program and keeps the "
                    "finished runs.",
        epilog=EXIT_HELP)
    p.add_argument("-n", "--runs", type=_positive, default=5, metavar="N",
                   help="runs to make, or rounds with --program (default 5; with --until-decided the fewest)")
    p.add_argument("--program", action="append", metavar="CMD", dest="programs",
                   help="a program to run, with its own arguments or a wrapper's (qemu-run BOARD CPU ELF); "
                        "give it twice or more")
    p.add_argument("--warmup", type=_count, default=0, metavar="K",
                   help="runs (rounds) to make first, recorded but left out of the statistics (default 0)")
    p.add_argument("--pin", type=_int, metavar="CPU", help="run the programs on this logical processor only")
    p.add_argument("--allow-short", action="store_true",
                   help="count runs whose only fault is a batch shorter than ten seconds (the result is then "
                        "not publishable): for development comparisons")
    p.add_argument("--calibrate-each", action="store_true",
                   help="let every run calibrate its own iteration count")
    p.add_argument("--seed", type=_count, metavar="S", help="the seed of the rounds' shuffles (default: random)")
    p.add_argument("--timeout", type=_seconds, metavar="SEC", help="stop a run that lasts longer (it crashed)")
    p.add_argument("--measure", choices=("time", "instructions"), default="time",
                   help="instructions: also count each run's instructions per iteration under valgrind, "
                        "which compare then decides on (deterministic; not a score)")
    p.add_argument("--until-decided", action="store_true",
                   help="with two or more programs: add rounds until compare's verdict is decided (with a "
                        "level that allows for looking again and again), at most --max-time")
    p.add_argument("--max-time", type=_seconds, metavar="SEC", help="the longest --until-decided may run")
    p.add_argument("--threshold", type=_percent, default=1.0, metavar="PCT",
                   help="the difference that --until-decided decides on, in percent (default 1)")
    p.add_argument("--max-cv", type=_percent, metavar="PCT",
                   help="one program: after N runs, keep adding runs while the coefficient of variation of "
                        "the valid scores is above PCT percent (needs --max-runs)")
    p.add_argument("--max-runs", type=_positive, metavar="M",
                   help="the most runs --max-cv may make; with two or more programs, the most rounds, the "
                        "rounds made again because a run did not have its processor included (default: twice "
                        "-n; with --until-decided, as many as --max-time allows)")
    p.add_argument("--repeats", type=_count, default=3, metavar="R",
                   help="with two or more programs: make a round again, at most R times, while a run of it did "
                        "not have its processor (another process on it); 0: never (default 3)")
    p.add_argument("-o", "--output", metavar="FILE.json", help="result file (default: standard output)")
    _where_options(p)
    p.add_argument("program", metavar="PROGRAM", nargs="?", help="the program to run, usually brivalex")
    p.add_argument("args", nargs=argparse.REMAINDER, metavar="ARGS",
                   help="its arguments, passed as they are (with the calibrated count as the fourth after the "
                        "first run, unless --calibrate-each)")

    p = sub.add_parser(
        "parse", formatter_class=fmt, help="make a result file from saved reports",
        description="Reads every report in REPORT files, such as a board's serial console log with "
                    "carriage returns and unrelated lines around the report, and writes the same result "
                    "file as run (one run per report). A report line that cannot be read is an error "
                    "naming the file and line.",
        epilog=EXIT_HELP)
    p.add_argument("reports", nargs="+", metavar="REPORT.txt", help="saved output of brivalex")
    p.add_argument("-o", "--output", metavar="FILE.json", help="result file (default: standard output)")
    p.add_argument("--allow-short", action="store_true",
                   help="count reports whose only fault is a batch shorter than ten seconds (not publishable)")
    _where_options(p)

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
        epilog="compare exits 0 whatever the verdict, 1 when it cannot compare, 2 for wrong usage.")
    p.add_argument("files", nargs="+", metavar="FILE.json")
    out = p.add_mutually_exclusive_group()
    out.add_argument("--markdown", action="store_true", help="print Markdown")
    out.add_argument("--json", action="store_true",
                     help="print the verdict, ratio, interval, p-value, rounds used and warnings as one JSON object")
    p.add_argument("--threshold", type=_percent, metavar="PCT",
                   help="the smallest difference that counts, in percent (default 1, or the one a file of "
                        "run --until-decided was decided with)")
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


def _check_output(output, inputs):
    """Refuses an output that is no regular file, or one of the inputs, before anything is read."""
    if output is None:
        return
    from .results import OutputFile

    OutputFile(output, inputs=inputs).close()


def _write_text(text, output):
    """Writes `text` to the file `output` whole or not at all, or to standard output."""
    if output is not None:
        from .results import OutputFile

        with OutputFile(output) as out:
            out.write_text(text)
    else:
        sys.stdout.write(text)


def _run(parser, args, command_line):
    from .results import OutputFile
    from .runner import Session, available_cpus, emit, make_programs, summary_lines

    if args.pin is not None and args.pin not in available_cpus():
        parser.error(f"--pin {args.pin}: no such processor for this process (available: "
                     f"{', '.join(map(str, available_cpus())) or 'none'})")
    if args.programs:
        commands = args.programs
        extra = ([args.program] if args.program is not None else []) + list(args.args)
        if extra and extra[0] == "--":
            extra = extra[1:]
        if len(commands) < 2 and args.until_decided:
            parser.error("--until-decided needs two or more --program")
    else:
        if args.program is None:
            parser.error("name the PROGRAM to run, or two or more --program CMD")
        commands, extra = [[args.program]], list(args.args)
    if (args.max_cv is None) != (args.max_runs is None) and len(commands) < 2:
        parser.error("--max-cv and --max-runs go together")
    if args.max_cv is not None and args.runs < 2:
        parser.error("--max-cv needs -n of at least 2: one run has no spread")
    if args.max_runs is not None and args.max_runs < args.runs:
        parser.error(f"--max-runs {args.max_runs} is below -n {args.runs}")
    if args.max_cv is not None and (len(commands) > 1 or args.until_decided):
        parser.error("--max-cv is for one program; with several, --until-decided adds rounds")
    if args.max_time is not None and not args.until_decided:
        parser.error("--max-time goes with --until-decided")
    if args.until_decided and args.max_time is None:
        parser.error("--until-decided needs --max-time")
    if args.until_decided and args.runs < 2:
        parser.error("--until-decided needs -n of at least 2")
    import shlex

    # The programs, and the files their command lines name, are inputs the result must not replace.
    inputs = []
    for cmd in commands:
        try:
            inputs += shlex.split(cmd) if isinstance(cmd, str) else list(cmd)
        except ValueError:
            pass
    inputs += extra
    output = OutputFile(args.output, inputs=[w for w in inputs if os.path.isfile(w)]) if args.output is not None \
        else None
    try:
        programs = make_programs(commands, extra, where=_where(args))
        if args.measure == "instructions":
            import shutil

            if any(p.emulated for p in programs):
                raise ToolError("--measure instructions counts a host program under valgrind; on an emulated "
                                "board the board's own cycle count (qemu -icount) is already deterministic")
            if shutil.which("valgrind") is None:
                raise ToolError("--measure instructions needs valgrind (scripts/install-deps test installs it)")
        session = Session(programs, rounds=args.runs, warmup=args.warmup, pin=args.pin, max_cv=args.max_cv,
                          max_runs=args.max_runs, allow_short=args.allow_short, calibrate_each=args.calibrate_each,
                          seed=args.seed, timeout=args.timeout, measure=args.measure,
                          until_decided=args.until_decided, max_time=args.max_time, threshold=args.threshold,
                          repeats=args.repeats,
                          where=_where(args), argv=command_line, output=output)
        result = session.run()
        if output is None:
            emit(result, None)
    finally:
        if output is not None:
            output.close()
    _say(summary_lines(result) + ([f"wrote {args.output}"] if args.output else []))
    if session.interrupted:
        return 128 + session.interrupted
    return result["exit_status"]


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
            return _run(parser, args, command_line)

        if args.command == "parse":
            from .results import OutputFile
            from .runner import emit, parse_reports, summary_lines

            output = OutputFile(args.output, inputs=args.reports) if args.output is not None else None
            try:
                result = parse_reports(args.reports, processor=args.processor, mhz=args.mhz, argv=command_line,
                                       where={k: v for k, v in _where(args).items() if k not in ("processor", "mhz")},
                                       allow_short=args.allow_short)
                emit(result, output)
            finally:
                if output is not None:
                    output.close()
            _say(summary_lines(result) + ([f"wrote {args.output}"] if args.output else []))
            return result["exit_status"]

        if args.command in ("archive", "serve"):
            from .archive.commands import main as archive_main

            return archive_main(args)

        from . import results

        if args.command == "compare":
            import json

            from .compare import as_json, compare, render

            if len(args.files) > 2:
                parser.error("compare takes one interleaved file, or two files")
            loaded = [results.load(f) for f in args.files]
            cmp = compare(loaded, args.files, threshold=args.threshold, include_invalid=args.include_invalid)
            if args.json:
                sys.stdout.write(json.dumps(as_json(cmp), indent=2, ensure_ascii=False, allow_nan=False) + "\n")
            else:
                sys.stdout.write(render(cmp, markdown=args.markdown))
            return 0

        if args.command == "plot":
            from .plot import plot

            _check_output(args.output, args.files)
            plot([results.load(f) for f in args.files], args.files, args.output, title=args.title)
            _say([f"wrote {args.output}"])
            return 0

        if args.command == "export":
            from .export import to_csv, to_markdown

            _check_output(args.output, [args.file])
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
