"""The archive under real concurrency, on SQLite and on a real PostgreSQL server: nothing is lost.

Also the series key and its migration, named upload tokens, and the database's timeouts and URLs.
"""

import contextlib
import datetime
import json
import multiprocessing
import socket
import subprocess
import sys
import threading
import time
import urllib.request

import pytest

from archive_support import (archive_url, as_version_1, cli, gunicorn_serving, postgres_server,  # noqa: F401
                             timed_file)
from conftest import TOOL, make_report

from brivalex_results.results import outfile
from brivalex_results.archive import store


def _file(path, scores, *, flags="-O2", machine="box1", workload=None):
    """A result file as `parse` writes it, made in this process (quick)."""
    from brivalex_results.measure.parse import parse_reports

    log = path.with_suffix(".log")
    log.write_text("".join(make_report(s, flags=flags) for s in scores))
    data = parse_reports([str(log)], where={"host": machine})
    if workload is not None:
        data["provenance"]["workload"] = workload
    path.write_text(outfile.dumps(data))
    return path


def _add_when_released(barrier, queue, path, url, open_first):
    """`archive add PATH` once the barrier lets every worker go: from the command line (opening the
    archive then), or through an archive opened before, so that the adds themselves meet."""
    if not open_first:
        barrier.wait()
        proc = cli("archive", "add", path, "--db", url)
        queue.put((str(path), proc.returncode, proc.stderr))
        return
    try:
        with store.Archive(url) as a:
            barrier.wait()
            queue.put((str(path), 0, "\n".join(a.add_file(path))))
    except Exception as e:  # noqa: BLE001 (any failure is the test's finding)
        queue.put((str(path), 1, f"{type(e).__name__}: {e}"))


def _released_together(paths, url, open_first):
    ctx = multiprocessing.get_context("fork")
    barrier, queue = ctx.Barrier(len(paths)), ctx.Queue()
    workers = [ctx.Process(target=_add_when_released, args=(barrier, queue, p, url, open_first)) for p in paths]
    for w in workers:
        w.start()
    outcomes = [queue.get(timeout=120) for _ in workers]
    for w in workers:
        w.join(timeout=30)
    failed = [o for o in outcomes if o[1] != 0]
    assert not failed, failed[:3]
    return outcomes


@pytest.mark.parametrize("open_first", [False, True], ids=["fresh database", "open archives"])
def test_fifty_adds_released_together_lose_nothing(tmp_path, archive_url, open_first):
    """50 adds of 40 files and 10 copies of one more, some making the same new series at the same moment:
    on a database no command has opened yet (the migrations race too), or through archives opened first."""
    distinct = [_file(tmp_path / f"r{i}.json", [20000 + i, 20001 + i], flags=("-O2", "-O3")[i % 2])
                for i in range(40)]
    same = _file(tmp_path / "same.json", [30000, 30001])
    if open_first:
        with store.Archive(archive_url):
            pass
    outcomes = _released_together(distinct + [same] * 10, archive_url, open_first)
    said = [o[2] for o in outcomes if o[0] == str(same)]
    assert sum("added as result" in s for s in said) == 1 and sum("already stored" in s for s in said) == 9
    rows = json.loads(cli("archive", "list", "--json", "--db", archive_url).stdout)
    assert len(rows) == 41 and len({r["runs_sha256"] for r in rows}) == 41
    series = {(r["series"]["id"], r["compiler_flags"]) for r in rows}
    assert len(series) == 2 and {f for _, f in series} == {"-O2", "-O3"}


def _growing(directory):
    """g2.json to g6.json: each file's runs begin with the runs of the one before (a run that went on)."""
    scores = [50000 + 7 * i for i in range(6)]
    return [_file(directory / f"g{n}.json", scores[:n]) for n in range(2, 7)]


@pytest.mark.parametrize("open_first", [False, True], ids=["fresh database", "open archives"])
def test_a_result_and_its_longer_versions_added_together_end_as_one(tmp_path, archive_url, open_first):
    outcomes = _released_together(_growing(tmp_path) * 2, archive_url, open_first)
    rows = json.loads(cli("archive", "list", "--json", "--db", archive_url).stdout)
    assert [r["runs_total"] for r in rows] == [6], [o[2] for o in outcomes]
    # Every version that was stored stands as history behind it.
    replaced = sum("replaces result" in o[2] for o in outcomes)
    added = sum("added as result" in o[2] for o in outcomes)
    assert added == 1 and rows[0]["id"] == 1 + replaced


def test_thirty_uploads_through_gunicorn_with_four_workers_lose_nothing(tmp_path, archive_url):
    """30 different files and two uploads of each of five versions of one result, one token's."""
    bodies = [_file(tmp_path / f"u{i}.json", [40000 + i, 40001 + i]).read_bytes() for i in range(30)]
    bodies += [g.read_bytes() for g in _growing(tmp_path)] * 2
    with gunicorn_serving(archive_url, "ci:tok-ci,alice:tok-alice", 4, stderr=subprocess.PIPE) as server:
        base = server.base
        barrier = threading.Barrier(len(bodies))
        answers = [None] * len(bodies)

        def upload(i):
            token = "tok-alice" if i % 3 == 0 and i < 30 else "tok-ci"
            request = urllib.request.Request(f"{base}/api/results?name=u{i}.json", data=bodies[i], method="POST",
                                             headers={"Authorization": f"Bearer {token}"})
            barrier.wait()
            try:
                with urllib.request.urlopen(request, timeout=60) as response:
                    answers[i] = (response.status, json.load(response))
            except urllib.error.HTTPError as e:
                answers[i] = (e.code, e.read().decode(errors="replace"))

        threads = [threading.Thread(target=upload, args=(i,)) for i in range(len(bodies))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        assert all(a is not None and a[0] == 201 for a in answers), [a for a in answers if not a or a[0] != 201][:3]
        with urllib.request.urlopen(f"{base}/api/results", timeout=10) as response:
            rows = json.load(response)
    assert len(rows) == 31 and "Traceback" not in server.stderr_text
    by = [r["uploaded_by"] for r in rows]
    assert by.count("alice") == 10 and by.count("ci") == 21
    assert sorted(r["runs_total"] for r in rows)[-2:] == [2, 6]


def test_the_series_key(tmp_path, archive_url):
    def add(path, *options):
        proc = cli("archive", "add", path, "--db", archive_url, *options)
        assert proc.returncode == 0, proc.stderr

    add(_file(tmp_path / "o2.json", [100, 101]))
    add(_file(tmp_path / "o3.json", [120, 121], flags="-O3"))
    add(_file(tmp_path / "o2b.json", [102, 103]))
    add(_file(tmp_path / "w1.json", [104, 105], workload="a" * 64))
    add(_file(tmp_path / "w2.json", [106, 107], workload={"sha256": "a" * 64}))
    add(_file(tmp_path / "n1.json", [108, 109]), "--series", "nightly")
    add(_file(tmp_path / "n2.json", [130, 131], flags="-O3"), "--series", "nightly")
    with store.Archive(archive_url) as a:
        keys = sorted((s.compiler, s.flags, s.name, s.workload, n) for s, n in a.series())
    assert keys == [("", "", "nightly", "", 2), ("GCC12.2.0", "-O2", "", "", 2),
                    ("GCC12.2.0", "-O2", "", "a" * 64, 2), ("GCC12.2.0", "-O3", "", "", 1)]


@contextlib.contextmanager
def _tables_at(url, revision):
    """(connection, tables) of a new archive brought up to `revision` only, in one transaction."""
    import sqlalchemy as sa
    from alembic import command
    from alembic.config import Config

    engine = sa.create_engine(url, future=True)
    config = Config()
    config.set_main_option("script_location", str(store.MIGRATIONS))
    with engine.begin() as connection:
        config.attributes["connection"] = connection
        command.upgrade(config, revision)
        meta = sa.MetaData()
        meta.reflect(connection)
        yield connection, meta.tables
    engine.dispose()


def test_the_migrations_split_existing_series_and_name_the_files_of_no_run(tmp_path, archive_url):
    with _tables_at(archive_url, "0001") as (connection, t):
        connection.execute(t["files"].insert(), [{"id": 1, "sha256": "f" * 64, "name": "old.json",
                                                  "content": b"{}", "added_utc": datetime.datetime(2026, 1, 1)}])
        connection.execute(t["series"].insert(), [{"id": 7, "host": "box1", "board": "", "parameters": "2K performance"}])
        common = dict(file_id=1, series_index=0, series_id=7, added_utc=datetime.datetime(2026, 1, 1), emulated=False,
                      publishable=True, status="valid", runs_counted=0)
        data = {"status": "valid", "exit_status": 0, "publishable": True, "not_publishable": []}
        for i, (flags, runs) in enumerate((("-O2", 2), ("-O3", 3), ("-O2", 2), ("-O3", 0)), start=1):
            # Runs of reports of their own, so that none is a copy of another.
            one = dict(data, runs=[{"report": {"text": f"report {i}.{n}"}} for n in range(runs)])
            connection.execute(t["results"].insert(), [dict(common, id=i, runs_sha256=str(i) * 64,
                                                            compiler_version="GCC12.2.0", compiler_flags=flags,
                                                            runs_total=runs, data=json.dumps(one))])
    with store.Archive(archive_url) as a:
        series = {s.flags: (s.id, n) for s, n in a.series()}
        assert series["-O2"] == (7, 2) and series["-O3"][1] == 2 and series["-O3"][0] != 7
        by_id = {r.id: r for r in a.find()}
        assert by_id[4].status == "no-runs" and not by_id[4].publishable
        assert json.loads(by_id[4].data)["not_publishable"] == ["no run finished", "no valid run"]
        assert by_id[2].status == "valid"


def test_the_history_migration_keys_runs_by_report_and_start_and_keeps_the_first_of_the_same_runs(tmp_path,
                                                                                                  archive_url):
    """Results stored before: one, its runs reversed, it rewritten as version 1, another, and two versions of
    a third stored side by side (as two adds at the same moment could)."""
    from brivalex_results.results import resultfile

    scores = [20000, 20100, 20050]
    first = timed_file(tmp_path / "a.json", scores)
    files = [first, timed_file(tmp_path / "r.json", scores, reorder=[2, 1, 0]),
             as_version_1(first, tmp_path / "v1.json"),
             timed_file(tmp_path / "o.json", [30000, 30100], start="2026-03-02T09:00:00+00:00"),
             timed_file(tmp_path / "g2.json", [40000, 40100], start="2026-03-03T09:00:00+00:00"),
             timed_file(tmp_path / "g3.json", [40000, 40100, 40200], start="2026-03-03T09:00:00+00:00")]
    when = datetime.datetime(2026, 3, 1)
    with _tables_at(archive_url, "0003") as (connection, t):
        # Ids as the database hands them out (1 to 6), so that later rows get the next ones.
        series = connection.execute(t["series"].insert().values(host="box1", board="", parameters="2K performance")
                                    ).inserted_primary_key[0]
        for i, path in enumerate(files, start=1):
            one = resultfile.load(path)
            file_id = connection.execute(t["files"].insert().values(
                sha256=str(i) * 64, name=path.name, content=path.read_bytes(), added_utc=when)).inserted_primary_key[0]
            result = connection.execute(t["results"].insert().values(
                runs_sha256=str(i) * 64, file_id=file_id, series_index=0, series_id=series, added_utc=when,
                emulated=False, publishable=False, status="valid", runs_total=len(one["runs"]),
                runs_counted=len(one["runs"]), data=json.dumps(one))).inserted_primary_key[0]
            connection.execute(t["runs"].insert(), [{"result_id": result, "position": n, "warmup": False, "valid": True,
                                                     "counted": True, "status": "valid", "sha256": f"{i}{n}" * 32}
                                                    for n in range(len(one["runs"]))])
    with store.Archive(archive_url) as a:
        assert sorted(r.id for r in a.find()) == [1, 4, 6]
        assert [(a.get(i).copy_of, a.get(i).replaced_by) for i in (1, 2, 3, 5)] == [(None, None), (1, None),
                                                                                    (1, None), (None, 6)]
        # Stored runs are known by their new keys: the same file again is the first, a longer one replaces it.
        assert a.add_file(first) == ["a.json series 1: already stored as result 1"]
        longer = timed_file(tmp_path / "a4.json", scores + [20070])
        assert a.add_file(longer) == ["a4.json series 1: result 7 replaces result 1, whose 3 run(s) it holds (4 now)"]
        assert sorted(r.id for r in a.find()) == [4, 6, 7] and a.original(3) == ("v1.json", files[2].read_bytes())


@pytest.mark.parametrize("url, message", [
    ("postgresql://u:pw@localhost:notaport/db", "--db 'postgresql://u:***@localhost:notaport/db': not a database "
                                                "URL (its port is not a number)"),
    ("postgresql://nobody:p@ss/w0rd@localhost/db", "--db postgresql://nobody:***@localhost/db: the password holds "
                                                   "an '@': write it as %40"),
    ("postgresql+psycopg2://nobody:s3cr@/archive?host=/nonexistent", "cannot open the archive "
                                                                     "postgresql+psycopg2://nobody:***@/archive"),
])
def test_a_database_url_is_one_line_that_shows_no_password(url, message):
    proc = cli("archive", "list", "--db", url)
    assert proc.returncode == 1 and proc.stderr.startswith(f"brivalex-results: {message}"), proc.stderr
    assert len(proc.stderr.splitlines()) == 1
    for part in ("pw", "ss/", "w0rd", "s3cr"):
        assert part not in proc.stderr


def test_a_server_that_never_answers_is_given_up_after_the_connect_timeout():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    try:
        started = time.monotonic()
        proc = subprocess.run([sys.executable, str(TOOL), "archive", "list", "--db-connect-timeout", "1", "--db",
                               f"postgresql://u@127.0.0.1:{listener.getsockname()[1]}/db"],
                              capture_output=True, text=True, timeout=60)
        took = time.monotonic() - started
    finally:
        listener.close()
    assert proc.returncode == 1 and len(proc.stderr.splitlines()) == 1, proc.stderr
    assert "cannot open the archive postgresql://u@127.0.0.1" in proc.stderr and took < 15


def test_a_statement_that_waits_too_long_is_given_up(postgres_server, tmp_path):
    import psycopg2

    url = postgres_server.new_database()
    with store.Archive(url):
        pass
    dsn = url.replace("postgresql+psycopg2://", "postgresql://")
    holder = psycopg2.connect(dsn)
    try:
        with holder.cursor() as c:
            c.execute("LOCK TABLE results IN ACCESS EXCLUSIVE MODE")
        started = time.monotonic()
        proc = cli("archive", "list", "--db-timeout", "1", "--db", url)
        took = time.monotonic() - started
    finally:
        holder.rollback()
        holder.close()
    assert proc.returncode == 1 and len(proc.stderr.splitlines()) == 1, proc.stderr
    assert "timeout" in proc.stderr and took < 15


def test_a_write_that_waits_too_long_for_another_is_given_up_on_sqlite(tmp_path):
    import sqlite3

    url = f"sqlite:///{tmp_path / 'results.db'}"
    with store.Archive(url):
        pass
    path = _file(tmp_path / "a.json", [100, 101])
    holder = sqlite3.connect(tmp_path / "results.db", isolation_level=None)
    try:
        holder.execute("BEGIN IMMEDIATE")
        started = time.monotonic()
        proc = cli("archive", "add", path, "--db-timeout", "1", "--db", url)
        took = time.monotonic() - started
    finally:
        holder.close()
    assert proc.returncode == 1 and len(proc.stderr.splitlines()) == 1, proc.stderr
    assert "database is locked" in proc.stderr and 0.9 < took < 5
    assert cli("archive", "add", path, "--db", url).returncode == 0


@pytest.mark.parametrize("environ, expected", [
    ({"BRIVALEX_UPLOAD_TOKENS": "ci:a1,alice:b:2"}, {"ci": "a1", "alice": "b:2"}),
    ({"BRIVALEX_UPLOAD_TOKEN": "old"}, {"BRIVALEX_UPLOAD_TOKEN": "old"}),
    ({"BRIVALEX_UPLOAD_TOKENS": "ci:a1,", "BRIVALEX_UPLOAD_TOKEN": "old"}, {"ci": "a1", "BRIVALEX_UPLOAD_TOKEN": "old"}),
    ({"BRIVALEX_UPLOAD_TOKENS": "ci:a1,justatoken"}, "entry 2 is not NAME:TOKEN"),
    ({"BRIVALEX_UPLOAD_TOKENS": "ci:a1,ci:a2"}, "the name 'ci' is given twice"),
])
def test_named_upload_tokens(environ, expected):
    from brivalex_results.base.errors import ToolError
    from brivalex_results.web import upload_tokens

    if isinstance(expected, dict):
        assert upload_tokens(environ) == expected
    else:
        with pytest.raises(ToolError, match=expected) as e:
            upload_tokens(environ)
        assert "a1" not in str(e.value) and "a2" not in str(e.value) and "justatoken" not in str(e.value)


def test_an_upload_records_its_token_name_and_an_edited_one_is_refused(tmp_path):
    from brivalex_results.web import create_app

    c = create_app(f"sqlite:///{tmp_path / 'up.db'}", allow_uploads=True, tokens={"alice": "t-a"},
                   token="t-old").test_client()
    body = _file(tmp_path / "a.json", [100, 101]).read_bytes()
    assert c.post("/api/results", data=body, headers={"Authorization": "Bearer t-a"}).status_code == 201
    old = _file(tmp_path / "b.json", [200, 201])
    assert c.post("/api/results", data=old.read_bytes(), headers={"Authorization": "Bearer t-old"}).status_code == 201
    assert [r["uploaded_by"] for r in c.get("/api/results").get_json()] == ["alice", "BRIVALEX_UPLOAD_TOKEN"]
    edited = json.loads(body)
    edited["runs"][0]["score"] = 99999.0
    response = c.post("/api/results", data=json.dumps(edited), headers={"Authorization": "Bearer t-a"})
    assert response.status_code == 422
    assert response.get_json()["error"] == ("the upload: inconsistent: runs[0].score: 99999.0 is not what its "
                                            "report text says (100.0)")
