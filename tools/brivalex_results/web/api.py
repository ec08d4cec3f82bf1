"""The archive's JSON API: results, series and their histories, regressions, comparisons, and uploads."""

import os
import tempfile

from flask import Blueprint, abort, current_app, jsonify, request

from ..analysis import points
from ..archive import TEXT_FILTERS
from ..archive.history import history, latest_regressions
from ..archive.rows import record, series_record
from ..base.errors import Forbidden, InconsistentFile, ToolError
from ..results.resultfile import load_with_bytes
from .lookup import archive, comparison, found, found_series, page, paged
from .uploads import receive, uploader

api = Blueprint("api", __name__)


@api.get("/api/results")
def api_results():
    filters = {k: request.args[k] for k in TEXT_FILTERS if request.args.get(k)}
    for k in ("since", "until"):
        if request.args.get(k):
            filters[k] = points.parse_date(request.args[k])
            if filters[k] is None:
                abort(400, f"{k}: not an ISO 8601 date")
    filters["publishable"] = request.args.get("publishable") in ("1", "true", "yes")
    order = request.args.get("order", "date")
    if order not in ("date", "label", "score"):
        abort(400, "order is date, label or score")
    limit, offset = page()
    rows = archive().find(order=order, limit=limit + 1, offset=offset, **filters)
    return paged([record(r) for r in rows[:limit]], limit, offset, len(rows) > limit)


@api.get("/api/results/<int:result_id>")
def api_result(result_id):
    row = found(result_id)
    out = record(row, full=True)
    out["stored_runs"] = [{"position": r.position, "run": r.number, "warmup": r.warmup, "valid": r.valid,
                           "counted": r.counted, "status": r.status, "score": r.score,
                           "wall_seconds": r.wall_seconds} for r in row.runs]
    return jsonify(out)


@api.get("/api/results/<int:result_id>/file")
def api_file(result_id):
    row = found(result_id)
    return current_app.response_class(row.file.content, mimetype="application/json", headers={
        "Content-Disposition": f"attachment; filename=result-{result_id}.json"})


@api.get("/api/series")
def api_series():
    limit, offset = page()
    rows = archive().series(limit=limit + 1, offset=offset)
    return paged([dict(series_record(s), results=n) for s, n in rows[:limit]], limit, offset, len(rows) > limit)


@api.get("/api/series/<int:series_id>/history")
def api_history(series_id):
    series = found_series(series_id)
    order = request.args.get("order", "date")
    if order not in ("date", "label"):
        abort(400, "order is date or label")
    limit, offset = page()
    # Each point is judged against the points before it, so the whole series is judged.
    judged = history(archive(), series_id, order=order)
    return paged({"series": series_record(series), "points": judged[offset:offset + limit]}, limit, offset,
                 len(judged) > offset + limit)


@api.get("/api/regressions")
def api_regressions():
    limit, offset = page()
    found = latest_regressions(archive())
    return paged(found[offset:offset + limit], limit, offset, len(found) > offset + limit)


@api.get("/api/compare")
def api_compare():
    a, b, _, cmp = comparison()
    return jsonify({"a": record(a), "b": record(b), "comparison": cmp})


@api.post("/api/results")
def api_upload():
    tokens = current_app.config["BRIVALEX_UPLOAD_TOKENS"]
    if tokens is None:
        abort(403, "this archive is read-only")
    who = uploader(tokens)
    # The file goes through the same reader as any other, from a private temporary file.
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "upload.json")
        with open(path, "wb") as f:
            receive(f)
        warnings = []
        try:
            loaded, content = load_with_bytes(path, on_warning=warnings.append, strict=True)
        except InconsistentFile as e:
            abort(422, str(e).replace(path, "the upload"))
        except ToolError as e:
            abort(400, str(e).replace(path, "the upload"))
    name = os.path.basename(request.args.get("name", "upload.json"))[:200] or "upload.json"
    series = request.args.get("series") or None
    try:
        messages = archive().add_loaded(loaded, content, name, series=series, uploaded_by=who)
    except Forbidden as e:
        abort(403, str(e))
    except ToolError as e:
        abort(400, str(e))
    return jsonify({"messages": [f"warning: {w.replace(path, name)}" for w in warnings] + messages,
                    "uploaded_by": who}), 201
