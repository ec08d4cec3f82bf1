"""What a request of the archive's web page names: the archive, its results and its lists' pages."""

import re

from flask import abort, current_app, jsonify, request

from ..archive.models import ID_MAX
from ..archive.verdict import compare_stored
from ..base.errors import ToolError

# The items of one page of an API list: by default, and at most.
PAGE_DEFAULT = 100
PAGE_MAX = 1000
_DIGITS = re.compile(r"[0-9]+", re.ASCII)


def archive():
    """The archive the application serves."""
    return current_app.extensions["brivalex_archive"]


def int_arg(name):
    value = request.args.get(name, "")
    if not _DIGITS.fullmatch(value):
        abort(400, f"{name} must be a result number")
    # A number beyond any id names no result.
    return int(value) if len(value) <= 19 else ID_MAX + 1


def count_arg(name, default, low, high):
    value = request.args.get(name)
    if value is None:
        return default
    if not _DIGITS.fullmatch(value) or len(value) > 19 or not low <= int(value) <= high:
        abort(400, f"{name} must be a whole number from {low} to {high}")
    return int(value)


def page():
    """(limit, offset) of the page of a list that the request asks for."""
    return count_arg("limit", PAGE_DEFAULT, 1, PAGE_MAX), count_arg("offset", 0, 0, ID_MAX)


def paged(items, limit, offset, more):
    """The response of one page of a list, with a Link to the next page when there is one."""
    response = jsonify(items)
    if more:
        from urllib.parse import urlencode

        args = request.args.to_dict()
        args.update(limit=str(limit), offset=str(offset + limit))
        response.headers["Link"] = f'<{request.path}?{urlencode(args)}>; rel="next"'
    return response


def found(result_id):
    """The stored result of this id, or a 404."""
    row = archive().get(result_id)
    if row is None:
        abort(404, f"no result {result_id}")
    return row


def found_series(series_id):
    """The stored series of this id, or a 404."""
    series = archive().get_series(series_id)
    if series is None:
        abort(404, f"no series {series_id}")
    return series


def comparison():
    """(result a, result b, compare's result, its JSON object) of the results the request names as a and
    b: the comparison `compare` makes of the files they came from."""
    a, b = found(int_arg("a")), found(int_arg("b"))
    try:
        result, cmp = compare_stored((a.file.name, a.file.content, a.series_index),
                                     (b.file.name, b.file.content, b.series_index))
    except ToolError as e:
        abort(422, str(e))
    return a, b, result, cmp
