"""The first tables: stored files, series, results and their runs.

Revision ID: 0001
Revises:
"""
import sqlalchemy as sa
from alembic import op

revision = "0001"
down_revision = None
branch_labels = None
depends_on = None


def upgrade():
    op.create_table(
        "files",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("sha256", sa.String(64), nullable=False, unique=True),
        sa.Column("name", sa.Text, nullable=False),
        sa.Column("content", sa.LargeBinary, nullable=False),
        sa.Column("schema_version", sa.Integer),
        sa.Column("added_utc", sa.DateTime, nullable=False),
    )
    op.create_table(
        "series",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("host", sa.Text, nullable=False),
        sa.Column("board", sa.Text, nullable=False),
        sa.Column("parameters", sa.Text, nullable=False),
        sa.UniqueConstraint("host", "board", "parameters"),
    )
    op.create_table(
        "results",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("runs_sha256", sa.String(64), nullable=False, unique=True),
        sa.Column("file_id", sa.Integer, sa.ForeignKey("files.id"), nullable=False, index=True),
        sa.Column("series_index", sa.Integer, nullable=False),
        sa.Column("series_id", sa.Integer, sa.ForeignKey("series.id"), nullable=False, index=True),
        sa.Column("added_utc", sa.DateTime, nullable=False),
        sa.Column("program", sa.Text),
        sa.Column("label", sa.Text),
        sa.Column("date_utc", sa.DateTime, index=True),
        sa.Column("processor", sa.Text),
        sa.Column("mhz", sa.Float),
        sa.Column("emulated", sa.Boolean, nullable=False),
        sa.Column("publishable", sa.Boolean, nullable=False),
        sa.Column("compiler_version", sa.Text),
        sa.Column("compiler_flags", sa.Text),
        sa.Column("memory", sa.Text),
        sa.Column("contexts", sa.Integer),
        sa.Column("run_kind", sa.Text),
        sa.Column("seedcrc", sa.String(6)),
        sa.Column("status", sa.Text, nullable=False),
        sa.Column("runs_total", sa.Integer, nullable=False),
        sa.Column("runs_counted", sa.Integer, nullable=False),
        sa.Column("score", sa.Float),
        sa.Column("score_low", sa.Float),
        sa.Column("score_high", sa.Float),
        sa.Column("cv_percent", sa.Float),
        sa.Column("score_per_mhz", sa.Float),
        sa.Column("data", sa.Text, nullable=False),
    )
    op.create_table(
        "runs",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("result_id", sa.Integer, sa.ForeignKey("results.id", ondelete="CASCADE"), nullable=False,
                  index=True),
        sa.Column("position", sa.Integer, nullable=False),
        sa.Column("number", sa.Integer),
        sa.Column("warmup", sa.Boolean, nullable=False),
        sa.Column("valid", sa.Boolean, nullable=False),
        sa.Column("counted", sa.Boolean, nullable=False),
        sa.Column("status", sa.Text, nullable=False),
        sa.Column("score", sa.Float),
        sa.Column("wall_seconds", sa.Float),
        sa.Column("sha256", sa.String(64), nullable=False, index=True),
    )


def downgrade():
    for table in ("runs", "results", "series", "files"):
        op.drop_table(table)
