"""lava-job: LAVA job definitions that run board images."""

from .output import say


def add_parser(sub, fmt):
    from ..lava import add_parser as add_lava_parser

    add_lava_parser(sub, fmt)
    sub.choices["lava-job"].set_defaults(handler=main)


def main(parser, args, command_line):
    from ..lava import main as lava_main

    return lava_main(args, parser, say)
