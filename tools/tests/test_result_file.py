"""Reading result files: every file read is checked against the schema, and a bad one gives one line."""

import copy
import json
import pathlib

import pytest

from conftest import interleaved_result, tool_in_process as run_tool, write_json, write_result

VERSION1 = pathlib.Path(__file__).resolve().parent / "results" / "version1.json"


def _set(path, value):
    def edit(data):
        *parents, last = path
        for p in parents:
            data = data[p]
        if value is KeyError:
            del data[last]
        else:
            data[last] = value
    return edit


# (what is done to a valid one-program file, the field the message names, the reason it gives)
HOSTILE = [
    (_set(["runs"], KeyError), "field runs: missing"),
    (_set(["statistics"], KeyError), "field statistics: missing"),
    (_set(["provenance", "host"], KeyError), "field provenance.host: missing"),
    (_set(["runs", 0, "report", "seedcrc"], KeyError), "field runs[0].report.seedcrc: missing"),
    (_set(["runs", 0, "score"], "20000"), "field runs[0].score: a string, not number or null"),
    (_set(["runs", 0, "score"], 1e308), "field runs[0].score: 1e+308 is out of range"),
    (_set(["runs", 0, "score"], -1.0), "field runs[0].score: -1.0 is out of range"),
    (_set(["runs", 0, "valid"], "yes"), "field runs[0].valid: a string, not boolean"),
    (_set(["runs", 0, "report", "checksums", 0, "crcfinal"], 52290),
     "field runs[0].report.checksums[0].crcfinal: a number, not string"),
    (_set(["runs", 0, "report", "checksums", 0, "crcfinal"], "0xZZ"), "field runs[0].report.checksums[0].crcfinal"),
    (_set(["runs", 1], "run two"), "field runs[1]: a string, not object"),
    (_set(["provenance", "emulated"], "no"), "field provenance.emulated: a string, not boolean"),
    (_set(["provenance", "mhz"], 0), "field provenance.mhz: 0 is out of range"),
    (_set(["status"], "great"), 'field status: "great" is not one of the values it may take'),
    (_set(["schema_version"], "2"), "schema version '2'"),
    (_set(["schema_version"], 4), "schema version 4"),
    (_set(["schema"], "other"), "not a brivalex-results file"),
]


@pytest.fixture(scope="module")
def good(tmp_path_factory):
    path = write_result(tmp_path_factory.mktemp("good") / "good.json", [20000, 20100, 19900])
    return json.loads(path.read_text())


def _one_error_line(proc, path):
    assert proc.returncode == 1 and "Traceback" not in proc.stderr
    lines = proc.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"brivalex-results: {path}: "), proc.stderr
    return lines[0][len(f"brivalex-results: {path}: "):]


@pytest.mark.parametrize("edit, message", HOSTILE, ids=[m for _, m in HOSTILE])
def test_a_hostile_field_is_named(tmp_path, good, edit, message):
    data = json.loads(json.dumps(good))
    edit(data)
    path = tmp_path / "bad.json"
    path.write_text(json.dumps(data))
    for command in (["export", path, "--csv"], ["compare", path, path], ["plot", path, "-o", tmp_path / "c.svg"]):
        assert message in _one_error_line(run_tool(*command), path)


@pytest.mark.parametrize("content, message", [
    (lambda text: text[: len(text) // 2].encode(), "not a JSON file"),
    (lambda text: text.replace('"score": 20000.0', '"score": NaN', 1).encode(), "NaN is no number a result file"),
    (lambda text: text.replace('"score": 20000.0', '"score": Infinity', 1).encode(), "Infinity is no number"),
    (lambda text: text.encode("utf-16"), "not UTF-8 text"),
    (lambda text: b"[" * 100000, "nested too deeply"),
    (lambda text: b"[]", "not a brivalex-results file"),
], ids=["truncated", "NaN", "infinity", "not UTF-8", "deep", "an array"])
def test_a_file_that_is_no_result_file(tmp_path, good, content, message):
    path = tmp_path / "bad.json"
    path.write_bytes(content(json.dumps(good, indent=2)))
    assert message in _one_error_line(run_tool("export", path, "--csv"), path)


def test_a_field_of_an_interleaved_file_is_named_with_its_series(tmp_path):
    data = interleaved_result([[20000] * 3, [20000] * 3])
    data["series"][1]["runs"][2]["round"] = 0
    path = write_json(tmp_path / "ab.json", data)
    assert "field series[1].runs[2].round: 0 is out of range" in _one_error_line(run_tool("compare", path), path)


def test_series_of_each_shape(tmp_path, good):
    from brivalex_results.results import records, resultfile

    one = write_json(tmp_path / "one.json", good)
    [series] = records.series_of(resultfile.load(one))
    assert series["name"] == "A" and len(series["runs"]) == 3 and series["mode"] == "parse"
    many = write_json(tmp_path / "ab.json", interleaved_result([[20000] * 2, [21000] * 2]))
    both = records.series_of(resultfile.load(many))
    assert [s["name"] for s in both] == ["A", "B"]
    assert all(s["schema_version"] == 3 and s["mode"] == "run" and len(s["runs"]) == 2 for s in both)
    assert both[1]["statistics"]["median"] == pytest.approx(21000, rel=1e-3)


def test_a_file_of_version_1_is_read_in_the_shape_of_version_2():
    from brivalex_results.results import records, resultfile

    data = resultfile.load(VERSION1)
    assert data["schema_version"] == 1
    [series] = records.series_of(data)
    assert [r["round"] for r in series["runs"]] == [1, 2]
    assert series["provenance"]["emulated"] is False and series["provenance"]["host"] is None
    assert series["statistics"]["counted"] == 0 and not series["publishable"]
    proc = run_tool("export", VERSION1, "--csv")
    assert proc.returncode == 0 and len(proc.stdout.splitlines()) == 3


def test_a_file_of_version_1_with_series_is_refused_in_one_line(tmp_path):
    # Only version 2 and later hold several series: read as version 1, such a file has no runs to upgrade.
    with open(VERSION1, encoding="utf-8") as f:
        data = json.load(f)
    data["series"] = [copy.deepcopy(data)]
    del data["runs"], data["warmup_runs"]
    path = write_json(tmp_path / "v1.json", data)
    line = _one_error_line(run_tool("compare", path), path)
    assert "a file of version 1 holds one series" in line


def _schema():
    from brivalex_results.results import resultfile

    with open(resultfile.SCHEMA_FILE, encoding="utf-8") as f:
        return json.load(f)


def _undescribed(node, where=""):
    """The properties under `node` without a description of their own."""
    out = []
    if isinstance(node, dict):
        for name, prop in node.get("properties", {}).items():
            here = f"{where}.{name}" if where else name
            if not (isinstance(prop, dict) and isinstance(prop.get("description"), str) and prop["description"].strip()):
                out.append(here)
        for key, value in node.items():
            inner = {"properties": f"{where}.", "items": f"{where}[]", "$defs": "$defs."}.get(key, where)
            if key == "properties":
                out += [p for name, prop in value.items() for p in _undescribed(prop, f"{inner}{name}".lstrip("."))]
            elif key == "$defs":
                out += [p for name, d in value.items() for p in _undescribed(d, inner + name)]
            elif isinstance(value, (dict, list)):
                out += _undescribed(value, inner)
    elif isinstance(node, list):
        out += [p for item in node for p in _undescribed(item, where)]
    return out


def test_every_property_of_the_schema_has_a_description():
    assert _undescribed(_schema()) == []
    # The walk itself finds what it should.
    assert _undescribed({"properties": {"a": {"type": "object", "properties": {"b": {"type": "string"}}}}}) \
        == ["a", "a.b"]


def _fields_outside_the_schema(data, node, schema, where="result"):
    """Every key of `data` that the schema node it falls under does not list as a property."""
    if isinstance(node, dict) and "$ref" in node:
        node = schema["$defs"][node["$ref"].rsplit("/", 1)[1]]
    if isinstance(node, dict) and "oneOf" in node:
        [node] = [n for n in node["oneOf"] if n.get("type") != "null"]
        return _fields_outside_the_schema(data, node, schema, where)
    out = []
    if isinstance(data, dict) and "properties" in node:
        for key, value in data.items():
            if key not in node["properties"]:
                out.append(f"{where}.{key}")
            else:
                out += _fields_outside_the_schema(value, node["properties"][key], schema, f"{where}.{key}")
    elif isinstance(data, list) and "items" in node:
        for i, item in enumerate(data):
            out += _fields_outside_the_schema(item, node["items"], schema, f"{where}[{i}]")
    return out


def test_every_field_the_tool_writes_is_described_by_the_schema(tmp_path, fake_program):
    from conftest import make_report, run_tool

    # A run of two programs with a warm-up round and calibration, and a parsed log: between them every
    # object the tool writes, each with the fields it writes there.
    programs = [fake_program([{"stdout": make_report(s)}], name=n) for s, n in ((20000, "a"), (21000, "b"))]
    ab = tmp_path / "ab.json"
    proc = run_tool("run", "-n", 2, "--warmup", 1, "--allow-short", "-o", ab,
                    *[x for p in programs for x in ("--program", p)])
    assert proc.returncode == 0, proc.stderr
    parsed = write_result(tmp_path / "p.json", [20000, 20100], short=(2,), parse_options=("--allow-short",))
    schema = _schema()
    # A file of one program holds the fields of a series beside the file's own.
    one = {"properties": {**schema["properties"], **schema["$defs"]["series"]["properties"]}}
    for path in (ab, parsed):
        data = json.loads(path.read_text())
        assert _fields_outside_the_schema(data, schema if "series" in data else one, schema) == [], path
