"""The archive's database URL: where it is by default, and how a message shows it."""

import os


def default_url():
    """BRIVALEX_DB, or else a SQLite file in the user's data directory."""
    if os.environ.get("BRIVALEX_DB"):
        return os.environ["BRIVALEX_DB"]
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return f"sqlite:///{os.path.join(data, 'brivalex', 'results.db')}"


# The newest migration; the tests check that it is alembic's head.


def shown_url(text):
    """The URL as a message may show it: never any part of a password (which may hold an unencoded @)."""
    scheme, sep, rest = str(text).partition("://")
    if not sep:
        scheme, rest = None, str(text)
    at = rest.rfind("@")
    if at < 0:
        return str(text)
    user, colon, _ = rest[:at].partition(":")
    return f"{scheme + '://' if scheme is not None else ''}{user}{':***' if colon else ''}@{rest[at + 1:]}"


def password_of(text):
    _, sep, rest = str(text).partition("://")
    at = rest.rfind("@") if sep else -1
    if at < 0:
        return None
    _, colon, password = rest[:at].partition(":")
    return password if colon and password else None
