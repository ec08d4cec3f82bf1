"""The results archive: result files in a database, their history and regressions.

`store` keeps each series of a file as a result (SQLAlchemy, with the tables of
`models` and the rows of `rows`), `history` judges each point of a series against
the points before it by the rule of `regressions`, and `verdict` compares two
stored results as `compare` does. What a series' columns are comes from the
library (points), which needs no database.
"""

# The default timeouts of the database, in seconds: of making a connection, and of one statement (on
# SQLite, of waiting for another command's write to end).
CONNECT_TIMEOUT = 10.0
STATEMENT_TIMEOUT = 60.0
# The longest the database may be waited for, whether an option or the environment sets it: a week.
LONGEST_WAIT = 86400.0 * 7

# The filters of the archive's lists (Archive.find): those that match a part of a text field, and all.
TEXT_FILTERS = ("processor", "board", "host", "compiler", "flags", "parameters", "label")
FILTERS = TEXT_FILTERS + ("since", "until", "publishable")
