"""The results archive on SQLite and on a real PostgreSQL server: add, list, show, remove, filters."""

import datetime
import json
import pathlib

import pytest

from archive_support import (archive_url, as_version_1, cli, interleaved_file, postgres_server,  # noqa: F401 (fixtures)
                             result_file, timed_file)
from conftest import run_tool

from brivalex_results.results import resultfile
from brivalex_results.archive import store
from brivalex_results.base.errors import ResultFileError

HOSTILE_COMPILER = "GCC'); DROP TABLE results; --<script>"


def archive(url, *args):
    proc = cli("archive", *args, "--db", url)
    return proc


def listed(url, *filters):
    proc = archive(url, "list", "--json", *filters)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def test_add_stores_once_replaces_a_longer_rewrite_and_removes(tmp_path, archive_url):
    a = result_file(tmp_path, "a", [100, 101, 99], label="r1")
    b = result_file(tmp_path, "b", [200, 201], label="r2", flags="-O3")
    proc = archive(archive_url, "add", a, b)
    assert proc.returncode == 0, proc.stderr
    assert "a.json series 1: added as result 1 (3 of 3 runs counted)" in proc.stderr
    assert "b.json series 1: added as result 2" in proc.stderr

    proc = archive(archive_url, "add", a)
    assert proc.returncode == 0 and "already stored as result 1" in proc.stderr
    assert [r["id"] for r in listed(archive_url)] == [1, 2]
    # A label given to a result stored already is not applied, and that is said.
    for label, said in (("r9", "; it keeps its label 'r1', not --label 'r9': a stored result is not changed"),
                        ("r1", "")):
        proc = archive(archive_url, "add", a, "--label", label)
        assert proc.returncode == 0 and f"already stored as result 1{said}\n" in proc.stderr, proc.stderr
    assert [r["label"] for r in listed(archive_url)] == ["r1", "r2"]
    a_copy = tmp_path / "a-copy.json"
    a_copy.write_bytes(a.read_bytes())

    # The same log with one more report: the file rewritten with more runs.
    a4 = result_file(tmp_path, "a", [100, 101, 99, 100.5], label="r1")
    proc = archive(archive_url, "add", a4)
    assert proc.returncode == 0, proc.stderr
    assert "result 3 replaces result 1, whose 3 run(s) it holds (4 now)" in proc.stderr
    rows = {r["id"]: r for r in listed(archive_url)}
    assert sorted(rows) == [2, 3] and rows[3]["runs_total"] == 4 and rows[3]["score"] == pytest.approx(100.25)
    # The older copy, added late, is not stored beside its longer self.
    proc = archive(archive_url, "add", a_copy)
    assert proc.returncode == 0 and "not stored: its 3 run(s) are runs of result 3, which has 4" in proc.stderr
    assert sorted(r["id"] for r in listed(archive_url)) == [2, 3]
    # The replaced result stays as history, its file as it was added.
    old = json.loads(archive(archive_url, "show", "1", "--json").stdout)
    assert old["replaced_by"]["id"] == 3 and old["replaced_by"]["uploaded_by"] is None and old["runs_total"] == 3
    assert archive(archive_url, "show", "1", "--original").stdout == a_copy.read_text()
    assert json.loads(archive(archive_url, "show", "3", "--json").stdout)["replaces"] == [1]

    # The file is kept byte for byte, and every field of the series beside the columns.
    shown = archive(archive_url, "show", "3", "--original")
    assert shown.returncode == 0 and shown.stdout == a4.read_text()
    full = json.loads(archive(archive_url, "show", "3", "--json").stdout)
    assert full["data"] == json.loads(a4.read_text())
    assert full["label"] == "r1" and full["series"]["host"] == "box1"

    proc = archive(archive_url, "remove", "3", "7")
    assert proc.returncode == 1
    assert "removed result 3" in proc.stderr and "no result 7 in the archive" in proc.stderr
    assert [r["id"] for r in listed(archive_url)] == [2]
    # The versions it replaced go with it.
    assert archive(archive_url, "show", "3").returncode == 1 and archive(archive_url, "show", "1").returncode == 1


STORED = [20000, 20100, 20050]


OTHER = [30000, 30100]


def _with_copied_run(stored, source=None, keep_start=True):
    """The stored file with a copy of the second run of `source` (by default its own) appended, its start
    time kept or dropped."""
    data = resultfile.load(stored)
    copy = resultfile.load(source or stored)["runs"][1]
    copy["run"] = len(data["runs"]) + 1
    if not keep_start:
        copy["started_utc"] = None
    data["runs"].append(copy)
    return data


# How a file of the stored result's runs is told from it: (what is added, what the archive says, the results
# listed after, as (id, runs)). Result 2 is another, of other runs.
IDENTITY_CASES = {
    "reversed runs": (lambda d, a: timed_file(d / "b.json", STORED, reorder=[2, 1, 0]),
                      "already stored as result 1", [(1, 3), (2, 2)]),
    "rewritten as version 1": (lambda d, a: as_version_1(a, d / "b.json"), "already stored as result 1",
                               [(1, 3), (2, 2)]),
    "fewer runs": (lambda d, a: timed_file(d / "b.json", STORED[:2]),
                   "not stored: its 2 run(s) are runs of result 1, which has 3", [(1, 3), (2, 2)]),
    "one more run, in another order": (lambda d, a: timed_file(d / "b.json", STORED + [20070], reorder=[3, 0, 1, 2]),
                                       "result 3 replaces result 1, whose 3 run(s) it holds (4 now)",
                                       [(2, 2), (3, 4)]),
    "a copy of one of its runs added": (lambda d, a: _with_copied_run(a),
                                        "a run it adds to result 1 is a copy of a stored run", [(1, 3), (2, 2)]),
    "a copy without its start time": (lambda d, a: _with_copied_run(a, keep_start=False),
                                      "a run it adds to result 1 is a copy of a stored run", [(1, 3), (2, 2)]),
    "a copy of another result's run added": (lambda d, a: _with_copied_run(a, d / "other.json"),
                                             "a run it adds to result 1 is a copy of a stored run", [(1, 3), (2, 2)]),
}


@pytest.mark.parametrize("case", IDENTITY_CASES)
def test_the_same_runs_are_one_result_whatever_the_file(tmp_path, archive_url, case):
    """A result is its runs' report texts and start times: not the order of its runs, nor the version of
    its file. A run added as a copy of a stored one is refused, even where the reader let it through."""
    make, expected, after = IDENTITY_CASES[case]
    stored = timed_file(tmp_path / "a.json", STORED)
    other = timed_file(tmp_path / "other.json", OTHER, start="2026-03-02T09:00:00+00:00")
    assert archive(archive_url, "add", stored, other).returncode == 0
    made = make(tmp_path, stored)
    result = resultfile.load(made) if isinstance(made, pathlib.Path) else made
    content = made.read_bytes() if isinstance(made, pathlib.Path) else json.dumps(made).encode()
    with store.Archive(archive_url) as a:
        try:
            said = "\n".join(a.add_loaded(result, content, "b.json"))
        except ResultFileError as e:
            said = str(e)
        assert expected in said
        assert [(r.id, r.runs_total) for r in a.find()] == after


def test_each_series_of_an_interleaved_file_is_a_result(tmp_path, archive_url):
    path = interleaved_file(tmp_path, "ab", [("gcc-build", [100, 101]), ("clang-build", [110, 111, 112])],
                            label="r5")
    proc = archive(archive_url, "add", path)
    assert proc.returncode == 0, proc.stderr
    assert "ab.json series 1: added as result 1 (2 of 2 runs counted)" in proc.stderr
    assert "ab.json series 2: added as result 2 (3 of 3 runs counted)" in proc.stderr
    rows = listed(archive_url)
    assert [(r["program"], r["series_index"], r["score"]) for r in rows] == [("gcc-build", 0, 100.5),
                                                                             ("clang-build", 1, 111.0)]
    assert rows[0]["series"] == rows[1]["series"]
    with store.Archive(archive_url) as a:
        assert a.original(1) == a.original(2) == ("ab.json", path.read_bytes())
        a.remove([1])
        # The file stays while a result of it does.
        assert a.original(2) == ("ab.json", path.read_bytes())


FILTER_CASES = [
    ({}, {"x86", "arm", "hostile", "short", "validation"}),
    ({"processor": "xeon"}, {"x86", "hostile"}),
    ({"board": "MPS2"}, {"arm"}),
    ({"host": "box2"}, {"arm"}),
    ({"compiler": "clang"}, {"arm"}),
    ({"flags": "-O3"}, {"x86", "short"}),
    ({"parameters": "2K validation"}, {"validation"}),
    ({"label": "r2"}, {"arm"}),
    ({"publishable": True}, {"x86", "arm", "hostile", "validation"}),
    ({"compiler": HOSTILE_COMPILER}, {"hostile"}),
    # Text is data: a wildcard of SQL matches itself only.
    ({"compiler": "%"}, set()),
    ({"flags": "_"}, set()),
]


@pytest.fixture(scope="module")
def filter_files(tmp_path_factory):
    d = tmp_path_factory.mktemp("filter-files")
    return {
        "x86": result_file(d, "x86", [100, 102, 101], processor="Xeon E5", flags="-O3", label="r1"),
        "arm": result_file(d, "arm", [50, 51], machine="box2", board="mps2-an386",
                           processor="Cortex-M4", version="clang 14", label="r2"),
        "hostile": result_file(d, "hostile", [90, 91], processor="Intel Xeon", version=HOSTILE_COMPILER),
        "short": result_file(d, "short", [300, 310], short=(1, 2), flags="-O3"),
        "validation": result_file(d, "validation", [80, 81], kind="2K validation"),
    }


@pytest.fixture(scope="module", params=["sqlite", "postgresql"])
def filled(request, filter_files, tmp_path_factory):
    """One archive of the filter files on each database, shared by the tests that only read it."""
    if request.param == "sqlite":
        url = f"sqlite:///{tmp_path_factory.mktemp('filled') / 'results.db'}"
    else:
        url = request.getfixturevalue("postgres_server").new_database()
    files = filter_files
    with store.Archive(url) as a:
        ids = {}
        for name, path in files.items():
            (line,) = a.add_file(path)
            ids[int(line.split("result ")[1].split()[0])] = name
    return url, ids


@pytest.mark.parametrize("filters, expected", FILTER_CASES, ids=[str(f) for f, _ in FILTER_CASES])
def test_filters(filled, filters, expected):
    url, names = filled
    with store.Archive(url) as a:
        assert {names[r.id] for r in a.find(**filters)} == expected


def test_date_filters_and_orders(filled):
    url, names = filled
    with store.Archive(url) as a:
        rows = a.find()
        dates = sorted(r.date_utc for r in rows)
        assert [r.date_utc for r in rows] == dates
        assert {r.id for r in a.find(since=dates[-1])} == {r.id for r in rows if r.date_utc == dates[-1]}
        assert a.find(until=dates[0] - datetime.timedelta(seconds=1)) == []
        scores = [r.score for r in a.find(order="score")]
        assert scores[-1] is None and scores[:-1] == sorted(scores[:-1], reverse=True)


def test_list_outputs_show_hostile_text_as_data(filled):
    url, names = filled
    proc = cli("archive", "list", "--markdown", "--compiler", "drop table", "--db", url)
    assert proc.returncode == 0, proc.stderr
    table = proc.stdout.splitlines()
    assert len(table) == 3 and table[0].startswith("| id | date | host |")
    assert "GCC'); DROP TABLE results; --&lt;script&gt;" in table[2]
    proc = cli("archive", "list", "--processor", "Cortex", "--db", url)
    assert proc.returncode == 0 and len(proc.stdout.splitlines()) == 2 and "mps2-an386" in proc.stdout


@pytest.mark.parametrize("command", [["archive", "list"], ["archive", "show", "1"], ["archive", "remove", "1"],
                                     ["archive", "regressions"], ["serve"]])
def test_a_command_that_only_reads_makes_no_archive(tmp_path, archive_url, command):
    """Where there is no archive, a command that only reads says so in one line and makes nothing: no
    directory, no file, no table."""
    from flask import Flask

    if archive_url.startswith("sqlite"):
        archive_url = f"sqlite:///{tmp_path / 'no' / 'such' / 'results.db'}"
    started = []
    with pytest.MonkeyPatch.context() as m:
        m.setattr(Flask, "run", lambda self, **kw: started.append(kw))
        proc = cli(*command, "--db", archive_url)
    assert proc.returncode == 1 and not started, proc
    [line] = proc.stderr.splitlines()
    assert "(archive add makes" in line and "Traceback" not in line
    if archive_url.startswith("sqlite"):
        assert not (tmp_path / "no").exists()
    else:
        import sqlalchemy

        engine = sqlalchemy.create_engine(archive_url)
        with engine.connect() as connection:
            assert sqlalchemy.inspect(connection).get_table_names() == []
        engine.dispose()


def test_default_database_and_environment(tmp_path, monkeypatch):
    a = result_file(tmp_path, "a", [100, 101])
    env_home = {"XDG_DATA_HOME": str(tmp_path / "data"), "PATH": "/usr/bin:/bin"}
    proc = run_tool("archive", "add", a, env=env_home)
    assert proc.returncode == 0, proc.stderr
    assert (tmp_path / "data" / "brivalex" / "results.db").is_file()
    other = tmp_path / "other.db"
    proc = run_tool("archive", "list", "--json", env=dict(env_home, BRIVALEX_DB=f"sqlite:///{other}"))
    assert proc.returncode == 1 and f"no archive at {other}" in proc.stderr and not other.exists()
    proc = run_tool("archive", "add", a, env=dict(env_home, BRIVALEX_DB=f"sqlite:///{other}"))
    assert proc.returncode == 0 and other.is_file()


@pytest.mark.parametrize("url, message", [
    ("results.db", "--db 'results.db': not a database URL"),
    ("nonsense://", "cannot open the archive nonsense://: Can't load plugin"),
    ("postgresql+psycopg2://nobody:secret@/archive?host=/nonexistent", "cannot open the archive "
                                                                         "postgresql+psycopg2://nobody:***@/archive"),
    ("sqlite:////proc/no/such/dir/results.db", "cannot make the directory of /proc/no/such/dir/results.db"),
    # A password in the query is no more shown than one in the user part, nor where a file of them is.
    ("postgresql://briv@127.0.0.1:1/nosuchdb?password=secret", "cannot open the archive "
                                                               "postgresql://briv@127.0.0.1:1/nosuchdb?password=***: "),
    ("postgresql://briv:secret@127.0.0.1:1/db?sslmode=disable&passfile=/tmp/secret&pass%77ord=secret%40x",
     "cannot open the archive postgresql://briv:***@127.0.0.1:1/db?sslmode=disable&passfile=***&pass%77ord=***: "),
])
def test_an_archive_that_cannot_be_opened_is_one_line(tmp_path, url, message):
    proc = cli("archive", "add", result_file(tmp_path, "a", [100]), "--db", url)
    assert proc.returncode == 1 and proc.stderr.startswith(f"brivalex-results: {message}")
    assert len(proc.stderr.splitlines()) == 1 and "secret" not in proc.stderr


def test_a_version_1_file_is_stored_as_it_is(tmp_path):
    old = pathlib.Path(__file__).resolve().parent / "results" / "version1.json"
    url = f"sqlite:///{tmp_path / 'results.db'}"
    proc = cli("archive", "add", old, "--host", "oldbox", "--label", "v1", "--db", url)
    assert proc.returncode == 0, proc.stderr
    full = json.loads(cli("archive", "show", "1", "--json", "--db", url).stdout)
    assert full["file"]["schema_version"] == 1 and (full["series"]["host"], full["label"]) == ("oldbox", "v1")
    assert cli("archive", "show", "1", "--original", "--db", url).stdout == old.read_text()


def test_a_file_that_is_no_result_file_is_refused(tmp_path, archive_url):
    bad = tmp_path / "bad.json"
    bad.write_text('{"schema": "brivalex-results", "schema_version": 2}')
    proc = archive(archive_url, "add", bad)
    assert proc.returncode == 1 and proc.stderr.startswith("brivalex-results: ") and "bad.json" in proc.stderr
    assert listed(archive_url) == []


def test_the_migrations_make_the_tables_of_the_models(archive_url):
    from alembic.autogenerate import compare_metadata
    from alembic.config import Config
    from alembic.migration import MigrationContext
    from alembic.script import ScriptDirectory

    from brivalex_results.archive.models import Base

    config = Config()
    config.set_main_option("script_location", str(store.MIGRATIONS))
    assert ScriptDirectory.from_config(config).get_heads() == [store.HEAD]
    with store.Archive(archive_url) as a, a.engine.connect() as connection:
        context = MigrationContext.configure(connection)
        assert context.get_current_revision() == store.HEAD
        assert compare_metadata(context, Base.metadata) == []
