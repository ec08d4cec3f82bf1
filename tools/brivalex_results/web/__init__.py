"""The archive's web page and its JSON API (Flask).

Every page is a template that Jinja escapes, or a page whose script fetches
the JSON API and writes the data into the page as text; no page has an inline
script, and the Content-Security-Policy allows scripts from this server only.
The archive is read-only unless uploads are allowed, and then an upload needs
one of the tokens the administrator set in BRIVALEX_UPLOAD_TOKENS (by name) or
BRIVALEX_UPLOAD_TOKEN; the name of the one used is kept with the result.
"""

import hmac
import json
import os
import tempfile

from flask import Flask, abort, jsonify, render_template, request

from ..results import ToolError
from ..archive import series as points
from ..archive.commands import history
from ..archive.store import Archive, record, series_record
from ..archive.verdict import compare_series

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

    app.add_template_filter(points.cell_text, "cell")
    app.add_template_filter(memory_text, "memory_text")
    app.jinja_env.globals["unstated_memory"] = UNSTATED_MEMORY

    @app.after_request
    def _headers(response):
        response.headers["Content-Security-Policy"] = CSP
        response.headers["X-Content-Type-Options"] = "nosniff"
        response.headers["Referrer-Policy"] = "no-referrer"
        return response

    def _int_arg(name):
        value = request.args.get(name, "")
        if not value.isdigit():
            abort(400, f"{name} must be a result number")
        return int(value)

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
        return jsonify([record(r) for r in archive.find(order=order, **filters)])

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
        return jsonify([dict(series_record(s), results=n) for s, n in archive.series()])

    @app.get("/api/series/<int:series_id>/history")
    def api_history(series_id):
        found = archive.get_series(series_id)
        if found is None:
            abort(404, f"no series {series_id}")
        order = request.args.get("order", "date")
        if order not in ("date", "label"):
            abort(400, "order is date or label")
        return jsonify({"series": series_record(found),
                        "points": history(archive, series_id, order=order)})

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
        content = request.get_data(cache=False)
        # The file goes through the same reader as any other, from a private temporary file.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "upload.json")
            with open(path, "wb") as f:
                f.write(content)
            warnings = []
            try:
                from ..results import InconsistentFile, load

                loaded = load(path, on_warning=warnings.append)
            except InconsistentFile as e:
                abort(422, str(e).replace(path, "the upload"))
            except ToolError as e:
                abort(400, str(e).replace(path, "the upload"))
        name = os.path.basename(request.args.get("name", "upload.json"))[:200] or "upload.json"
        series = request.args.get("series") or None
        messages = archive.add_loaded(loaded, content, name, series=series, uploaded_by=uploader)
        return jsonify({"messages": [f"warning: {w.replace(path, name)}" for w in warnings] + messages,
                        "uploaded_by": uploader}), 201

    @app.errorhandler(400)
    @app.errorhandler(401)
    @app.errorhandler(403)
    @app.errorhandler(404)
    @app.errorhandler(413)
    @app.errorhandler(422)
    def _error(e):
        if request.path.startswith("/api/"):
            return jsonify({"error": e.description}), e.code
        return render_template("error.html", code=e.code, message=e.description), e.code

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
    print(f"brivalex-results: serving the archive on http://{args.host}:{args.port}/ "
          f"({'uploads with the token' if allow else 'read-only'}); Ctrl-C stops", flush=True)
    app.run(host=args.host, port=args.port, debug=False, use_reloader=False)
    return 0


def wsgi_app():
    """For gunicorn: 'brivalex_results.web:wsgi_app()', configured by BRIVALEX_DB, BRIVALEX_DB_CONNECT_TIMEOUT,
    BRIVALEX_DB_TIMEOUT and the upload tokens (BRIVALEX_UPLOAD_TOKENS, BRIVALEX_UPLOAD_TOKEN): uploads are
    allowed when there is a token."""
    tokens = upload_tokens()
    return create_app(os.environ.get("BRIVALEX_DB"), allow_uploads=bool(tokens), tokens=tokens)
