"""What the measuring checks (perf, footprint, scaling) share: the standard
sets of src/briv_standard_sets.def, runs of a program, and its reports read
with the companion's reader (tools/brivalex_results/reports/reader.py)."""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))

from brivalex_results.reports import reader as report_reader  # noqa: E402
from brivalex_results.reports import standard_sets as standard_set_table  # noqa: E402

STANDARD_SETS_DEF = os.path.join(ROOT, "src", "briv_standard_sets.def")


# The exit status of a check that had nothing to judge on this build; CTest
# reports the test as skipped (SKIP_RETURN_CODE).
SKIPPED = 77


class CheckError(Exception):
    """A measurement that cannot be made (exit status 2)."""


class WrongResult(Exception):
    """A run that computed wrong checksums: no figure of it counts (exit status 1)."""


def standard_sets():
    """The standard sets by name: their arguments before the iteration count,
    the arguments after it, and the checksums of a batch of 10 as text."""
    try:
        table = standard_set_table.read(STANDARD_SETS_DEF)
    except standard_set_table.ToolError as e:
        raise CheckError(str(e)) from e
    return {
        s.name: {
            "seeds": s.seeds.split(),
            "tail": ["0", "0", s.size] if s.size else [],
            "seedcrc": s.seedcrc,
            "checksums": {"crclist": s.crclist, "crcmatrix": s.crcmatrix, "crcstate": s.crcstate,
                          "crcfinal": s.crcfinal10},
        }
        for s in table
    }


def set_args(standard_set, iterations):
    return standard_set["seeds"] + [str(iterations)] + standard_set["tail"]


def run(command, **kwargs):
    """Runs a command; its completed process, or CheckError when it fails."""
    out = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if out.returncode != 0:
        raise CheckError(f"{' '.join(command)} exited with status {out.returncode}:\n{out.stdout}{out.stderr}")
    return out


def read_report(text, source):
    """The one report in a program's output."""
    found = [r for kind, r in report_reader.find_reports(text, source) if kind == "report"]
    if len(found) != 1:
        raise CheckError(f"{source}: {len(found)} reports in its output:\n{text}")
    return found[0]


def check_batch_of_10(report, standard_set, source):
    """Raises WrongResult unless a 10-iteration report of `standard_set` shows
    its known checksums in every context (as the report prints them, 0x%04x).
    A report of another count or other seeds is not a wrong result but a run
    of other parameters (a board that ran its built-in line because the line
    did not reach it in time): CheckError says so."""
    # The report counts the iterations of all its contexts together.
    if report["iterations"] != 10 * report["contexts"] or report["seedcrc"] != standard_set["seedcrc"]:
        raise CheckError(f"{source} did not run the arguments it was given: its report shows "
                         f"{report['iterations']} iterations and seedcrc {report['seedcrc']}, not {10 * report['contexts']} and "
                         f"{standard_set['seedcrc']} (on a board: the line did not arrive and it ran its "
                         "built-in line)")
    wrong = []
    for sums in report["checksums"]:
        for kind, known in standard_set["checksums"].items():
            if sums.get(kind) != known:
                wrong.append(f"[{sums['context']}]{kind} {sums.get(kind)}, known {known}")
    if wrong:
        raise WrongResult(f"{source} computes wrong checksums: " + "; ".join(wrong))


def budgets(path, target):
    """{(flags, figure): limit} of one target in a budget table: lines of
    '<target> <flags> <figure> <number>', with # comments."""
    found = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) != 4 or not words[3].isdigit():
                raise CheckError(f"{path}:{number}: expected '<target> <flags> <figure> <number>'")
            if words[0] == target:
                found[(words[1], words[2])] = int(words[3])
    return found


def build_image(tree, toolchain, level, options=()):
    """Configures and builds the program with a toolchain file at one
    optimisation level (O0, O1, O2, O3, Os) in a tree of its own, configured
    afresh (a tree left by an older source keeps no stale setting); the ELF."""
    run(["cmake", "--fresh", "-S", ROOT, "-B", tree, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DCMAKE_BUILD_TYPE=Release",
         f"-DCMAKE_CXX_FLAGS_RELEASE=-{level}", "-DBUILD_TESTING=OFF"] + list(options))
    run(["cmake", "--build", tree, "--target", "brivalex"])
    return os.path.join(tree, "brivalex")


def split_emulator(argv):
    """An emulator's command given last on a check's command line, after
    --emulator, takes the rest of the line as it stands, its own options
    (-M virt, --) included: (the arguments before it with a placeholder,
    the emulator's words)."""
    if "--emulator" not in argv:
        return argv, []
    at = argv.index("--emulator")
    return argv[:at + 1] + ["-"], argv[at + 1:]


def main_guard(name, body):
    """Runs `body`; exit status 0, 1 for wrong results or a figure over its
    limit (body returns False), 2 when the figures cannot be taken, SKIPPED
    when body returns SKIPPED."""
    try:
        ok = body()
    except WrongResult as e:
        print(f"{name}: FAILED: {e}", file=sys.stderr)
        sys.exit(1)
    except CheckError as e:
        print(f"{name}: cannot measure: {e}", file=sys.stderr)
        sys.exit(2)
    if ok == SKIPPED:
        sys.exit(SKIPPED)
    sys.exit(0 if ok is not False else 1)
