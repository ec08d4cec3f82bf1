"""The results archive: result files in a database, their history and regressions.

`series` reads result files into the points the archive keeps (no database
needed); `store` keeps them with SQLAlchemy; `regressions` judges each point
of a series against the points before it.
"""

# The default timeouts of the database, in seconds: of making a connection, and of one statement (on
# SQLite, of waiting for another command's write to end).
CONNECT_TIMEOUT = 10.0
STATEMENT_TIMEOUT = 60.0
