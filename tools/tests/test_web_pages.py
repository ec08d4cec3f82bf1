"""The archive's pages as a reader sees them at 1280 px in headless chromium: rows of one line, dates that
do not wrap, round ticks. Each page's screenshot is kept as a test artifact (BRIVALEX_TEST_ARTIFACTS, or
test-artifacts/ in the build directory)."""

import os
import pathlib
import re
import threading

import pytest

from archive_support import measured_by_instructions, noisy_scores, result_file
from test_web import _wait, browser  # noqa: F401  (the browser fixture)

from brivalex_results.archive import store
from brivalex_results.web import create_app

LONG_FLAGS = "-O3 -march=native -mtune=native -funroll-loops -fno-plt -flto=auto -fomit-frame-pointer"


# The series "mixed", in the order of its labels: the kind of each point, and its scores (those of runs
# under the instruction counter are far below the machine's).
MIXED = [("publishable", [6000] * 3)] * 3 + [("instructions", [90] * 3)] * 2 + [("short-batch", [6010] * 3),
                                                                               ("publishable", [6005] * 3)]


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """Twelve nightly results of one host (one with long flags: the series is named, so that they are one),
    a short-batch validation run, whose report has no performance line and so shows the port's memory
    text, a series of publishable scores, short batches and instruction counts, and the server over them."""
    from werkzeug.serving import make_server

    d = tmp_path_factory.mktemp("pages")
    url = f"sqlite:///{d / 'results.db'}"
    with store.Archive(url) as a:
        for i, scores in enumerate(noisy_scores([5921] * 11 + [5100], runs=3)):
            a.add_file(result_file(d, f"n{i}", scores, label=f"r{i + 1:03d}", processor="Xeon E5", mhz=2000,
                                   flags=LONG_FLAGS if i == 3 else "-O2"), series="nightly")
        a.add_file(result_file(d, "short", [5900, 5950, 5930], label="r013", processor="Xeon E5", mhz=2000,
                               short=(1, 2, 3), kind="2K validation", extra=["--allow-short"]))
        for i, (kind, scores) in enumerate(MIXED):
            short = kind == "short-batch"
            # Each result's runs differ from every other's: the same runs would be one result.
            path = result_file(d, f"m{i}", [x + k + 3 * i for k, x in enumerate(scores)], machine="box2",
                               label=f"m{i + 1:02d}", short=(1, 2, 3) if short else (),
                               extra=["--allow-short"] if short else [])
            if kind == "instructions":
                measured_by_instructions(path, 400000.0)
            a.add_file(path, series="mixed")
    server = make_server("127.0.0.1", 0, create_app(url), threaded=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_port}", create_app(url).test_client()
    server.shutdown()


def artifacts():
    """Where the screenshots go (made when it is not there), or None."""
    build = os.environ.get("BRIVALEX_BUILD_DIR")
    where = os.environ.get("BRIVALEX_TEST_ARTIFACTS") or (os.path.join(build, "test-artifacts") if build else None)
    if where:
        pathlib.Path(where).mkdir(parents=True, exist_ok=True)
    return where


@pytest.fixture
def page(browser, request):  # noqa: F811
    """The browser at 1280 px; the page it shows at the end of the test is saved as a screenshot."""
    browser.set_window_size(1280, 1000)
    yield browser
    where = artifacts()
    if where:
        browser.save_screenshot(os.path.join(where, f"{request.node.name}.png"))


def one_line(page, elements):
    """Whether the text of each element takes one line at most (an empty cell takes none)."""
    lines = page.execute_script(LINES, elements)
    return bool(lines) and max(lines) == 1


# The number of line boxes each element's text takes.
LINES = "return arguments[0].map((e) => { const r = document.createRange(); r.selectNodeContents(e); " \
        "return new Set(Array.from(r.getClientRects()).map((b) => Math.round(b.top))).size; });"


def _loaded(page, url, element, flag):
    from selenium.webdriver.common.by import By

    page.get(url)
    return _wait(page, lambda d: d.find_element(By.ID, element).get_attribute(flag) == "true"
                 and d.find_element(By.ID, element))


def test_scores_table_rows_are_one_line(page, site):
    from selenium.webdriver.common.by import By

    _loaded(page, site[0] + "/", "scores", "data-loaded")
    assert page.execute_script("return window.innerWidth") == 1280
    cells = page.find_elements(By.CSS_SELECTOR, "#scores tbody td")
    assert one_line(page, cells)
    heights = {round(tr.size["height"]) for tr in page.find_elements(By.CSS_SELECTOR, "#scores tbody tr")}
    assert len(heights) == 1
    # It fits the window: the page does not scroll sideways.
    assert page.execute_script("return document.documentElement.scrollWidth") <= 1280

    def column(key):
        return page.find_elements(By.CSS_SELECTOR, f"#scores tbody td[data-key={key}]")

    # A date is neither wrapped nor cut short.
    assert page.execute_script("return arguments[0].every((e) => e.scrollWidth <= e.clientWidth)", column("date_utc"))
    dates = [td.text for td in column("date_utc")]
    assert len(dates) == 13 + len(MIXED) and all(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", d) for d in dates)
    memory = {td.text: td.get_attribute("title") for td in column("memory")}
    assert set(memory) == {"Heap", "not stated"}
    assert memory["not stated"].startswith("Please put data memory location here")
    rows = {tr.find_element(By.CSS_SELECTOR, "td[data-key=label]").text:
            (tr.find_element(By.CSS_SELECTOR, "td[data-key=status]").text,
             tr.find_element(By.CSS_SELECTOR, "td[data-key=runs_counted]").text)
            for tr in page.find_elements(By.CSS_SELECTOR, "#scores tbody tr")}
    assert rows["r001"] == ("valid", "3 of 3") and rows["r013"] == ("short-batch", "3 of 3")
    flags = next(td for td in column("compiler_flags") if td.text.startswith("-O3"))
    assert flags.get_attribute("title") == LONG_FLAGS


def test_history_chart_has_round_ticks_one_kind_of_x_tick_and_titles(page, site):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    url, client = site
    nightly = next(s for s in client.get("/api/series").get_json() if s["results"] == 12)
    chart = _loaded(page, f"{url}/series/{nightly['id']}", "chart", "data-drawn")
    values = [float(t.get_attribute("data-value")) for t in chart.find_elements(By.CSS_SELECTOR, "text.y-tick")]
    step = values[1] - values[0]
    mantissa = step / 10 ** int(f"{step:e}".split("e")[1])
    assert values[0] == 0 and mantissa in (1, 2, 2.5, 5) and len(values) >= 4
    assert all(v == pytest.approx(k * step) for k, v in enumerate(values))
    assert max(values) >= max(p["score"] for p in client.get(f"/api/series/{nightly['id']}/history")
                              .get_json()["points"])
    titles = [t.text for t in chart.find_elements(By.CSS_SELECTOR, "text.title, text.x-title")]
    assert titles == ["Median score of each result, ordered by date of the result (UTC)", "date of the result (UTC)"]
    ticks = [t.text for t in chart.find_elements(By.CSS_SELECTOR, "text.x-tick")]
    assert 2 <= len(ticks) <= 11 and all(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", t) for t in ticks)
    dates = page.find_elements(By.CSS_SELECTOR, "#points tbody td:nth-child(3)")
    assert one_line(page, dates)
    # The last point's date is the last tick, whole inside the chart, and no two ticks overlap.
    assert ticks[-1] == dates[-1].text
    boxes = page.execute_script(TICK_BOXES)
    assert all(0 <= x and x + w <= 800 for x, w in boxes), boxes
    assert all(x1 + w1 < x2 for (x1, w1), (x2, _) in zip(boxes, boxes[1:])), boxes

    Select(page.find_element(By.ID, "order")).select_by_value("label")
    chart = _wait(page, lambda d: "order=label" in d.current_url and d.find_element(By.ID, "chart")
                  .get_attribute("data-drawn") == "true" and d.find_element(By.ID, "chart"))
    ticks = [t.text for t in chart.find_elements(By.CSS_SELECTOR, "text.x-tick")]
    assert ticks and all(re.fullmatch(r"r0\d\d", t) for t in ticks) and ticks[-1] == "r012"
    assert chart.find_element(By.CSS_SELECTOR, "text.x-title").text == "build label"


# The box of each tick along x, in the chart's units: (x, width).
TICK_BOXES = "return Array.from(document.querySelectorAll('#chart text.x-tick')).map((t) => " \
             "{ const b = t.getBBox(); return [b.x, b.width]; });"


def test_compare_page_does_not_call_an_unstated_memory_a_difference(page, site):
    from selenium.webdriver.common.by import By

    url, client = site
    rows = client.get("/api/results").get_json()
    a = next(r["id"] for r in rows if r["label"] == "r001")
    b = next(r["id"] for r in rows if r["label"] == "r013")
    page.get(f"{url}/compare?a={a}&b={b}")
    memory = page.find_element(By.CSS_SELECTOR, "#side-by-side tr[data-key=memory]")
    assert [td.text for td in memory.find_elements(By.TAG_NAME, "td")] == ["Heap", "not stated"]
    assert "differs" not in (memory.get_attribute("class") or "")
    status = page.find_element(By.CSS_SELECTOR, "#side-by-side tr[data-key=status]")
    assert "differs" in status.get_attribute("class")
    cells = page.find_elements(By.CSS_SELECTOR, "#side-by-side td")
    assert one_line(page, cells)


def _mixed(client):
    return next(s for s in client.get("/api/series").get_json() if s["name"] == "mixed")


def test_each_kind_of_point_is_judged_against_its_own_kind(site):
    """Counts against counts, scores against scores: the scores of runs under the instruction counter are
    in no timed point's window, and a count with no count before it says why it is undecided."""
    points = site[1].get(f"/api/series/{_mixed(site[1])['id']}/history?order=label").get_json()["points"]
    assert [p["kind"] for p in points] == [k for k, _ in MIXED]
    first_count = points[3]["judgement"]
    assert first_count["verdict"] == "inconclusive" and first_count["measure"] == "instructions"
    assert first_count["reason"] == "0 point(s) measured by instructions before it; 3 are needed"
    assert points[3]["instructions"] == 400000.0 and points[0]["instructions"] is None
    last = points[-1]["judgement"]
    assert last["window"] == [0, 1, 2, 5] and last["ratio"] == pytest.approx(1.0, abs=0.01)


def test_history_chart_tells_the_kinds_of_point_apart(page, site):
    from selenium.webdriver.common.by import By

    url, client = site
    chart = _loaded(page, f"{url}/series/{_mixed(client)['id']}?order=label", "chart", "data-drawn")
    looks = page.execute_script(
        "return Array.from(document.querySelectorAll('#chart .point')).map((p) => "
        "[p.dataset.kind, p.tagName, getComputedStyle(p).fill]);")
    assert [k for k, _, _ in looks] == [k for k, _ in MIXED]
    by_kind = {k: (tag, fill) for k, tag, fill in looks}
    assert len(set(map(tuple, looks))) == len(by_kind) == 3
    assert by_kind["publishable"][0] == "circle" and by_kind["short-batch"][1] == "rgb(255, 255, 255)"
    legend = [g.get_attribute("data-kind") for g in chart.find_elements(By.CSS_SELECTOR, "g.legend-entry")]
    assert legend == ["publishable", "short-batch", "instructions"]
    tip = chart.find_elements(By.CSS_SELECTOR, ".point[data-kind=instructions] title")[0]
    assert "0 point(s) measured by instructions before it; 3 are needed" in tip.get_attribute("textContent")

    page.find_element(By.CSS_SELECTOR, "#kinds input[value=instructions]").click()
    _wait(page, lambda d: not d.find_elements(By.CSS_SELECTOR, "#chart .point[data-kind=instructions]"))
    assert len(page.find_elements(By.CSS_SELECTOR, "#chart .point")) == len(MIXED) - 2
    shown = [tr.get_attribute("data-kind") for tr in page.find_elements(By.CSS_SELECTOR, "#points tbody tr")
             if tr.is_displayed()]
    assert shown == [k for k, _ in MIXED if k != "instructions"]


def test_every_page_shows_its_table_without_waiting_for_scripts(site, tmp_path):
    """A plain screenshot at 1280 px, as chromium --headless --screenshot takes it at once (no virtual time
    to let scripts run), of the scores, series, history, compare and regressions pages; and each page as
    the server sends it holds its table, row for row."""
    import html
    import shutil
    import struct
    import subprocess

    chromium = shutil.which("chromium")
    if not chromium:
        pytest.skip("chromium is missing (scripts/install-deps test)")
    url, client = site
    rows = client.get("/api/results").get_json()
    first, last = (next(r["id"] for r in rows if r["label"] == label) for label in ("r001", "r012"))
    nightly = next(s for s in client.get("/api/series").get_json() if s["name"] == "nightly")
    pages = [  # name, path, the table's id, its rows (by a text each holds), how many
        ("scores", "/", "scores", "2K performance", 12 + len(MIXED)),
        ("series", "/series", None, "2K ", 3),
        ("history", f"/series/{nightly['id']}", "points", "GCC12.2.0", 12),
        ("compare", f"/compare?a={first}&b={last}", "side-by-side", "<th>", 20),
        ("regressions", "/regressions", "regressions", "slower", 1),
    ]
    where = pathlib.Path(artifacts() or tmp_path)
    browser = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--hide-scrollbars",
               f"--user-data-dir={tmp_path / 'profile'}", *(["--no-sandbox"] if os.geteuid() == 0 else [])]
    for name, path, table, text, count in pages:
        shot = where / f"page-{name}.png"
        shot.unlink(missing_ok=True)
        subprocess.run([*browser, "--window-size=1280,1000", f"--screenshot={shot}", url + path],
                       capture_output=True, timeout=120, check=True)
        png = shot.read_bytes()
        assert png[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", png[16:24]) == (1280, 1000), name
        # What the server sends, before any script: a browser with scripts off shows this, and so does curl.
        dom = client.get(path).get_data(as_text=True)
        assert "Loading" not in dom, name
        opening = f'<table id="{table}"' if table else "<table"
        found = re.search(re.escape(opening) + r"[^>]*>.*?<tbody>(.*?)</tbody>", dom, re.S)
        body = [html.unescape(tr) for tr in re.findall(r"<tr[ >].*?</tr>", found.group(1), re.S)]
        assert len([tr for tr in body if text in tr]) == count, (name, body)
