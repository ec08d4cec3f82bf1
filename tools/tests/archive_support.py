"""What the archive and web tests share: result files made by `parse`, a real PostgreSQL server and gunicorn.

The server is Debian's (initdb and pg_ctl under /usr/lib/postgresql/*/bin),
started in a temporary directory on a Unix socket only; as root it runs as the
`postgres` user, since initdb refuses root. Each test gets a database of its own.
"""

import collections
import contextlib
import glob
import io
import itertools
import json
import os
import pathlib
import pwd
import random
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request

import pytest

from conftest import TOOL, make_report, run_tool, timed

_counter = itertools.count(1)


Cli = collections.namedtuple("Cli", "returncode stdout stderr")


def cli(*args):
    """brivalex-results ARGS run in this process (the same code as the program, without its start-up time)."""
    from brivalex_results.commands.cli import main

    out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8")
    err = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = main([str(a) for a in args])
        except SystemExit as e:
            code = e.code
        out.flush()
    return Cli(code, out.buffer.getvalue().decode("utf-8"), err.getvalue())


def noisy_scores(levels, *, runs=5, build_noise=0.004, run_noise=0.003, seed=7):
    """One list of scores per point: the point's level times a build's noise, and each run's noise."""
    rng = random.Random(seed)
    points = []
    for level in levels:
        build = level * (1 + rng.gauss(0, build_noise))
        points.append([build * (1 + rng.gauss(0, run_noise)) for _ in range(runs)])
    return points


def result_file(directory, name, scores, *, machine="box1", label=None, board=None, processor=None, mhz=None,
                short=(), extra=(), **report_options):
    """A result file made by `parse` from one report per score; the runs numbered in `short` are short batches."""
    directory = pathlib.Path(directory)
    log = directory / f"{name}.log"
    log.write_text("".join(make_report(s, seconds=2.0 if i + 1 in short else 12.0, **report_options)
                           for i, s in enumerate(scores)))
    path = directory / f"{name}.json"
    args = ["parse", log, "-o", path, "--force"]  # some tests rewrite a file with more runs
    for option, value in (("--machine", machine), ("--label", label), ("--board", board),
                          ("--processor", processor), ("--mhz", mhz)):
        if value is not None:
            args += [option, value]
    proc = run_tool(*args, *extra)
    assert proc.returncode in (0, 3), proc.stderr
    return path


def measured_by_instructions(path, count):
    """The result file at `path` as `run --measure instructions` writes it: each run counted `count`
    instructions."""
    from brivalex_results.base.stats import summarise

    data = json.loads(pathlib.Path(path).read_text())
    data["measure"] = "instructions"
    for r in data["runs"]:
        r["instructions"] = count
    data["statistics"] = summarise(data["runs"])
    pathlib.Path(path).write_text(json.dumps(data))
    return path


def interleaved_file(directory, name, programs, **options):
    """A file of several series, one per (program name, scores), as an interleaved run writes it."""
    from brivalex_results.results import outfile, records, resultfile

    series = []
    for program, scores in programs:
        one = resultfile.load(result_file(directory, f"{name}-{program}", scores, **options))
        one["name"] = program
        one["program"] = {"path": f"/opt/{program}/bin/{program}", "sha256": "0" * 64, "command": [program]}
        series.append(one)
    # Made as run makes them: round by round, each run timed.
    rounds = max(len(s["runs"]) for s in series)
    timed([s["runs"][k] for k in range(rounds) for s in series if k < len(s["runs"])])
    path = pathlib.Path(directory) / f"{name}.json"
    path.write_text(outfile.dumps(records.make_multi_result(
        series, rounds=[], seed=1, prov=series[0]["provenance"], settings={"runs": rounds},
        stop_reason=f"interrupted by SIGINT after {sum(len(s['runs']) for s in series)} runs")))
    resultfile.load(path)
    return path


def timed_file(path, scores, *, start="2026-03-01T09:00:00+00:00", step=13.0, reorder=None):
    """A one-program result file as `run` writes it, whose runs started `step` seconds apart from `start`
    (its runs in the order of the indices `reorder`, when given); returns its path."""
    import datetime

    from brivalex_results.results import outfile
    from brivalex_results.results.records import make_result, make_run
    from brivalex_results.reports.reader import find_reports
    from brivalex_results.results.system import provenance

    t0 = datetime.datetime.fromisoformat(start)
    runs = []
    for k, score in enumerate(scores):
        [(_, report)] = find_reports(make_report(score))
        when = (t0 + datetime.timedelta(seconds=k * step)).isoformat(timespec="microseconds")
        runs.append(make_run(k + 1, report=report, round_=k + 1, position=1, started_utc=when, wall_seconds=12.5))
    if reorder is not None:
        runs = [runs[i] for i in reorder]
    path = pathlib.Path(path)
    path.write_text(outfile.dumps(make_result("run", runs, prov=provenance(), command_line=["brivalex-results"],
                                              settings={"runs": len(runs)}, stop_reason=f"{len(runs)} runs as asked")))
    return path


def as_version_1(source, path):
    """The result file `source` rewritten as a file of version 1: without what version 2 added."""
    import json

    from brivalex_results.results.resultfile import ADDED_IN_2

    data = json.loads(pathlib.Path(source).read_text())
    data["schema_version"] = 1
    for holder, fields in ((data, ADDED_IN_2["file"] + ADDED_IN_2["series"]),
                           (data["statistics"], ADDED_IN_2["statistics"]),
                           (data["provenance"], ADDED_IN_2["provenance"])):
        for field in fields:
            holder.pop(field, None)
    for run in data["warmup_runs"] + data["runs"]:
        for field in ADDED_IN_2["run"]:
            run.pop(field, None)
    path = pathlib.Path(path)
    path.write_text(json.dumps(data))
    return path


def server_binaries():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
    return pathlib.Path(found[-1]).parent if found else None


class Postgres:
    def __init__(self, bindir, base):
        self.bindir, self.base = bindir, base
        self.data, self.socket = base / "data", base / "socket"
        self.port = 54329
        self.user = None
        if os.geteuid() == 0:
            try:
                self.user = pwd.getpwnam("postgres")
            except KeyError:
                pytest.skip("running as root, and there is no postgres user to run the server as")

    def _run(self, *args, check=True):
        command = [str(a) for a in args]
        if self.user is not None:
            command = ["runuser", "-u", "postgres", "--"] + command
        return subprocess.run(command, capture_output=True, text=True, timeout=60, check=check)

    def start(self):
        self.socket.mkdir()
        if self.user is not None:
            for p in (self.base, self.socket):
                os.chown(p, self.user.pw_uid, self.user.pw_gid)
        self._run(self.bindir / "initdb", "-D", self.data, "-A", "trust", "-U", "postgres", "--no-sync",
                  "-E", "UTF8", "--locale", "C")
        self._run(self.bindir / "pg_ctl", "-D", self.data, "-l", self.base / "log", "-w", "-t", "30", "-o",
                  f"-k {self.socket} -p {self.port} -c listen_addresses= -c fsync=off", "start")

    def stop(self):
        self._run(self.bindir / "pg_ctl", "-D", self.data, "-m", "immediate", "-w", "stop", check=False)

    def new_database(self):
        name = f"archive{next(_counter)}"
        self._run(self.bindir / "createdb", "-h", self.socket, "-p", self.port, "-U", "postgres", name)
        return f"postgresql+psycopg2://postgres@/{name}?host={self.socket}&port={self.port}"


@pytest.fixture(scope="session")
def postgres_server():
    bindir = server_binaries()
    if bindir is None:
        pytest.skip("no PostgreSQL server binaries under /usr/lib/postgresql/*/bin "
                    "(scripts/install-deps test installs them)")
    pytest.importorskip("psycopg2", reason="python3-psycopg2 is missing (scripts/install-deps test)")
    # /tmp, not pytest's directory under /root: the postgres user must reach it.
    base = pathlib.Path(tempfile.mkdtemp(prefix="brivalex-pg-"))
    os.chmod(base, 0o755)
    server = Postgres(bindir, base)
    try:
        server.start()
    except subprocess.CalledProcessError as e:
        shutil.rmtree(base, ignore_errors=True)
        raise RuntimeError(f"the PostgreSQL server did not start: {e.stderr}") from e
    yield server
    server.stop()
    shutil.rmtree(base, ignore_errors=True)


@pytest.fixture(params=["sqlite", "postgresql"])
def archive_url(request, tmp_path):
    """A new, empty archive: a SQLite file, and a database on the real PostgreSQL server."""
    if request.param == "sqlite":
        return f"sqlite:///{tmp_path / 'results.db'}"
    return request.getfixturevalue("postgres_server").new_database()


def gunicorn_command(address, workers):
    """gunicorn serving the archive as docs/archive.md runs it for a team: the package's threaded worker,
    which slow clients cannot stall."""
    gunicorn = shutil.which("gunicorn")
    if not gunicorn:
        pytest.skip("gunicorn is missing (scripts/install-deps test)")
    return [gunicorn, "--chdir", str(TOOL.parent), "-k", "brivalex_results.web.worker.Worker", "--threads", "32",
            "-w", str(workers), "-b", address, "brivalex_results.web:wsgi_app()"]


@contextlib.contextmanager
def gunicorn_serving(db_url, tokens, workers, stderr=subprocess.DEVNULL):
    """gunicorn with `workers` workers serving the archive at `db_url`, uploads allowed for `tokens`
    (name:token,...), on a free loopback port: yields the server once it answers, its base URL as
    `server.base`; on leaving, the server is stopped and what it wrote on a piped stderr kept as
    `server.stderr_text`."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = dict(os.environ, BRIVALEX_DB=db_url, BRIVALEX_UPLOAD_TOKENS=tokens)
    env.pop("BRIVALEX_UPLOAD_TOKEN", None)
    server = subprocess.Popen(gunicorn_command(f"127.0.0.1:{port}", workers), env=env, stdout=subprocess.DEVNULL,
                              stderr=stderr, text=True)
    server.base, server.port = f"http://127.0.0.1:{port}", port
    try:
        for _ in range(200):
            try:
                urllib.request.urlopen(f"{server.base}/api/series", timeout=5).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            pytest.fail("gunicorn did not answer")
        yield server
    finally:
        server.terminate()
        server.stderr_text = server.communicate(timeout=30)[1] or ""
