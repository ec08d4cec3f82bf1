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
        "__main__.py": "from .commands.run import main\n",
        "stray.py": "from .base import errors\n",                               # outside every layer
        "misc/__init__.py": "",
        "misc/tool.py": "",                                                    # a folder that is no layer
        "base/__init__.py": "",
        "base/errors.py": "class ToolError(Exception):\n    pass\n",
        "base/text.py": "from ..reports.reader import read\n",                  # base -> reports
        "reports/__init__.py": "",
        "reports/reader.py": "from ..base.errors import ToolError\nfrom ..results.load import load\n",
        "results/__init__.py": "",
        "results/load.py": "def load():\n    from ..reports.reader import read\n    from .stats import _mean\n",
        "results/stats.py": "def _mean():\n    pass\n",
        "measure/__init__.py": "",
        "measure/runner.py": "from ..results import load\nload._hidden\n",      # private attribute
        "archive/__init__.py": "",
        "archive/store.py": "from ..web import app\nfrom .. import base\n",      # archive -> web
        "web/__init__.py": "from ..archive import store\nfrom ..commands.run import main\n",
        "commands/__init__.py": "",
        "commands/run.py": "import brivalex_results.measure.runner as r\nfrom ..measure.runner import go\n",
    })
    edges, faults = graph.check(root)
    assert edges["web"] >= {"archive.store", "commands.run"}
    assert edges["commands.run"] == {"measure.runner"}
    assert edges["__main__"] == {"commands.run"}
    assert sorted(faults) == sorted([
        "brivalex_results/stray.py: brivalex_results.stray lies outside every layer folder "
        "(base, reports, results, analysis, outputs, measure, archive, web, commands)",
        "brivalex_results/misc/__init__.py: brivalex_results.misc lies outside every layer folder "
        "(base, reports, results, analysis, outputs, measure, archive, web, commands)",
        "brivalex_results/misc/tool.py: brivalex_results.misc.tool lies outside every layer folder "
        "(base, reports, results, analysis, outputs, measure, archive, web, commands)",
        "brivalex_results/base/text.py:1: brivalex_results.base.text (base) imports "
        "brivalex_results.reports.reader (reports), a higher layer",
        "brivalex_results/reports/reader.py:2: brivalex_results.reports.reader (reports) imports "
        "brivalex_results.results.load (results), a higher layer",
        "brivalex_results/results/load.py:3: brivalex_results.results.load uses _mean, a private name of "
        "brivalex_results.results.stats",
        "brivalex_results/measure/runner.py:2: brivalex_results.measure.runner uses _hidden, a private name of "
        "brivalex_results.results.load",
        "brivalex_results/archive/store.py:1: brivalex_results.archive.store (archive) imports "
        "brivalex_results.web (web), a higher layer",
        "brivalex_results/web/__init__.py:2: brivalex_results.web (web) imports "
        "brivalex_results.commands.run (commands), a higher layer",
        "import circle: brivalex_results.reports.reader -> brivalex_results.results.load -> "
        "brivalex_results.reports.reader",
        "import circle: brivalex_results.archive.store -> brivalex_results.web -> brivalex_results.archive.store",
    ])


@pytest.mark.parametrize("module, layer", [
    ("", "base"), ("base", "base"), ("base.errors", "base"), ("reports.reader", "reports"),
    ("results.records", "results"), ("analysis.compare", "analysis"), ("outputs.plot", "outputs"),
    ("measure.session", "measure"), ("archive.store", "archive"), ("archive", "archive"),
    ("web", "web"), ("commands.run", "commands"), ("__main__", "commands"),
    ("report", None), ("runner_session", None), ("basement.x", None),
])
def test_layers(graph, module, layer):
    assert graph.layer_of(module) == layer
