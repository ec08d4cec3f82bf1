"""run: one program N times, or several interleaved, into one result file."""

import argparse
import os
import re
import shlex

from . import argtypes
from ..base import exits
from ..base.errors import ToolError
from ..measure.session import MAX_REPEATS
from . import run_serial, where
from .output import refuses_terminal, stdout_if_dash, warn
from .run_outcome import finish, run_settings

USAGE = ("%(prog)s [OPTIONS] [--] PROGRAM [ARGS...]\n"
         "       %(prog)s [OPTIONS] --program CMD --program CMD [...] [-- ARGS...]\n"
         "       %(prog)s [OPTIONS] --serial DEVICE [--program ELF [--program ELF...] --flash 'CMD {elf}'] "
         "[-- ARGS...]\n"
         "       %(prog)s --append FILE.json [-n N] [OPTIONS] [PROGRAMS as the file's]")

DESCRIPTION = ("Runs PROGRAM with ARGS N times, or each --program CMD (one command line, split as a shell would "
               "split it but never run through one, with the ARGS after -- appended) once in each of N rounds, "
               "in an order shuffled afresh every round. When the arguments leave the iteration count to "
               "calibration, each program's first run calibrates and every later run is given that count "
               "(--calibrate-each: every run calibrates). Writes one result file, after every finished run, "
               "with every report, the statistics and where they were measured. Progress shows on a terminal "
               "only; SIGINT or SIGTERM stops the running program and keeps the finished runs.")


def add_parser(sub, fmt):
    p = sub.add_parser("run", formatter_class=fmt, usage=USAGE, description=DESCRIPTION, epilog=exits.help_text(),
                       help="run one program N times, or several interleaved, into one result file")
    _series_options(p)
    _session_options(p)
    _output_options(p)
    where.add_options(p)
    run_serial.add_options(p)
    p.add_argument("program", metavar="PROGRAM", nargs="?", help="the program to run, usually brivalex")
    p.add_argument("args", nargs=argparse.REMAINDER, metavar="ARGS",
                   help="its arguments, passed as they are (with the calibrated count as the fourth after the "
                        "first run, unless --calibrate-each)")
    p.set_defaults(handler=main)


def _series_options(p):
    p.add_argument("-n", "--runs", type=argtypes.positive, default=5, metavar="N",
                   help="runs to make, or rounds with --program (default 5; with --until-decided the fewest)")
    p.add_argument("--program", action="append", metavar="CMD", dest="programs",
                   help="a program to run, with its own arguments or a wrapper's (qemu-run BOARD CPU ELF); "
                        "give it twice or more")
    p.add_argument("--warmup", type=argtypes.count, default=0, metavar="K",
                   help="runs (rounds) to make first, recorded but left out of the statistics (default 0)")
    p.add_argument("--pin", type=argtypes.whole, metavar="CPU",
                   help="run the programs on this logical processor only (default with two or more programs of "
                        "one context on this machine: the least busy processor this process may use, read from "
                        "/proc/stat just before the first round)")
    p.add_argument("--no-pin", action="store_true",
                   help="leave the runs of two or more programs where the scheduler puts them")
    p.add_argument("--allow-short", action="store_true",
                   help="count runs whose only fault is a batch shorter than ten seconds (the result is then "
                        "not publishable): for development comparisons")
    p.add_argument("--calibrate-each", action="store_true",
                   help="let every run calibrate its own iteration count")
    p.add_argument("--seed", type=argtypes.count, metavar="S", help="the seed of the rounds' shuffles (default: random)")
    p.add_argument("--timeout", type=argtypes.seconds, metavar="SEC", help="stop a run that lasts longer (it crashed)")
    p.add_argument("--measure", choices=("time", "instructions"), default="time",
                   help="instructions: also count each run's instructions per iteration under valgrind, "
                        "which compare then decides on (deterministic; not a score)")


def _session_options(p):
    p.add_argument("--until-decided", action="store_true",
                   help="with two or more programs: add rounds until compare's verdict is decided (with a "
                        "level that allows for looking again and again), at most --max-time")
    p.add_argument("--max-time", type=argtypes.seconds, metavar="SEC", help="the longest --until-decided may run")
    p.add_argument("--threshold", type=argtypes.percent, default=1.0, metavar="PCT",
                   help="the difference that --until-decided decides on, in percent (default 1)")
    p.add_argument("--max-cv", type=argtypes.percent, metavar="PCT",
                   help="one program: after N runs, keep adding runs while the coefficient of variation of "
                        "the valid scores is above PCT percent (needs --max-runs)")
    p.add_argument("--max-runs", type=argtypes.positive, metavar="M",
                   help="the most runs --max-cv may make; with two or more programs, the most rounds, the "
                        "rounds made again because a run did not have its processor included (default: twice "
                        "-n; with --until-decided, as many as --max-time allows)")
    p.add_argument("--repeats", type=argtypes.count, metavar="R",
                   help="make a round (of one program without --allow-short, a run) again, at most R times, "
                        "while a run of it did not have its processor (another process on it); 0: never "
                        f"(default {MAX_REPEATS}; with --until-decided, as often as --max-time allows)")


def _output_options(p):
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


def main(parser, args, command_line):
    if args.serial is None:
        for option in ("flash", "reset", "virtual_clock"):
            if getattr(args, option):
                parser.error(f"--{option.replace('_', '-')} goes with --serial")
    elif args.append is not None:
        parser.error("--append adds runs of programs on this machine to their file: it does not go with --serial")
    resume = _appending(parser, args) if args.append is not None else None
    if resume is not None and not args.programs and args.program is None:
        from ..results.records import series_of

        # The file's own programs, each with its arguments.
        args.programs = [list(s["program"]["command"]) for s in series_of(resume)]
    if resume is not None:
        args.output, args.force = args.append, True
    _check_options(parser, args, max(len(args.programs or ()), 1))
    if args.serial is not None:
        return run_serial.main(parser, args, command_line)
    if args.pin is not None and args.no_pin:
        parser.error("--pin and --no-pin: give one of them")
    _check_pin(parser, args.pin)
    commands, extra = _commands(parser, args)
    if refuses_terminal(args.output):
        return exits.EXIT_USAGE
    path = stdout_if_dash(args.output)
    session, result = _measure(args, commands, extra, path, command_line, resume)
    return finish(args, result, session.interrupted, path)


def _check_pin(parser, pin):
    from ..measure.exec import available_cpus

    if pin is not None and pin not in available_cpus():
        parser.error(f"--pin {pin}: no such processor for this process (available: "
                     f"{', '.join(map(str, available_cpus())) or 'none'})")


def _commands(parser, args):
    """The command lines to run, and the ARGS that go after each."""
    if args.programs:
        extra = ([args.program] if args.program is not None else []) + list(args.args)
        if extra and extra[0] == "--":
            extra = extra[1:]
        _refuse_option_like(parser, extra)
        return args.programs, extra
    if args.program is None:
        parser.error("name the PROGRAM to run, or two or more --program CMD")
    extra = list(args.args)
    _refuse_option_like(parser, extra)
    return [[args.program]], extra


def _check_options(parser, args, programs):
    """The options that go together, for `programs` programs."""
    if (args.max_cv is None) != (args.max_runs is None) and programs < 2:
        parser.error("--max-cv and --max-runs go together")
    if args.max_cv is not None and args.runs < 2:
        parser.error("--max-cv needs -n of at least 2: one run has no spread")
    if args.max_runs is not None and args.max_runs < args.runs:
        parser.error(f"--max-runs {args.max_runs} is below -n {args.runs}")
    from ..results.resultfile import MAX_RUNS

    if ((args.max_runs or args.runs) + args.warmup) * programs > MAX_RUNS:
        parser.error(f"-n, --max-runs and --warmup ask for more than the {MAX_RUNS} runs a result file holds")
    if args.max_cv is not None and (programs > 1 or args.until_decided):
        parser.error("--max-cv is for one program; with several, --until-decided adds rounds")
    if args.max_time is not None and not args.until_decided:
        parser.error("--max-time goes with --until-decided")
    if args.until_decided and args.max_time is None:
        parser.error("--until-decided needs --max-time")
    if args.until_decided and args.runs < 2:
        parser.error("--until-decided needs -n of at least 2")
    if args.until_decided and programs < 2:
        parser.error("--until-decided needs two or more --program")
    if args.json and programs < 2:
        parser.error("--json prints the verdict of two or more --program")
    if args.json and args.output in (None, "-"):
        parser.error("--json prints the verdict on standard output: give the result file with -o FILE.json")


def _inputs(commands, extra):
    """The programs, and the files their command lines name: inputs the result must not replace."""
    words = []
    for cmd in commands:
        try:
            words += shlex.split(cmd) if isinstance(cmd, str) else list(cmd)
        except ValueError:
            pass
    return [w for w in words + extra if os.path.isfile(w)]


def _measure(args, commands, extra, path, command_line, resume):
    """Runs the session into the result file `path` (None: standard output): (session, result)."""
    from ..results.outfile import OutputFile
    from ..measure.program import make_programs
    from ..measure.session import Session
    from ..measure.summary import emit

    output = OutputFile(path, inputs=_inputs(commands, extra), kind="result", force=args.force) \
        if path is not None else None
    try:
        programs = make_programs(commands, extra, where=where.recorded(args))
        if args.measure == "instructions":
            _check_instructions(programs)
        if resume is not None:
            _same_programs(resume, programs, args.append)
        pin, choice = (args.pin, args.pin_choice) if resume is not None else _default_pin(args, programs)
        session = Session(programs, run_settings(args, pin=pin, pin_choice=choice), where=where.recorded(args),
                          argv=command_line if resume is None else resume["command_line"],
                          output=output, resume=resume)
        result = session.run()
        if output is None:
            emit(result, None)
    finally:
        if output is not None:
            output.close()
    return session, result


# How long /proc/stat is watched before the first round to find the least busy processor.
PIN_SAMPLE_SECONDS = 0.5


def _default_pin(args, programs):
    """(the processor to pin the runs to, how it was chosen): --pin's; or with two or more programs of one
    context on this machine and no --no-pin, the least busy processor this process may use; else none."""
    if args.pin is not None or args.no_pin or len(programs) < 2 or any(p.emulated for p in programs):
        return args.pin, None
    # A build of several contexts needs a processor for each; one whose contexts it cannot tell (not a
    # build of brivalex) is taken for one, and its report says otherwise if it is not.
    if any((p.build_contexts() or 1) > 1 for p in programs):
        return None, None
    from ..measure.exec import available_cpus
    from ..results.system import least_busy, processor_busy

    allowed = available_cpus()
    busy = processor_busy(allowed, PIN_SAMPLE_SECONDS)
    cpu = least_busy(busy)
    if cpu is None:
        return None, None
    return cpu, {"by": "least busy", "busy_percent": round(busy[cpu], 1), "allowed": len(allowed),
                 "sampled_seconds": PIN_SAMPLE_SECONDS}


def _check_instructions(programs):
    import shutil

    if any(p.emulated for p in programs):
        raise ToolError("--measure instructions counts a host program under valgrind; on an emulated "
                        "board the board's own cycle count (qemu -icount) is already deterministic")
    if shutil.which("valgrind") is None:
        raise ToolError("--measure instructions needs valgrind (scripts/install-deps test installs it)")


# The settings that must be those of the file run --append adds to.
_APPEND_SETTINGS = ("allow_short", "calibrate_each", "measure", "pin", "timeout")


def _appending(parser, args):
    """The result file that run --append adds to, read and checked against the options given."""
    for given, option in ((args.output is not None, "-o"), (args.warmup, "--warmup"), (args.seed is not None, "--seed"),
                          (args.max_cv is not None, "--max-cv"), (args.until_decided, "--until-decided")):
        if given:
            parser.error(f"--append goes on with the file's own runs: {option} does not go with it")
    from ..results.resultfile import load

    data = load(args.append, on_warning=warn)
    if data["mode"] != "run":
        raise ToolError(f"{args.append}: made by {data['mode']}, not run: --append adds runs to a file run made")
    settings = data["settings"]
    # A processor the file's run chose itself is its runs' too, unless --pin or --no-pin says otherwise.
    args.pin_choice = None
    if settings.get("pin_choice") and args.pin is None and not args.no_pin:
        args.pin, args.pin_choice = settings.get("pin"), settings["pin_choice"]
    for key in _APPEND_SETTINGS:
        value = getattr(args, key)
        if settings.get(key) != value:
            option = "--" + key.replace("_", "-")
            raise ToolError(f"cannot append to {args.append}: it was made with {option} {settings.get(key)!r}, "
                            f"not {value!r} (the runs of one file share their settings)")
    return data


def _same_programs(data, programs, path):
    """Refuses programs other than the file's, by their command lines and their contents."""
    from ..results.records import series_of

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


# Words of ARGS that read as options: brivalex takes numbers only, and runs on
# with whatever it makes of any other word. -7 and -0x10 are numbers.
_OPTION_LIKE = re.compile(r"--|-[A-Za-z]")


def _refuse_option_like(parser, words):
    for word in words:
        if _OPTION_LIKE.match(word):
            parser.error(f"ARGS: {word!r} looks like an option, but brivalex takes numbers only and would run on "
                         f"without a word of warning; options of brivalex-results go before PROGRAM (or --), "
                         f"a wrapper's inside --program 'CMD'")
