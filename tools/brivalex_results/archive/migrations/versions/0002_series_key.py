"""A series is also one compiler and one set of flags (or a name the user gives), and one workload source;
the existing series are split by the compiler and flags of their results. Results record who uploaded them.

Revision ID: 0002
Revises: 0001
"""
import json

import sqlalchemy as sa
from alembic import op

revision = "0002"
down_revision = "0001"
branch_labels = None
depends_on = None

_NEW = ("compiler", "flags", "name", "workload")
_KEY = ("host", "board", "parameters") + _NEW


def _workload(data):
    try:
        value = (json.loads(data).get("provenance") or {}).get("workload")
    except (ValueError, AttributeError):
        return ""
    if isinstance(value, dict):
        value = value.get("sha256")
    return value if isinstance(value, str) else ""


def upgrade():
    bind = op.get_bind()
    # The first migration's key had no name: PostgreSQL calls it series_host_board_parameters_key, and
    # SQLite gets the name from this convention while the table is copied.
    with op.batch_alter_table("series", naming_convention={"uq": "uq_%(table_name)s_%(column_0_name)s"}) as batch:
        for column in _NEW:
            batch.add_column(sa.Column(column, sa.Text, nullable=False, server_default=""))
        batch.drop_constraint("series_host_board_parameters_key" if bind.dialect.name == "postgresql"
                              else "uq_series_host", type_="unique")
        batch.create_unique_constraint("series_key", list(_KEY))
    with op.batch_alter_table("results") as batch:
        batch.add_column(sa.Column("uploaded_by", sa.Text))

    # Each result into the series of its own compiler, flags and workload.
    series = sa.table("series", *(sa.column(c) for c in ("id",) + _KEY))
    results = sa.table("results", sa.column("id"), sa.column("series_id"), sa.column("compiler_version"),
                       sa.column("compiler_flags"), sa.column("data"))
    groups = {}
    for row in bind.execute(sa.select(results).order_by(results.c.id)).all():
        key = (row.compiler_version or "", row.compiler_flags or "", "", _workload(row.data))
        groups.setdefault(row.series_id, {}).setdefault(key, []).append(row.id)
    for series_id, by_key in groups.items():
        base = bind.execute(sa.select(series).where(series.c.id == series_id)).one()
        for n, (key, result_ids) in enumerate(by_key.items()):
            values = dict(zip(_NEW, key))
            if n == 0:
                # The first keeps the series' id, so that links to it stay good.
                bind.execute(series.update().where(series.c.id == series_id).values(**values))
                continue
            key_values = dict(host=base.host, board=base.board, parameters=base.parameters, **values)
            bind.execute(series.insert().values(**key_values))
            new_id = bind.execute(sa.select(series.c.id).where(*(series.c[k] == v for k, v in key_values.items()))
                                  ).scalar_one()
            bind.execute(results.update().where(results.c.id.in_(result_ids)).values(series_id=new_id))


def downgrade():
    raise NotImplementedError("a series that was split cannot be told from two series")
