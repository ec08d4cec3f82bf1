"""A series of a result file as the archive's rows, and a stored result as plain data."""

import datetime
import json

import sqlalchemy as sa

from ..analysis import points
from .models import SERIES_KEY, Result, Run, Series


def now():
    """The time now in UTC to the second, as the archive keeps dates: naive, in UTC."""
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)


def _insert_or_get_series(s, key):
    """The id of the series of this key, made when there is none; two commands that make the same series
    at the same moment both get the one that was made."""
    table = Series.__table__
    dialect = s.get_bind().dialect.name
    where = [table.c[k] == v for k, v in key.items()]
    found = s.execute(sa.select(table.c.id).where(*where)).scalar_one_or_none()
    if found is not None:
        return found
    if dialect in ("postgresql", "sqlite"):
        from importlib import import_module

        insert = import_module(f"sqlalchemy.dialects.{dialect}").insert
        s.execute(insert(table).values(**key).on_conflict_do_nothing())
    else:
        try:
            with s.begin_nested():
                s.execute(table.insert().values(**key))
        except sa.exc.IntegrityError:
            pass
    return s.execute(sa.select(table.c.id).where(*where)).scalar_one()


def series_key(cols, series=None, workload=None):
    """The key of a result's series: host, board and parameter set, and the compiler's exact version text
    and flags, or in their place the name the user gave (`series`); and the workload source where the
    file names it."""
    return {"host": cols["host"], "board": cols["board"], "parameters": cols["parameters"],
            "compiler": "" if series else cols["compiler_version"] or "",
            "flags": "" if series else cols["compiler_flags"] or "",
            "name": series or "", "workload": workload or ""}


def result_row(s, one, index, stored, key, run_keys, series=None, uploaded_by=None, **override):
    cols = points.describe(one, **override)
    series_id = _insert_or_get_series(s, series_key(cols, series, points.workload_of(one)))
    for k in ("host", "board", "parameters"):
        del cols[k]
    data = json.dumps(one, ensure_ascii=False, allow_nan=False)
    row = Result(runs_sha256=key, file=stored, series_index=index, series_id=series_id, added_utc=now(),
                 data=data, uploaded_by=uploaded_by, **cols)
    all_runs = list(one.get("warmup_runs") or []) + list(one.get("runs") or [])
    for position, (run, (digest, started)) in enumerate(zip(all_runs, run_keys)):
        row.runs.append(Run(position=position, number=run.get("run"), warmup=bool(run.get("warmup")),
                            valid=bool(run.get("valid")), counted=bool(run["counted"]),
                            status=str(run.get("status")),
                            score=points.finite(run.get("score")),
                            wall_seconds=points.finite(run.get("wall_seconds")), sha256=digest,
                            started_key=started))
    return row


def series_record(series):
    """A series as plain data: its id and every column of its key."""
    return {"id": series.id, **{k: getattr(series, k) for k in SERIES_KEY}}


def _date(value):
    return value.isoformat() + "Z" if isinstance(value, datetime.datetime) else value


def record(row, *, full=False):
    """One result as plain JSON-ready data: its columns, and with `full` its whole series and runs, and what
    became of it: the upload that replaced it (its id, file and token name) and the versions it replaced."""
    out = {"id": row.id, "series": series_record(row.series)}
    for column in Result.__table__.columns.keys():
        if column in ("data", "series_id", "file_id", "runs_sha256", "replaced_by", "replaced_utc", "copy_of"):
            continue
        out[column] = _date(getattr(row, column))
    out["runs_sha256"] = row.runs_sha256
    if full:
        out["file"] = {"name": row.file.name, "sha256": row.file.sha256, "schema_version": row.file.schema_version}
        new = row.replacement if row.replaced_by is not None else None
        out["replaced_by"] = None if new is None else {
            "id": new.id, "file": new.file.name, "uploaded_by": new.uploaded_by, "added_utc": _date(new.added_utc)}
        out["replaced_utc"] = _date(row.replaced_utc)
        out["copy_of"] = row.copy_of
        out["replaces"] = [old.id for old in row.replaced]
        out["data"] = json.loads(row.data)
    return out
