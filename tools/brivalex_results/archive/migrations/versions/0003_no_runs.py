"""A result of no measured run has the status no-runs (files of schema version 3), not valid.

Revision ID: 0003
Revises: 0002
"""
import json

import sqlalchemy as sa
from alembic import op

revision = "0003"
down_revision = "0002"
branch_labels = None
depends_on = None


def upgrade():
    bind = op.get_bind()
    results = sa.table("results", sa.column("id"), sa.column("status"), sa.column("publishable"),
                       sa.column("runs_total"), sa.column("data"))
    rows = bind.execute(sa.select(results.c.id, results.c.data)
                        .where(results.c.runs_total == 0, results.c.status == "valid")).all()
    for row in rows:
        data = json.loads(row.data)
        reasons = [r for r in data.get("not_publishable") or [] if r != "no valid run"]
        data.update(status="no-runs", exit_status=11, publishable=False,
                    not_publishable=reasons + ["no run finished", "no valid run"])
        bind.execute(results.update().where(results.c.id == row.id)
                     .values(status="no-runs", publishable=False, data=json.dumps(data, ensure_ascii=False)))


def downgrade():
    bind = op.get_bind()
    results = sa.table("results", sa.column("status"))
    bind.execute(results.update().where(results.c.status == "no-runs").values(status="valid"))
