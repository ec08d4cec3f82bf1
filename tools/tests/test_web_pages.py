"""The archive's pages as a reader sees them at 1280 px in headless chromium: rows of one line, dates that
do not wrap, round ticks. Each page's screenshot is kept as a test artifact (BRIVALEX_TEST_ARTIFACTS, or
test-artifacts/ in the build directory)."""

import os
import pathlib
import re
import threading

import pytest

from archive_support import noisy_scores, result_file
from test_web import _wait, browser  # noqa: F401  (the browser fixture)

from brivalex_results.archive import store
from brivalex_results.web import create_app

LONG_FLAGS = "-O3 -march=native -mtune=native -funroll-loops -fno-plt -flto=auto -fomit-frame-pointer"


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """Twelve nightly results of one host (one with long flags: the series is named, so that they are one),
    a short-batch validation run, whose
    report has no performance line and so shows the port's memory text, and the server over them."""
    from werkzeug.serving import make_server

    d = tmp_path_factory.mktemp("pages")
    url = f"sqlite:///{d / 'results.db'}"
    with store.Archive(url) as a:
        for i, scores in enumerate(noisy_scores([5921] * 11 + [5100], runs=3)):
            a.add_file(result_file(d, f"n{i}", scores, label=f"r{i + 1:03d}", processor="Xeon E5", mhz=2000,
                                   flags=LONG_FLAGS if i == 3 else "-O2"), series="nightly")
        a.add_file(result_file(d, "short", [5900, 5950, 5930], label="r013", processor="Xeon E5", mhz=2000,
                               short=(1, 2, 3), kind="2K validation", extra=["--allow-short"]))
    server = make_server("127.0.0.1", 0, create_app(url), threaded=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_port}", create_app(url).test_client()
    server.shutdown()


@pytest.fixture
def page(browser, request):  # noqa: F811
    """The browser at 1280 px; the page it shows at the end of the test is saved as a screenshot."""
    browser.set_window_size(1280, 1000)
    yield browser
    build = os.environ.get("BRIVALEX_BUILD_DIR")
    where = os.environ.get("BRIVALEX_TEST_ARTIFACTS") or (os.path.join(build, "test-artifacts") if build else None)
    if where:
        pathlib.Path(where).mkdir(parents=True, exist_ok=True)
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
    assert len(dates) == 13 and all(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", d) for d in dates)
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

    page.execute_script("document.getElementById('chart').dataset.drawn = ''")
    Select(page.find_element(By.ID, "order")).select_by_value("label")
    _wait(page, lambda d: chart.get_attribute("data-drawn") == "true")
    ticks = [t.text for t in chart.find_elements(By.CSS_SELECTOR, "text.x-tick")]
    assert ticks and all(re.fullmatch(r"r0\d\d", t) for t in ticks)
    assert chart.find_element(By.CSS_SELECTOR, "text.x-title").text == "build label"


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
