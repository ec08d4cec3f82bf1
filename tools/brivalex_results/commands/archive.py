"""archive and serve: result files kept in a database, and the archive's web page."""


def add_parser(sub, fmt):
    from ..archive.commands import add_parsers

    add_parsers(sub, fmt)
    for name in ("archive", "serve"):
        sub.choices[name].set_defaults(handler=main)


def main(parser, args, command_line):
    from ..archive.commands import main as archive_main

    return archive_main(args)
