"""The archive's database URL: where it is by default, and how a message shows it."""

import os

import sqlalchemy as sa

from ..errors import ToolError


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


def parse_url(url):
    """(SQLAlchemy's URL, the URL as a message shows it, its password or None) of a database URL."""
    shown = shown_url(url)
    password = password_of(url)
    if password is not None and "@" in password:
        raise ToolError(f"--db {shown}: the password holds an '@': write it as %40")
    try:
        parsed = sa.engine.make_url(url)
    except sa.exc.ArgumentError:
        raise ToolError(f"--db {shown!r}: not a database URL (DRIVER://USER@HOST/NAME, or sqlite:///FILE)") from None
    except ValueError:
        raise ToolError(f"--db {shown!r}: not a database URL (its port is not a number)") from None
    return parsed, shown, password
