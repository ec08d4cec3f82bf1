"""What run asks of its session and says when its runs are done, on this machine or on a board: the
settings of its options, the summary, compare's verdict of two or more programs, and the exit status."""

import sys

from ..base.errors import ToolError
from .output import exit_line, exit_status, say, with_exit_line, with_written


def default_repeats(args):
    """--repeats, or its default: MAX_REPEATS; with --until-decided no number (None), the rounds being made
    again as long as --max-time allows, since a disturbed round that stays counts only at its bounds."""
    from ..measure.session import MAX_REPEATS

    if args.repeats is not None:
        return args.repeats
    return None if getattr(args, "until_decided", False) else MAX_REPEATS


def run_settings(args, **fixed):
    """The RunSettings that run's options ask for; `fixed` gives those the caller decides itself."""
    from ..measure.session import RunSettings

    asked = dict(rounds=args.runs, warmup=args.warmup, pin=args.pin, max_cv=args.max_cv, max_runs=args.max_runs,
                 allow_short=args.allow_short, calibrate_each=args.calibrate_each, seed=args.seed,
                 timeout=args.timeout, measure=args.measure, until_decided=args.until_decided,
                 max_time=args.max_time, threshold=args.threshold, repeats=default_repeats(args))
    asked.update(fixed)
    return RunSettings(**asked)


def session_summary(result, allow_short, interrupted):
    """(exit status, the summary's lines ending with it) of run's session: `interrupted` is the
    number of the signal that stopped it, or 0."""
    from ..results.records import series_of
    from ..measure.summary import summary_lines

    lines = summary_lines(result)
    if not interrupted:
        code = exit_status(result, allow_short)
        return code, with_exit_line(lines, exit_line(result, code))
    code = 128 + interrupted
    finished = sum(len(s["runs"]) for s in series_of(result))
    kept = f"; the {finished} finished run{'s' if finished != 1 else ''} are kept" if finished else ""
    return code, with_exit_line(lines, f"exit status {code}: {result['stop_reason']}{kept}")


def verdict(result, path, threshold, json_too):
    """compare's verdict of the programs a session measured, as lines; with `json_too` its object on
    standard output as well."""
    from ..analysis.compare import compare
    from ..analysis.compare_output import as_json, verdict_lines

    try:
        cmp = compare([result], [path or "-"], threshold=threshold)
    except ToolError as e:
        return [f"no verdict: {e}"]
    if json_too:
        from ..results.outfile import dumps

        sys.stdout.write(dumps(as_json(cmp)))
    # The summary says the file's own warnings; compare's others (a series' own) follow the verdict.
    return verdict_lines(cmp, said=result["warnings"])


def finish(args, result, interrupted, path, extra=()):
    """Says what run measured (its summary, `extra` lines, and with two or more programs compare's
    verdict; with -q the verdict or the exit status line only) and returns its exit status."""
    from ..results.records import series_of

    code, lines = session_summary(result, args.allow_short, interrupted)
    said = verdict(result, path, args.threshold, args.json) if len(series_of(result)) > 1 else []
    say((said or lines[-1:]) if args.quiet else with_written(lines, path, list(extra) + said))
    return code
