"""The archive's web page and JSON API: Flask's test client, and the page in a real headless chromium."""

import io
import json
import os
import re
import shutil
import threading

import pytest

from archive_support import archive_url, cli, noisy_scores, postgres_server, result_file, timed_file  # noqa: F401

from brivalex_results.archive import store
from brivalex_results import web
from brivalex_results.web import create_app

PAYLOAD = '<script>window.__pwned = 1</script><img src="x" onerror="window.__pwned = 2">'


@pytest.fixture(scope="module")
def filled_archive(tmp_path_factory):
    """Six nightly results of one host with a 15% drop at the last, one of a board, and a hostile one."""
    d = tmp_path_factory.mktemp("web")
    url = f"sqlite:///{d / 'results.db'}"
    levels = [100] * 5 + [85]
    with store.Archive(url) as a:
        for i, scores in enumerate(noisy_scores(levels, runs=3)):
            a.add_file(result_file(d, f"nightly{i}", scores, label=f"r{i:02d}", processor="Xeon E5", mhz=2000))
        a.add_file(result_file(d, "board", [40, 41], machine="lab", board="mps2-an386", version="clang 14",
                               processor="Cortex-M4", mhz=25, flags="-Os"))
        a.add_file(result_file(d, "hostile", [70, 71], machine=PAYLOAD, board="<b>board</b>", version=PAYLOAD,
                               flags="-O2 '; DROP TABLE results; --"))
    return url


@pytest.fixture(scope="module")
def client(filled_archive):
    return create_app(filled_archive).test_client()


def test_api_serves_the_results_and_every_page_its_data(client):
    rows = client.get("/api/results").get_json()
    assert len(rows) == 8
    hostile = next(r for r in rows if r["compiler_version"] == PAYLOAD)
    assert hostile["series"]["host"] == PAYLOAD and hostile["compiler_flags"] == "-O2 '; DROP TABLE results; --"
    assert [r["compiler_version"] for r in client.get("/api/results?compiler=clang").get_json()] == ["clang 14"]
    assert len(client.get("/api/results?publishable=1&processor=xeon").get_json()) == 6

    full = client.get(f"/api/results/{hostile['id']}").get_json()
    assert full["data"]["identification"]["compiler_version"] == PAYLOAD
    assert [r["score"] for r in full["stored_runs"]] == [70.0, 71.0]
    original = client.get(f"/api/results/{hostile['id']}/file")
    assert original.headers["Content-Disposition"].startswith("attachment")
    assert json.loads(original.data)["provenance"]["host"] == PAYLOAD

    series = client.get("/api/series").get_json()
    nightly = next(s for s in series if s["results"] == 6)
    points = client.get(f"/api/series/{nightly['id']}/history").get_json()["points"]
    assert [p["label"] for p in points] == [f"r{i:02d}" for i in range(6)]
    assert points[-1]["judgement"]["verdict"] == "slower"

    first, last = points[0]["id"], points[-1]["id"]
    cmp = client.get(f"/api/compare?a={first}&b={last}").get_json()["comparison"]
    assert cmp["verdict"] == "slower" and cmp["ratio"] == pytest.approx(0.85, rel=0.03)
    page = client.get(f"/compare?a={first}&b={last}").get_data(as_text=True)
    assert re.search(r"B is <strong>slower</strong>", page)


@pytest.mark.parametrize("url, status", [
    ("/api/results/999", 404), ("/result/999", 404), ("/api/series/999/history", 404),
    ("/api/compare?a=1", 400), ("/compare?a=1&b=x", 400), ("/api/results?since=yesterday", 400),
    ("/api/results?order=id;drop", 400),
])
def test_bad_requests(client, url, status):
    response = client.get(url)
    assert response.status_code == status
    if url.startswith("/api/"):
        assert "error" in response.get_json()


def test_pages_show_untrusted_text_as_text(client):
    hostile = next(r for r in client.get("/api/results").get_json() if r["compiler_version"] == PAYLOAD)
    nightly = next(s for s in client.get("/api/series").get_json() if s["results"] == 6)
    for url in ("/", "/series", f"/series/{hostile['series']['id']}", f"/result/{hostile['id']}",
                f"/compare?a={hostile['id']}&b=1", f"/series/{nightly['id']}", "/regressions"):
        response = client.get(url)
        page = response.get_data(as_text=True)
        assert response.status_code == 200, url
        assert "script-src 'self'" in response.headers["Content-Security-Policy"]
        # The only scripts are the server's own file; every payload is escaped.
        assert re.findall(r"<script[^>]*>", page) == ['<script src="/static/app.js" defer>']
        assert "<img" not in page and "<b>board" not in page
    page = client.get(f"/result/{hostile['id']}").get_data(as_text=True)
    assert "&lt;script&gt;window.__pwned = 1&lt;/script&gt;" in page


@pytest.mark.parametrize("allow, header, status", [
    (False, "Bearer s3cret", 403), (True, None, 401), (True, "Bearer wrong", 401), (True, "s3cret", 401),
    (True, "Bearer s3cret", 201),
])
def test_uploads_need_the_administrators_token(tmp_path, allow, header, status):
    app = create_app(f"sqlite:///{tmp_path / 'up.db'}", allow_uploads=allow, token="s3cret" if allow else None)
    c = app.test_client()
    body = result_file(tmp_path, "up", [100, 101]).read_bytes()
    headers = {"Authorization": header} if header else {}
    response = c.post("/api/results?name=../../up.json", data=body, headers=headers)
    assert response.status_code == status
    assert len(c.get("/api/results").get_json()) == (1 if status == 201 else 0)
    if status == 201:
        assert response.get_json()["messages"] == ["up.json series 1: added as result 1 (2 of 2 runs counted)"]
        bad = c.post("/api/results", data=b'{"schema": "nothing"}', headers=headers)
        assert bad.status_code == 400 and "not a brivalex-results file" in bad.get_json()["error"]


def test_an_upload_replaces_only_its_own_tokens_result_which_stays_as_history(tmp_path):
    url = f"sqlite:///{tmp_path / 'up.db'}"
    c = create_app(url, allow_uploads=True, tokens={"alice": "t-a", "bob": "t-b"}).test_client()
    v = {n: timed_file(tmp_path / f"v{n}.json", [20000, 20100, 20050, 20070, 20010][:n]) for n in (2, 3, 4, 5)}

    def upload(n, token):
        response = c.post(f"/api/results?name=v{n}.json", data=v[n].read_bytes(),
                          headers={"Authorization": f"Bearer {token}"})
        return response.status_code, response.get_json()

    assert upload(2, "t-a")[0] == 201
    assert upload(3, "t-b") == (403, {"error": "v3.json series 1: not stored: it would replace result 1, which was "
                                               "stored under another token"})
    status, said = upload(3, "t-a")
    assert status == 201 and said["messages"] == ["v3.json series 1: result 2 replaces result 1, whose 2 run(s) it "
                                                  "holds (3 now)"]
    # The archive's owner replaces any result; an upload then replaces that one no more.
    proc = cli("archive", "add", v[4], "--db", url)
    assert proc.returncode == 0 and "result 3 replaces result 2" in proc.stderr
    assert upload(5, "t-a")[0] == 403

    # Lists, series and histories count the newest version only.
    assert [(r["id"], r["runs_total"]) for r in c.get("/api/results").get_json()] == [(3, 4)]
    [series] = c.get("/api/series").get_json()
    assert series["results"] == 1
    assert [p["id"] for p in c.get(f"/api/series/{series['id']}/history").get_json()["points"]] == [3]
    # Each version stays, with what replaced it, from which upload and who sent it; its file as it came.
    first, second = c.get("/api/results/1").get_json(), c.get("/api/results/2").get_json()
    assert (first["uploaded_by"], first["runs_total"], first["replaces"]) == ("alice", 2, [])
    assert first["replaced_by"] == {"id": 2, "file": "v3.json", "uploaded_by": "alice",
                                    "added_utc": second["added_utc"]}
    assert second["replaced_by"]["id"] == 3 and second["replaced_by"]["uploaded_by"] is None
    assert second["replaces"] == [1] and c.get("/api/results/3").get_json()["replaced_by"] is None
    assert c.get("/api/results/1/file").data == v[2].read_bytes()
    page = " ".join(c.get("/result/2").get_data(as_text=True).split())
    assert "Replaced by <a href=\"/result/3\">result 3</a>" in page and "added by archive add" in page
    assert "uploaded by alice" in c.get("/result/1").get_data(as_text=True)


def test_uploads_without_a_token_are_refused_at_start(tmp_path):
    from brivalex_results.base.errors import ToolError

    with pytest.raises(ToolError, match="BRIVALEX_UPLOAD_TOKEN"):
        create_app(f"sqlite:///{tmp_path / 'up.db'}", allow_uploads=True, token=None)


def test_every_api_list_is_paged_with_a_link_to_the_next_page(client):
    everything = [r["id"] for r in client.get("/api/results").get_json()]
    assert len(everything) == 8
    nightly = next(s for s in client.get("/api/series").get_json() if s["results"] == 6)
    for url, key, count in (("/api/results?order=score&limit=3", None, 8), ("/api/series?limit=2", None, 3),
                            (f"/api/series/{nightly['id']}/history?limit=4", "points", 6)):
        seen, pages, next_url = [], 0, url
        while next_url:
            response = client.get(next_url)
            assert response.status_code == 200
            items = response.get_json() if key is None else response.get_json()[key]
            limit = int(re.search(r"limit=(\d+)", url).group(1))
            assert 1 <= len(items) <= limit
            seen += [item["id"] for item in items]
            pages += 1
            link = re.fullmatch(r'<([^>]+)>; rel="next"', response.headers.get("Link", ""))
            next_url = link.group(1) if link else None
        assert len(seen) == len(set(seen)) == count and pages == -(-count // limit)
        if url.startswith("/api/results"):
            assert sorted(seen) == sorted(everything)
            assert "order=score" in client.get(url).headers["Link"]
    # The points of a page are judged against the whole series before them.
    whole = client.get(f"/api/series/{nightly['id']}/history").get_json()["points"]
    last = client.get(f"/api/series/{nightly['id']}/history?limit=1&offset=5").get_json()["points"]
    assert last == whole[5:] and last[0]["judgement"]["verdict"] == "slower"
    assert "Link" not in client.get("/api/results").headers
    assert client.get("/api/results?offset=8").get_json() == []


def test_the_regressions_page_lists_each_series_whose_newest_point_regressed_newest_first(tmp_path):
    """A drop, a larger drop later, a rise in instruction counts last, and a drop the series has recovered
    from: the three series whose newest point is a regression, newest first, each marked on the scores
    page beside its host, the regression itself on its row."""
    from archive_support import measured_by_instructions

    url = f"sqlite:///{tmp_path / 'r.db'}"
    series = [("early", [100] * 5 + [85], None), ("recovered", [100] * 3 + [85] + [100] * 2, None),
              ("late", [100] * 5 + [80], None), ("counts", [100] * 6, [4e5] * 5 + [4.2e5])]
    with store.Archive(url) as a:
        for seed, (name, levels, counts) in enumerate(series):
            for i, scores in enumerate(noisy_scores(levels, runs=3, seed=seed)):
                path = result_file(tmp_path, f"{name}{i}", scores, label=f"{name}{i}")
                if counts:
                    measured_by_instructions(path, counts[i])
                a.add_file(path, series=name)
    c = create_app(url).test_client()
    listed = c.get("/api/regressions").get_json()
    assert [(p["series"]["name"], p["label"], p["judgement"]["verdict"]) for p in listed] == [
        ("counts", "counts5", "more-instructions"), ("late", "late5", "slower"), ("early", "early5", "slower")]
    page = c.get("/regressions").get_data(as_text=True)
    rows = re.findall(r'<tr id="series-(\d+)" class="([a-z-]+)">', page)
    assert rows == [(str(p["series"]["id"]), p["judgement"]["verdict"]) for p in listed]
    assert c.get("/api/regressions?limit=1").headers["Link"].endswith('offset=1>; rel="next"')

    scores = c.get("/").get_data(as_text=True)
    marked = re.findall(r'<tr data-id="(\d+)"[^>]*>(?:(?!</tr>).)*href="/regressions#series-(\d+)"', scores, re.S)
    regressed = {str(p["series"]["id"]) for p in listed}
    assert len(marked) == 18 and {s for _, s in marked} == regressed
    assert sorted(re.findall(r'<tr data-id="(\d+)"[^>]* class="regression">', scores)) == \
        sorted(str(p["id"]) for p in listed)
    for page_url in ("/", "/series", "/regressions", f"/result/{listed[0]['id']}"):
        assert 'href="/regressions">Regressions</a>' in c.get(page_url).get_data(as_text=True)


def test_the_compare_page_shows_the_drift_allowance_and_each_warning_once(tmp_path):
    url = f"sqlite:///{tmp_path / 'c.db'}"
    with store.Archive(url) as a:
        a.add_file(result_file(tmp_path, "wide", [100, 60, 140, 100, 100], label="A"))
        a.add_file(result_file(tmp_path, "one", [31], label="B"))
    c = create_app(url).test_client()
    cmp = c.get("/api/compare?a=1&b=2").get_json()["comparison"]
    assert cmp["drift_allowance_percent"] == pytest.approx(80.0)
    assert cmp["drift_allowance_from"] == {"threshold_percent": 1.0, "spread_percent": [pytest.approx(80.0), None],
                                           "trend_percent": None}
    page = c.get("/compare?a=1&b=2").get_data(as_text=True)
    allowance = re.search(r'<p id="drift-allowance">(.*?)</p>', page, re.S).group(1)
    assert "<strong>80.0%</strong>" in allowance and "two separate files" in allowance
    assert "the spread of A's scores (80.0%" in allowance and "spread of B" not in allowance
    notes = re.findall(r'<tr class="note"><th>warning</th><td>(.*?)</td>', page)
    assert notes and len(notes) == len(set(notes)) == len(cmp["warnings"])
    assert any("one valid run" in n for n in notes)


@pytest.mark.parametrize("url, status", [
    ("/api/results?limit=0", 400), ("/api/results?limit=1001", 400), ("/api/results?offset=-1", 400),
    ("/api/results?limit=\u00b2", 400), ("/api/series?limit=99999999999999999999999", 400),
    ("/api/compare?a=\u00b2&b=1", 400), ("/compare?a=1&b=\u00b9", 400),
    ("/api/results/9223372036854775808", 404), ("/api/results/99999999999999999999999/file", 404),
    ("/result/9223372036854775808", 404), ("/api/series/9223372036854775808/history", 404),
    ("/series/9223372036854775808", 404), ("/api/compare?a=9223372036854775808&b=1", 404),
    ("/api/results?since=0001-01-01T00:00:00%2B23:59", 400), ("/api/results?until=9999-12-31T23:59:59-23:59", 400),
    ("/api/nothing-here", 404),
    # A number in a route is in ASCII digits: "\u0661" is no result 1.
    ("/result/\u0661", 404), ("/api/results/\u0661", 404), ("/api/results/\uff11/file", 404),
    ("/api/series/\u0661/history", 404), ("/series/\u0661", 404),
])
def test_hostile_requests_get_a_4xx_with_one_line(client, url, status):
    response = client.get(url)
    assert response.status_code == status
    if url.startswith("/api/"):
        [line] = response.get_json()["error"].splitlines()
        assert response.content_type == "application/json"


def test_api_errors_are_json_and_a_failure_is_a_500_of_one_line(tmp_path, monkeypatch):
    app = create_app(f"sqlite:///{tmp_path / 'e.db'}")
    c = app.test_client()
    response = c.post("/api/series")
    assert response.status_code == 405 and "error" in response.get_json() and "GET" in response.headers["Allow"]
    page = c.get("/series/1")
    assert page.status_code == 404 and "<h1>404</h1>" in page.get_data(as_text=True)
    archive = app.extensions["brivalex_archive"]
    monkeypatch.setattr(archive, "series", lambda **kw: 1 / 0)
    response = c.get("/api/series")
    assert response.status_code == 500
    assert response.get_json() == {"error": "the server could not answer (ZeroDivisionError)"}
    page = c.get("/series")
    assert page.status_code == 500 and "<h1>500</h1>" in page.get_data(as_text=True)


class _Endless(io.RawIOBase):
    """A request body of `size` bytes that counts what the server read of it."""

    def __init__(self, size):
        self.size, self.read_bytes = size, 0

    def readable(self):
        return True

    def tell(self):
        return self.read_bytes

    def seek(self, *args):
        return self.read_bytes

    def readinto(self, buffer):
        n = min(len(buffer), self.size - self.read_bytes)
        buffer[:n] = b" " * n
        self.read_bytes += n
        return n


@pytest.mark.parametrize("declared", [True, False], ids=["Content-Length", "chunked"])
def test_an_upload_over_the_limit_is_refused_while_it_is_read(tmp_path, monkeypatch, declared):
    monkeypatch.setattr(web.uploads, "MAX_UPLOAD", 1 << 20)
    app = create_app(f"sqlite:///{tmp_path / 'up.db'}", allow_uploads=True, token="s3cret")
    body = _Endless(64 << 20)
    environ = {"CONTENT_LENGTH": str(body.size)} if declared else {"wsgi.input_terminated": True}
    response = app.test_client().post("/api/results", input_stream=body, environ_overrides=environ,
                                      headers={"Authorization": "Bearer s3cret"})
    assert response.status_code == 413
    assert response.get_json() == {"error": "an upload may be at most 1 MiB"}
    # Refused by what it declares, or after the limit and one block more.
    assert body.read_bytes <= (0 if declared else (1 << 20) + (64 << 10))


def test_long_texts_stay_out_of_the_archive_and_pages_show_their_beginning(tmp_path):
    from brivalex_results.results.resultfile import load

    app = create_app(f"sqlite:///{tmp_path / 'long.db'}", allow_uploads=True, token="s3cret")
    c = app.test_client()
    auth = {"Authorization": "Bearer s3cret"}
    # A compiler text of 4000 bytes is kept whole, and the page shows its first 200 characters.
    path = result_file(tmp_path, "long", [100, 101], version="V" * 3990 + "\u00e9" * 5)
    assert c.post("/api/results", data=path.read_bytes(), headers=auth).status_code == 201
    assert c.get("/api/results").get_json()[0]["compiler_version"] == "V" * 3990 + "\u00e9" * 5
    page = c.get("/result/1").get_data(as_text=True)
    assert "V" * 200 + "\u2026" in page and "V" * 201 not in page
    # One of more than 4096 bytes: the file still reads, the archive refuses it.
    data = json.loads(path.read_text())
    data["provenance"]["host"] = "h" * 4097
    path.write_text(json.dumps(data))
    assert load(path)["provenance"]["host"] == "h" * 4097
    response = c.post("/api/results", data=path.read_bytes(), headers=auth)
    assert response.status_code == 400
    assert response.get_json()["error"] == ("upload.json: not stored: series 1: field host: a text of 4097 bytes, "
                                            "longer than the 4096 the archive keeps")


def _with_nul(path):
    data = json.loads(path.read_text())
    data["provenance"]["host"] = "box\u0000one"
    path.write_text(json.dumps(data))
    return path


@pytest.mark.parametrize("method, url", [
    ("get", "/api/results?host=%00"), ("get", "/api/results?compiler=a%00b&limit=5"), ("get", "/?x%00=1"),
    ("get", "/compare?a=1&b=2&label=%00"), ("post", "/api/results?name=%00"), ("post", "/api/results?series=a%00b"),
    ("post", "/api/results"),
])
def test_a_nul_character_gets_a_400_on_every_database(tmp_path, archive_url, method, url):
    """A query or an uploaded file holding NUL: a 400 of one line on SQLite and on PostgreSQL alike, which
    cannot hold it."""
    c = create_app(archive_url, allow_uploads=True, token="s3cret").test_client()
    path = result_file(tmp_path, "up", [100, 101])
    if "?" not in url:
        path = _with_nul(path)
    response = getattr(c, method)(url, data=path.read_bytes() if method == "post" else None,
                                  headers={"Authorization": "Bearer s3cret"})
    assert response.status_code == 400, response.get_data(as_text=True)
    if url.startswith("/api/"):
        [line] = response.get_json()["error"].splitlines()
        assert "NUL character" in line
    assert c.get("/api/results").get_json() == []


def test_gunicorn_logs_an_archive_it_cannot_open_in_one_line_without_its_passwords():
    import subprocess

    from archive_support import gunicorn_command

    env = dict(os.environ, BRIVALEX_DB="postgresql://briv:secret0@127.0.0.1:1/nosuchdb?password=secret1&"
                                       "sslmode=disable&passfile=/tmp/secret2")
    for name in ("BRIVALEX_UPLOAD_TOKEN", "BRIVALEX_UPLOAD_TOKENS"):
        env.pop(name, None)
    proc = subprocess.run(gunicorn_command("127.0.0.1:0", 1), env=env, capture_output=True, text=True, timeout=60)
    assert proc.returncode == 4 and "App failed to load" in proc.stderr, proc.stderr
    assert "secret" not in proc.stderr and "Traceback" not in proc.stderr, proc.stderr
    [line] = [line for line in proc.stderr.splitlines() if "archive" in line]
    assert line.startswith("brivalex-results: cannot open the archive postgresql://briv:***@127.0.0.1:1/nosuchdb?"
                           "password=***&sslmode=disable&passfile=***: ")


def test_a_request_that_comes_too_slowly_is_cut_short(monkeypatch):
    """The threaded worker's socket: a client that sends nothing, or a byte now and then, reads as closed
    once its request falls below the least rate; one that sends at once is read whole."""
    import socket
    import time

    pytest.importorskip("gunicorn", reason="gunicorn is missing (scripts/install-deps test)")
    from brivalex_results.web import worker

    monkeypatch.setattr(worker, "GRACE", 0.5)
    monkeypatch.setattr(worker, "MIN_RATE", 1000)
    ours, theirs = socket.socketpair()

    def trickle(stop):
        while not stop.wait(0.05):
            theirs.send(b"y")

    with ours, theirs:
        paced = worker.PacedSocket(ours)
        theirs.sendall(b"x" * 3000)
        got = b""
        while len(got) < 3000:
            got += paced.recv(65536)
        for trickles in (False, True):
            paced.restart()
            stop = threading.Event()
            sender = threading.Thread(target=trickle, args=(stop,))
            if trickles:
                sender.start()
            started = time.monotonic()
            received = b""
            while time.monotonic() - started < 5:
                block = paced.recv(65536)
                if not block:
                    break
                received += block
            took = time.monotonic() - started
            stop.set()
            if trickles:
                sender.join()
            assert block == b"" and 0.4 < took < 3, (trickles, took)
            assert bool(received) == trickles


def test_eight_slow_clients_leave_the_server_answering(tmp_path):
    """Eight clients that send a byte a second, four in their request's head and four in an upload's body,
    hold threads of the documented server, not its workers: a GET meanwhile answers within a second."""
    import socket
    import time
    import urllib.request

    from archive_support import gunicorn_serving

    url = f"sqlite:///{tmp_path / 'slow.db'}"
    with store.Archive(url):
        pass
    head = b"GET /api/series HTTP/1.1\r\nHost: x\r\n\r\n"
    took = []
    with gunicorn_serving(url, "ci:tok", 2) as server:
        clients = [socket.create_connection(("127.0.0.1", server.port), timeout=10) for _ in range(8)]
        try:
            for c in clients[4:]:
                c.sendall(b"POST /api/results HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
                          b"Content-Length: 1000\r\n\r\n")
            for second in range(4):
                for i, c in enumerate(clients):
                    c.sendall(head[second:second + 1] if i < 4 else b"{")
                started = time.monotonic()
                with urllib.request.urlopen(f"{server.base}/api/series", timeout=40) as response:
                    assert response.status == 200 and json.load(response) == []
                took.append(time.monotonic() - started)
                time.sleep(max(0.0, 1.0 - took[-1]))
        finally:
            for c in clients:
                c.close()
    assert max(took) < 1.0, took


# --- In a real browser ------------------------------------------------------------

@pytest.fixture(scope="module")
def live_server(filled_archive):
    from werkzeug.serving import make_server

    server = make_server("127.0.0.1", 0, create_app(filled_archive), threaded=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_port}"
    server.shutdown()


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is missing "
                                                                 "(scripts/install-deps test)")
    driver_path = shutil.which("chromedriver")
    chromium = shutil.which("chromium")
    if not driver_path or not chromium:
        pytest.skip("chromium or chromium-driver is missing (scripts/install-deps test)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                f"--user-data-dir={tmp_path_factory.mktemp('chromium')}"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    from selenium.webdriver.chrome.service import Service

    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()


def _wait(driver, condition, timeout=10):
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(driver, timeout).until(lambda d: condition(d))


def test_scores_table_loads_sorts_filters_and_shows_payloads_as_text(browser, live_server):
    from selenium.webdriver.common.by import By

    browser.get(live_server + "/")
    _wait(browser, lambda d: d.find_element(By.ID, "scores").get_attribute("data-loaded") == "true")

    def column(key):
        cells = browser.find_elements(By.CSS_SELECTOR, f"#scores tbody tr:not([hidden]) td[data-key={key}]")
        return [td.text for td in cells]

    scores = [float(x) for x in column("score")]
    assert len(scores) == 8 and scores == sorted(scores, reverse=True)
    browser.find_element(By.CSS_SELECTOR, "th[data-key=score]").click()
    assert [float(x) for x in column("score")] == sorted(scores)
    # Text sorts as the browser's collation has it: symbols first, then letters in any case.
    browser.find_element(By.CSS_SELECTOR, "th[data-key=compiler_version]").click()
    compilers = column("compiler_version")
    assert compilers == [PAYLOAD, "clang 14"] + ["GCC12.2.0"] * 6
    browser.find_element(By.CSS_SELECTOR, "th[data-key=compiler_version]").click()
    assert column("compiler_version") == compilers[::-1]

    # The payload is the text of its cells, and no element of it exists.
    assert PAYLOAD in compilers
    assert browser.find_elements(By.CSS_SELECTOR, "#scores tbody img, #scores tbody script") == []
    assert browser.execute_script("return window.__pwned === undefined")

    box = browser.find_element(By.ID, "filter")
    box.send_keys("cortex")
    _wait(browser, lambda d: len(column("processor")) == 1)
    assert column("processor") == ["Cortex-M4"] and column("board") == ["mps2-an386"]
    box.clear()
    box.send_keys("xeon r05")
    _wait(browser, lambda d: len(column("label")) == 1)
    assert column("label") == ["r05"]
    assert browser.find_element(By.ID, "count").text == "1 of 8 results"


def test_history_chart_draws_with_the_regression_marked(browser, live_server, client):
    from selenium.webdriver.common.by import By

    nightly = next(s for s in client.get("/api/series").get_json() if s["results"] == 6)
    browser.get(f"{live_server}/series/{nightly['id']}")
    chart = _wait(browser, lambda d: d.find_element(By.ID, "chart").get_attribute("data-drawn") == "true"
                  and d.find_element(By.ID, "chart"))
    points = chart.find_elements(By.CSS_SELECTOR, "circle.point")
    judged = client.get(f"/api/series/{nightly['id']}/history").get_json()["points"]
    verdicts = [p.get_attribute("data-verdict") for p in points]
    assert verdicts == [p["judgement"]["verdict"] for p in judged]
    assert verdicts[:3] == ["inconclusive"] * 3 and verdicts[-1] == "slower" and verdicts.count("slower") == 1
    assert len(chart.find_elements(By.CSS_SELECTOR, "circle.mark.slower")) == 1
    heights = [float(p.get_attribute("cy")) for p in points]
    # The last point is drawn lower (a larger y) than every other.
    assert heights[-1] == max(heights) and chart.size["width"] > 300
    assert len(chart.find_elements(By.CSS_SELECTOR, "line.interval")) == 6
    rows = browser.find_elements(By.CSS_SELECTOR, "#points tbody tr")
    assert len(rows) == 6 and rows[-1].get_attribute("class") == "slower"


def _installed_tool(tmp_path):
    """brivalex-results as `cmake --install` of the build under test installs it."""
    import subprocess

    build = os.environ.get("BRIVALEX_BUILD_DIR")
    if not build:
        pytest.skip("BRIVALEX_BUILD_DIR does not name the build (ctest sets it)")
    config = os.environ.get("BRIVALEX_BUILD_CONFIG")
    subprocess.run([os.environ.get("BRIVALEX_CMAKE", "cmake"), "--install", build, "--prefix", tmp_path / "prefix",
                    *(["--config", config] if config else [])], check=True, capture_output=True, timeout=120)
    return tmp_path / "prefix" / "bin" / "brivalex-results"


@pytest.mark.parametrize("server", ["serve", "installed", "gunicorn"])
def test_serve_shows_added_files_on_localhost_only(tmp_path, server):
    import socket
    import subprocess
    import sys
    import time
    import urllib.request

    import psutil

    from conftest import TOOL

    url = f"sqlite:///{tmp_path / 'results.db'}"
    files = [result_file(tmp_path, name, scores) for name, scores in (("a", [100, 101]), ("b", [120, 121]))]
    tool = _installed_tool(tmp_path) if server == "installed" else TOOL
    assert subprocess.run([sys.executable, tool, "archive", "add", *files, "--db", url]).returncode == 0
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    if server != "gunicorn":
        command, env = [sys.executable, str(tool), "serve", "--db", url, "--port", str(port)], None
    else:
        # As docs/archive.md runs it for a team, with the database from the environment.
        from archive_support import gunicorn_command

        command = gunicorn_command(f"127.0.0.1:{port}", 2)
        env = dict(os.environ, BRIVALEX_DB=url)
        env.pop("BRIVALEX_UPLOAD_TOKEN", None)
    server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        for _ in range(100):
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/results", timeout=5) as response:
                    rows = json.load(response)
                break
            except OSError:
                time.sleep(0.1)
        else:
            pytest.fail("serve did not answer")
        assert sorted(r["score"] for r in rows) == [100.5, 120.5]
        for page in ("/", "/static/app.js", f"/result/{rows[0]['id']}", f"/series/{rows[0]['series']['id']}"):
            with urllib.request.urlopen(f"http://127.0.0.1:{port}{page}", timeout=5) as response:
                assert response.status == 200 and response.read()
        listening = [c.laddr for c in psutil.Process(server.pid).connections("inet")
                     if c.status == psutil.CONN_LISTEN]
        assert [(a.ip, a.port) for a in listening] == [("127.0.0.1", port)]
    finally:
        server.terminate()
        server.wait(timeout=10)


def test_two_series_of_one_interleaved_file_are_compared_round_by_round(tmp_path, brivalex):
    from conftest import run_tool

    path = tmp_path / "ab.json"
    proc = run_tool("run", "-n", "4", "--allow-short", "-o", path, "--machine", "m1", "--program", brivalex,
                    "--program", brivalex, "--", "0", "0", "0x66", "200")
    assert path.is_file(), proc.stderr
    url = f"sqlite:///{tmp_path / 'results.db'}"
    with store.Archive(url) as a:
        assert len(a.add_file(path)) == 2
    c = create_app(url).test_client()
    first, second = (r["id"] for r in c.get("/api/results").get_json())
    cmp = c.get(f"/api/compare?a={first}&b={second}").get_json()["comparison"]
    assert cmp["paired"] is True and cmp["rounds_used"] == 4 and cmp["test"] == "Wilcoxon signed-rank"
    assert cmp["verdict"] in ("faster", "slower", "no-difference", "inconclusive")
    assert any("same program" in w for w in cmp["warnings"])
    page = c.get(f"/compare?a={first}&b={second}").get_data(as_text=True)
    assert f"B is <strong>{cmp['verdict']}</strong>" in page and "same program" in page


@pytest.mark.parametrize("declared", [True, False], ids=["Content-Length", "chunked"])
def test_gunicorn_refuses_a_256_mib_upload_with_bounded_memory(tmp_path, declared):
    """A body of 256 MiB offered to gunicorn: a 413, with the worker's memory nowhere near the body's size."""
    import socket

    import psutil

    from archive_support import gunicorn_serving

    size, block = 256 << 20, b" " * (1 << 20)
    with gunicorn_serving(f"sqlite:///{tmp_path / 'up.db'}", "ci:tok", 1) as server:
        port = server.port
        [worker] = psutil.Process(server.pid).children()
        peak = [worker.memory_info().rss]
        sent = 0
        with socket.create_connection(("127.0.0.1", port), timeout=30) as conn:
            length = f"Content-Length: {size}" if declared else "Transfer-Encoding: chunked"
            conn.sendall(f"POST /api/results HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n{length}\r\n"
                         f"Content-Type: application/json\r\n\r\n".encode())
            try:
                while sent < size:
                    conn.sendall(block if declared else b"%x\r\n%s\r\n" % (len(block), block))
                    sent += len(block)
                    peak.append(worker.memory_info().rss)
            except OSError:
                pass  # the server answered and closed the connection before the body was all sent
            try:
                answer = conn.recv(65536).decode(errors="replace")
            except OSError:
                answer = ""
    # The answer may be lost to the connection's reset; when it is read, it is a 413 in JSON.
    if answer:
        assert answer.startswith("HTTP/1.1 413") and '"error":"an upload may be at most 64 MiB"' in answer
    assert sent < 192 << 20, "the server read the whole body"
    assert max(peak) - peak[0] < 96 << 20, f"the worker grew by {(max(peak) - peak[0]) >> 20} MiB"


def _ab_file(tmp_path, kind):
    """An interleaved file of two series as `run` writes one: with the file's own warnings and settings, a
    disturbed round; decided by its --until-decided rule, or measured in instructions."""
    from brivalex_results.analysis.compare import look_confidence, sequential_rule
    from brivalex_results.results.records import file_status, make_series
    from conftest import interleaved_result, write_json
    from test_compare import paired_series

    a, b = paired_series(12, 0.97, common_cv=0.02, own_cv=0.02, seed=45)
    counts = [[400000.0] * 12, [380000.0 + 10 * k for k in range(12)]] if kind == "instructions" else None
    data = interleaved_result([a, b], instructions=counts)
    data["warnings"] = ["load averages of 9.8 and 20.1 while the runs went on"]
    data["settings"] = {"runs": 12, "max_runs": 16}
    for run in data["series"][1]["runs"][:2]:
        run["disturbed_share"] = 0.2
    # Counted runs that were disturbed make the series unpublishable, as run judges it.
    s = data["series"][1]
    data["series"][1] = {**s, **make_series(s["runs"], name=s["name"], program=s["program"], prov=s["provenance"],
                                            allow_short=True, measure=s["measure"], undisturbed=True)}
    data.update(file_status(data["series"]))
    data["series"][1]["warnings"] = ["2 of 12 runs were disturbed (lost 20% of their processor)"]
    if kind == "until-decided":
        data["sequential"] = sequential_rule([{"look": 1, "rounds": 8, "confidence": look_confidence(1),
                                               "decided": False}])
        data["stop_reason"] = "--max-time 60 s reached after 12 rounds: still undecided"
    return write_json(tmp_path / f"{kind.replace('/', '')}.json", data)


@pytest.mark.parametrize("kind", ["a/b", "until-decided", "instructions"])
def test_the_compare_page_says_what_compare_says(tmp_path, kind):
    """The page's JSON is compare --json's, field for field, and the page shows compare's own rows: its
    verdict, interval and level (the file's sequential rule), and every warning."""
    import html

    from conftest import tool_in_process

    path = _ab_file(tmp_path, kind)
    proc = tool_in_process("compare", path, "--json")
    said = json.loads(proc.stdout)
    url = f"sqlite:///{tmp_path / 'c.db'}"
    with store.Archive(url) as a:
        a.add_file(path)
    c = create_app(url).test_client()
    shown = c.get("/api/compare?a=1&b=2").get_json()["comparison"]
    assert said.pop("files") == [str(path)] and shown.pop("files") == [path.name]
    assert shown == said
    if kind == "until-decided":
        assert said["rounds_used"] == 8 and said["interval"]["confidence"] < 0.97
    assert said["warnings"][0].startswith("load averages") and any("disturbed" in w for w in said["warnings"])

    page = c.get("/compare?a=1&b=2").get_data(as_text=True)
    text = tool_in_process("compare", path).stdout
    rows = [(html.unescape(k), html.unescape(v)) for k, v in
            re.findall(r"<tr(?: class=\"note\")?><th>(.*?)</th><td>(.*?)</td></tr>",
                       re.search(r'<table id="verdict-rows">(.*?)</table>', page, re.S).group(1))]
    assert [k for k, _ in rows].count("warning") == len(said["warnings"])
    for k, v in rows:
        assert re.search(rf"^{re.escape(k)} +{re.escape(v)}$", text, re.M), (k, v)
    level = re.search(r", (\d+(?:\.\d+)?%) CI ", text).group(1)
    verdict = re.search(r'<p class="verdict [^"]*" id="verdict">(.*?)</p>', page, re.S).group(1)
    assert f"{level}\nCI {said['interval']['low']:.4f} to {said['interval']['high']:.4f}" in verdict
    p_value = re.search(r" p = (\S+)", text).group(1)
    assert f"<strong>{said['verdict']}</strong>" in verdict and f"p = {p_value}" in verdict
