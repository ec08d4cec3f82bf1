#!/usr/bin/python3
"""Checks the pages of the docs that a link check by file name cannot:

- no page under docs/ is longer than 450 lines (a page that grows past it does two jobs);
- every link to a section (`page.md#section`, or `#section` within a page) of the README, of docs/
  and of the ports' READMEs names a heading of that page, as a Markdown renderer makes its anchor;
- the table of docs/building.md's "Presets" section names every configure preset of
  CMakePresets.json that is not hidden;
- docs/porting.md's table of boards has a row for every board built on boards/common/board.cmake;
- .ci/run runs the README's test command as the README prints it.

    docs_check.py SOURCE_DIR
"""

import collections
import json
import pathlib
import re
import sys

MAX_LINES = 450
LINK = re.compile(r"\]\(([^)\s#]*)#([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6} +(.+?) *#*$")


def anchors(page):
    """The anchors of the headings of `page`: lower case, punctuation dropped, spaces as hyphens, and
    -1, -2, ... after a repeated one."""
    seen = collections.Counter()
    out = set()
    in_code = False
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            in_code = not in_code
        m = None if in_code else HEADING.match(line)
        if m:
            slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
            out.add(slug if not seen[slug] else f"{slug}-{seen[slug]}")
            seen[slug] += 1
    return out


def unlisted_presets(root):
    """The configure presets that the first table of building.md's "Presets" section does not name."""
    with open(root / "CMakePresets.json", encoding="utf-8") as f:
        presets = [p["name"] for p in json.load(f)["configurePresets"] if not p.get("hidden")]
    text = (root / "docs" / "building.md").read_text(encoding="utf-8")
    section = re.split(r"^## ", text.split("\n## Presets\n", 1)[1], maxsplit=1, flags=re.M)[0]
    table = [line for line in section.splitlines() if line.startswith("|")]
    named = {name for line in table for name in re.findall(r"`([^`]+)`", line.split("|")[1])}
    return [p for p in presets if p not in named]


def unlisted_boards(root):
    """The boards (ports whose port.cmake includes boards/common/board.cmake) without a row of their own
    in the table of boards of docs/porting.md, which names each as `ports/<board>/`."""
    rows = [line for line in (root / "docs" / "porting.md").read_text(encoding="utf-8").splitlines()
            if line.startswith("|")]
    return [d.name for d in sorted((root / "ports").glob("*"))
            if (d / "port.cmake").is_file() and "boards/common/board.cmake" in (d / "port.cmake").read_text()
            and not any(f"| `ports/{d.name}/` |" in row for row in rows)]


def readme_test_command(root):
    """The README's test command (the indented line after "Build and pass every test:"), and whether
    .ci/run runs that line, quoted as its one argument of sh -c."""
    text = (root / "README.md").read_text(encoding="utf-8")
    m = re.search(r"^Build and pass every test:\n\n    (.+)$", text, re.M)
    if m is None:
        return None, False
    ci = (root / ".ci" / "run").read_text(encoding="utf-8")
    return m.group(1), f"step \"README test command\" sh -c '{m.group(1)}'" in ci.splitlines()


def main(root):
    problems = []
    if (root / ".ci" / "run").is_file():
        command, in_ci = readme_test_command(root)
        if command is None:
            problems.append("README.md: no test command after \"Build and pass every test:\"")
        elif not in_ci:
            problems.append(f".ci/run: its \"README test command\" step is not the README's: {command}")
    if (root / "CMakePresets.json").is_file():
        problems += [f"docs/building.md: the preset table lacks {p}" for p in unlisted_presets(root)]
    if (root / "ports").is_dir():
        problems += [f"docs/porting.md: the table of boards lacks ports/{b}/" for b in unlisted_boards(root)]
    for page in sorted((root / "docs").glob("*.md")):
        lines = len(page.read_text(encoding="utf-8").splitlines())
        if lines > MAX_LINES:
            problems.append(f"{page.relative_to(root)}: {lines} lines, more than {MAX_LINES}")
    pages = [root / "README.md", *sorted((root / "docs").glob("*.md")), *sorted(root.glob("ports/*/README.md"))]
    checked = 0
    for page in pages:
        for m in LINK.finditer(page.read_text(encoding="utf-8")):
            target = page.parent / m.group(1) if m.group(1) else page
            if not target.is_file():
                continue  # the link check names a missing file
            checked += 1
            if m.group(2) not in anchors(target):
                problems.append(f"{page.relative_to(root)}: {m.group(1)}#{m.group(2)}: no such heading")
    if checked == 0:
        problems.append("no link to a section found: the pattern has stopped matching")
    for p in problems:
        print(p, file=sys.stderr)
    if not problems:
        print(f"every page within {MAX_LINES} lines; {checked} links to sections resolve")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
