"""parse: a result file from saved reports."""

from ..base import exits
from . import where
from .output import exit_line, exit_status, say, stdout_if_dash, with_exit_line, with_written


def add_parser(sub, fmt):
    p = sub.add_parser(
        "parse", formatter_class=fmt, help="make a result file from saved reports",
        description="Reads every report in REPORT files, such as a board's serial console log with "
                    "carriage returns and unrelated lines around the report, and writes the same result "
                    "file as run (one run per report). A report line that cannot be read is an error "
                    "naming the file and line.",
        epilog=exits.help_text())
    p.add_argument("reports", nargs="+", metavar="REPORT.txt",
                   help="saved output of brivalex, or a LAVA job log (lava-run's, or lavacli jobs logs --raw)")
    p.add_argument("--lava-device", metavar="NAME", help="the LAVA device that ran the jobs, for the record "
                                                          "(a job log does not name it)")
    p.add_argument("--lava-job", metavar="ID", help="the LAVA job, for the record (default: the log's)")
    p.add_argument("-o", "--output", metavar="FILE.json", help="the result file (default, or -: standard output)")
    p.add_argument("--force", action="store_true", help="replace the result file FILE.json if there is one")
    p.add_argument("--allow-short", action="store_true",
                   help="count reports whose only fault is a batch shorter than ten seconds (not publishable)")
    where.add_options(p)
    p.set_defaults(handler=main)


def main(parser, args, command_line):
    from ..results.outfile import OutputFile
    from ..measure.parse import parse_reports
    from ..measure.summary import emit, summary_lines

    path = stdout_if_dash(args.output)
    output = OutputFile(path, inputs=args.reports, kind="result", force=args.force) if path is not None else None
    recorded = {k: v for k, v in where.recorded(args).items() if k not in ("processor", "mhz")}
    try:
        result = parse_reports(args.reports, processor=args.processor, mhz=args.mhz, argv=command_line,
                               where={**recorded, "lava": {"device": args.lava_device, "job": args.lava_job}},
                               allow_short=args.allow_short)
        emit(result, output)
    finally:
        if output is not None:
            output.close()
    code = exit_status(result, args.allow_short)
    say(with_written(with_exit_line(summary_lines(result), exit_line(result, code)), path))
    return code
