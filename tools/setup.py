"""Builds the package with a copy of the standard-set table inside it.

The table lives in src/briv_standard_sets.def, beside the program that is built
from it; the package is built from tools/, so the copy is made here, while the
package is built, and never kept in the source tree. Everything else is in
pyproject.toml.
"""

import os
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "src", "briv_standard_sets.def")


class BuildWithTable(build_py):
    def run(self):
        super().run()
        if not os.path.isfile(TABLE):
            raise SystemExit(f"brivalex-results: {os.path.normpath(TABLE)} is missing: build the package from "
                             "tools/ of a whole Brivalex source tree")
        target = os.path.join(self.build_lib, "brivalex_results", "briv_standard_sets.def")
        self.mkpath(os.path.dirname(target))
        shutil.copyfile(TABLE, target)


setup(cmdclass={"build_py": BuildWithTable})
