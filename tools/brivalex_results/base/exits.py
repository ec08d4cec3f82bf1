"""Every exit status of brivalex-results, in one table.

The --help epilogs are made from it when the program runs; the tables, the
precedence and what each command exits with in the docs and the manual page
(TARGETS: between marker lines) are made from it by
`python3 -m brivalex_results.base.exits --write` (a test checks that they are up to
date, and that every --help takes its exit statuses from here). To add an exit
status, add its line here and run that.

Each line: the code; the run status it stands for (None for a status that is
no run's); its precedence among run statuses (the higher wins when the runs of
a file, or the problems of one run, differ); the short words the summary and
the problems use; and what the tables say.
"""

import collections
import os
import re
import sys

Exit = collections.namedtuple("Exit", "code status rank words meaning")

# The statuses that are no run's, by the names the code uses.
EXIT_ERROR = 1
EXIT_USAGE = 2
EXIT_REGRESSION = 8
EXIT_NO_DATA = 10
EXIT_SERIAL_DEVICE = 12
EXIT_SERIAL_BOARD = 13
EXIT_SERIAL_COMMAND = 14

EXITS = (
    Exit(0, "valid", 0, "validated", "every run (warm-up runs too) validated"),
    Exit(EXIT_ERROR, None, None, "could not do its work",
         "the command could not do its work: a report line that cannot be read, a file that cannot be read or "
         "written or is not a result file, an output that is no regular file or is an input, a program that "
         "cannot be started, result files with no score to compare or plot"),
    Exit(EXIT_USAGE, None, None, "wrong usage", "wrong usage"),
    Exit(3, "short-batch", 2, "batch shorter than ten seconds", "a timed batch shorter than ten seconds"),
    Exit(4, "no-standard-set", 4, "seeds of no standard set",
         "seeds of no standard set: no run-kind line, or the verdict \"Cannot validate ...\""),
    Exit(5, "checksum-error", 5, "checksum error",
         "a checksum error: an error line `[i]ERROR! ... crc ...`, or \"Errors detected\" with no reason shown"),
    Exit(6, "refused", 6, "refused to run",
         "a refusal: exit status 1, nothing on standard output, a `brivalex: ...` line on standard error"),
    Exit(7, "crashed", 7, "crashed or printed no report",
         "crashed or printed no report: a signal; a non-zero exit status after a report; a report cut short; "
         "no report; a report that cannot be read; more than one report from one run; a run stopped by "
         "`--timeout`"),
    Exit(EXIT_REGRESSION, None, None, "a regression", "`archive regressions` judged a point slower (a regression)"),
    Exit(9, "inconsistent", 8, "a report whose numbers disagree (edited or corrupted)",
         "a report whose numbers disagree with each other or whose checksums are not its set's, or a result "
         "file whose stored figures are not what its runs give (edited or corrupted); `archive add` and "
         "uploads refuse such a file"),
    Exit(EXIT_NO_DATA, None, None, "nothing to compare",
         "`compare`: a series has no counted run, or no round has a counted run of both series: there is "
         "nothing to compare (`--json` says `no-data`)"),
    Exit(11, "no-runs", 1, "no run finished",
         "no measured run finished: the command was stopped before its first run was in"),
    Exit(EXIT_SERIAL_DEVICE, None, None, "the serial device failed",
         "`run --serial`: the serial device is missing, busy or not a tty, or went away; the runs finished "
         "before are kept"),
    Exit(EXIT_SERIAL_BOARD, None, None, "the board broke the line protocol",
         "`run --serial`: no ready line, no end marker, a restart during the run, bytes that are not text, a "
         "line longer than a report line may be (8,192 bytes), or a report of other parameters than those "
         "sent; the runs finished before are kept"),
    Exit(EXIT_SERIAL_COMMAND, None, None, "a flash or reset command failed",
         "`run --serial`: the `--flash` or `--reset` command could not run, failed or did not end; the runs "
         "finished before are kept"),
    # Ranked just above the short batch: like it, a run whose time cannot be trusted.
    Exit(15, "clock-off", 3, "clock off (the board's clock disagrees with the host's)",
         "`run --serial`: the clock check failed: the board's clock runs faster or slower than the host's, "
         "so its time, and its score, cannot be trusted"),
)

BY_STATUS = {e.status: e for e in EXITS if e.status is not None}
BY_CODE = {e.code: e for e in EXITS}
STATUS_EXIT = {e.status: e.code for e in EXITS if e.status is not None}
STATUS_TEXT = {e.status: e.words for e in EXITS if e.status is not None}
STATUS_RANK = {e.status: e.rank for e in EXITS if e.status is not None}
PRECEDENCE = sorted(STATUS_RANK, key=STATUS_RANK.__getitem__, reverse=True)

EXIT_INCONSISTENT = BY_STATUS["inconsistent"].code


def precedence_words():
    """inconsistent > crashed > ... > short batch: the run statuses that are problems, highest first."""
    return " > ".join(s.replace("-", " ") for s in PRECEDENCE if s not in ("valid", "no-runs"))


def help_text():
    """The exit statuses as --help shows them."""
    lines = ["exit status of run and parse, for the worst of their runs; of compare, plot, export and",
             "archive add for the files they read:"]
    for e in EXITS:
        what = f"{e.words} ({e.status})" if e.status else e.words
        lines.append(f"  {e.code:>2}  {what}")
    lines.append(f"precedence when runs differ: {precedence_words()}.")
    lines.append(f"{SIGNALS[0]} exits {SIGNALS[1]}.")
    lines.append("See docs/results-reference.md for the result file.")
    return "\n".join(lines)


# What a command exits with, as its --help ends with it: each status and what it is for, in the
# order said.
COMMAND_EXITS = {
    "compare": ((0, "whatever the verdict"),
                (EXIT_NO_DATA, "when there is nothing to compare (a series with no counted run)"),
                (EXIT_INCONSISTENT, "for a result file whose figures are not what its runs give"),
                (EXIT_ERROR, "when it cannot compare"), (EXIT_USAGE, "for wrong usage")),
    "plot": ((0, "when it drew the chart"),
             (EXIT_INCONSISTENT, "for a result file whose figures are not what its runs give"),
             (EXIT_ERROR, "when it cannot draw it (no score to plot, a file it cannot read or write)"),
             (EXIT_USAGE, "for wrong usage")),
    "export": ((0, "when it wrote the export"),
               (EXIT_INCONSISTENT, "for a result file whose figures are not what its runs give"),
               (EXIT_ERROR, "when it cannot read the file or write the export"), (EXIT_USAGE, "for wrong usage")),
    "archive regressions": ((0, "when no point is a regression"),
                            (EXIT_REGRESSION, "for a regression (a point judged 'slower' or 'more-instructions')"),
                            (EXIT_ERROR, "when it could not do its work"), (EXIT_USAGE, "for wrong usage")),
}

# The statuses of a command stopped by a signal.
SIGNALS = ("run", "130 after SIGINT and 143 after SIGTERM, keeping the finished runs")


def command_statuses(command):
    """What `command` (a key of COMMAND_EXITS) exits with, in words: "0 whatever the verdict, ..."."""
    return ", ".join(f"{code} {words}" for code, words in COMMAND_EXITS[command])


def command_epilog(command):
    """The exit statuses of `command` as its --help ends with them."""
    return f"{command} exits {command_statuses(command)}."


def _command_lines():
    """(command, what it exits with) of each command that has statuses of its own."""
    return [(SIGNALS[0], SIGNALS[1] + ".")] + [(c, command_statuses(c) + ".") for c in COMMAND_EXITS]


def precedence_line():
    return f"When runs differ, the precedence is: {precedence_words()}."


def markdown_table():
    out = ["| status | meaning | run `status` |", "| --- | --- | --- |"]
    for e in EXITS:
        out.append(f"| {e.code} | {e.meaning} | {f'`{e.status}`' if e.status else ''} |")
    return "\n".join(out) + "\n"


def _roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = re.sub(r"`([^`]*)`", r"\\fB\1\\fR", text)
    return text


def man_table():
    out = []
    for e in EXITS:
        out += [".TP", f".B {e.code}", _roff(e.meaning + (f" ({e.status})" if e.status else ""))]
    return "\n".join(out) + "\n"


def man_precedence():
    return _roff(precedence_line()) + "\n"


def markdown_precedence():
    return f"**{precedence_words()}**\n"


def man_commands():
    out = []
    for command, said in _command_lines():
        out += [".TP", f".B {command}", _roff(said)]
    return "\n".join(out) + "\n"


def markdown_commands():
    return "".join(f"- `{command}`: {said}\n" for command, said in _command_lines())


# The package's top folder, where its data files lie.
_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_SOURCE = os.path.normpath(os.path.join(_HERE, "..", ".."))
_DOCS = os.path.join("docs", "results-reference.md")
_MAN = os.path.join("man", "brivalex-results.1")


def _markdown(name, make):
    return _DOCS, f"<!-- {name}: made by brivalex_results.base.exits -->", f"<!-- end of {name} -->", make


def _man(name, make):
    return _MAN, f'.\\" {name}: made by brivalex_results.base.exits', f'.\\" end of {name}', make


# Where each block sits: (file, the marker lines before and after it, what makes it).
TARGETS = (
    _markdown("exit statuses", markdown_table),
    _markdown("precedence", markdown_precedence),
    _markdown("exit statuses of commands", markdown_commands),
    _man("exit statuses", man_table),
    _man("precedence", man_precedence),
    _man("exit statuses of commands", man_commands),
)


def regenerated(text, begin, end, make):
    """`text` with the block between the marker lines `begin` and `end` made anew."""
    head, sep, rest = text.partition(begin + "\n")
    if not sep or end + "\n" not in rest:
        raise ValueError(f"no block between {begin!r} and {end!r}")
    _, _, tail = rest.partition(end + "\n")
    return head + begin + "\n" + make() + end + "\n" + tail


def main(argv):
    """Checks (with --write: makes anew) every block of TARGETS; 1 when one is out of date."""
    stale = []
    for rel in dict.fromkeys(rel for rel, *_ in TARGETS):
        path = os.path.join(_SOURCE, rel)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        new = text
        for _, begin, end, make in (t for t in TARGETS if t[0] == rel):
            new = regenerated(new, begin, end, make)
        if new != text:
            stale.append(rel)
            if "--write" in argv:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(new)
    if stale and "--write" not in argv:
        print(f"out of date: {', '.join(stale)} (python3 -m brivalex_results.base.exits --write)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
