"""A replaced result is kept as history, and the same runs are one result: runs are known by their report
text and start time, not their whole record; of the results stored more than once, the first stands and
the others are recorded as its copies, and a result whose runs are all among a longer one's is replaced
by it.

Revision ID: 0004
Revises: 0003
"""
import json

import sqlalchemy as sa
from alembic import op

from brivalex_results.analysis import points

revision = "0004"
down_revision = "0003"
branch_labels = None
depends_on = None

_CURRENT = "replaced_by IS NULL AND copy_of IS NULL"


def upgrade():
    bind = op.get_bind()
    # The first migration's unique runs_sha256 had no name: PostgreSQL calls it results_runs_sha256_key, and
    # SQLite gets the name from this convention while the table is copied.
    with op.batch_alter_table("results", naming_convention={"uq": "uq_%(table_name)s_%(column_0_name)s"}) as batch:
        batch.add_column(sa.Column("replaced_by", sa.Integer, sa.ForeignKey("results.id", name="results_replaced_by"),
                                   nullable=True))
        batch.add_column(sa.Column("replaced_utc", sa.DateTime, nullable=True))
        batch.add_column(sa.Column("copy_of", sa.Integer, sa.ForeignKey("results.id", name="results_copy_of"),
                                   nullable=True))
        batch.drop_constraint("results_runs_sha256_key" if bind.dialect.name == "postgresql"
                              else "uq_results_runs_sha256", type_="unique")
        batch.create_index("ix_results_replaced_by", ["replaced_by"])
        batch.create_index("ix_results_copy_of", ["copy_of"])
    with op.batch_alter_table("runs") as batch:
        batch.add_column(sa.Column("started_key", sa.Text, nullable=True))

    results = sa.table("results", sa.column("id"), sa.column("runs_sha256"), sa.column("data"),
                       sa.column("copy_of"), sa.column("replaced_by"), sa.column("replaced_utc"),
                       sa.column("added_utc"))
    runs = sa.table("runs", sa.column("result_id"), sa.column("position"), sa.column("sha256"),
                    sa.column("started_key"))
    # Every run keyed again from the series the result keeps; each result checked against those before it.
    kept, by_texts = {}, {}
    for row in bind.execute(sa.select(results.c.id, results.c.data, results.c.added_utc)
                            .order_by(results.c.id)).all():
        keys = points.run_keys(json.loads(row.data))
        for position, (digest, started) in enumerate(keys):
            bind.execute(runs.update().where(runs.c.result_id == row.id, runs.c.position == position)
                         .values(sha256=digest, started_key=started))
        first = next((i for i in by_texts.get(_texts(keys), ())
                      if len(kept[i][0]) == len(keys) == points.matched(keys, kept[i][0])), None)
        bind.execute(results.update().where(results.c.id == row.id)
                     .values(runs_sha256=points.runs_digest(keys), copy_of=first))
        if first is None:
            kept[row.id] = (keys, row.added_utc)
            by_texts.setdefault(_texts(keys), []).append(row.id)
    # A result whose runs are all among a longer one's (two versions of one result that an older version
    # stored at the same moment) is replaced by the longest.
    holding = {}
    for result_id, (keys, _) in kept.items():
        for digest, _ in keys:
            holding.setdefault(digest, set()).add(result_id)
    for result_id, (keys, _) in kept.items():
        longer = {i for digest, _ in keys for i in holding[digest]
                  if len(kept[i][0]) > len(keys) == points.matched(keys, kept[i][0])}
        if longer:
            by = max(longer, key=lambda i: (len(kept[i][0]), -i))
            bind.execute(results.update().where(results.c.id == result_id)
                         .values(replaced_by=by, replaced_utc=kept[by][1]))
    op.create_index("results_current_runs", "results", ["runs_sha256"], unique=True,
                    sqlite_where=sa.text(_CURRENT), postgresql_where=sa.text(_CURRENT))


def _texts(keys):
    return tuple(sorted(digest for digest, _ in keys))


def downgrade():
    raise NotImplementedError("a result kept as history cannot be told from one that stands")
