"""Alembic's environment for the results archive: upgrades run on the connection the archive hands over."""

from alembic import context

from brivalex_results.archive.models import Base

target_metadata = Base.metadata
connection = context.config.attributes["connection"]
context.configure(connection=connection, target_metadata=target_metadata, render_as_batch=True)
with context.begin_transaction():
    context.run_migrations()
