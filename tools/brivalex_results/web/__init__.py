"""The archive's web page and its JSON API (Flask).

Every page is a template that Jinja escapes, or a page whose script fetches
the JSON API and writes the data into the page as text; no page has an inline
script, and the Content-Security-Policy allows scripts from this server only.
The archive is read-only unless uploads are allowed, and then an upload needs
one of the tokens the administrator set in BRIVALEX_UPLOAD_TOKENS (by name) or
BRIVALEX_UPLOAD_TOKEN; the name of the one used is kept with the result.
"""

import ipaddress
import os
import sys

from flask import Flask, abort, current_app, jsonify, render_template, request
from werkzeug.exceptions import HTTPException, InternalServerError
from werkzeug.routing import IntegerConverter

from ..archive.store import Archive
from ..base.errors import ToolError
from .api import api
from .pages import pages
from . import uploads
from .uploads import upload_tokens

# The exit status of a gunicorn worker whose application cannot load.
_GUNICORN_APP_LOAD_ERROR = 4

CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
       "base-uri 'none'; form-action 'self'; frame-ancestors 'none'")


def create_app(url=None, *, allow_uploads=False, token=None, tokens=None, connect_timeout=None,
               statement_timeout=None, create=True):
    """The Flask application over the archive at `url`. Uploads, when they are allowed, need one of
    `tokens` (by name) or the single `token`; the name of the one used is recorded with the result.
    Without `create`, an archive that is not there is refused (see Archive)."""
    tokens = dict(tokens or {})
    if token:
        tokens.setdefault("BRIVALEX_UPLOAD_TOKEN", token)
    if allow_uploads and not tokens:
        raise ToolError("uploads need a token: set BRIVALEX_UPLOAD_TOKENS=name:token,... (or BRIVALEX_UPLOAD_TOKEN)")
    app = Flask(__name__)
    app.config.update(MAX_CONTENT_LENGTH=uploads.MAX_UPLOAD, BRIVALEX_UPLOAD_TOKENS=tokens if allow_uploads else None)
    app.json.sort_keys = False
    app.extensions["brivalex_archive"] = Archive(url, connect_timeout=connect_timeout,
                                                 statement_timeout=statement_timeout, create=create)
    # Before the routes are made: /result/<int:id> takes ASCII digits only.
    app.url_map.converters["int"] = _AsciiInteger
    app.register_blueprint(api)
    app.register_blueprint(pages)
    app.before_request(_no_nul)
    app.after_request(_headers)
    app.register_error_handler(HTTPException, _error)
    app.register_error_handler(Exception, _failure)
    return app


class _AsciiInteger(IntegerConverter):
    """A number in a route, in ASCII digits ("\\d" would take "\u0661" for 1)."""

    regex = r"[0-9]+"


def _no_nul():
    """A 400 for a query that holds a NUL character: no text the archive keeps or matches can hold one."""
    for key, value in request.args.items(multi=True):
        if "\x00" in key or "\x00" in value:
            abort(400, f"the query's {key[:40]!r} holds a NUL character")


def _headers(response):
    response.headers["Content-Security-Policy"] = CSP
    response.headers["X-Content-Type-Options"] = "nosniff"
    response.headers["Referrer-Policy"] = "no-referrer"
    return response


def _error(e):
    """An HTTP error: a JSON object for the API, a page for the rest."""
    if request.path.startswith("/api/"):
        response = jsonify({"error": e.description})
    else:
        response = current_app.make_response(render_template("error.html", code=e.code, message=e.description))
    response.status_code = e.code
    for key, value in e.get_headers():
        if key.lower() != "content-type":
            response.headers[key] = value
    return response


def _failure(e):
    """What the archive could not do: the error goes to the server's log, one line to the client."""
    current_app.logger.error("%s %s: %s", request.method, request.path, e, exc_info=e)
    return _error(InternalServerError(f"the server could not answer ({type(e).__name__})"))


def is_loopback(host):
    """Whether every address `host` names is this machine's loopback (an address or a name that resolves)."""
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        pass
    import socket

    try:
        found = socket.getaddrinfo(host, None)
    except (OSError, UnicodeError):
        return False
    return bool(found) and all(ipaddress.ip_address(a[4][0].split("%")[0]).is_loopback for a in found)


def wsgi_app():
    """For gunicorn: 'brivalex_results.web:wsgi_app()', configured by BRIVALEX_DB, BRIVALEX_DB_CONNECT_TIMEOUT,
    BRIVALEX_DB_TIMEOUT and the upload tokens (BRIVALEX_UPLOAD_TOKENS, BRIVALEX_UPLOAD_TOKEN): uploads are
    allowed when there is a token."""
    try:
        tokens = upload_tokens()
        # Read-only, it serves only an archive that is there.
        return create_app(os.environ.get("BRIVALEX_DB"), allow_uploads=bool(tokens), tokens=tokens,
                          create=bool(tokens))
    except ToolError as e:
        # One line in gunicorn's log (its traceback would show the driver's own message too), then the
        # status by which gunicorn's arbiter knows the application cannot load, and stops.
        print(f"brivalex-results: {e}", file=sys.stderr, flush=True)
        sys.exit(_GUNICORN_APP_LOAD_ERROR)
