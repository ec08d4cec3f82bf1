"""archive: result files kept in a database, each series of a file one result, and their regressions."""

import contextlib
import json
import sys

from . import argtypes
from ..archive import CONNECT_TIMEOUT, FILTERS, STATEMENT_TIMEOUT
from ..archive import regressions as regress
from ..base.errors import ToolError
from ..base.exits import EXIT_REGRESSION, command_epilog
from ..base.text import cell, table, terminal
from .output import say


COLUMNS = (("id", "id"), ("date", "date_utc"), ("host", "host"), ("board", "board"),
           ("parameters", "parameters"), ("label", "label"), ("compiler", "compiler_version"),
           ("flags", "compiler_flags"), ("score", "score"), ("per MHz", "score_per_mhz"),
           ("runs", "runs"), ("status", "status"), ("publishable", "publishable"), ("emulated", "emulated"))


def db_options(p):
    """The options of where the archive is and how long to wait for it."""
    p.add_argument("--db", metavar="URL",
                   help="the archive's database URL (default: $BRIVALEX_DB, or else "
                        "sqlite:///$XDG_DATA_HOME/brivalex/results.db); postgresql://... for a shared server")
    p.add_argument("--db-connect-timeout", type=argtypes.database_seconds, metavar="SEC",
                   help=f"give up connecting to the database after SEC seconds (default: "
                        f"$BRIVALEX_DB_CONNECT_TIMEOUT, or else {CONNECT_TIMEOUT:g})")
    p.add_argument("--db-timeout", type=argtypes.database_seconds, metavar="SEC",
                   help=f"give up a statement after SEC seconds, or waiting for another command's write on "
                        f"SQLite (default: $BRIVALEX_DB_TIMEOUT, or else {STATEMENT_TIMEOUT:g})")


def open_archive(args):
    """The archive of the options; only `archive add` makes one where there is none."""
    from ..archive.store import Archive

    return Archive(args.db, connect_timeout=args.db_connect_timeout, statement_timeout=args.db_timeout,
                   create=args.archive_command == "add")


def _filters(p):
    g = p.add_argument_group("filters (text filters match any part of the field, in any case)")
    g.add_argument("--processor", metavar="TEXT")
    g.add_argument("--board", metavar="TEXT")
    g.add_argument("--host", metavar="TEXT")
    g.add_argument("--compiler", metavar="TEXT")
    g.add_argument("--flags", metavar="TEXT")
    g.add_argument("--parameters", metavar="TEXT", help="the parameter set, such as '2K performance'")
    g.add_argument("--label", metavar="TEXT", help="the build label")
    g.add_argument("--since", type=argtypes.date, metavar="DATE", help="measured on or after DATE (ISO 8601, UTC)")
    g.add_argument("--until", type=argtypes.date, metavar="DATE", help="measured on or before DATE")
    g.add_argument("--publishable", action="store_true", help="publishable results only")


def add_parser(sub, fmt):
    p = sub.add_parser(
        "archive", formatter_class=fmt, help="keep result files in a database: add, list, show, remove, regressions",
        description="Keeps result files in a database, one result per series of a file, with the file kept "
                    "byte for byte. The same runs (their reports and start times) are stored once; a file of a "
                    "stored result's runs and more replaces it, which stays as history.")
    asub = p.add_subparsers(dest="archive_command", metavar="ACTION", required=True)
    for parser_of in (_add_parser, _list_parser, _show_parser, _remove_parser, _regressions_parser):
        db_options(parser_of(asub, fmt))
    p.set_defaults(handler=main)


def _add_parser(asub, fmt):
    a = asub.add_parser("add", help="store result files")
    a.add_argument("files", nargs="+", metavar="FILE.json")
    a.add_argument("--label", type=argtypes.text, metavar="TEXT",
                   help="the build label (a compiler version, a commit), in place of the file's")
    a.add_argument("--host", type=argtypes.text, metavar="NAME", help="the machine that ran it, in place of the file's")
    a.add_argument("--board", type=argtypes.text, metavar="NAME", help="the board that ran it, in place of the file's")
    a.add_argument("--series", type=argtypes.text, metavar="NAME",
                   help="the series to add it to, in place of the one of its compiler and flags: the results "
                        "of one host, board and parameter set given the same NAME form one series")
    return a


def _list_parser(asub, fmt):
    a = asub.add_parser("list", help="list stored results")
    _filters(a)
    a.add_argument("--order", choices=("date", "label", "score"), default="date")
    how = a.add_mutually_exclusive_group()
    how.add_argument("--json", action="store_true", help="a JSON array")
    how.add_argument("--markdown", action="store_true", help="a Markdown table")
    return a


def _show_parser(asub, fmt):
    a = asub.add_parser("show", help="every field of one stored result, and its runs")
    a.add_argument("id", type=argtypes.whole, metavar="ID")
    how = a.add_mutually_exclusive_group()
    how.add_argument("--json", action="store_true", help="a JSON object, the whole series included")
    how.add_argument("--original", action="store_true", help="the result file as it was added")
    return a


def _remove_parser(asub, fmt):
    a = asub.add_parser("remove", help="remove stored results, with the versions they replaced")
    a.add_argument("ids", nargs="+", type=argtypes.whole, metavar="ID")
    return a


def _regressions_parser(asub, fmt):
    a = asub.add_parser(
        "regressions", formatter_class=fmt, help="judge each point of each series against the points before it",
        description="A series is the results of one host, board, parameter set, compiler and set of flags "
                    "(or series name given to archive add --series), ordered by date (or by build label). "
                    "Each point (the median of a result's valid scores) is judged against the "
                    "window of points before it: the ratio with a Student t prediction interval of the "
                    "window's log medians, widened by the point's own spread, against the threshold, with "
                    "the verdict words of compare. Exit status 8 when a point judged is slower (more-instructions, "
                    "for results measured by instructions).",
        epilog=command_epilog("archive regressions") + " docs/statistics.md gives the rule in full.")
    _filters(a)
    a.add_argument("--order", choices=("date", "label"), default="date", help="the order of each series")
    a.add_argument("--window", type=argtypes.positive, default=regress.WINDOW, metavar="N",
                   help=f"points before each point to judge it against (default {regress.WINDOW})")
    a.add_argument("--min-points", type=argtypes.positive, default=regress.MIN_POINTS, metavar="K",
                   help=f"the fewest points before it that allow a verdict (default {regress.MIN_POINTS})")
    a.add_argument("--threshold", type=argtypes.percent, default=regress.THRESHOLD_PERCENT, metavar="PCT",
                   help=f"changes within +-PCT%% are no difference (default {regress.THRESHOLD_PERCENT:g})")
    a.add_argument("--confidence", type=argtypes.fraction, default=regress.CONFIDENCE, metavar="C",
                   help=f"the confidence of the interval (default {regress.CONFIDENCE:g})")
    a.add_argument("--latest", action="store_true", help="judge only the newest point of each series")
    a.add_argument("--all", action="store_true", help="print every point, not only the changes")
    a.add_argument("--json", action="store_true", help="every judged point as a JSON array")
    return a


def _filter_args(args):
    return {k: getattr(args, k) for k in FILTERS}


def _cell(record, key):
    if key == "runs":
        return f"{record['runs_counted']}/{record['runs_total']}"
    value = cell(record["series"][key] if key in ("host", "board", "parameters") else record[key])
    # Untrusted text reaches a terminal: no control characters (escape sequences) pass.
    return terminal(str(value))


def render_list(records, markdown=False):
    return table([h for h, _ in COLUMNS], [[_cell(r, k) for _, k in COLUMNS] for r in records], markdown=markdown)


def _judgement_line(p):
    j = p["judgement"]
    s = p["series"]
    where = " / ".join(x for x in (s["host"] or "host not recorded", s["board"], s["parameters"]) if x)
    where += f" / series {s['name']}" if s["name"] else f" / {s['compiler'] or 'no compiler'} " \
                                                       f"[{s['flags'] or 'no flags'}]"
    what = f"result {p['id']} ({p['label'] or p['compiler_version'] or 'no label'}, {p['date_utc'] or 'no date'})"
    if j["ratio"] is None:
        return f"{where}: {what}: {j['verdict']} ({j['reason']})"
    return (f"{where}: {what}: {j['verdict']}, ratio {j['ratio']:.4f} ({j['low']:.4f} to {j['high']:.4f}) "
            f"{j['reason']}")


@contextlib.contextmanager
def database_errors():
    """A failure of the database as the one line of a ToolError."""
    import sqlalchemy

    try:
        yield
    except sqlalchemy.exc.SQLAlchemyError as e:
        # Another command writing the same results at the same moment, a server gone away, ...
        raise ToolError(f"the archive: {str(e).splitlines()[0]}") from e


def main(parser, args, command_line):
    with database_errors(), open_archive(args) as archive:
        return ACTIONS[args.archive_command](archive, args)


def _add(archive, args):
    for path in args.files:
        say(archive.add_file(path, label=args.label, host=args.host, board=args.board, series=args.series))
    return 0


def _list(archive, args):
    from ..archive.rows import record

    records = [record(r) for r in archive.find(order=args.order, **_filter_args(args))]
    if args.json:
        sys.stdout.write(json.dumps(records, indent=2, ensure_ascii=False) + "\n")
    else:
        sys.stdout.write(render_list(records, markdown=args.markdown))
    return 0


def _show(archive, args):
    from ..archive.rows import record

    row = archive.get(args.id)
    if row is None:
        raise ToolError(f"no result {args.id} in the archive")
    if args.original:
        sys.stdout.buffer.write(row.file.content)
        return 0
    full = record(row, full=True)
    if args.json:
        sys.stdout.write(json.dumps(full, indent=2, ensure_ascii=False) + "\n")
        return 0
    for key, value in full.items():
        if key != "data":
            # JSON escapes the C0 controls only: the C1 and bidirectional ones are the terminal's business.
            sys.stdout.write(terminal(f"{key}: {json.dumps(value, ensure_ascii=False)}") + "\n")
    sys.stdout.write("runs:\n")
    for r in row.runs:
        sys.stdout.write(f"  {'warm-up ' if r.warmup else ''}run {r.number}: {r.status}, score "
                         f"{'n/a' if r.score is None else f'{r.score:.3f}'}\n")
    return 0


def _remove(archive, args):
    missing = archive.remove(args.ids)
    say(f"removed result {i}" for i in args.ids if i not in missing)
    if missing:
        raise ToolError(f"no result {', '.join(map(str, missing))} in the archive")
    return 0


def _regressions(archive, args):
    from ..archive.history import regressions

    try:
        judged = regressions(archive, order=args.order, latest=args.latest, filters=_filter_args(args),
                             window=args.window, min_points=args.min_points, confidence=args.confidence,
                             threshold_percent=args.threshold)
    except ValueError as e:
        raise ToolError(str(e)) from e
    if args.json:
        sys.stdout.write(json.dumps(judged, indent=2, ensure_ascii=False) + "\n")
    else:
        for p in judged:
            if args.all or p["judgement"]["verdict"] in regress.CHANGES:
                sys.stdout.write(terminal(_judgement_line(p)) + "\n")
    slower = sum(p["judgement"]["verdict"] in regress.REGRESSIONS for p in judged)
    say([f"{len(judged)} point(s) judged: {slower} regression(s)"])
    return EXIT_REGRESSION if slower else 0


ACTIONS = {"add": _add, "list": _list, "show": _show, "remove": _remove, "regressions": _regressions}
