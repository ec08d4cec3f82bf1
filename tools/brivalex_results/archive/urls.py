"""The archive's database URL: where it is by default, and how a message shows it."""

import os
import re
from urllib.parse import unquote, unquote_plus

import sqlalchemy as sa

from ..base.errors import ToolError


def default_url():
    """BRIVALEX_DB, or else a SQLite file in the user's data directory."""
    if os.environ.get("BRIVALEX_DB"):
        return os.environ["BRIVALEX_DB"]
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return f"sqlite:///{os.path.join(data, 'brivalex', 'results.db')}"


# A URL's user name ends at the first of these; a ":" after it begins its password.
_USER = re.compile(r"[^:/?#@]*")


def _split(text):
    """(scheme with its "://", user name, password or None, the rest) of a URL as a message may cut it. A
    password may hold an unencoded "@" (which is refused later): it runs to the URL's last "@"."""
    scheme, sep, rest = str(text).partition("://")
    if not sep:
        scheme, rest = "", str(text)
    else:
        scheme += sep
    user = _USER.match(rest).group(0)
    after = rest[len(user):]
    if after.startswith("@"):
        return scheme, user, None, after[1:]
    at = after.rfind("@")
    if after.startswith(":") and at > 0:
        return scheme, user, after[1:at], after[at + 1:]
    return scheme, None, None, rest


def _secret_key(key):
    """Whether a query's key names a password, or where one is kept (password, passfile, sslpassword)."""
    return "pass" in unquote_plus(key).lower()


def shown_url(text):
    """The URL as a message may show it: no part of a password, whether in the user part (where it may hold
    an unencoded @) or in the query (password=, passfile=, sslpassword=)."""
    scheme, user, password, rest = _split(text)
    head = "" if user is None else f"{user}{':***' if password is not None else ''}@"
    where, mark, query = rest.partition("?")
    if mark:
        pairs = (pair.partition("=") for pair in query.split("&"))
        query = "&".join(f"{k}{eq}***" if eq and _secret_key(k) else k + eq + v for k, eq, v in pairs)
    return f"{scheme}{head}{where}{mark}{query}"


def secrets_of(text):
    """Every password a URL holds, as it is written and as it is meant (percent-decoded): what no message
    may show."""
    _, _, password, rest = _split(text)
    found = [] if password is None else [password]
    for key, eq, value in (pair.partition("=") for pair in rest.partition("?")[2].split("&")):
        if eq and _secret_key(key):
            found.append(value)
    found += [unquote(v) for v in found] + [unquote_plus(v) for v in found]
    return sorted({v for v in found if v}, key=len, reverse=True)


def parse_url(url):
    """(SQLAlchemy's URL, the URL as a message shows it, its passwords) of a database URL."""
    shown = shown_url(url)
    password = _split(url)[2]
    if password is not None and "@" in password:
        raise ToolError(f"--db {shown}: the password holds an '@': write it as %40")
    try:
        parsed = sa.engine.make_url(url)
    except sa.exc.ArgumentError:
        raise ToolError(f"--db {shown!r}: not a database URL (DRIVER://USER@HOST/NAME, or sqlite:///FILE)") from None
    except ValueError:
        raise ToolError(f"--db {shown!r}: not a database URL (its port is not a number)") from None
    return parsed, shown, secrets_of(url)
