"""The archive's web page and its JSON API (Flask).

Every page is a template that Jinja escapes, or a page whose script fetches
the JSON API and writes the data into the page as text; no page has an inline
script, and the Content-Security-Policy allows scripts from this server only.
The archive is read-only unless uploads are allowed, and then an upload needs
one of the tokens the administrator set in BRIVALEX_UPLOAD_TOKENS (by name) or
BRIVALEX_UPLOAD_TOKEN; the name of the one used is kept with the result.
"""

import hmac
import ipaddress
import json
import os
import re
import sys
import tempfile

from flask import Flask, abort, jsonify, render_template, request
from werkzeug.exceptions import HTTPException, InternalServerError

from ..errors import ToolError
from .. import points
from ..archive.history import history
from ..archive.rows import record, series_record
from ..archive.store import Archive
from ..archive.verdict import compare_series
from ..text import cell, clip, clip_lines

# The text a port prints as its memory location until someone fills it in: the
# pages show it as "not stated", and a memory that is not stated differs from none.
UNSTATED_MEMORY = "Please put data memory location here"


def memory_text(value):
    """A memory location on one line, or "not stated" for the port's unfilled text."""
    if value is None:
        return ""
    text = " ".join(str(value).split())
    return "not stated" if text.startswith(UNSTATED_MEMORY) else text


# The largest upload accepted, in bytes.
MAX_UPLOAD = 64 << 20
# The items of one page of an API list: by default, and at most.
PAGE_DEFAULT = 100
PAGE_MAX = 1000
# Ids are 64-bit signed integers in every database.
ID_MAX = (1 << 63) - 1
_DIGITS = re.compile(r"[0-9]+", re.ASCII)

_FILTERS = ("processor", "board", "host", "compiler", "flags", "parameters", "label")

CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
       "base-uri 'none'; form-action 'self'; frame-ancestors 'none'")


def upload_tokens(environ=None):
    """The upload tokens by name: BRIVALEX_UPLOAD_TOKENS=name:token,name:token,... and the single token of
    BRIVALEX_UPLOAD_TOKEN, which is named "BRIVALEX_UPLOAD_TOKEN". No message shows a token."""
    environ = os.environ if environ is None else environ
    tokens = {}
    for n, entry in enumerate((environ.get("BRIVALEX_UPLOAD_TOKENS") or "").split(","), start=1):
        if not entry.strip():
            continue
        name, colon, token = entry.partition(":")
        name = name.strip()
        if not colon or not name or not token:
            raise ToolError(f"BRIVALEX_UPLOAD_TOKENS: entry {n} is not NAME:TOKEN")
        if name in tokens:
            raise ToolError(f"BRIVALEX_UPLOAD_TOKENS: the name {name!r} is given twice")
        tokens[name] = token
    if environ.get("BRIVALEX_UPLOAD_TOKEN"):
        tokens.setdefault("BRIVALEX_UPLOAD_TOKEN", environ["BRIVALEX_UPLOAD_TOKEN"])
    return tokens


def _token_name(given, tokens):
    """The name of the token `given`, or None; every token is compared, in constant time each."""
    found = None
    for name, token in tokens.items():
        if hmac.compare_digest(given.encode(), token.encode()) and found is None:
            found = name
    return found


def create_app(url=None, *, allow_uploads=False, token=None, tokens=None, connect_timeout=None,
               statement_timeout=None):
    """The Flask application over the archive at `url`. Uploads, when they are allowed, need one of
    `tokens` (by name) or the single `token`; the name of the one used is recorded with the result."""
    tokens = dict(tokens or {})
    if token:
        tokens.setdefault("BRIVALEX_UPLOAD_TOKEN", token)
    if allow_uploads and not tokens:
        raise ToolError("uploads need a token: set BRIVALEX_UPLOAD_TOKENS=name:token,... (or BRIVALEX_UPLOAD_TOKEN)")
    app = Flask(__name__)
    app.config.update(MAX_CONTENT_LENGTH=MAX_UPLOAD)
    app.json.sort_keys = False
    archive = Archive(url, connect_timeout=connect_timeout, statement_timeout=statement_timeout)
    app.extensions["brivalex_archive"] = archive

    app.add_template_filter(lambda v: _clip_cell(cell(v)), "cell")
    app.add_template_filter(_clip_cell, "clip")
    app.add_template_filter(lambda v: _clip_cell(memory_text(v)), "memory_text")
    app.jinja_env.globals["unstated_memory"] = UNSTATED_MEMORY

    @app.after_request
    def _headers(response):
        response.headers["Content-Security-Policy"] = CSP
        response.headers["X-Content-Type-Options"] = "nosniff"
        response.headers["Referrer-Policy"] = "no-referrer"
        return response

    def _int_arg(name):
        value = request.args.get(name, "")
        if not _DIGITS.fullmatch(value):
            abort(400, f"{name} must be a result number")
        # A number beyond any id names no result.
        return int(value) if len(value) <= 19 else ID_MAX + 1

    def _count_arg(name, default, low, high):
        value = request.args.get(name)
        if value is None:
            return default
        if not _DIGITS.fullmatch(value) or len(value) > 19 or not low <= int(value) <= high:
            abort(400, f"{name} must be a whole number from {low} to {high}")
        return int(value)

    def _page():
        """(limit, offset) of the page of a list that the request asks for."""
        return _count_arg("limit", PAGE_DEFAULT, 1, PAGE_MAX), _count_arg("offset", 0, 0, ID_MAX)

    def _paged(items, limit, offset, more):
        """The response of one page of a list, with a Link to the next page when there is one."""
        response = jsonify(items)
        if more:
            args = request.args.to_dict()
            args.update(limit=str(limit), offset=str(offset + limit))
            from urllib.parse import urlencode

            response.headers["Link"] = f'<{request.path}?{urlencode(args)}>; rel="next"'
        return response

    def _found(result_id):
        row = archive.get(result_id)
        if row is None:
            abort(404, f"no result {result_id}")
        return row

    # --- The JSON API -----------------------------------------------------

    @app.get("/api/results")
    def api_results():
        filters = {k: request.args[k] for k in _FILTERS if request.args.get(k)}
        for k in ("since", "until"):
            if request.args.get(k):
                filters[k] = points.parse_date(request.args[k])
                if filters[k] is None:
                    abort(400, f"{k}: not an ISO 8601 date")
        filters["publishable"] = request.args.get("publishable") in ("1", "true", "yes")
        order = request.args.get("order", "date")
        if order not in ("date", "label", "score"):
            abort(400, "order is date, label or score")
        limit, offset = _page()
        rows = archive.find(order=order, limit=limit + 1, offset=offset, **filters)
        return _paged([record(r) for r in rows[:limit]], limit, offset, len(rows) > limit)

    @app.get("/api/results/<int:result_id>")
    def api_result(result_id):
        row = _found(result_id)
        out = record(row, full=True)
        out["stored_runs"] = [{"position": r.position, "run": r.number, "warmup": r.warmup, "valid": r.valid,
                               "counted": r.counted, "status": r.status, "score": r.score,
                               "wall_seconds": r.wall_seconds} for r in row.runs]
        return jsonify(out)

    @app.get("/api/results/<int:result_id>/file")
    def api_file(result_id):
        row = _found(result_id)
        return app.response_class(row.file.content, mimetype="application/json", headers={
            "Content-Disposition": f"attachment; filename=result-{result_id}.json"})

    @app.get("/api/series")
    def api_series():
        limit, offset = _page()
        rows = archive.series(limit=limit + 1, offset=offset)
        return _paged([dict(series_record(s), results=n) for s, n in rows[:limit]], limit, offset,
                      len(rows) > limit)

    @app.get("/api/series/<int:series_id>/history")
    def api_history(series_id):
        found = archive.get_series(series_id)
        if found is None:
            abort(404, f"no series {series_id}")
        order = request.args.get("order", "date")
        if order not in ("date", "label"):
            abort(400, "order is date or label")
        limit, offset = _page()
        # Each point is judged against the points before it, so the whole series is judged.
        judged = history(archive, series_id, order=order)
        return _paged({"series": series_record(found), "points": judged[offset:offset + limit]}, limit, offset,
                      len(judged) > offset + limit)

    def _comparison():
        a, b = _found(_int_arg("a")), _found(_int_arg("b"))
        try:
            cmp = compare_series(json.loads(a.data), json.loads(b.data), same_file=a.file_id == b.file_id,
                                 names=(f"result {a.id}", f"result {b.id}"))
        except ToolError as e:
            abort(422, str(e))
        return a, b, cmp

    @app.get("/api/compare")
    def api_compare():
        a, b, cmp = _comparison()
        return jsonify({"a": record(a), "b": record(b), "comparison": cmp})

    @app.post("/api/results")
    def api_upload():
        if not allow_uploads:
            abort(403, "this archive is read-only")
        given = request.headers.get("Authorization", "")
        uploader = _token_name(given[7:], tokens) if given.startswith("Bearer ") else None
        if uploader is None:
            abort(401, "an upload needs one of the administrator's tokens (Authorization: Bearer TOKEN)")
        # The file goes through the same reader as any other, from a private temporary file.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "upload.json")
            with open(path, "wb") as f:
                _receive(f)
            with open(path, "rb") as f:
                content = f.read()
            warnings = []
            try:
                from ..resultfile import load
                from ..errors import InconsistentFile

                loaded = load(path, on_warning=warnings.append)
            except InconsistentFile as e:
                abort(422, str(e).replace(path, "the upload"))
            except ToolError as e:
                abort(400, str(e).replace(path, "the upload"))
        name = os.path.basename(request.args.get("name", "upload.json"))[:200] or "upload.json"
        series = request.args.get("series") or None
        try:
            messages = archive.add_loaded(loaded, content, name, series=series, uploaded_by=uploader)
        except ToolError as e:
            abort(400, str(e))
        return jsonify({"messages": [f"warning: {w.replace(path, name)}" for w in warnings] + messages,
                        "uploaded_by": uploader}), 201

    @app.errorhandler(HTTPException)
    def _error(e):
        if request.path.startswith("/api/"):
            response = jsonify({"error": e.description})
        else:
            response = app.make_response(render_template("error.html", code=e.code, message=e.description))
        response.status_code = e.code
        for key, value in e.get_headers():
            if key.lower() != "content-type":
                response.headers[key] = value
        return response

    @app.errorhandler(Exception)
    def _failure(e):
        # What the archive could not do: the error goes to the server's log, one line to the client.
        app.logger.error("%s %s: %s", request.method, request.path, e, exc_info=e)
        return _error(InternalServerError(f"the server could not answer ({type(e).__name__})"))

    # --- The pages ----------------------------------------------------------

    @app.get("/")
    def index():
        return render_template("index.html")

    @app.get("/result/<int:result_id>")
    def result_page(result_id):
        row = _found(result_id)
        return render_template("result.html", r=record(row, full=True), runs=row.runs)

    @app.get("/series")
    def series_page():
        return render_template("series.html", series=archive.series())

    @app.get("/series/<int:series_id>")
    def history_page(series_id):
        found = archive.get_series(series_id)
        if found is None:
            abort(404, f"no series {series_id}")
        return render_template("history.html", s=found)

    @app.get("/compare")
    def compare_page():
        a, b, cmp = _comparison()
        return render_template("compare.html", a=record(a), b=record(b), cmp=cmp, fields=COMPARE_FIELDS)

    return app


def _clip_cell(value):
    """A value as a page shows it: the beginning of a long text (see clip and clip_lines)."""
    if not isinstance(value, str):
        return value
    return clip_lines(value) if "\n" in value else clip(value)


def _receive(f):
    """Copies the request's body into `f`, refusing one longer than MAX_UPLOAD while it is read."""
    length = request.content_length
    if length is not None and length > MAX_UPLOAD:
        abort(413, f"an upload may be at most {MAX_UPLOAD >> 20} MiB")
    stream = request.stream
    size = 0
    while True:
        block = stream.read(1 << 16)
        if not block:
            return
        size += len(block)
        if size > MAX_UPLOAD:
            abort(413, f"an upload may be at most {MAX_UPLOAD >> 20} MiB")
        f.write(block)


COMPARE_FIELDS = (("host", "host"), ("board", "board"), ("parameters", "parameters"), ("label", "label"),
                  ("date (UTC)", "date_utc"), ("processor", "processor"), ("MHz", "mhz"),
                  ("compiler", "compiler_version"), ("flags", "compiler_flags"), ("memory", "memory"),
                  ("contexts", "contexts"), ("score (median)", "score"), ("median interval, low", "score_low"),
                  ("median interval, high", "score_high"), ("CV %", "cv_percent"), ("runs counted", "runs_counted"),
                  ("runs", "runs_total"), ("status", "status"), ("publishable", "publishable"),
                  ("emulated", "emulated"))


def serve(args):
    """`brivalex-results serve`: Flask's own server, for one user or a trial."""
    allow = args.allow_uploads
    app = create_app(args.db, allow_uploads=allow, tokens=upload_tokens() if allow else None,
                     connect_timeout=args.db_connect_timeout, statement_timeout=args.db_timeout)
    if not is_loopback(args.host):
        print(f"brivalex-results: warning: listening on {args.host}, not on this machine's loopback: the archive "
              f"is now readable from the network" + (", and open to uploads with a token" if allow else ""),
              file=sys.stderr, flush=True)
    print(f"brivalex-results: serving the archive on http://{args.host}:{args.port}/ "
          f"({'uploads with the token' if allow else 'read-only'}); Ctrl-C stops", flush=True)
    app.run(host=args.host, port=args.port, debug=False, use_reloader=False)
    return 0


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
    tokens = upload_tokens()
    return create_app(os.environ.get("BRIVALEX_DB"), allow_uploads=bool(tokens), tokens=tokens)
