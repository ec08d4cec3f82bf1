"""The archive's web page and JSON API: Flask's test client, and the page in a real headless chromium."""

import json
import os
import re
import shutil
import threading

import pytest

from archive_support import noisy_scores, result_file

from brivalex_results.archive import store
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
                f"/compare?a={hostile['id']}&b=1", f"/series/{nightly['id']}"):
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


def test_uploads_without_a_token_are_refused_at_start(tmp_path):
    from brivalex_results.results import ToolError

    with pytest.raises(ToolError, match="BRIVALEX_UPLOAD_TOKEN"):
        create_app(f"sqlite:///{tmp_path / 'up.db'}", allow_uploads=True, token=None)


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
        return [td.text for td in browser.find_elements(By.CSS_SELECTOR, f"#scores tbody td[data-key={key}]")]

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
        # As docs/results.md runs it for a team, with the database from the environment.
        gunicorn = shutil.which("gunicorn")
        if not gunicorn:
            pytest.skip("gunicorn is missing (scripts/install-deps test)")
        command = [gunicorn, "--chdir", str(TOOL.parent), "-w", "2", "-b", f"127.0.0.1:{port}",
                   "brivalex_results.web:wsgi_app()"]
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
