"""What a command says on standard error, the exit status it says it exits with, and the files and
standard output it writes."""

import sys

from ..base.exits import STATUS_TEXT
from ..base.text import terminal, terminal_width, wrapped


def say(lines):
    """Each line on standard error, after the program's name. What the command wrote to standard
    output leaves the process first: a summary that says all went well never precedes the write
    that fails (the caller's OSError says so instead)."""
    _flush_stdout()
    width = terminal_width(sys.stderr)
    for line in lines:
        # Texts of reports and files reach a terminal here: no escape sequence passes. On a terminal a
        # long line is wrapped to its width.
        for part in wrapped(f"brivalex-results: {terminal(str(line))}", width):
            print(part, file=sys.stderr)


def _flush_stdout():
    try:
        sys.stdout.flush()
    except ValueError:  # closed: nothing of it is left to fail
        pass


def warn(line):
    """A warning on standard error (what a library hands to on_warning)."""
    say([f"warning: {line}"])


def stdout_if_dash(output):
    """-o -: standard output (None)."""
    return None if output == "-" else output


def check_output(output, inputs, kind):
    """Refuses an output that is no regular file, one of the inputs, or a file that an output of
    this kind must not replace, before anything is read."""
    if output is None:
        return
    from ..results.outfile import OutputFile

    OutputFile(output, inputs=inputs, kind=kind).close()


def write_text(text, output):
    """Writes `text` to the file `output` whole or not at all, or to standard output (None)."""
    if output is None:
        sys.stdout.write(text)
        return
    from ..results.outfile import OutputFile

    with OutputFile(output) as out:
        out.write_text(text)


def exit_status(result, allow_short):
    """The exit status of a result file's command: that of the worst run, save 0 for the short
    batches that --allow-short was told to accept (the file keeps the status short-batch)."""
    if allow_short and result["status"] == "short-batch":
        return 0
    return result["exit_status"]


def exit_line(result, code):
    """The summary's last line: the exit status and what it stands for."""
    if code == 0 and result["status"] == "short-batch":
        return "exit status 0: short batches accepted (--allow-short); the file's status is short-batch"
    return f"exit status {code}: {STATUS_TEXT[result['status']]}"


def with_exit_line(lines, line):
    """The summary with its last line, the exit status, said as given."""
    if lines and lines[-1].startswith("exit status "):
        lines = lines[:-1]
    return lines + [line]


def refuses_terminal(output):
    """Whether run would write its result file to a terminal, which it refuses, saying so."""
    if output is None and sys.stdout.isatty():
        say(["run writes its result file to -o FILE.json (or -o - for standard output), not to a terminal"])
        return True
    return False


def with_written(lines, path, extra=()):
    """The summary with `extra` and the file written (None: standard output) before its last line."""
    return lines[:-1] + list(extra) + ([f"wrote {path}"] if path is not None else []) + lines[-1:]
