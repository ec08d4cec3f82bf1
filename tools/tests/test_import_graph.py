"""tools/import-graph: the layers, circles and private names it must catch, on a package of its own."""
import importlib.machinery
import importlib.util
import os

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def graph():
    path = os.path.join(HERE, "..", "import-graph")
    loader = importlib.machinery.SourceFileLoader("import_graph", path)
    found = importlib.util.spec_from_loader("import_graph", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def write_package(root, files):
    for rel, text in files.items():
        path = root / "brivalex_results" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return str(root / "brivalex_results")


def test_faults_of_a_tangled_package(graph, tmp_path):
    root = write_package(tmp_path, {
        "__init__.py": "VERSION = '1'\n",
        "errors.py": "class ToolError(Exception):\n    pass\n",
        "text.py": "from .report import read\n",                               # base -> library
        "report.py": "from .errors import ToolError\nfrom .results import load\n",
        "results.py": "def load():\n    from .report import read\n    from .stats import _mean\n",
        "stats.py": "def _mean():\n    pass\n",
        "runner.py": "from . import results\nresults._hidden\n",                 # private attribute
        "archive/__init__.py": "",
        "archive/store.py": "from ..web import app\nfrom .. import errors\n",    # storage -> web
        "web/__init__.py": "from ..archive import store\nfrom ..commands.run import main\n",
        "commands/__init__.py": "",
        "commands/run.py": "import brivalex_results.runner as r\nfrom ..runner import go\n",
    })
    edges, faults = graph.check(root)
    assert edges["web"] >= {"archive.store", "commands.run"}
    assert edges["commands.run"] == {"runner"}
    assert sorted(faults) == sorted([
        "brivalex_results/text.py:1: brivalex_results.text (base) imports brivalex_results.report (library), "
        "a higher layer",
        "brivalex_results/results.py:3: brivalex_results.results uses _mean, a private name of "
        "brivalex_results.stats",
        "brivalex_results/runner.py:2: brivalex_results.runner uses _hidden, a private name of "
        "brivalex_results.results",
        "brivalex_results/archive/store.py:1: brivalex_results.archive.store (storage) imports "
        "brivalex_results.web (web), a higher layer",
        "brivalex_results/web/__init__.py:2: brivalex_results.web (web) imports "
        "brivalex_results.commands.run (cli), a higher layer",
        "import circle: brivalex_results.report -> brivalex_results.results -> brivalex_results.report",
        "import circle: brivalex_results.archive.store -> brivalex_results.web -> brivalex_results.archive.store",
    ])


@pytest.mark.parametrize("module, layer", [
    ("", "base"), ("errors", "base"), ("text", "base"), ("report", "library"), ("statistics", "library"),
    ("runner_session", "measuring"), ("serial_runner", "measuring"), ("lava", "measuring"),
    ("archive.store", "storage"), ("archive", "storage"), ("archive.history", "storage"),
    ("web", "web"), ("commands.run", "cli"), ("argtypes", "cli"), ("cli", "cli"),
])
def test_layers(graph, module, layer):
    assert graph.layer_of(module) == layer
