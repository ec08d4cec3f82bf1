"""The archive's database: adding, finding and removing results.

Every statement is built by SQLAlchemy from the models, with the user's text
as bound parameters; the tables come from the alembic migrations, which run
whenever an archive is opened.
"""

import datetime
import hashlib
import json
import os
import pathlib

import sqlalchemy as sa
from sqlalchemy.orm import selectinload, sessionmaker

from ..results import ResultFileError, ToolError, load
from . import series as points
from .models import Result, Run, Series, StoredFile

MIGRATIONS = pathlib.Path(__file__).resolve().parent / "migrations"


def default_url():
    """BRIVALEX_DB, or else a SQLite file in the user's data directory."""
    if os.environ.get("BRIVALEX_DB"):
        return os.environ["BRIVALEX_DB"]
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return f"sqlite:///{os.path.join(data, 'brivalex', 'results.db')}"


# The newest migration; the tests check that it is alembic's head.
HEAD = "0001"
_VERSION_TABLE = sa.Table("alembic_version", sa.MetaData(), sa.Column("version_num", sa.String(32)))


def _at_head(engine):
    with engine.connect() as connection:
        if not sa.inspect(connection).has_table("alembic_version"):
            return False
        return connection.execute(sa.select(_VERSION_TABLE.c.version_num)).scalars().all() == [HEAD]


def _upgrade(engine):
    """Brings the tables up to the newest migration (alembic is loaded only when there is one to run)."""
    if _at_head(engine):
        return
    from alembic import command
    from alembic.config import Config

    config = Config()
    config.set_main_option("script_location", str(MIGRATIONS))
    with engine.begin() as connection:
        config.attributes["connection"] = connection
        command.upgrade(config, "head")


class Archive:
    """An open archive: `with Archive(url) as archive: ...`."""

    def __init__(self, url=None):
        self.url = url or default_url()
        try:
            parsed = sa.engine.make_url(self.url)
        except sa.exc.ArgumentError as e:
            raise ToolError(f"--db {self.url!r}: not a database URL ({e})") from e
        if parsed.get_backend_name() == "sqlite" and parsed.database not in (None, "", ":memory:"):
            try:
                os.makedirs(os.path.dirname(os.path.abspath(parsed.database)), exist_ok=True)
            except OSError as e:
                raise ToolError(f"cannot make the directory of {parsed.database}: {e.strerror}") from e
        try:
            self.engine = sa.create_engine(parsed, future=True)
            _upgrade(self.engine)
        except (sa.exc.SQLAlchemyError, ImportError) as e:
            raise ToolError(f"cannot open the archive {parsed.render_as_string(hide_password=True)}: "
                            f"{str(e).splitlines()[0]}") from e
        self.sessions = sessionmaker(self.engine, future=True, expire_on_commit=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.engine.dispose()

    def session(self):
        return self.sessions()

    # --- Adding ---------------------------------------------------------------

    def add_file(self, path, *, label=None, host=None, board=None):
        """Stores every series of one result file; returns one line per series saying what happened."""
        result = load(path)
        try:
            with open(path, "rb") as f:
                content = f.read()
        except OSError as e:
            raise ResultFileError(f"{path}: {e.strerror}") from e
        return self.add_loaded(result, content, os.path.basename(str(path)), label=label, host=host, board=board)

    def add_loaded(self, result, content, name, *, label=None, host=None, board=None):
        messages = []
        with self.session() as s, s.begin():
            file_sha = sha256_of_bytes(content)
            stored = s.execute(sa.select(StoredFile).where(StoredFile.sha256 == file_sha)).scalar_one_or_none()
            for index, one in enumerate(points.series_of(result)):
                digests = points.run_digests(one)
                key = points.runs_digest(digests)
                where = f"{name} series {index + 1}"
                known = s.execute(sa.select(Result).where(Result.runs_sha256 == key)).scalar_one_or_none()
                if known is not None:
                    messages.append(f"{where}: already stored as result {known.id}")
                    continue
                other = _other_version(s, digests)
                if other is not None and not other[1]:
                    messages.append(f"{where}: not stored: its {len(digests)} run(s) are the first of result "
                                    f"{other[0].id}, which has {len(other[0].runs)}")
                    continue
                replaced = other[0] if other is not None else None
                if stored is None:
                    stored = StoredFile(sha256=file_sha, name=name, content=content,
                                        schema_version=_file_version(content), added_utc=_now())
                    s.add(stored)
                row = _result_row(s, one, index, stored, key, digests, label=label, host=host, board=board)
                s.add(row)
                s.flush()
                if replaced is not None:
                    old_id, old_runs = replaced.id, len(replaced.runs)
                    _delete(s, replaced)
                    messages.append(f"{where}: result {row.id} replaces result {old_id}, whose {old_runs} "
                                    f"run(s) it begins with ({len(digests)} now)")
                else:
                    messages.append(f"{where}: added as result {row.id} ({row.runs_counted} of "
                                    f"{row.runs_total} runs counted)")
        return messages

    # --- Finding --------------------------------------------------------------

    def find(self, *, processor=None, board=None, host=None, compiler=None, flags=None, parameters=None,
             label=None, since=None, until=None, publishable=False, series_id=None, ids=None, order="date",
             with_runs=False):
        """The results that pass every filter given: text filters match a part of the field, in any case."""
        q = sa.select(Result).join(Result.series).options(selectinload(Result.series))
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
        with self.session() as s:
            return list(s.execute(q.order_by(*keys)).scalars())

    def get(self, result_id, *, with_runs=True):
        with self.session() as s:
            opts = [selectinload(Result.series), selectinload(Result.file)]
            if with_runs:
                opts.append(selectinload(Result.runs))
            return s.execute(sa.select(Result).where(Result.id == result_id).options(*opts)).scalar_one_or_none()

    def series(self):
        """Every series with the number of its results."""
        with self.session() as s:
            rows = s.execute(sa.select(Series, sa.func.count(Result.id)).join(Result.series)
                             .group_by(Series.id).order_by(Series.host, Series.board, Series.parameters)).all()
            return [(series, count) for series, count in rows]

    def get_series(self, series_id):
        with self.session() as s:
            return s.get(Series, series_id)

    def original(self, result_id):
        """(file name, bytes) of the file a result came from, as it was added."""
        row = self.get(result_id, with_runs=False)
        return None if row is None else (row.file.name, row.file.content)

    # --- Removing -------------------------------------------------------------

    def remove(self, ids):
        """Removes the results of these ids; returns the ids that were not there."""
        missing = []
        with self.session() as s, s.begin():
            for result_id in ids:
                row = s.get(Result, result_id)
                if row is None:
                    missing.append(result_id)
                else:
                    _delete(s, row)
        return missing


def sha256_of_bytes(content):
    return hashlib.sha256(content).hexdigest()


def _file_version(content):
    """The schema version the file itself names (the reader hands older files over in the newer shape)."""
    try:
        version = json.loads(content).get("schema_version")
    except (ValueError, AttributeError):
        return None
    return version if isinstance(version, int) and not isinstance(version, bool) else None


def _now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)


def _other_version(s, digests):
    """A stored result whose runs begin these or are begun by them: the same file, with fewer or more runs.

    Returns (result, True) when the stored one has fewer runs (this one replaces
    it), (result, False) when it has more (this one is an older copy), or None.
    """
    if not digests:
        return None
    q = (sa.select(Result).join(Result.runs).where(Run.position == 0, Run.sha256 == digests[0])
         .options(selectinload(Result.runs)))
    for row in s.execute(q).scalars():
        old = [r.sha256 for r in row.runs]
        n = min(len(old), len(digests))
        if old[:n] == digests[:n]:
            return row, len(old) < len(digests)
    return None


def _delete(s, row):
    stored, series = row.file, row.series
    s.delete(row)
    s.flush()
    if not s.execute(sa.select(Result.id).where(Result.file_id == stored.id).limit(1)).first():
        s.delete(stored)
    if not s.execute(sa.select(Result.id).where(Result.series_id == series.id).limit(1)).first():
        s.delete(series)


def _result_row(s, one, index, stored, key, digests, **override):
    cols = points.describe(one, **override)
    found = s.execute(sa.select(Series).where(Series.host == cols["host"], Series.board == cols["board"],
                                              Series.parameters == cols["parameters"])).scalar_one_or_none()
    if found is None:
        found = Series(host=cols["host"], board=cols["board"], parameters=cols["parameters"])
        s.add(found)
    for k in ("host", "board", "parameters"):
        del cols[k]
    data = json.dumps(one, ensure_ascii=False, allow_nan=False)
    row = Result(runs_sha256=key, file=stored, series_index=index, series=found, added_utc=_now(), data=data,
                 **cols)
    all_runs = list(one.get("warmup_runs") or []) + list(one.get("runs") or [])
    for position, (run, digest) in enumerate(zip(all_runs, digests)):
        row.runs.append(Run(position=position, number=run.get("run"), warmup=bool(run.get("warmup")),
                            valid=bool(run.get("valid")), counted=bool(run["counted"]),
                            status=str(run.get("status")),
                            score=points._finite(run.get("score")),
                            wall_seconds=points._finite(run.get("wall_seconds")), sha256=digest))
    return row


def record(row, *, full=False):
    """One result as plain JSON-ready data: its columns, and with `full` its whole series and runs."""
    out = {
        "id": row.id,
        "series": {"id": row.series.id, "host": row.series.host, "board": row.series.board,
                   "parameters": row.series.parameters},
    }
    for column in Result.__table__.columns.keys():
        if column in ("data", "series_id", "file_id", "runs_sha256"):
            continue
        value = getattr(row, column)
        if isinstance(value, datetime.datetime):
            value = value.isoformat() + "Z"
        out[column] = value
    out["runs_sha256"] = row.runs_sha256
    if full:
        out["file"] = {"name": row.file.name, "sha256": row.file.sha256, "schema_version": row.file.schema_version}
        out["data"] = json.loads(row.data)
    return out
