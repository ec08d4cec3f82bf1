"""The standard parameter sets and their known checksums, read from the table the program is built from.

The table is a file of `BRIV_STANDARD_SET(...)` lines, one set a line. A package
installed with pip carries a copy of it; CMake installs it beside this package
(share/brivalex/briv_standard_sets.def); in the source tree it is src/'s.
`table_path` is the one place that knows where.
"""

import collections
import functools
import os
import re

from ..base.errors import ToolError

# The package's top folder, where its data files lie.
_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# `kind` is the run kind as the set's line names it ("Profile generation"), `run_kind` as a report's
# reader records it ("profile generation").
StandardSet = collections.namedtuple(
    "StandardSet", "index name seeds size line kind seedcrc crclist crcmatrix crcstate crcfinal10 kernel_size "
                   "run_kind")
CHECKSUM_FIELDS = ("seedcrc", "crclist", "crcmatrix", "crcstate", "crcfinal10")
# How every set's run-kind line ends.
LINE_END = " run parameters for brivalex."
_SET_LINE = re.compile(
    r'^BRIV_STANDARD_SET\((\d+), "([^"]+)", "([^"]*)", "([^"]*)", "(([^"]+)' + re.escape(LINE_END) + ')"'
    + "".join(r", (0x[0-9a-fA-F]{1,4})" for _ in CHECKSUM_FIELDS) + r", ([0-9]+)\)$", re.ASCII)

# Where the table may be: the copy inside the package that pip installed, installed
# beside the package by CMake, or in the source tree.
CANDIDATES = (
    os.path.join(_HERE, "briv_standard_sets.def"),
    os.path.join(_HERE, "..", "briv_standard_sets.def"),
    os.path.join(_HERE, "..", "..", "src", "briv_standard_sets.def"),
)


def table_path():
    """The standard-set table: $BRIVALEX_STANDARD_SETS, or the first of CANDIDATES that exists."""
    given = os.environ.get("BRIVALEX_STANDARD_SETS")
    if given:
        return given
    for path in CANDIDATES:
        if os.path.isfile(path):
            return os.path.normpath(path)
    raise ToolError("cannot find the standard-set table briv_standard_sets.def (inside the package, "
                    "under share/brivalex/, or src/ in the source tree); BRIVALEX_STANDARD_SETS may name it")


def read(path):
    """The standard sets of a table, in its order; a line that cannot be read is an error."""
    sets = []
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise ToolError(f"{path}: cannot read the standard-set table ({e})") from e
    for line in lines:
        if not line.startswith("BRIV_STANDARD_SET("):
            continue
        m = _SET_LINE.match(line)
        if not m:
            raise ToolError(f"{path}: cannot read the line {line!r}")
        index, name, seeds, size, kind_line, kind, *crcs, kernel_size = m.groups()
        sets.append(StandardSet(int(index), name, seeds, size, kind_line, kind,
                                *("0x%04x" % int(c, 16) for c in crcs), int(kernel_size), kind[:1].lower() + kind[1:]))
    if not sets:
        raise ToolError(f"{path}: no BRIV_STANDARD_SET line")
    return sets


@functools.lru_cache(maxsize=None)
def _cached(path):
    return tuple(read(path))


def standard_sets():
    return _cached(table_path())


@functools.lru_cache(maxsize=None)
def _index(path, field):
    return {getattr(s, field): s for s in _cached(path)}


def by_line():
    """The sets by the run-kind line the program prints."""
    return _index(table_path(), "line")


def by_seedcrc():
    return _index(table_path(), "seedcrc")


# The one set whose report ends with a performance line (the program prints it for no other).
PERFORMANCE_SET = "2K-performance"


def performance_set():
    try:
        return _index(table_path(), "name")[PERFORMANCE_SET]
    except KeyError:
        raise ToolError(f"{table_path()}: no {PERFORMANCE_SET} set") from None
