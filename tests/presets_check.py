"""scripts/presets on a presets file of the test's own: which build, test and
workflow presets it writes, keeps and drops, that its text reads back as the
same presets and is written the same a second time, and which preset commands
of a page it finds wrong.

  presets_check.py
"""
import importlib.machinery
import importlib.util
import json
import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
loader = importlib.machinery.SourceFileLoader("presets", os.path.join(ROOT, "scripts", "presets"))
module_spec = importlib.util.spec_from_loader("presets", loader)
presets = importlib.util.module_from_spec(module_spec)
loader.exec_module(presets)

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}:\n  got      {got!r}\n  expected {expected!r}")


def steps(name, *kinds):
    return [{"type": kind, "name": name} for kind in kinds]


LONG = "a-board-with-a-rather-long-preset-name"
SOURCE = {
    "version": 6,
    "configurePresets": [
        {"name": "base", "hidden": True, "binaryDir": "${sourceDir}/build-presets/${presetName}"},
        {"name": "a", "inherits": "base"},
        {"name": "b", "inherits": "base", "cacheVariables": {"X": "1"}},
        {"name": LONG, "inherits": "base", "displayName": "A board whose presets' rows are wider than the width",
         "cacheVariables": {"BRIVALEX_CONSOLE": "uart", "BRIVALEX_FOOTPRINT": "ON"}},
    ],
    "buildPresets": [
        {"name": "gone", "configurePreset": "gone"},
        {"name": "a", "configurePreset": "a", "targets": ["brivalex"]},
    ],
    "testPresets": [
        {"name": "test-base", "hidden": True, "output": {"outputOnFailure": True}},
        {"name": "b", "inherits": "test-base", "configurePreset": "b", "environment": {"E": "1"}},
        {"name": "gone", "inherits": "test-base", "configurePreset": "gone"},
    ],
    "workflowPresets": [
        {"name": "a-configure", "steps": steps("a", "configure")},
        {"name": "gone", "steps": steps("gone", "configure", "build", "test")},
    ],
}

out = presets.generate(SOURCE)
names = ["a", "b", LONG]
# Every visible configure preset gets one of each kind, in the configure
# presets' order; one written by hand stays as written and where its
# configure preset puts it; a hidden one stays first; a plain one of a
# configure preset that is gone is dropped; one of another name stays, last.
check("build presets", out["buildPresets"],
      [SOURCE["buildPresets"][1]] + [presets.plain("buildPresets", n) for n in names[1:]])
check("test presets", out["testPresets"],
      [SOURCE["testPresets"][0], presets.plain("testPresets", "a"), SOURCE["testPresets"][1],
       presets.plain("testPresets", LONG)])
check("workflow presets", out["workflowPresets"],
      [presets.plain("workflowPresets", n) for n in names] + [SOURCE["workflowPresets"][0]])
check("a plain workflow", presets.plain("workflowPresets", "a"),
      {"name": "a", "steps": steps("a", "configure", "build", "test")})
check("configure presets", out["configurePresets"], SOURCE["configurePresets"])
check("the source", "gone" in json.dumps(SOURCE["buildPresets"]), True)  # not changed in place

# The text: the same presets, the same text when written again (so that the
# check passes after a write), a plain preset on one line however long, and
# no other line over the width unless it is one string.
text = presets.written(SOURCE)
check("text read back", json.loads(text), out)
check("text written again", presets.written(json.loads(text)), text)
lines = text.splitlines()
rows = {json.dumps(presets.plain(kind, name)) for kind in presets.KINDS for name in names}
check("the long workflow's row", sum(line.strip().rstrip(",") == json.dumps(presets.plain("workflowPresets", LONG))
                                     for line in lines), 1)
check("lines over the width", [line for line in lines if len(line) > presets.WIDTH
                               and line.strip().rstrip(",") not in rows], [])

# The docs' commands: each kind looks in its own kind, a placeholder passes,
# a command broken over two lines is read whole, a hidden preset is no
# preset, and the line of a fault is given.
cases = [
    ("cmake --workflow --preset a", []),
    ("cmake --build --preset b && ctest --preset b", []),
    ("cmake --preset NAME, cmake --workflow --preset <name>", []),
    ("run `cmake --workflow\n--preset nope`", ["1: cmake --workflow --preset nope"]),
    ("cmake --preset=base", ["1: cmake --preset base"]),
    ("ctest --preset a-configure", ["1: ctest --preset a-configure"]),
    ("cmake --workflow --preset a-configure\n\ncmake --preset a-configure", ["3: cmake --preset a-configure"]),
]
with tempfile.TemporaryDirectory() as scratch:
    for number, (page, expected) in enumerate(cases):
        path = os.path.join(scratch, f"page{number}.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(page)
        faults = presets.check_docs(out, [path])
        check(f"docs {page!r}", [fault.split(":", 1)[1].split(": there", 1)[0] for fault in faults], expected)

for failure in failures:
    print(failure, file=sys.stderr)
print(f"{len(cases)} pages and the presets of a file of {len(names)} builds: "
      f"{'FAILED' if failures else 'passed'}")
sys.exit(1 if failures else 0)
