"""The archive's database: adding, finding and removing results.

Every statement is built by SQLAlchemy from the models, with the user's text
as bound parameters; the tables come from the alembic migrations, which run
whenever an archive is opened.
"""

import hashlib
import json
import os
import pathlib

import sqlalchemy as sa
from sqlalchemy.orm import selectinload, sessionmaker

from ..analysis import points
from ..results.records import series_of
from ..results.resultfile import load_with_bytes
from ..base.errors import Forbidden, ResultFileError, ToolError
from ..base.text import TEXT_LIMIT, decimal_number, too_long, utf8_size
from . import CONNECT_TIMEOUT, LONGEST_WAIT, STATEMENT_TIMEOUT
from .models import CURRENT, ID_MAX, Result, Run, Series, StoredFile
from .rows import now, result_row
from .urls import default_url, parse_url

MIGRATIONS = pathlib.Path(__file__).resolve().parent / "migrations"


HEAD = "0004"
_VERSION_TABLE = sa.Table("alembic_version", sa.MetaData(), sa.Column("version_num", sa.String(32)))

# The PostgreSQL advisory lock that one migration at a time holds ("brivalex" in ASCII).
_MIGRATION_LOCK = 0x6272697661_6c6578
# The PostgreSQL advisory lock that one write at a time holds ("brivwrit").
_WRITE_LOCK = 0x62726976_77726974
# How often an add is tried again after another command stored the same thing at the same moment.
ADD_ATTEMPTS = 8


def _at_head(connection):
    if not sa.inspect(connection).has_table("alembic_version"):
        return False
    return connection.execute(sa.select(_VERSION_TABLE.c.version_num)).scalars().all() == [HEAD]


class _FileLock:
    """An exclusive lock on a file beside a SQLite database, held while its tables are migrated."""

    def __init__(self, path):
        self.path, self.fd = path, None

    def __enter__(self):
        import fcntl

        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


def _upgrade(engine, database, create=True):
    """Brings the tables up to the newest migration, one command at a time: under a PostgreSQL advisory
    lock, or a file lock beside a SQLite database (alembic is loaded only when there is one to run).
    Without `create`, a database that holds no archive yet is refused: a command that only reads makes
    no tables."""
    with engine.connect() as connection:
        if _at_head(connection):
            return
        if not create and not sa.inspect(connection).has_table("alembic_version"):
            raise _NoArchive("the database holds no archive yet (archive add makes one)")
    import contextlib

    postgresql = engine.dialect.name == "postgresql"
    lock = _FileLock(database + ".lock") if engine.dialect.name == "sqlite" and database else \
        contextlib.nullcontext()
    with lock, engine.begin() as connection:
        if postgresql:
            # Held to the end of this transaction, in which the migrations run.
            connection.execute(sa.text("SELECT pg_advisory_xact_lock(:key)"), {"key": _MIGRATION_LOCK})
        if _at_head(connection):
            return
        from alembic import command
        from alembic.config import Config

        config = Config()
        config.set_main_option("script_location", str(MIGRATIONS))
        config.attributes["connection"] = connection
        command.upgrade(config, "head")


def _seconds(value, name, default):
    if value is None:
        value = os.environ.get(name) or default
    text, value = value, decimal_number(value) if isinstance(value, str) else float(value)
    if value is None:
        raise ToolError(f"{name} {text!r}: not a number of seconds (in ASCII digits)")
    if not 0 < value <= LONGEST_WAIT:
        raise ToolError(f"{name} {value!r}: a number of seconds above 0, at most a week")
    return value


def _sqlite_transactions(engine):
    """SQLite's transactions begun by SQLAlchemy: a write begins IMMEDIATE, taking the write lock first,
    so that two commands that read and then write wait for each other instead of failing."""
    @sa.event.listens_for(engine, "connect")
    def _connect(dbapi_connection, record):
        dbapi_connection.isolation_level = None

    @sa.event.listens_for(engine, "begin")
    def _begin(connection):
        immediate = connection.get_execution_options().get("brivalex_write")
        connection.exec_driver_sql("BEGIN IMMEDIATE" if immediate else "BEGIN")


class _NoArchive(ToolError):
    """A command that only reads found no archive where it looked."""


def _sqlite_file(parsed, create=True):
    """The absolute path of a SQLite database's file, its directory made (without `create`, one that is not
    there is refused); None for any other database."""
    if parsed.get_backend_name() != "sqlite" or parsed.database in (None, "", ":memory:"):
        return None
    database = os.path.abspath(parsed.database)
    if not create:
        if not os.path.isfile(database):
            raise _NoArchive(f"no archive at {parsed.database}: the file does not exist (archive add makes it)")
        return database
    try:
        os.makedirs(os.path.dirname(database), exist_ok=True)
    except OSError as e:
        raise ToolError(f"cannot make the directory of {parsed.database}: {e.strerror}") from e
    return database


def _connect_args(parsed, connect, statement):
    """The driver's arguments that make it give up connecting after `connect` seconds, and a statement
    (or a wait for a lock) after `statement` seconds."""
    if parsed.get_backend_name() == "sqlite":
        return {"timeout": statement}
    if parsed.get_backend_name() == "postgresql" and parsed.get_driver_name() in ("psycopg2", "psycopg"):
        return {"connect_timeout": max(1, round(connect)),
                "options": f"-c statement_timeout={round(statement * 1000)} -c lock_timeout={round(statement * 1000)}"}
    return {}


class Archive:
    """An open archive: `with Archive(url) as archive: ...`.

    `connect_timeout` and `statement_timeout` (seconds) default to $BRIVALEX_DB_CONNECT_TIMEOUT and
    $BRIVALEX_DB_TIMEOUT, or else 10 and 60. Without `create` (for a command that only reads), a database
    that holds no archive is refused, and no file, directory or table is made.
    """

    def __init__(self, url=None, *, connect_timeout=None, statement_timeout=None, create=True):
        self.url = url or default_url()
        parsed, shown, secrets = parse_url(self.url)
        connect = _seconds(connect_timeout, "BRIVALEX_DB_CONNECT_TIMEOUT", CONNECT_TIMEOUT)
        statement = _seconds(statement_timeout, "BRIVALEX_DB_TIMEOUT", STATEMENT_TIMEOUT)
        database = _sqlite_file(parsed, create)
        try:
            self.engine = sa.create_engine(parsed, future=True, connect_args=_connect_args(parsed, connect, statement))
            if parsed.get_backend_name() == "sqlite":
                _sqlite_transactions(self.engine)
            _upgrade(self.engine, database, create)
        except _NoArchive as e:
            self.engine.dispose()
            raise ToolError(f"cannot open the archive {shown}: {e}") from None
        except (sa.exc.SQLAlchemyError, ImportError) as e:
            message = str(e).splitlines()[0] if str(e) else type(e).__name__
            for secret in secrets:
                message = message.replace(secret, "***")
            raise ToolError(f"cannot open the archive {shown}: {message}") from e
        self.sessions = sessionmaker(self.engine, future=True, expire_on_commit=False)
        self.writes = sessionmaker(self.engine.execution_options(brivalex_write=True), future=True,
                                   expire_on_commit=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.engine.dispose()

    def session(self):
        return self.sessions()

    # --- Adding ---------------------------------------------------------------

    def add_file(self, path, *, label=None, host=None, board=None, series=None, uploaded_by=None):
        """Stores every series of one result file; returns one line per series saying what happened."""
        warnings = []
        # The bytes kept are those read: the file is read once, and a file added now is refused for any
        # check it fails, whatever version wrote it.
        result, content = load_with_bytes(path, on_warning=warnings.append, strict=True)
        return [f"warning: {w}" for w in warnings] + self.add_loaded(
            result, content, os.path.basename(str(path)), label=label, host=host, board=board, series=series,
            uploaded_by=uploaded_by)

    def add_loaded(self, result, content, name, **options):
        """Stores a loaded file's series; tried again when another command stored something of it at the
        same moment (the next try finds what that one stored)."""
        for attempt in range(ADD_ATTEMPTS):
            try:
                return self._add(result, content, name, **options)
            except (sa.exc.IntegrityError, sa.exc.OperationalError) as e:
                if attempt + 1 == ADD_ATTEMPTS or not _conflict(e):
                    raise
                import random
                import time

                time.sleep(random.uniform(0.01, 0.05) * (attempt + 1))
        raise AssertionError("not reached")

    def _add(self, result, content, name, *, label=None, host=None, board=None, series=None, uploaded_by=None):
        all_series = series_of(result)
        if series is not None and too_long(series):
            raise ResultFileError(f"{name}: not stored: the series name is a text of {utf8_size(series)} bytes, "
                                  f"longer than the {TEXT_LIMIT} the archive keeps")
        for index, one in enumerate(all_series):
            why = points.unstorable(one, label=label, host=host, board=board)
            if why is not None:
                raise ResultFileError(f"{name}: not stored: series {index + 1}: {why}")
        options = {"label": label, "host": host, "board": board, "series": series, "uploaded_by": uploaded_by}
        with self.writes() as s, s.begin():
            _one_writer(s)
            return [_add_series(s, one, index, content, name, options) for index, one in enumerate(all_series)]

    # --- Finding --------------------------------------------------------------

    def find(self, *, processor=None, board=None, host=None, compiler=None, flags=None, parameters=None,
             label=None, since=None, until=None, publishable=False, series_id=None, ids=None, order="date",
             with_runs=False, limit=None, offset=0):
        """The results that pass every filter given, history left out: text filters match a part of the field,
        in any case; with `limit`, at most that many from the `offset`-th on."""
        q = sa.select(Result).join(Result.series).where(sa.text(CURRENT)).options(selectinload(Result.series))
        if with_runs:
            q = q.options(selectinload(Result.runs))
        text_filters = ((Result.processor, processor), (Series.board, board), (Series.host, host),
                        (Result.compiler_version, compiler), (Result.compiler_flags, flags),
                        (Series.parameters, parameters), (Result.label, label))
        for column, value in text_filters:
            if value is not None:
                q = q.where(sa.func.lower(column).contains(value.lower(), autoescape=True))
        if since is not None:
            q = q.where(Result.date_utc >= since)
        if until is not None:
            q = q.where(Result.date_utc <= until)
        if publishable:
            q = q.where(Result.publishable.is_(True))
        if series_id is not None:
            q = q.where(Result.series_id == series_id)
        if ids is not None:
            q = q.where(Result.id.in_(list(ids)))
        # Unknown values last, on every database.
        keys = {"date": (Result.date_utc.asc().nulls_last(), Result.label.asc().nulls_last(), Result.id),
                "label": (Result.label.asc().nulls_last(), Result.date_utc.asc().nulls_last(), Result.id),
                "score": (Result.score.desc().nulls_last(), Result.id)}[order]
        q = q.order_by(*keys)
        if limit is not None:
            q = q.limit(limit)
        if offset:
            q = q.offset(offset)
        with self.session() as s:
            return list(s.execute(q).scalars())

    def get(self, result_id, *, with_runs=True):
        if not _is_id(result_id):
            return None
        with self.session() as s:
            opts = [selectinload(Result.series), selectinload(Result.file), selectinload(Result.replaced),
                    selectinload(Result.replacement).selectinload(Result.file)]
            if with_runs:
                opts.append(selectinload(Result.runs))
            return s.execute(sa.select(Result).where(Result.id == result_id).options(*opts)).scalar_one_or_none()

    def series(self, *, limit=None, offset=0):
        """Every series with the number of its results, history left out (with `limit`, at most that many from
        the `offset`-th)."""
        q = (sa.select(Series, sa.func.count(Result.id)).join(Result.series).where(sa.text(CURRENT)).group_by(Series.id)
             .order_by(Series.host, Series.board, Series.parameters, Series.name, Series.compiler, Series.flags,
                       Series.workload, Series.id))
        if limit is not None:
            q = q.limit(limit)
        if offset:
            q = q.offset(offset)
        with self.session() as s:
            return [(series, count) for series, count in s.execute(q).all()]

    def get_series(self, series_id):
        if not _is_id(series_id):
            return None
        with self.session() as s:
            return s.get(Series, series_id)

    def original(self, result_id):
        """(file name, bytes) of the file a result came from, as it was added."""
        row = self.get(result_id, with_runs=False)
        return None if row is None else (row.file.name, row.file.content)

    # --- Removing -------------------------------------------------------------

    def remove(self, ids):
        """Removes the results of these ids, with the versions each replaced and their copies; returns the ids
        that were not there."""
        with self.writes() as s, s.begin():
            _one_writer(s)
            found = set(s.execute(sa.select(Result.id).where(Result.id.in_([i for i in ids if _is_id(i)])))
                        .scalars())
            history = set(found)
            while True:
                more = set(s.execute(sa.select(Result.id).where(
                    sa.or_(Result.replaced_by.in_(history), Result.copy_of.in_(history)))).scalars()) - history
                if not more:
                    break
                history |= more
            # No row of them names another any more, so that they go in any order.
            s.execute(sa.update(Result).where(Result.id.in_(history)).values(replaced_by=None, copy_of=None)
                      .execution_options(synchronize_session=False))
            for result_id in sorted(history):
                _delete(s, s.get(Result, result_id))
        return [i for i in ids if i not in found]


def _add_series(s, one, index, content, name, options):
    """Stores series `index` of a file unless its runs are stored already (or are some of a stored result's);
    a longer version of a stored result replaces it, which stays as history. Says what happened."""
    keys = points.run_keys(one)
    where = f"{name} series {index + 1}"
    known = s.execute(sa.select(Result.id).where(Result.runs_sha256 == points.runs_digest(keys), sa.text(CURRENT))
                      ).scalar_one_or_none()
    if known is not None:
        return f"{where}: already stored as result {known}" + _label_kept(s, known, options["label"])
    same, longer, shorter, others = [], [], [], []
    for row, theirs in _sharing_runs(s, keys):
        both = points.matched(keys, theirs)
        if both == len(keys) == len(theirs):
            same.append(row)
        elif both == len(keys):
            longer.append((row, len(theirs)))
        elif both == len(theirs):
            shorter.append((row, theirs))
        else:
            others.append((row, theirs))
    if same:
        return f"{where}: already stored as result {same[0].id}" + _label_kept(s, same[0].id, options["label"])
    if longer:
        row, n = longer[0]
        return f"{where}: not stored: its {len(keys)} run(s) are runs of result {row.id}, which has {n}"
    if len(shorter) > 1:
        raise ResultFileError(f"{where}: not stored: it holds the runs of results "
                              f"{', '.join(str(r.id) for r, _ in shorter)}, and replaces one result at most")
    old = shorter[0] if shorter else None
    if old is not None:
        _may_replace(old[0], old[1], keys, [k for _, theirs in others for k in theirs], where, options["uploaded_by"])
        old = old[0]
    row = result_row(s, one, index, _file_row(s, content, name), points.runs_digest(keys), keys, **options)
    s.add(row)
    s.flush()
    if old is None:
        return f"{where}: added as result {row.id} ({row.runs_counted} of {row.runs_total} runs counted)"
    old_runs = len(old.runs)
    s.execute(sa.update(Result).where(Result.id == old.id).values(replaced_by=row.id, replaced_utc=now())
              .execution_options(synchronize_session=False))
    return (f"{where}: result {row.id} replaces result {old.id}, whose {old_runs} run(s) it holds "
            f"({len(keys)} now)")


def _label_kept(s, result_id, label):
    """What becomes of a --label given to a result stored already: it keeps its own (empty: none given, or
    the same)."""
    stored = s.execute(sa.select(Result.label).where(Result.id == result_id)).scalar_one()
    if label is None or label == stored:
        return ""
    return (f"; it keeps its label {stored!r}, not --label {label!r}: a stored result is not changed"
            if stored else f"; --label {label!r} not applied: a stored result is not changed")


def _sharing_runs(s, keys):
    """Each result that is not history and has a run of the report texts of these keys, with its runs' keys."""
    digests = sorted({digest for digest, _ in keys})
    found = {}
    # A few hundred texts a query, within any database's limit of bound parameters.
    for at in range(0, len(digests), 500):
        ids = (sa.select(Run.result_id).join(Run.result)
               .where(Run.sha256.in_(digests[at:at + 500]), sa.text(CURRENT)).distinct())
        for row in s.execute(sa.select(Result).where(Result.id.in_(ids)).options(selectinload(Result.runs))).scalars():
            found[row.id] = row
    return [(row, [(r.sha256, r.started_key) for r in row.runs]) for _, row in sorted(found.items())]


def _may_replace(old, theirs, keys, elsewhere, where, uploaded_by):
    """Refuses a replacement of `old` (whose runs have the keys `theirs`) by runs of these keys that the one
    adding may not make: an upload replaces only a result uploaded under its own token's name (the command
    line may replace any), and no run it adds is a copy of a stored run, of `old` or of another result
    (`elsewhere`: the keys of the runs of the others that share a report text with it)."""
    if uploaded_by is not None and old.uploaded_by != uploaded_by:
        sent = "by archive add" if old.uploaded_by is None else "under another token"
        raise Forbidden(f"{where}: not stored: it would replace result {old.id}, which was stored {sent}")
    # Each of its runs is matched once: a match beyond that is a run added as a copy of a stored one.
    if points.matched(keys, theirs + theirs + elsewhere) > len(theirs):
        raise ResultFileError(f"{where}: not stored: a run it adds to result {old.id} is a copy of a stored run "
                              f"(the same report text and start time)")


def _file_row(s, content, name):
    """The row of the file these bytes are, made when there is none."""
    sha = sha256_of_bytes(content)
    stored = s.execute(sa.select(StoredFile).where(StoredFile.sha256 == sha)).scalar_one_or_none()
    if stored is None:
        stored = StoredFile(sha256=sha, name=name, content=content, schema_version=_file_version(content),
                            added_utc=now())
        s.add(stored)
        s.flush()
    return stored


def _is_id(value):
    """Whether `value` can be the id of a row."""
    return 0 < value <= ID_MAX


def sha256_of_bytes(content):
    return hashlib.sha256(content).hexdigest()


def _file_version(content):
    """The schema version the file itself names (the reader hands older files over in the newer shape)."""
    try:
        version = json.loads(content).get("schema_version")
    except (ValueError, AttributeError):
        return None
    return version if isinstance(version, int) and not isinstance(version, bool) else None


def _one_writer(s):
    """Makes this transaction the archive's one writer until it ends, before it reads anything: what it
    reads then stays true until it commits, so that a result and its longer version, added at the same
    moment, end as one result whatever the order. SQLite's writes take its write lock as they begin;
    on PostgreSQL an advisory lock does, which its commit or rollback lets go."""
    if s.get_bind().dialect.name == "postgresql":
        s.execute(sa.text("SELECT pg_advisory_xact_lock(:key)"), {"key": _WRITE_LOCK})


def _delete(s, row):
    stored, series = row.file, row.series
    s.delete(row)
    s.flush()
    if not s.execute(sa.select(Result.id).where(Result.file_id == stored.id).limit(1)).first():
        s.delete(stored)
    if not s.execute(sa.select(Result.id).where(Result.series_id == series.id).limit(1)).first():
        s.delete(series)


def _conflict(error):
    """Whether a failed add met another command's write of the same moment (and may be tried again)."""
    if isinstance(error, sa.exc.IntegrityError):
        return True
    # (SQLite's "database is locked" is not one: its wait, --db-timeout, is over.)
    text = str(getattr(error, "orig", error)).lower()
    return "deadlock detected" in text or "could not serialize" in text


