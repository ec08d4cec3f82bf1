"""The companion as a newcomer finds it: installed from <prefix>/bin beside brivalex with its manual page,
the build tree's launcher, and a pip install into a virtual environment."""

import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

import pytest

from conftest import TOOLS, load

TABLE = TOOLS.parent / "src" / "briv_standard_sets.def"


def test_installed_program_runs_the_installed_brivalex(tmp_path, brivalex):
    build = os.environ.get("BRIVALEX_BUILD_DIR")
    cmake = os.environ.get("BRIVALEX_CMAKE", "cmake")
    if not build:
        pytest.skip("BRIVALEX_BUILD_DIR does not name the build (ctest sets it)")
    prefix = tmp_path / "prefix"
    # A multi-config build installs the configuration that ctest runs.
    config = os.environ.get("BRIVALEX_BUILD_CONFIG")
    config_args = ["--config", config] if config else []
    subprocess.run([cmake, "--install", build, "--prefix", prefix, *config_args], check=True, capture_output=True,
                   timeout=120)
    tool = prefix / "bin" / "brivalex-results"
    assert os.access(tool, os.X_OK)
    assert (prefix / "share" / "man" / "man1" / "brivalex-results.1").is_file()
    # What every read and every report is checked against.
    assert (prefix / "share" / "brivalex" / "briv_standard_sets.def").is_file()
    assert (prefix / "share" / "brivalex" / "brivalex_results" / "result-schema.json").is_file()

    # Run from elsewhere, by its own shebang, so nothing of the source tree helps it.
    out = tmp_path / "a.json"
    proc = subprocess.run([tool, "run", "-n", "2", "--allow-short", "-o", out, "--", prefix / "bin" / "brivalex", "0",
                           "0", "0", "200"], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, proc.stderr
    result = load(out)
    assert [r["status"] for r in result["runs"]] == ["short-batch", "short-batch"]
    assert result["program"]["path"] == str((prefix / "bin" / "brivalex").resolve())

    proc = subprocess.run([tool, "export", out, "--markdown"], capture_output=True, text=True, cwd=tmp_path)
    assert proc.returncode == 0 and proc.stdout.count("short-batch") == 2


def test_build_tree_launcher_runs_the_source_package(tmp_path, brivalex):
    build = os.environ.get("BRIVALEX_BUILD_DIR")
    if not build:
        pytest.skip("BRIVALEX_BUILD_DIR does not name the build (ctest sets it)")
    launcher = pathlib.Path(build) / "tools" / "brivalex-results"
    proc = subprocess.run([launcher, "--help"], capture_output=True, text=True, cwd=tmp_path, timeout=60)
    assert proc.returncode == 0 and "Traceback" not in proc.stderr, proc.stderr
    assert proc.stdout.startswith("usage: brivalex-results")
    # It checks reports against the source tree's table, wherever it is started from.
    out = tmp_path / "a.json"
    proc = subprocess.run([launcher, "run", "-n", "1", "-o", out, "--", brivalex, "1", "0", "0", "10"],
                          capture_output=True, text=True, cwd=tmp_path, timeout=60)
    assert proc.returncode == 3, proc.stderr
    assert load(out)["runs"][0]["report"]["run_kind"] == "2K validation"


def test_pip_installs_the_package_into_a_venv_without_an_index(tmp_path, canned_report):
    # The source tree as pip sees it (tools/ and the table in src/), copied, so that the
    # build pip makes in tools/ stays out of the real tree.
    tree = tmp_path / "tree"
    shutil.copytree(TOOLS, tree / "tools", ignore=shutil.ignore_patterns("tests", "build", "*.egg-info",
                                                                          "__pycache__"))
    (tree / "src").mkdir()
    shutil.copyfile(TABLE, tree / "src" / "briv_standard_sets.def")
    venv = tmp_path / "venv"
    # The README's command as it stands, into a venv here, with an interpreter that is not Debian's first
    # on PATH (as pyenv's would be): it must not be the one that makes the venv.
    [command] = re.findall(r"`(\S*python3 -m venv --system-site-packages ~/briv && [^`]+)`",
                           (TOOLS.parent / "README.md").read_text(encoding="utf-8"))
    other = tmp_path / "other-bin"
    other.mkdir()
    (other / "python3").write_text("#!/bin/sh\necho 'not the interpreter that sees Debian libraries' >&2\nexit 1\n")
    (other / "python3").chmod(0o755)
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PATH=f"{other}{os.pathsep}{os.environ.get('PATH', '')}")
    env.pop("PYTHONPATH", None)
    proc = subprocess.run(["sh", "-c", command.replace("~/briv", shlex.quote(str(venv)))], cwd=tree,
                          capture_output=True, text=True, env=env, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr

    # The package's own copy of the table is src/'s, and it is the one it reads.
    site = subprocess.run([venv / "bin" / "python", "-c",
                           "import brivalex_results.reports.standard_sets as s; print(s.__file__); print(s.table_path())"],
                          capture_output=True, text=True, check=True, cwd=tmp_path, env=env).stdout.split("\n")
    package = pathlib.Path(site[0]).parent.parent
    assert not str(package).startswith(str(tree)), "the venv runs the copied tree, not what pip installed"
    assert site[1] == str(package / "briv_standard_sets.def")
    assert (package / "briv_standard_sets.def").read_bytes() == TABLE.read_bytes()
    assert (package / "result-schema.json").is_file() and (package / "web" / "templates").is_dir()

    # Its command, run from elsewhere with the tree gone, checks a report against that table.
    shutil.rmtree(tree)
    report = canned_report("valid.txt")
    out = tmp_path / "r.json"
    proc = subprocess.run([venv / "bin" / "brivalex-results", "parse", report, "-o", out], capture_output=True,
                          text=True, cwd=tmp_path, env=env, timeout=60)
    assert proc.returncode == 0 and "Traceback" not in proc.stderr, proc.stderr
    assert load(out)["status"] == "valid"
    # So does the package run as a module.
    proc = subprocess.run([venv / "bin" / "python", "-m", "brivalex_results", "parse", report, "-o", "-"],
                          capture_output=True, text=True, cwd=tmp_path, env=env, timeout=60)
    assert proc.returncode == 0 and json.loads(proc.stdout)["status"] == "valid", proc.stderr


def _readme_commands():
    text = (TOOLS.parent / "README.md").read_text(encoding="utf-8")
    return [shlex.split(line.strip(), comments=True) for line in text.splitlines()
            if line.startswith("    brivalex-results ")]


@pytest.mark.parametrize("words", _readme_commands(), ids=lambda words: " ".join(words[1:3]))
def test_the_readme_commands_are_accepted_as_printed(words):
    from brivalex_results.commands.cli import build_parser

    assert words[0] == "brivalex-results"
    build_parser().parse_args(words[1:])
