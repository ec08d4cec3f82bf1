"""The results archive: result files in a database, their history and regressions.

`series` reads result files into the points the archive keeps (no database
needed); `store` keeps them with SQLAlchemy; `regressions` judges each point
of a series against the points before it.
"""
