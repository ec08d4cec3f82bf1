"""The command line of brivalex-results."""

import argparse
import difflib
import os
import re
import shlex
import sys

from . import VERSION, argtypes, exits
from .exits import EXIT_ERROR, EXIT_INCONSISTENT, EXIT_NO_DATA, EXIT_USAGE
from .errors import InconsistentFile, ReportError, ToolError

EXIT_HELP = exits.help_text()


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
    text = argtypes.text
    p.add_argument("--machine", type=text, metavar="NAME", help="the host name to record (default: this machine's)")
    p.add_argument("--label", type=text, metavar="TEXT",
                   help="a label for the build, such as a compiler version or a commit")
    p.add_argument("--board", type=text, metavar="NAME", help="the board that ran the benchmark")
    p.add_argument("--processor", type=text, metavar="TEXT", help="the processor that ran the benchmark, for the record")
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
              "       %(prog)s [OPTIONS] --program CMD --program CMD [...] [-- ARGS...]\n"
              "       %(prog)s [OPTIONS] --serial DEVICE [--program ELF [--program ELF...] --flash 'CMD {elf}'] "
              "[-- ARGS...]\n"
              "       %(prog)s --append FILE.json [-n N] [OPTIONS] [PROGRAMS as the file's]",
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
    p.add_argument("-o", "--output", metavar="FILE.json",
                   help="the result file; - for standard output (needed on a terminal; elsewhere the default)")
    p.add_argument("--force", action="store_true", help="replace the result file FILE.json if there is one")
    p.add_argument("--append", metavar="FILE.json",
                   help="add N runs (rounds) to the result file FILE.json that run made; the programs (the file's "
                        "when none is given) and the settings must be those of the file")
    p.add_argument("--json", action="store_true",
                   help="with two or more programs: print compare --json's object on standard output at the end")
    p.add_argument("-q", "--quiet", action="store_true",
                   help="print only the verdict (with one program, the exit status line), no summary")
    _where_options(p)
    from .serial_runner import add_options as _serial_options

    _serial_options(p)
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
    p.add_argument("reports", nargs="+", metavar="REPORT.txt",
                   help="saved output of brivalex, or a LAVA job log (lava-run's, or lavacli jobs logs --raw)")
    p.add_argument("--lava-device", metavar="NAME", help="the LAVA device that ran the jobs, for the record "
                                                          "(a job log does not name it)")
    p.add_argument("--lava-job", metavar="ID", help="the LAVA job, for the record (default: the log's)")
    p.add_argument("-o", "--output", metavar="FILE.json", help="the result file (default, or -: standard output)")
    p.add_argument("--force", action="store_true", help="replace the result file FILE.json if there is one")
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
        epilog=f"compare exits 0 whatever the verdict, {EXIT_NO_DATA} when there is nothing to compare (a series "
               f"with no counted run), {EXIT_INCONSISTENT} for a result file whose figures are not "
               f"what its runs give, {EXIT_ERROR} when it cannot compare, {EXIT_USAGE} for wrong usage.")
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
        "plot", formatter_class=fmt, help="chart every run's score and every series' median",
        description="Draws one column per series, in one colour: each run's score (a dot for a valid run, a "
                    "ring for a short batch counted under --allow-short, a cross for a run left out), the "
                    "median of the counted runs (a short bar across the column) and, with six runs or more, "
                    "its 95% interval (a thick line beside it). A column is labelled with its series (A, B, "
                    "...; with several files, each file's --label or name), the program and its build.")
    p.add_argument("files", nargs="+", metavar="FILE.json")
    p.add_argument("-o", "--output", required=True, metavar="chart.png|chart.svg",
                   help="the chart; its format follows the file name (it replaces only a chart of that format)")
    p.add_argument("--title", help="the chart's title")

    p = sub.add_parser(
        "export", formatter_class=fmt,
        help="one row per run as CSV or Markdown, or a report for an LNT or Bencher (BMF) server",
        description="Writes one row per run of a result file (warm-up runs first, marked), with its "
                    "status, score and the main fields of its report, as CSV or Markdown; or the valid "
                    "runs of each series as an LNT report (for lnt submit) or in Bencher Metric Format.")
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

    from .lava import add_parser as add_lava_parser

    add_lava_parser(sub, fmt)

    from .archive.commands import add_parsers

    add_parsers(sub, fmt)
    return parser


def _check_output(output, inputs, kind):
    """Refuses an output that is no regular file, one of the inputs, or a file that an output of
    this kind must not replace, before anything is read."""
    if output is None:
        return
    from .outfile import OutputFile

    OutputFile(output, inputs=inputs, kind=kind).close()


def _stdout_if_dash(output):
    """-o -: standard output."""
    return None if output == "-" else output


def _write_text(text, output):
    """Writes `text` to the file `output` whole or not at all, or to standard output."""
    if output is not None:
        from .outfile import OutputFile

        with OutputFile(output) as out:
            out.write_text(text)
    else:
        sys.stdout.write(text)


# Words of ARGS that read as options: brivalex takes numbers only, and runs on
# with whatever it makes of any other word. -7 and -0x10 are numbers.
_OPTION_LIKE = re.compile(r"--|-[A-Za-z]")


def _refuse_option_like(parser, words):
    for word in words:
        if _OPTION_LIKE.match(word):
            parser.error(f"ARGS: {word!r} looks like an option, but brivalex takes numbers only and would run on "
                         f"without a word of warning; options of brivalex-results go before PROGRAM (or --), "
                         f"a wrapper's inside --program 'CMD'")


def _run(parser, args, command_line):
    from .outfile import OutputFile
    from .runner import Session, available_cpus, emit, make_programs, summary_lines

    if args.serial is not None:
        from .serial_runner import main as serial_main

        return serial_main(parser, args, command_line, _where(args), _say)
    for option in ("flash", "reset", "virtual_clock"):
        if getattr(args, option):
            parser.error(f"--{option.replace('_', '-')} goes with --serial")
    resume = _appending(parser, args) if args.append is not None else None
    if resume is not None and not args.programs and args.program is None:
        # The file's own programs, each with its arguments.
        from .records import series_of

        args.programs = [list(s["program"]["command"]) for s in series_of(resume)]
    if args.pin is not None and args.pin not in available_cpus():
        parser.error(f"--pin {args.pin}: no such processor for this process (available: "
                     f"{', '.join(map(str, available_cpus())) or 'none'})")
    if args.programs:
        commands = args.programs
        extra = ([args.program] if args.program is not None else []) + list(args.args)
        if extra and extra[0] == "--":
            extra = extra[1:]
        _refuse_option_like(parser, extra)
        if len(commands) < 2 and args.until_decided:
            parser.error("--until-decided needs two or more --program")
    else:
        if args.program is None:
            parser.error("name the PROGRAM to run, or two or more --program CMD")
        commands, extra = [[args.program]], list(args.args)
        _refuse_option_like(parser, extra)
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
    if resume is not None:
        args.output, args.force = args.append, True
    if args.json and len(commands) < 2:
        parser.error("--json prints the verdict of two or more --program")
    if args.json and args.output in (None, "-"):
        parser.error("--json prints the verdict on standard output: give the result file with -o FILE.json")
    if args.output is None and sys.stdout.isatty():
        _say(["run writes its result file to -o FILE.json (or -o - for standard output), not to a terminal"])
        return EXIT_USAGE
    path = _stdout_if_dash(args.output)
    output = OutputFile(path, inputs=[w for w in inputs if os.path.isfile(w)], kind="result", force=args.force) \
        if path is not None else None
    try:
        programs = make_programs(commands, extra, where=_where(args))
        if args.measure == "instructions":
            import shutil

            if any(p.emulated for p in programs):
                raise ToolError("--measure instructions counts a host program under valgrind; on an emulated "
                                "board the board's own cycle count (qemu -icount) is already deterministic")
            if shutil.which("valgrind") is None:
                raise ToolError("--measure instructions needs valgrind (scripts/install-deps test installs it)")
        if resume is not None:
            _same_programs(resume, programs, args.append)
        session = Session(programs, rounds=args.runs, warmup=args.warmup, pin=args.pin, max_cv=args.max_cv,
                          max_runs=args.max_runs, allow_short=args.allow_short, calibrate_each=args.calibrate_each,
                          seed=args.seed, timeout=args.timeout, measure=args.measure,
                          until_decided=args.until_decided, max_time=args.max_time, threshold=args.threshold,
                          repeats=args.repeats,
                          where=_where(args), argv=command_line if resume is None else resume["command_line"],
                          output=output, resume=resume)
        result = session.run()
        if output is None:
            emit(result, None)
    finally:
        if output is not None:
            output.close()
    code = _exit_status(result, args.allow_short)
    lines = summary_lines(result)
    if session.interrupted:
        code = 128 + session.interrupted
        finished = sum(len(s["runs"]) for s in _all_series(result))
        lines = _with_exit_line(lines, f"exit status {code}: {result['stop_reason']}"
                                + (f"; the {finished} finished run{'s' if finished != 1 else ''} are kept"
                                   if finished else ""))
    else:
        lines = _with_exit_line(lines, _exit_line(result, code))
    verdict = []
    if len(commands) > 1:
        from .compare import as_json, compare, verdict_lines

        try:
            cmp = compare([result], [path or "-"], threshold=args.threshold)
        except ToolError as e:
            cmp, verdict = None, [f"no verdict: {e}"]
        else:
            verdict = verdict_lines(cmp)
        if args.json and cmp is not None:
            import json

            sys.stdout.write(json.dumps(as_json(cmp), indent=2, ensure_ascii=False, allow_nan=False) + "\n")
    if args.quiet:
        _say(verdict or lines[-1:])
    else:
        _say(lines[:-1] + verdict + ([f"wrote {path}"] if path is not None else []) + lines[-1:])
    return code


# The settings that must be those of the file run --append adds to.
_APPEND_SETTINGS = ("allow_short", "calibrate_each", "measure", "pin", "timeout")


def _appending(parser, args):
    """The result file that run --append adds to, read and checked against the options given."""
    for given, option in ((args.output is not None, "-o"), (args.warmup, "--warmup"), (args.seed is not None, "--seed"),
                          (args.max_cv is not None, "--max-cv"), (args.until_decided, "--until-decided")):
        if given:
            parser.error(f"--append goes on with the file's own runs: {option} does not go with it")
    from . import resultfile

    data = resultfile.load(args.append)
    if data["mode"] != "run":
        raise ToolError(f"{args.append}: made by {data['mode']}, not run: --append adds runs to a file run made")
    settings = data["settings"]
    for key in _APPEND_SETTINGS:
        value = getattr(args, key)
        if settings.get(key) != value:
            option = "--" + key.replace("_", "-")
            raise ToolError(f"cannot append to {args.append}: it was made with {option} {settings.get(key)!r}, "
                            f"not {value!r} (the runs of one file share their settings)")
    return data


def _same_programs(data, programs, path):
    """Refuses programs other than the file's, by their command lines and their contents."""
    from .records import series_of

    old = series_of(data)
    if len(old) != len(programs):
        raise ToolError(f"cannot append to {path}: it holds {len(old)} program(s), not {len(programs)}")
    for s, p in zip(old, programs):
        info = p.info()
        if info["command"] != s["program"]["command"]:
            raise ToolError(f"cannot append to {path}: its series {s['name']} ran "
                            f"{shlex.join(s['program']['command'])}, not {shlex.join(info['command'])}")
        if info["sha256"] != s["program"]["sha256"] or info["benchmark_sha256"] != s["program"].get("benchmark_sha256"):
            raise ToolError(f"cannot append to {path}: {info['path']} is not the program its series {s['name']} "
                            "ran (its contents differ): a new build goes into a new file")


def _all_series(result):
    from .records import series_of

    return series_of(result)


def _exit_status(result, allow_short):
    """The exit status of run and parse: that of the worst run, save 0 for the short batches that
    --allow-short was told to accept (the file keeps the status short-batch)."""
    if allow_short and result["status"] == "short-batch":
        return 0
    return result["exit_status"]


def _exit_line(result, code):
    from .exits import STATUS_TEXT

    if code == 0 and result["status"] == "short-batch":
        return "exit status 0: short batches accepted (--allow-short); the file's status is short-batch"
    return f"exit status {code}: {STATUS_TEXT[result['status']]}"


def _with_exit_line(lines, line):
    """The summary with its last line, the exit status, said as given."""
    if lines and lines[-1].startswith("exit status "):
        lines = lines[:-1]
    return lines + [line]


def _say(lines):
    from .text import terminal

    for line in lines:
        # Texts of reports and files reach a terminal here: no escape sequence passes.
        print(f"brivalex-results: {terminal(str(line))}", file=sys.stderr)


def _subparsers(parser):
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            return action
    return None


def _innermost(parser, args):
    """The parser of the (sub)command that args are for: its error shows its own usage."""
    while True:
        action = _subparsers(parser)
        name = getattr(args, action.dest, None) if action is not None else None
        if name not in (action.choices if action is not None else ()):
            return parser
        parser = action.choices[name]


def _did_you_mean(word, choices):
    close = difflib.get_close_matches(word, choices, n=1, cutoff=0.6)
    return f" (did you mean {close[0]}?)" if close else ""


def _check_command(parser, argv):
    """A command name that is none of them, with the name it is closest to."""
    while True:
        action = _subparsers(parser)
        if action is None:
            return
        words = [w for w in argv if not w.startswith("-")]
        if not words or any(w in ("-h", "--help", "--version") for w in argv[:argv.index(words[0])]):
            return
        name = words[0]
        if name not in action.choices:
            parser.error(f"no {action.metavar.lower()} {name!r}{_did_you_mean(name, list(action.choices))}; "
                         f"the {action.metavar.lower()}s are {', '.join(action.choices)}")
        parser, argv = action.choices[name], argv[argv.index(name) + 1:]


def _parse(parser, argv):
    """parse_args, but an unknown option gets the usage of its own command, and the option it is
    closest to."""
    _check_command(parser, argv)
    args, unknown = parser.parse_known_args(argv)
    if unknown:
        here = _innermost(parser, args)
        options = [o for a in here._actions for o in a.option_strings if o.startswith("--")]
        said = [w + (_did_you_mean(w.split("=", 1)[0], options) if w.startswith("-") else "") for w in unknown]
        here.error("unrecognized arguments: " + " ".join(said))
    return args


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    parser = build_parser()
    args = _parse(parser, list(argv))
    try:
        status = _dispatch(parser, args, argv)
        sys.stdout.flush()
        return status
    except OSError as e:
        # Every file a command names is checked and reported as it is opened: what is left is standard
        # output (a full disk, /dev/full, a closed pipe).
        _drop_stdout()
        where = e.filename if e.filename is not None else "standard output"
        _say([f"cannot write {where}: {e.strerror or e}"])
        return EXIT_ERROR


def _drop_stdout():
    """Standard output from now on is /dev/null, so that what is still buffered cannot fail at exit."""
    try:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, sys.stdout.fileno())
        os.close(fd)
    except (OSError, ValueError):
        pass


def _dispatch(parser, args, argv):
    command_line = ["brivalex-results"] + list(argv)
    here = _innermost(parser, args)
    try:
        if args.command == "run":
            return _run(here, args, command_line)

        if args.command == "parse":
            from .outfile import OutputFile
            from .runner import emit, parse_reports, summary_lines

            path = _stdout_if_dash(args.output)
            output = OutputFile(path, inputs=args.reports, kind="result", force=args.force) \
                if path is not None else None
            try:
                result = parse_reports(args.reports, processor=args.processor, mhz=args.mhz, argv=command_line,
                                       where={**{k: v for k, v in _where(args).items() if k not in ("processor", "mhz")},
                                              "lava": {"device": args.lava_device, "job": args.lava_job}},
                                       allow_short=args.allow_short)
                emit(result, output)
            finally:
                if output is not None:
                    output.close()
            code = _exit_status(result, args.allow_short)
            lines = _with_exit_line(summary_lines(result), _exit_line(result, code))
            _say(lines[:-1] + ([f"wrote {path}"] if path is not None else []) + lines[-1:])
            return code

        if args.command == "lava-job":
            from .lava import main as lava_main

            return lava_main(args, here, _say)

        if args.command in ("archive", "serve"):
            from .archive.commands import main as archive_main

            return archive_main(args)

        from . import resultfile

        if args.command == "compare":
            import json

            from .compare import as_json, compare, nothing_to_compare, render

            if len(args.files) > 2:
                here.error("compare takes one interleaved file, or two files")
            loaded = [resultfile.load(f) for f in args.files]
            cmp = compare(loaded, args.files, threshold=args.threshold, include_invalid=args.include_invalid)
            if args.json:
                sys.stdout.write(json.dumps(as_json(cmp), indent=2, ensure_ascii=False, allow_nan=False) + "\n")
            else:
                from .text import terminal

                # The labels and builds of the files reach a terminal: no escape sequence passes.
                sys.stdout.write(terminal(render(cmp, markdown=args.markdown), lines=True))
            return EXIT_NO_DATA if any(nothing_to_compare(c) for c in cmp["comparisons"]) else 0

        if args.command == "plot":
            from .plot import plot

            _check_output(args.output, args.files, os.path.splitext(args.output)[1].lstrip(".").lower())
            plot([resultfile.load(f) for f in args.files], args.files, args.output, title=args.title)
            _say([f"wrote {args.output}"])
            return 0

        if args.command == "export":
            from .export import to_csv, to_markdown

            if args.label is not None and not args.lnt:
                here.error("--label goes with --lnt")
            args.output = _stdout_if_dash(args.output)
            kind = next(k for k in ("csv", "markdown", "lnt", "bmf") if getattr(args, k))
            _check_output(args.output, [args.file], kind)
            result = resultfile.load(args.file)
            if args.lnt or args.bmf:
                import json

                from .engines import to_bmf, to_lnt

                data = to_lnt(result, args.file, label=args.label) if args.lnt else to_bmf(result, args.file)
                _write_text(json.dumps(data, indent=2, ensure_ascii=False, allow_nan=False) + "\n", args.output)
                return 0
            _write_text(to_csv(result) if args.csv else to_markdown(result), args.output)
            return 0
    except InconsistentFile as e:
        _say([str(e)])
        return EXIT_INCONSISTENT
    except (ToolError, ReportError) as e:
        _say([str(e)])
        return EXIT_ERROR
    except KeyboardInterrupt:
        _say(["interrupted: nothing written"])
        return 130
    return EXIT_USAGE
