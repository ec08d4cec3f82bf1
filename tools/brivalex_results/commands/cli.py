"""The command line of brivalex-results: the parser of every command, a wrong name's closest
match, and the exit status of whatever stops a command."""

import argparse
import difflib
import os
import sys

from .. import VERSION, commands
from ..base import exits
from .output import say
from ..base.errors import InconsistentFile, ReportError, ToolError


def build_parser():
    fmt = argparse.RawDescriptionHelpFormatter
    parser = argparse.ArgumentParser(
        prog="brivalex-results", formatter_class=fmt,
        description="Repeated Brivalex runs, result files with their provenance, comparisons, charts "
                    "and exports. The report of brivalex is read, never changed.",
        epilog=exits.help_text())
    parser.add_argument("--version", action="version", version=f"%(prog)s {VERSION}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    commands.add_parsers(sub, fmt)
    return parser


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
        say([f"cannot write {where}: {e.strerror or e}"])
        return exits.EXIT_ERROR


def _drop_stdout():
    """Standard output from now on is /dev/null, so that what is still buffered cannot fail at exit."""
    try:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, sys.stdout.fileno())
        os.close(fd)
    except (OSError, ValueError):
        pass


def _dispatch(parser, args, argv):
    """The command's exit status, or that of the error that stopped it."""
    try:
        return args.handler(_innermost(parser, args), args, ["brivalex-results"] + list(argv))
    except InconsistentFile as e:
        say([str(e)])
        return exits.EXIT_INCONSISTENT
    except (ToolError, ReportError) as e:
        say([str(e)])
        return exits.EXIT_ERROR
    except KeyboardInterrupt:
        say(["interrupted: nothing written"])
        return 130
