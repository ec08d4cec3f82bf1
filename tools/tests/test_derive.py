"""A result file's figures are derived again from its runs by every reader: an edited file is inconsistent."""

import json
import re

import pytest

from archive_support import cli
from conftest import interleaved_result, write_json, write_result

from brivalex_results import SCHEMA_VERSION
from brivalex_results.base import errors, stats
from brivalex_results.results import records, resultfile


def _everywhere(score):
    def edit(d):
        for r in d["runs"]:
            r["score"] = r["report"]["iterations_per_sec"] = score
        for k in ("median", "min", "max", "mean"):
            d["statistics"][k] = score
    return edit


def _text_and_field(old, new):
    """The same edit in a run's report text and in the field parsed from it."""
    def edit(d):
        for r in d["runs"]:
            rep = r["report"]
            rep["text"] = rep["text"].replace(old[0], new[0])
            rep.update({old[1]: new[1]})
    return edit


def _crclist_zero(d):
    for r in d["runs"]:
        rep = r["report"]
        rep["text"] = re.sub(r"(\[0\]crclist *: )0x[0-9a-f]{4}", r"\g<1>0x0000", rep["text"])
        rep["checksums"][0]["crclist"] = "0x0000"


def _iterations_one(d):
    for r in d["runs"]:
        r["report"]["iterations"] = 1


def _relabel_valid(d):
    for r in d["runs"]:
        r.update(status="valid", valid=True, counted=True, problems=[], message="validated")
    d.update(status="valid", exit_status=0, publishable=True, not_publishable=[])
    scores = [r["score"] for r in d["runs"]]
    d["statistics"].update(valid=len(scores), invalid=0, counted=len(scores), median=sorted(scores)[1])


# (what is done to a valid file, or to one of short runs, and the start of the disagreement named)
EDITS = [
    ("score 99999 everywhere", "good", _everywhere(99999.0), "runs[0].report.iterations_per_sec: 99999.0 is not "
                                                             "what its report text says"),
    ("crclist 0x0000, text too", "good", _crclist_zero, "runs[0].report.inconsistencies: [] is not what its "
                                                        "runs give ([\"[0]crclist 0x0000 is not"),
    ("iterations set to 1", "good", _iterations_one, "runs[0].report.iterations: 1 is not what its report text says"),
    ("short runs relabelled valid and publishable", "short", _relabel_valid,
     'runs[0].problems: [] is not what its runs give (["short-batch"])'),
    ("a run counted that is not", "short", lambda d: d["runs"][0].update(counted=True),
     "runs[0].counted: true is not what its runs give (false)"),
    ("a median that is not the runs'", "good", lambda d: d["statistics"].update(median=1.0),
     "statistics.median: 1.0 is not what its runs give"),
    ("runs miscounted", "good", lambda d: d["statistics"].update(runs=7), "statistics.runs: 7 is not"),
    ("publishable when emulated", "good", lambda d: d["provenance"].update(emulated=True), "publishable: true is not"),
    ("a report text that is no report", "good", lambda d: d["runs"][1]["report"].update(text="hello\n"),
     "runs[1].report.text: holds 0 items"),
]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("derive")
    return {"good": json.loads(write_result(d / "good.json", [20000, 20100, 19900]).read_text()),
            "short": json.loads(write_result(d / "short.json", [20000, 20100, 19900], short=(1, 2, 3)).read_text())}


def _one_line(proc, code):
    assert proc.returncode == code and "Traceback" not in proc.stderr, proc.stderr
    lines = proc.stderr.splitlines()
    assert len(lines) == 1, proc.stderr
    return lines[0]


@pytest.mark.parametrize("name, base, edit, named", EDITS, ids=[e[0] for e in EDITS])
def test_an_edited_file_is_inconsistent_for_every_reader_and_refused_by_the_archive(tmp_path, files, name, base,
                                                                                    edit, named):
    data = json.loads(json.dumps(files[base]))
    edit(data)
    path = write_json(tmp_path / "edited.json", data)
    url = f"sqlite:///{tmp_path / 'a.db'}"
    for command in (["compare", path, path], ["export", path, "--csv"], ["plot", path, "-o", tmp_path / "c.svg"],
                    ["archive", "add", path, "--db", url]):
        line = _one_line(cli(*command), 9)
        assert line.startswith(f"brivalex-results: {path}: inconsistent: {named}"), line
    assert json.loads(cli("archive", "list", "--json", "--db", url).stdout) == []


def test_the_unedited_files_are_read_as_they_are(tmp_path, files):
    for data in files.values():
        path = write_json(tmp_path / "same.json", data)
        assert resultfile.load(path) == data


def test_a_series_of_an_interleaved_file_is_named(tmp_path):
    data = interleaved_result([[20000] * 3, [21000] * 3])
    data["series"][1]["runs"][2]["status"] = "crashed"
    path = write_json(tmp_path / "ab.json", data)
    line = _one_line(cli("compare", path), 9)
    assert 'inconsistent: series[1].runs[2].status: "crashed" is not what its runs give ("valid")' in line
    data = interleaved_result([[20000] * 3, [21000] * 3])
    data["publishable"] = not data["publishable"]
    line = _one_line(cli("compare", write_json(path, data)), 9)
    assert "inconsistent: publishable:" in line


def test_an_older_file_is_forgiven_only_what_a_changed_rule_explains(tmp_path, files):
    # An older version worded a run's message otherwise: read with the derived message, and a warning.
    data = json.loads(json.dumps(files["short"]))
    data["runs"][0]["message"] = "short"
    data["tool"]["version"] = "0.9"
    path = write_json(tmp_path / "old.json", data)
    proc = cli("export", path, "--csv")
    assert proc.returncode == 0, proc.stderr
    assert "warning:" in proc.stderr and "written by an older version (0.9" in proc.stderr
    assert proc.stdout.splitlines()[1].endswith(",batch shorter than ten seconds")
    url = f"sqlite:///{tmp_path / 'a.db'}"
    proc = cli("archive", "add", path, "--db", url)
    assert proc.returncode == 0 and "warning:" in proc.stderr, proc.stderr
    [stored] = json.loads(cli("archive", "list", "--json", "--db", url).stdout)
    assert (stored["status"], stored["publishable"], stored["runs_counted"]) == ("short-batch", False, 0)
    # No rule ever called a short run valid, nor made a report's fields other than its text: refused still,
    # whatever version the file claims.
    for edit, named in ((_relabel_valid, 'runs[0].problems: [] is not what its runs give (["short-batch"])'),
                        (_iterations_one, "runs[0].report.iterations: 1 is not what its report text says")):
        edited = json.loads(json.dumps(data))
        edit(edited)
        edited["schema_version"] = 2
        line = _one_line(cli("archive", "add", write_json(path, edited), "--db", url), 9)
        assert f"inconsistent: {named}" in line, line


@pytest.mark.parametrize("field, edit", [
    ("runs[0].report.run_kind: ", lambda d, text: d["runs"][0]["report"].update(run_kind=text)),
    ("field mode: ", lambda d, text: d.update(mode=text)),
], ids=["inconsistent", "invalid"])
@pytest.mark.parametrize("text", ["\x85", "a\u2028b", "\u2029"], ids=["NEL", "line separator", "paragraph separator"])
def test_a_stored_text_that_breaks_lines_is_named_on_one_line(tmp_path, files, field, edit, text):
    data = json.loads(json.dumps(files["good"]))
    edit(data, text)
    with pytest.raises(errors.ResultFileError) as e:
        resultfile.load(write_json(tmp_path / "edited.json", data))
    [line] = str(e.value).splitlines()
    assert field in line


def test_a_warning_shows_no_control_character_of_the_file(tmp_path, files):
    data = json.loads(json.dumps(files["short"]))
    data["runs"][0]["message"] = "short"
    data["schema_version"] = 2
    data["tool"]["version"] = "0.9\x1b[2J"
    proc = cli("export", write_json(tmp_path / "old.json", data), "--csv")
    assert proc.returncode == 0, proc.stderr
    assert "warning: " in proc.stderr and "written by an older version (0.9 [2J" in proc.stderr
    assert "\x1b" not in proc.stderr


def test_a_file_of_no_runs_has_a_status_of_its_own(tmp_path):
    data = records.make_result("run", [], stop_reason="interrupted by SIGINT after 0 runs")
    assert (data["status"], data["exit_status"], data["publishable"]) == ("no-runs", 11, False)
    assert data["not_publishable"] == ["no run finished", "no valid run"]
    path = write_json(tmp_path / "none.json", data)
    assert resultfile.load(path)["status"] == "no-runs"
    # Version 2 called it valid: read as no-runs, with a warning.
    data.update(schema_version=2, status="valid", exit_status=0, publishable=False, not_publishable=["no valid run"])
    messages = []
    loaded = resultfile.load(write_json(path, data), on_warning=messages.append)
    assert loaded["status"] == "no-runs" and loaded["exit_status"] == 11
    assert len(messages) == 1 and 'status: "valid" is not what its runs give ("no-runs")' in messages[0]
    assert data["schema_version"] < SCHEMA_VERSION
    # In a file of several programs, the file's fields as well.
    many = interleaved_result([[20000] * 2, [21000] * 2])
    many["series"][1].update(runs=[], statistics=stats.summarise([]), identification=records.identification([]))
    many["series"][1].update(status="valid", exit_status=0, publishable=False, not_publishable=["no valid run"])
    many.update(schema_version=2, publishable=False,
                not_publishable=sorted(many["not_publishable"] + ["B: no valid run"]))
    messages = []
    loaded = resultfile.load(write_json(tmp_path / "many.json", many), on_warning=messages.append)
    assert loaded["status"] == "no-runs" and "B: no run finished" in loaded["not_publishable"] and messages
    # Not what version 2 wrote either: inconsistent.
    data["publishable"] = True
    with pytest.raises(errors.InconsistentFile, match="publishable: true is not what its runs give"):
        resultfile.load(write_json(path, data))


def test_the_median_interval_of_thousands_of_scores():
    from brivalex_results.analysis.points import median_interval

    for n in (1, 5, 6, 1023, 1024, 5000):
        low, high, coverage = median_interval(list(range(n)))
        assert 0 <= low <= high < n and 0 <= coverage <= 1
        if n >= 10:
            assert coverage >= 0.95 and high - low < n - 1
    # 6 scores: the whole range (j = 1) covers 1 - 2/64.
    assert median_interval([1, 2, 3, 4, 5, 6]) == (1, 6, 1 - 2 / 64)
    assert median_interval(list(range(20)))[:2] == (5, 14)


# --- Files that contradict themselves ------------------------------------------------

@pytest.fixture(scope="module")
def genuine(tmp_path_factory):
    """Files that run made of the real program: two and three runs of a few hundredths of a second each."""
    import os

    program = os.environ.get("BRIVALEX_PROGRAM")
    if not program or not os.access(program, os.X_OK):
        pytest.skip("BRIVALEX_PROGRAM does not name the built brivalex (ctest sets it)")
    d = tmp_path_factory.mktemp("genuine")
    out = {}
    for n in (2, 3):
        path = d / f"g{n}.json"
        proc = cli("run", "-n", n, "--allow-short", "--repeats", 0, "-o", path, program, "--", "0", "0", "0x66", "2000")
        assert proc.returncode == 0, proc.stderr
        out[n] = json.loads(path.read_text())
    return out


def _consistent(d):
    """The figures of an edited one-program file derived again from its runs, as a forger would make them."""
    for r in d["warmup_runs"] + d["runs"]:
        fresh = records.make_run(r["run"], report=r["report"], warmup=r["warmup"])
        r.update({k: fresh[k] for k in ("status", "valid", "problems", "message", "score")})
    s = records.make_series(d["runs"], warmup_runs=d["warmup_runs"], program=d["program"], settings=d["settings"],
                            prov=d["provenance"], calibration=d["calibration"], allow_short=True,
                            undisturbed=d.get("publishable_rule") is not None)
    d.update({k: s[k] for k in ("statistics", "identification", *records.STATUS_FIELDS)})
    return d


def _report(score, seconds):
    from brivalex_results.reports.reader import find_reports
    from conftest import make_report

    [(_, rep)] = find_reports(make_report(score, seconds=seconds))
    return rep


def _made_valid(d):
    # Every run given a valid report of 10.25 s; wall times, commands and start times stay the runs' own.
    for r in d["runs"]:
        r["report"] = _report(46829.0, 10.25)
    return _consistent(d)


def _more_iterations(d):
    # 25% more iterations in the same time, in the report and everywhere its score goes.
    for r in d["runs"]:
        r["report"] = _report(r["score"] * 1.25, r["report"]["seconds"])
    return _consistent(d)


def _copied(moved):
    def edit(d):
        copy = json.loads(json.dumps(d["runs"][-1]))
        copy.update(run=len(d["runs"]) + 1, round=len(d["runs"]) + 1)
        if moved:
            copy["started_utc"] = "2099-01-01T00:00:00.000000+00:00"
        d["runs"].append(copy)
        return _consistent(d)
    return edit


def _deleted(stop_reason=None):
    def edit(d):
        del d["runs"][-1]
        if stop_reason:
            d["stop_reason"] = stop_reason
        return _consistent(d)
    return edit


def _overlapping(d):
    # The second run started before the first had ended.
    d["runs"][0]["wall_seconds"] += 1.0
    return d


def _longer_message(d):
    d["runs"][0]["message"] += "; audited by the vendor"
    return d


# (what is done to a genuine file of n runs, the start of the fault named, the check that names it)
FORGERIES = [
    ("a short run made valid", 3, _made_valid, "runs[0].wall_seconds: ", "a run's wall time is at least"),
    ("iterations raised by 25%", 3, _more_iterations,
     "runs[0].command: its iteration count 2000 is not the report's 25", "the command's iteration count"),
    ("a duplicated run", 2, _copied(False), "runs[2].started_utc: the start time of runs[1] too",
     "runs follow one another"),
    ("a duplicated run, moved later", 2, _copied(True), 'stop_reason: "2 runs as asked" for 3 run(s)',
     "the number of runs agrees"),
    ("a deleted run", 2, _deleted(), 'stop_reason: "2 runs as asked" for 1 run(s)', "the number of runs agrees"),
    ("a deleted run, its stop reason too", 2, _deleted("1 run as asked"),
     'stop_reason: "1 run as asked" is not settings.runs (2)', "the number of runs agrees"),
    ("runs that overlap", 2, _overlapping, "runs[1].started_utc: ", "runs follow one another"),
    ("text after the verdict", 2, _longer_message,
     'runs[0].message: "; audited by the vendor" follows its verdict', "a run's message is its verdict"),
]


@pytest.mark.parametrize("name, n, edit, named, check", FORGERIES, ids=[f[0] for f in FORGERIES])
def test_a_file_that_contradicts_itself_is_refused_by_every_reader(tmp_path, genuine, name, n, edit, named, check):
    data = edit(json.loads(json.dumps(genuine[n])))
    path = write_json(tmp_path / "forged.json", data)
    url = f"sqlite:///{tmp_path / 'a.db'}"
    for command in (["compare", path, path], ["export", path, "--csv"], ["archive", "add", path, "--db", url]):
        line = _one_line(cli(*command), 9)
        assert line.startswith(f"brivalex-results: {path}: inconsistent: {named}"), line
        assert f"(the check that {check}" in line, line
    # Written by a version before these checks: read with a warning that names the check, and the derived
    # figures only; an archive refuses it still.
    data["tool"]["version"] = "1.0"
    path = write_json(tmp_path / "old.json", data)
    messages = []
    loaded = resultfile.load(path, on_warning=messages.append)
    assert any("before the check that" in m for m in messages), messages
    assert not loaded["runs"][0]["message"].endswith("vendor")
    _one_line(cli("archive", "add", path, "--db", url), 9)
    assert json.loads(cli("archive", "list", "--json", "--db", url).stdout) == []


def test_a_genuine_file_of_runs_shorter_than_a_second_is_read_by_every_reader(tmp_path, genuine):
    data = genuine[3]
    starts = [r["started_utc"] for r in data["runs"]]
    assert len(set(starts)) == 3 and all(r["wall_seconds"] < 1 for r in data["runs"]), starts
    path = write_json(tmp_path / "g.json", data)
    assert resultfile.load(path, strict=True) == data
    for command in (["compare", path, path], ["export", path, "--csv"],
                    ["archive", "add", path, "--db", f"sqlite:///{tmp_path / 'a.db'}"]):
        proc = cli(*command)
        assert proc.returncode in (0, 3) and "inconsistent" not in proc.stderr, proc.stderr
    # Start times in whole seconds, as versions before 1.1 recorded them (and run --append keeps them): the
    # runs share one, which is allowed for runs under a second.
    for r in data["runs"]:
        r["started_utc"] = starts[0][:19] + "+00:00"
    assert resultfile.load(write_json(tmp_path / "old.json", data), strict=True)["runs"] == data["runs"]


@pytest.mark.parametrize("text, doubled", [
    ('"schema_version": 3,', '"schema_version": 3, "schema_version": 1,'),
    ('"score": ', '"score": 1, "score": '),
], ids=["at the top", "in a run"])
def test_a_key_given_twice_is_refused(tmp_path, files, text, doubled):
    path = tmp_path / "twice.json"
    path.write_text(json.dumps(files["good"], indent=2).replace(text, doubled, 1))
    line = _one_line(cli("compare", path, path), 1)
    key = text.split(":")[0]
    assert f"not a JSON file (the key {key} appears twice in one object" in line, line


def test_a_version_1_file_is_upgraded_only_after_its_statistics_are_checked(tmp_path):
    import pathlib

    data = json.loads((pathlib.Path(__file__).resolve().parent / "results" / "version1.json").read_text())
    data["statistics"]["invalid"] -= 1
    with pytest.raises(errors.InconsistentFile, match=r"statistics\.invalid: 1 is not what its runs give \(2\)"):
        resultfile.load(write_json(tmp_path / "v1.json", data))
