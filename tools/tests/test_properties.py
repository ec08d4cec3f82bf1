"""Property tests with Hypothesis: mutated result files and console logs through every command and every
API route. Whatever the input, no traceback and no HTTP 500; exit status 0 only for a file the reader still
finds consistent and never for an inconsistent one; otherwise a documented exit status, or a 4xx, with one
line.

Each property has its own `max_examples`, so that all of them take well under a minute on two processors;
in CI (CI=true) the examples are the same on every run.
"""

import json
import os
import pathlib
import random
import string

import tempfile

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.configuration import set_hypothesis_home_dir

from archive_support import cli, interleaved_file, postgres_server, result_file  # noqa: F401 (fixtures)
from conftest import make_report

from brivalex_results.base import errors
from brivalex_results.results import resultfile
from brivalex_results.archive import TEXT_FILTERS
from brivalex_results.base.exits import BY_CODE, EXIT_INCONSISTENT
from brivalex_results.web import create_app

DOCUMENTED = set(BY_CODE)
# Hypothesis keeps its caches outside the source tree (and no database of examples: see _settings).
set_hypothesis_home_dir(os.path.join(tempfile.gettempdir(), "brivalex-hypothesis"))


def _settings(examples):
    return settings(max_examples=examples, deadline=None, derandomize=os.environ.get("CI") == "true",
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                                           HealthCheck.function_scoped_fixture], database=None)


# --- What to put where a value was ---------------------------------------------------

LIMITS = [0, -1, 1, 2 ** 31, 2 ** 32 - 1, 2 ** 63 - 1, 2 ** 63, 2 ** 64, -2 ** 63 - 1, 10 ** 30, 1e15, 1e15 + 1,
          1e19, 1e308, -1e308, 5e-324, 1e-300, -0.0, 0.5, True, False, None, "", "\u00b2", "\x1b[31m",
          "0001-01-01T00:00:00+23:59", "9999-12-31T23:59:59-23:59", "2026-02-30T00:00:00", "valid",
          "inconsistent", "0xffff", [], {}, [[]], {"": {}}]
# Texts of JSON that no Python value writes: numbers beyond a double, constants, a lone surrogate, nesting.
RAW = ["1e400", "-1e400", "NaN", "Infinity", "1" + "0" * 5000, "[" * 600 + "]" * 600, '"\\ud800"',
       '"\\udfff\\ud800"', '"\\u0000"', "-0", "1E+2", "0.1e-400"]
PLACEHOLDER = "\u2063raw\u2063"

values = st.one_of(
    st.sampled_from(LIMITS),
    st.integers(),
    st.floats(allow_nan=False, allow_infinity=False),
    st.text(max_size=30),
    st.sampled_from([4096, 4097, 20000]).map(lambda n: "x" * n),
    st.recursive(st.none() | st.booleans() | st.integers() | st.text(max_size=5),
                 lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=5), inner, max_size=3),
                 max_leaves=8),
)


def _places(value, where=()):
    """Every place in a JSON value: (path, value) pairs."""
    yield where, value
    if isinstance(value, dict):
        for k, v in value.items():
            yield from _places(v, where + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from _places(v, where + (i,))


@st.composite
def mutated_file(draw, bases):
    """The bytes of a valid result file with one to three edits: a value replaced, a field removed or added,
    raw JSON text put in; then perhaps its encoding spoiled or the file cut short."""
    data = json.loads(draw(st.sampled_from(bases)))
    raw = None
    for _ in range(draw(st.integers(1, 3))):
        places = [p for p in _places(data) if p[0]]
        where, _ = draw(st.sampled_from(places))
        parent = data
        for key in where[:-1]:
            parent = parent[key]
        how = draw(st.sampled_from(["replace", "replace", "replace", "remove", "add", "raw"]))
        if how == "remove":
            del parent[where[-1]]
        elif how == "add" and isinstance(parent, dict):
            parent[draw(st.text(max_size=8))] = draw(values)
        elif how == "raw" and raw is None:
            raw = draw(st.sampled_from(RAW))
            parent[where[-1]] = PLACEHOLDER
        else:
            parent[where[-1]] = draw(values)
    text = json.dumps(data, ensure_ascii=draw(st.booleans()), allow_nan=True)
    if raw is not None:
        text = text.replace(json.dumps(PLACEHOLDER), raw, 1).replace(json.dumps(PLACEHOLDER, ensure_ascii=False),
                                                                       raw, 1)
    blob = text.encode("utf-8", "surrogatepass")
    spoil = draw(st.sampled_from(["none", "none", "none", "bom", "bytes", "cut", "latin-1"]))
    if spoil == "bom":
        blob = b"\xef\xbb\xbf" + blob
    elif spoil == "bytes":
        at = draw(st.integers(0, len(blob)))
        blob = blob[:at] + draw(st.binary(min_size=1, max_size=4)) + blob[at:]
    elif spoil == "cut":
        blob = blob[:draw(st.integers(0, len(blob)))]
    elif spoil == "latin-1":
        blob = text.encode("latin-1", "replace")
    return blob


def _reading(path):
    """What the reader makes of a file: "consistent", "inconsistent" or "refused"."""
    try:
        resultfile.load(path, on_warning=None)
    except errors.InconsistentFile:
        return "inconsistent"
    except errors.ResultFileError:
        return "refused"
    return "consistent"


def _lines(stderr):
    """The lines of standard error that are not warnings."""
    return [line for line in stderr.splitlines() if not line.startswith("brivalex-results: warning:")]


@pytest.fixture(scope="module")
def bases(tmp_path_factory):
    d = tmp_path_factory.mktemp("bases")
    single = result_file(d, "single", [100, 101, 102], label="r1", mhz=2000)
    short = result_file(d, "short", [90, 91], short=(2,), extra=["--allow-short"])
    multi = interleaved_file(d, "multi", [("A", [100, 101]), ("B", [90, 92])])
    return [p.read_text() for p in (single, short, multi)]


@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    return tmp_path_factory.mktemp("mutated")


@pytest.fixture(scope="module", params=["sqlite", "postgresql"])
def new_archive(request, tmp_path_factory):
    """Makes new archives on each database in turn: SQLite files, and databases on the real PostgreSQL
    server (whose texts hold no NUL, where SQLite's do)."""
    if request.param == "sqlite":
        return lambda: f"sqlite:///{tmp_path_factory.mktemp('sqlite') / 'results.db'}"
    return request.getfixturevalue("postgres_server").new_database


@pytest.fixture(scope="module")
def database(new_archive):
    """One archive, kept over a property's examples."""
    return new_archive()


def _check(got, reading, what):
    assert got.returncode in DOCUMENTED, (what, got)
    if reading == "inconsistent":
        assert got.returncode == EXIT_INCONSISTENT, (what, got)
    elif reading == "refused":
        assert got.returncode == 1, (what, got)
    if got.returncode in (1, EXIT_INCONSISTENT):
        assert len(_lines(got.stderr)) == 1, (what, got.stderr)


@_settings(80)
@given(data=st.data())
def test_mutated_result_files_through_every_command(bases, workdir, database, data):
    blob = data.draw(mutated_file(bases))
    path = workdir / "mutated.json"
    path.write_bytes(blob)
    reading = _reading(path)
    good = workdir / "good.json"
    good.write_text(bases[0])
    db = database
    commands = [["compare", path], ["compare", good, path, "--json"], ["export", path, "--csv"],
                ["export", path, "--lnt"], ["export", path, "--bmf"], ["archive", "add", path, "--db", db]]
    if data.draw(st.integers(0, 9)) == 0:
        commands.append(["plot", path, "-o", workdir / f"chart{random.randrange(1 << 30)}.svg"])
    for args in commands:
        got = cli(*args)
        _check(got, reading, args)
        if args[0] == "archive" and got.returncode == 0:
            # What the archive kept, every page and route shows without a 500.
            client = create_app(db).test_client()
            for line in got.stderr.splitlines():
                if "as result " in line:
                    rid = line.split("as result ")[1].split()[0]
                    for url in (f"/api/results/{rid}", f"/result/{rid}", f"/api/results/{rid}/file",
                                f"/compare?a=1&b={rid}", f"/api/compare?a={rid}&b={rid}"):
                        status = client.get(url).status_code
                        assert status < 500 and (status != 422 or "compare" in url), (url, status)


# --- Console logs ----------------------------------------------------------------------

LINE_EDITS = ["", " ", "\t", "\r", "\x00", "\x1b[2J", "\ufeff", "\u00b2", "-", "0x", "9" * 30, "9" * 5000,
              "9" * 400 + ".0", "10000000000000000000.000000", "-18928.639031", "-0.000000", "0.000001", "1e400",
              "-1.5", "nan", "inf", "18446744073709551616", "0x10000", "x" * 9000, "\udc80"]


@st.composite
def mutated_log(draw):
    """A console log of one to three reports with one to four edits: a line's value changed, a line removed,
    doubled or moved, a line end changed; then perhaps bytes that are not UTF-8."""
    reports = "".join(make_report(draw(st.sampled_from([100.0, 19000.0, 1e14])),
                                  seconds=draw(st.sampled_from([2.0, 12.0])),
                                  kind=draw(st.sampled_from(["2K performance", "2K validation", None])),
                                  contexts=draw(st.sampled_from([1, 1, 4])))
                      for _ in range(draw(st.integers(1, 3))))
    lines = ("U-Boot 2026.01\r\n" + reports).split("\n")
    for _ in range(draw(st.integers(1, 4))):
        i = draw(st.integers(0, len(lines) - 1))
        how = draw(st.sampled_from(["value", "value", "value", "remove", "double", "swap", "ending", "insert"]))
        fields = [k for k, line in enumerate(lines) if ": " in line]
        if how == "value" and fields:
            i = draw(st.sampled_from(fields))
            head, sep, _ = lines[i].partition(": ")
            lines[i] = head + (sep or " : ") + draw(st.one_of(st.sampled_from(LINE_EDITS), st.text(max_size=20)))
        elif how == "remove":
            del lines[i]
        elif how == "double":
            lines.insert(i, lines[i])
        elif how == "swap":
            j = draw(st.integers(0, len(lines) - 1))
            lines[i], lines[j] = lines[j], lines[i]
        elif how == "ending":
            lines[i] += draw(st.sampled_from(["\r", "\r\r", "\n\r", "\x00"]))
        else:
            lines.insert(i, draw(st.sampled_from(LINE_EDITS + ["brivalex: refused", "Brivalex Size    : 666"])))
        if not lines:
            lines = [""]
    blob = "\n".join(lines).encode("utf-8", "surrogateescape")
    if draw(st.booleans()):
        at = draw(st.integers(0, len(blob)))
        blob = blob[:at] + draw(st.binary(min_size=1, max_size=3)) + blob[at:]
    return blob


@_settings(200)
@given(blob=mutated_log())
def test_parse_of_mutated_logs_writes_only_what_it_reads_again(workdir, blob):
    log = workdir / "console.log"
    log.write_bytes(blob)
    out = workdir / "parsed.json"
    if out.exists():
        out.unlink()
    got = cli("parse", log, "-o", out)
    assert got.returncode in DOCUMENTED and got.returncode not in (2, 8), got
    if got.returncode == 1:
        assert len(got.stderr.splitlines()) == 1 and not out.exists(), got.stderr
        return
    # What parse writes, its own reader reads, and finds the same status.
    loaded = resultfile.load(out, on_warning=None)
    assert loaded["exit_status"] == got.returncode
    assert "\x1b" not in got.stderr


# --- The API and the pages -----------------------------------------------------------

@pytest.fixture(scope="module")
def client(tmp_path_factory, new_archive):
    d = tmp_path_factory.mktemp("api")
    url = new_archive()
    for name, scores in (("a", [100, 101, 102]), ("b", [90, 91, 92])):
        assert cli("archive", "add", result_file(d, name, scores, label=name), "--db", url).returncode == 0
    return create_app(url, allow_uploads=True, tokens={"t": "s3cret"}).test_client()


ROUTES = ["/api/results", "/api/results/{id}", "/api/results/{id}/file", "/api/series", "/api/series/{id}/history",
          "/api/compare", "/", "/result/{id}", "/series", "/series/{id}", "/compare", "/static/{id}"]
ARGS = ["limit", "offset", "since", "until", "order", "a", "b", "publishable", "compiler", "host", "name", "series"]
URL_TEXT = st.one_of(st.sampled_from(["1", "2", "0", "-1", str(1 << 63), "9" * 40, "\u00b2", "\u0661", "1.5", "",
                                      "0001-01-01T00:00:00+23:59", "9999-12-31T23:59:59-23:59", "%00", "%ff",
                                      "%ed%a0%80", "..", "x" * 5000, "date", "score", "1e400"]),
                     st.text(alphabet=string.printable, max_size=12))


@_settings(150)
@given(route=st.sampled_from(ROUTES), ident=URL_TEXT, query=st.dictionaries(st.sampled_from(ARGS), URL_TEXT,
                                                                             max_size=3))
def test_every_route_answers_hostile_requests_without_a_500(client, route, ident, query):
    from urllib.parse import quote

    path = route.replace("{id}", quote(ident, safe="%"))
    qs = "&".join(f"{k}={quote(v, safe='%')}" for k, v in query.items())
    response = client.get(path + ("?" + qs if qs else ""))
    assert response.status_code < 500, (path, qs, response.status_code)
    if response.status_code >= 400 and path.startswith("/api/"):
        [line] = response.get_json()["error"].splitlines()


@pytest.fixture(scope="module")
def both_databases(tmp_path_factory, postgres_server):
    """The same results, added in the same order, on SQLite and on the PostgreSQL server."""
    d = tmp_path_factory.mktemp("both")
    files = [result_file(d, "a", [100, 101], label="r1", machine="Box_1", processor="Xeon 100%"),
             result_file(d, "b", [90, 91], label="R2", machine="box\\2", version="gcc 14", flags="-O3"),
             result_file(d, "c", [80, 81], label="\u00e9t\u00e9", machine="\u00c9cole", board="mps2")]
    clients = []
    for url in (f"sqlite:///{d / 'results.db'}", postgres_server.new_database()):
        for path in files:
            assert cli("archive", "add", path, "--db", url).returncode == 0
        clients.append(create_app(url).test_client())
    return clients


FILTER_TEXT = st.one_of(st.sampled_from(["%", "_", "\\", "\x00", "a\x00b", "box", "BOX_", "0%", "gcc", "\u00e9",
                                         "\u00c9", "\u0130", "\ufffd", "x" * 5000]),
                        st.text(alphabet=st.characters(blacklist_categories=("Cs",)), max_size=6))


@_settings(100)
@given(query=st.dictionaries(st.sampled_from(TEXT_FILTERS + ("order", "name", "series")), FILTER_TEXT, min_size=1,
                             max_size=3))
def test_both_databases_give_the_same_answer_to_every_text_filter(both_databases, query):
    from urllib.parse import urlencode

    answers = [c.get("/api/results?" + urlencode(query)) for c in both_databases]
    assert answers[0].status_code == answers[1].status_code, (query, [a.get_json() for a in answers])
    assert answers[0].status_code in (200, 400), (query, answers[0].status_code)
    ids = [[r["id"] for r in a.get_json()] if a.status_code == 200 else a.get_json()["error"] for a in answers]
    assert ids[0] == ids[1], query


@_settings(40)
@given(data=st.data())
def test_uploads_of_mutated_files_get_a_4xx_with_one_line_or_are_stored(bases, client, workdir, data):
    blob = data.draw(mutated_file(bases))
    path = workdir / "upload.json"
    path.write_bytes(blob)
    reading = _reading(path)
    response = client.post("/api/results", data=blob, headers={"Authorization": "Bearer s3cret"})
    assert response.status_code < 500, response.get_json()
    if reading != "consistent":
        assert response.status_code == (422 if reading == "inconsistent" else 400), (reading, response.get_json())
    if response.status_code >= 400:
        [line] = response.get_json()["error"].splitlines()
