"""Uploads to the archive's web page: the administrator's tokens, and a request's body read with a limit."""

import hmac
import os

from flask import abort, request

from ..base.errors import ToolError
from ..results.resultfile import MAX_FILE_BYTES

# The largest upload accepted, in bytes: the largest result file the reader reads.
MAX_UPLOAD = MAX_FILE_BYTES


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


def token_name(given, tokens):
    """The name of the token `given`, or None; every token is compared, in constant time each."""
    found = None
    for name, token in tokens.items():
        if hmac.compare_digest(given.encode(), token.encode()) and found is None:
            found = name
    return found


def uploader(tokens):
    """The name of the token the request's Authorization header bears, or a 401."""
    given = request.headers.get("Authorization", "")
    name = token_name(given[7:], tokens) if given.startswith("Bearer ") else None
    if name is None:
        abort(401, "an upload needs one of the administrator's tokens (Authorization: Bearer TOKEN)")
    return name


def receive(f):
    """Copies the request's body into `f`, refusing one longer than MAX_UPLOAD while it is read."""
    length = request.content_length
    if length is not None and length > MAX_UPLOAD:
        abort(413, f"an upload may be at most {MAX_UPLOAD >> 20} MiB")
    stream = request.stream
    size = 0
    while True:
        try:
            block = stream.read(1 << 16)
        except OSError:
            # The server's reader of a chunked body, when the client closed it early or sent it too slowly.
            abort(400, "the upload ended before its end, or came too slowly")
        if not block:
            return
        size += len(block)
        if size > MAX_UPLOAD:
            abort(413, f"an upload may be at most {MAX_UPLOAD >> 20} MiB")
        f.write(block)
