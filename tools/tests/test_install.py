"""The installed program works from <prefix>/bin, beside brivalex, with its manual page."""

import os
import subprocess

import pytest

from conftest import load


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
    proc = subprocess.run([tool, "run", "-n", "2", "-o", out, "--", prefix / "bin" / "brivalex", "0", "0", "0", "200"],
                          capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert proc.returncode == 3, proc.stderr
    result = load(out)
    assert [r["status"] for r in result["runs"]] == ["short-batch", "short-batch"]
    assert result["program"]["path"] == str((prefix / "bin" / "brivalex").resolve())

    proc = subprocess.run([tool, "export", out, "--markdown"], capture_output=True, text=True, cwd=tmp_path)
    assert proc.returncode == 0 and proc.stdout.count("short-batch") == 2
