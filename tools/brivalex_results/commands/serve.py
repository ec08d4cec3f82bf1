"""serve: the archive's web page and JSON API, on Flask's own server."""

import sys

from . import argtypes
from .archive import database_errors, db_options


def add_parser(sub, fmt):
    p = sub.add_parser(
        "serve", formatter_class=fmt, help="a web page of the archive: scores, results, history, comparisons",
        description="Serves the archive as a web page and a JSON API, read-only unless uploads are "
                    "allowed. For a team, run it under gunicorn (see docs/archive.md).")
    db_options(p)
    p.add_argument("--host", default="127.0.0.1", help="the address to listen on (default 127.0.0.1: this "
                                                       "machine only; any other says so on standard error)")
    p.add_argument("--port", type=argtypes.port, default=8080, help="the port, 1 to 65535 (default 8080)")
    p.add_argument("--allow-uploads", action="store_true",
                   help="accept result files posted to /api/results with one of the tokens of "
                        "$BRIVALEX_UPLOAD_TOKENS (NAME:TOKEN,...) or $BRIVALEX_UPLOAD_TOKEN")
    p.set_defaults(handler=main)


def main(parser, args, command_line):
    """Flask's own server, for one user or a trial."""
    from ..web import create_app, is_loopback, upload_tokens

    allow = args.allow_uploads
    with database_errors():
        # Read-only, it serves only an archive that is there; with uploads it makes one.
        app = create_app(args.db, allow_uploads=allow, tokens=upload_tokens() if allow else None,
                         connect_timeout=args.db_connect_timeout, statement_timeout=args.db_timeout, create=allow)
    if not is_loopback(args.host):
        print(f"brivalex-results: warning: listening on {args.host}, not on this machine's loopback: the archive "
              f"is now readable from the network" + (", and open to uploads with a token" if allow else ""),
              file=sys.stderr, flush=True)
    print(f"brivalex-results: serving the archive on http://{args.host}:{args.port}/ "
          f"({'uploads with the token' if allow else 'read-only'}); Ctrl-C stops", flush=True)
    with database_errors():
        app.run(host=args.host, port=args.port, debug=False, use_reloader=False)
    return 0
