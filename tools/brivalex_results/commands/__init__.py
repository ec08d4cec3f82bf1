"""The command line of brivalex-results (`cli`, with the option types of `argtypes`) and its
commands, a module each.

A command's module holds its parser, the checks of its options and its work:
`add_parser(sub, fmt)` adds the command (or commands) to the subparsers `sub`
with the help formatter `fmt` and sets `handler` to a function
`main(parser, args, command_line)`, which returns the exit status. `parser` is
the command's own parser (its `error` shows the command's usage); the command
line is the one to record in a result file.
"""

from . import archive, compare, export, lava, parse, plot, run, serve

# In the order --help lists them.
MODULES = (run, parse, compare, plot, export, lava, archive, serve)


def add_parsers(sub, fmt):
    for module in MODULES:
        module.add_parser(sub, fmt)
