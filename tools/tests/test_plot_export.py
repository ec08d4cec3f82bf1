"""`plot` writes charts that open; `export` writes one row per run."""

import csv
import io
import json
import re
import xml.etree.ElementTree as ET

import pytest

from conftest import REPORTS, SETS, load, as_real, run_tool, tool_in_process, write_result

LIST_ERROR = f"[0]ERROR! list crc 0x1234 - should be {SETS['2K-performance'].crclist}"


@pytest.fixture
def two_builds(tmp_path):
    a = write_result(tmp_path / "o2.json", [20000, 20100, 19900, 30000], short=(4,))
    b = write_result(tmp_path / "o3.json", [21000, 21100, 20900], flags="-O3 -march=native")
    return a, b


def test_plot_png(tmp_path, two_builds):
    from matplotlib import image

    out = tmp_path / "chart.png"
    proc = tool_in_process("plot", *two_builds, "-o", out)
    assert proc.returncode == 0, proc.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    pixels = image.imread(out)
    height, width = pixels.shape[:2]
    assert width >= 600 and height >= 300
    # Something is drawn: the picture is not one flat colour.
    assert pixels[..., :3].std() > 0.05


def test_plot_svg_labels_each_build(tmp_path, two_builds):
    out = tmp_path / "chart.svg"
    proc = tool_in_process("plot", *two_builds, "-o", out, "--title", "O2 against O3")
    assert proc.returncode == 0, proc.stderr
    root = ET.parse(out).getroot()
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    text = " ".join("".join(t.itertext()) for t in root.iter("{http://www.w3.org/2000/svg}text"))
    assert "O2 against O3" in text
    # Each file's series is called by its file.
    assert "o2: o2.json.log: median 20000.0 (3 counted of 4)" in text
    assert "o3: o3.json.log: median 21000.0 (3 counted of 3)" in text
    assert "GCC12.2.0 -O3 -march=native" in text and "invalid run" in text
    # Short labels: the program's or log's name, never its path.
    assert str(tmp_path) not in text


def test_plot_draws_labels_as_plain_text(tmp_path):
    """Flags holding $...$ are no formula: they are drawn, and read back, as they are."""
    a = write_result(tmp_path / "a.json", [20000, 20100, 19900, 20050, 19950, 20020], flags="-O2 -DV=$x^2$")
    b = write_result(tmp_path / "b.json", [20500, 20600], flags="-O2 -DW=$\\frac{1}{0}$")
    out = tmp_path / "chart.svg"
    proc = tool_in_process("plot", a, b, "-o", out, "--title", "$not math$")
    assert proc.returncode == 0, proc.stderr
    root = ET.parse(out).getroot()
    texts = ["".join(t.itertext()) for t in root.iter("{http://www.w3.org/2000/svg}text")]
    joined = " ".join(texts)
    assert "-O2 -DV=$x^2$" in joined and "-O2 -DW=$\\frac{1}{0}$" in joined and "$not math$" in joined
    # The y-axis starts at zero and says so.
    assert "0" in texts and "iterations per second (the axis starts at 0)" in texts
    assert "95% interval of the median" in joined


def test_long_titles_and_labels_are_refused_or_drawn_in_part(tmp_path):
    """A title has the limit of every text; what the chart draws of it, or of a file's long label, is the
    beginning of its first lines, so that even a 4,096-byte line is drawn, into a PNG too."""
    a = write_result(tmp_path / "a.json", [20000, 20100])
    long = tmp_path / "long.json"
    data = load(a)
    data["provenance"]["label"] = "L" * 5000 + "\n" * 3000 + "hidden"
    long.write_text(json.dumps(data))
    got = tool_in_process("plot", a, "-o", tmp_path / "refused.png", "--title", "W" * 100000)
    assert got.returncode == 2 and got.stderr.splitlines()[-1].endswith("argument --title: longer than 4096 bytes")
    assert not (tmp_path / "refused.png").exists()
    for title in ("W" * 4096, "W\n" * 2048, "\u00e9" * 2048):
        for out in (tmp_path / "chart.png", tmp_path / "chart.svg"):
            got = tool_in_process("plot", a, long, "-o", out, "--title", title)
            assert got.returncode == 0 and got.stderr.splitlines() == [f"brivalex-results: wrote {out}"], got.stderr
    text = " ".join("".join(t.itertext()) for t in ET.parse(tmp_path / "chart.svg").getroot()
                    .iter("{http://www.w3.org/2000/svg}text"))
    assert "\u00e9" * 100 + "\u2026" in text and "\u00e9" * 101 not in text
    assert "L" * 100 + "\u2026" in text and "L" * 101 not in text and "hidden" not in text


def test_plot_same_build_twice_tells_files_apart(tmp_path):
    a = write_result(tmp_path / "monday.json", [20000, 20100])
    b = write_result(tmp_path / "tuesday.json", [20500, 20600])
    out = tmp_path / "chart.svg"
    assert tool_in_process("plot", a, b, "-o", out).returncode == 0
    text = out.read_text()
    assert "monday: monday.json.log" in text and "tuesday: tuesday.json.log" in text


def test_plot_marks_counted_short_batches_and_draws_no_interval_it_cannot(tmp_path):
    a = write_result(tmp_path / "a.json", [20000, 20100, 19900], short=(1, 2), parse_options=["--label", "gcc-12", "--allow-short"],
                     flags="-O2")
    b = write_result(tmp_path / "b.json", [20500, 20600], short=(1,), parse_options=["--label", "clang-15"])
    out = tmp_path / "chart.svg"
    proc = tool_in_process("plot", a, b, "-o", out)
    assert proc.returncode == 0, proc.stderr
    root = ET.parse(out).getroot()
    text = " ".join("".join(t.itertext()) for t in root.iter("{http://www.w3.org/2000/svg}text"))
    # b's short batch is not counted (no --allow-short): a cross, left out of its median.
    assert "gcc-12: a.json.log: median 20000.0 (3 counted of 3)" in text and "[gcc-12]" not in text
    assert "clang-15: b.json.log: median 20600.0 (1 counted of 2)" in text
    assert "short batch, counted (--allow-short): not valid" in text and "invalid run" in text
    # Fewer than six runs have no interval of the median, and the legend shows none.
    assert "95% interval" not in text


def test_plot_of_interleaved_runs_draws_the_paired_ratios_compare_decides_on(tmp_path):
    import json

    from conftest import interleaved_result, write_json
    from test_compare import _disturb

    a = [20000.0 + 10 * k for k in range(8)]
    data = interleaved_result([a, [x * 1.05 for x in a]])
    # Round 1 was disturbed and made again: its runs are set aside, no invalid runs.
    data = _disturb(_disturb(data, "A", {1}, 0.3, superseded=True), "B", {1}, 0.3, superseded=True)
    data.update(settings={"runs": 7}, stop_reason="7 rounds as asked")
    path = write_json(tmp_path / "ab.json", data)
    out = tmp_path / "chart.svg"
    proc = tool_in_process("plot", path, "-o", out)
    assert proc.returncode == 0, proc.stderr
    text = " ".join("".join(t.itertext()) for t in ET.parse(out).getroot().iter("{http://www.w3.org/2000/svg}text"))
    assert "disturbed run, made again (left out of the median)" in text and "invalid run" not in text
    said = json.loads(run_tool("compare", path, "--json").stdout)
    assert "paired ratios, round by round" in text and f"B/A per round: {said['verdict']}" in text
    iv = said["interval"]
    assert f"{100 * iv['confidence']:.4g}% interval {iv['low']:.4f} to {iv['high']:.4f}" in text


@pytest.mark.parametrize("name, files, message", [
    ("chart.bmpx", "ok", "cannot tell the chart format"),
    ("chart.png", "refused", "no run in these files has a score"),
])
def test_plot_errors(tmp_path, two_builds, name, files, message):
    if files == "refused":
        refused = tmp_path / "refused.json"
        run_tool("parse", REPORTS / "refusal.txt", "-o", refused)
        inputs = [refused]
    else:
        inputs = list(two_builds)
    proc = tool_in_process("plot", *inputs, "-o", tmp_path / name)
    assert proc.returncode == 1 and message in proc.stderr
    assert not (tmp_path / name).exists()


@pytest.fixture
def mixed(tmp_path, fake_program):
    from conftest import make_report

    script = fake_program([{"stdout": make_report(19000, seconds=2)},
                           {"stdout": make_report(20000, flags="-O2 -DSEP=a|b -DT=<b>")},
                           {"stdout": make_report(20500, errors=[LIST_ERROR])},
                           {"signal": "SIGSEGV"}])
    out = tmp_path / "mixed.json"
    proc = run_tool("run", "--repeats", 0, "--warmup", 1, "-n", 3, "-o", out, script)
    assert proc.returncode == 7
    return as_real(out)


def test_export_csv(mixed):
    proc = tool_in_process("export", mixed, "--csv")
    assert proc.returncode == 0, proc.stderr
    rows = list(csv.DictReader(io.StringIO(proc.stdout)))
    result = load(mixed)
    assert len(rows) == 1 + len(result["runs"])
    assert [(r["series"], r["round"], r["run"], r["warmup"], r["status"], r["valid"]) for r in rows] == [
        ("A", "", "1", "yes", "short-batch", "no"), ("A", "1", "1", "no", "valid", "yes"),
        ("A", "2", "2", "no", "checksum-error", "no"), ("A", "3", "3", "no", "crashed", "no")]
    assert float(rows[1]["score"]) == result["runs"][0]["score"]
    assert rows[1]["seedcrc"] == SETS["2K-performance"].seedcrc and rows[1]["crcfinal"] == "0xcc42"
    # A cell that a spreadsheet would take for a formula begins with an apostrophe.
    assert rows[1]["compiler_flags"] == "'-O2 -DSEP=a|b -DT=<b>"
    assert rows[2]["errors"] == LIST_ERROR
    assert rows[3]["signal"] == "SIGSEGV" and rows[3]["score"] == "" and rows[3]["iterations"] == ""


def test_export_markdown_to_file(tmp_path, mixed):
    out = tmp_path / "runs.md"
    proc = tool_in_process("export", mixed, "--markdown", "-o", out)
    assert proc.returncode == 0 and proc.stdout == ""
    lines = out.read_text().splitlines()
    assert lines[0].startswith("| series | round | run | warmup | status | score |")
    assert lines[0].endswith("| message |")
    assert re.fullmatch(r"\|( --- \|)+", lines[1])
    assert len(lines) == 2 + 4
    # Every row has as many cells as the header, even where a flag holds a "|".
    assert len({len(re.split(r"(?<!\\)\|", line)) for line in lines}) == 1
    assert "| -O2 -DSEP=a\\|b -DT=&lt;b&gt; |" in lines[3] and "<b>" not in out.read_text()
    assert lines[3].startswith("| A | 1 | 1 | no | valid | 20000.000 |") and lines[3].endswith("| validated |")
    assert lines[4].endswith("| checksum error |") and "| crashed or printed no report" not in lines[5]
    assert "no report (killed by SIGSEGV)" in lines[5]


def test_export_needs_a_format(mixed):
    proc = tool_in_process("export", mixed)
    assert proc.returncode == 2 and "--csv" in proc.stderr
