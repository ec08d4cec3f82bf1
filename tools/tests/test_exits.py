"""The exit statuses stand in one table: --help, the manual page, the docs and the result file's
schema are made from it and agree with it."""

import argparse
import json
import pathlib
import re

import brivalex_results
from brivalex_results.base import exits
from brivalex_results.commands.cli import build_parser


def _parsers(parser, name=""):
    """(command name, parser) of the program and of every command and action under it."""
    yield name, parser
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for word, sub in action.choices.items():
                yield from _parsers(sub, f"{name} {word}".strip())


def test_the_docs_and_the_schema_are_made_from_the_table():
    assert exits.main([]) == 0, "run python3 -m brivalex_results.base.exits --write"
    schema = json.loads((pathlib.Path(brivalex_results.__file__).parent / "result-schema.json").read_text())
    assert schema["$defs"]["status"]["enum"] == list(exits.STATUS_EXIT)
    assert schema["$defs"]["exit_status"]["enum"] == sorted(exits.STATUS_EXIT.values())


def test_every_help_that_gives_exit_statuses_takes_them_from_the_table():
    program = build_parser()
    assert exits.help_text() in program.format_help()
    parsers = dict(_parsers(program))
    for name, parser in parsers.items():
        said = parser.epilog or ""
        if re.search(r"\bexit", said):
            assert exits.help_text() in said or (name in exits.COMMAND_EXITS and said.startswith(
                exits.command_epilog(name))), f"{name or 'brivalex-results'} --help writes its exit statuses by hand"
    for name in exits.COMMAND_EXITS:
        assert name in parsers and (parsers[name].epilog or "").startswith(exits.command_epilog(name)), name


def test_each_command_lists_the_statuses_the_table_gives_it():
    # The table names the command a status is for: `compare` (10), `archive regressions` (8), ...
    owner = {e.code: m.group(1) for e in exits.EXITS if (m := re.match(r"`([a-z -]+)`", e.meaning))}
    assert set(owner.values()) >= {"compare", "archive regressions"}
    for command, said in exits.COMMAND_EXITS.items():
        codes = [code for code, _ in said]
        assert len(set(codes)) == len(codes) and set(codes) <= set(exits.BY_CODE), command
        assert {exits.EXIT_ERROR, exits.EXIT_USAGE} <= set(codes), command
        for code, who in owner.items():
            assert (code in codes) == (who == command), f"{command} and exit status {code} ({who}'s)"
