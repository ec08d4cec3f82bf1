#!/usr/bin/python3
"""Fails when a source tells the compiler how to optimise it.

The benchmark measures what the compiler makes of plain code, so nothing in
the workload's sources may decide for it: no attribute that forces or
forbids inlining or moves code between hot and cold sections (always_inline,
noinline, noipa, flatten, hot, cold, optimize, target, target_clones, in
GNU or C++ attribute syntax, and likely/unlikely/assume), no pragma that
sets optimisation or loop shapes (#pragma GCC optimize, unroll, ivdep,
push_options, target; #pragma clang loop, optimize; #pragma unroll,
nounroll, loop, omp; written as #pragma or _Pragma) and no branch or value hint (__builtin_expect,
__builtin_expect_with_probability, __builtin_assume, __builtin_assume_aligned,
__builtin_unreachable). Comments and string literals are not code and are
not read.

    steering_check.py DIR...     every C++ source and header under each DIR
    steering_check.py --self-test

Prints one line per finding, FILE:LINE: what; exit status 0 (none), 1 (some).
--self-test plants each construct in a file of its own and fails unless the
check names it at its line, and fails on a finding in a file that only
mentions them in comments and strings.
"""

import pathlib
import re
import sys
import tempfile

SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".def", ".inc"}
ATTRIBUTES = {"always_inline", "noinline", "noipa", "flatten", "hot", "cold", "optimize", "target",
              "target_clones", "likely", "unlikely", "assume"}
BUILTINS = re.compile(r"\b(__builtin_expect_with_probability|__builtin_expect|__builtin_assume_aligned|"
                      r"__builtin_assume|__builtin_unreachable)\b")
PRAGMA = re.compile(r"^\s*#\s*pragma\s+(?:(GCC|clang)\s+)?(\w+)", re.M)
STEERING_PRAGMAS = {
    "GCC": {"optimize", "unroll", "ivdep", "push_options", "target", "novector"},
    "clang": {"loop", "optimize"},
    None: {"unroll", "nounroll", "loop", "omp", "optimize", "inline_depth", "inline_recursion"},
}
GNU_ATTRIBUTE = re.compile(r"\b__attribute__\s*\(\(")
CXX_ATTRIBUTE = re.compile(r"\[\[")
DECLSPEC = re.compile(r"\b(__forceinline|__declspec\s*\(\s*noinline\s*\))")


def blank_comments_and_strings(text):
    """The text with every comment and string or character literal replaced by spaces, line ends
    kept, so that offsets and line numbers stay those of the file."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif c in "\"'":
            m = re.match(r'R"([^(\s]*)\(', text[i:]) if c == '"' and i and text[i - 1] == "R" else None
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                j = n if end < 0 else end + len(m.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j = min(j + 1, n)
        else:
            out.append(c)
            i += 1
            continue
        out.append(re.sub(r"[^\n]", " ", text[i:j]))
        i = j
    return "".join(out)


def balanced(text, start, open_char, close_char):
    """The text from `start` (just past an opening bracket) to its matching closing one."""
    depth, i = 1, start
    while i < len(text) and depth:
        depth += {open_char: 1, close_char: -1}.get(text[i], 0)
        i += 1
    return text[start:i - 1]


def attribute_names(body):
    """The names of the attributes in the body of __attribute__((...)) or [[...]], at the top level
    of its list, without a namespace (gnu::, clang::) and without surrounding underscores."""
    names, depth, word = [], 0, ""
    for part in re.split(r"([(),])", body):
        if part == "(":
            depth += 1
        elif part == ")":
            depth -= 1
        elif part == ",":
            continue
        elif depth == 0 and part.strip():
            word = part.strip().split("::")[-1].strip()
            names.append(word.strip("_"))
    return names


def findings(text):
    """(line, what) of every steering construct in a C++ source text."""
    code = blank_comments_and_strings(text)
    found = []

    def line_of(offset):
        return code.count("\n", 0, offset) + 1

    for pattern, close in ((GNU_ATTRIBUTE, ")"), (CXX_ATTRIBUTE, "]")):
        for m in pattern.finditer(code):
            body = balanced(code, m.end(), "(" if close == ")" else "[", close)
            for name in attribute_names(body):
                if name in ATTRIBUTES:
                    found.append((line_of(m.start()), f"attribute {name}"))
    for m in BUILTINS.finditer(code):
        found.append((line_of(m.start()), m.group(1)))
    for m in DECLSPEC.finditer(code):
        found.append((line_of(m.start()), re.sub(r"\s+", "", m.group(1))))
    pragmas = [(m.start(), m.group(1), m.group(2)) for m in PRAGMA.finditer(code)]
    # _Pragma("...") holds its pragma in a string literal, read from the text itself.
    for m in re.finditer(r"\b_Pragma\s*\(", code):
        inner = re.match(r'\s*"((?:[^"\\]|\\.)*)"', text[m.end():])
        p = inner and PRAGMA.match("#pragma " + inner.group(1).replace('\\"', '"'))
        if p:
            pragmas.append((m.start(), p.group(1), p.group(2)))
    for offset, family, name in pragmas:
        if name in STEERING_PRAGMAS[family]:
            found.append((line_of(offset), " ".join(w for w in ("#pragma", family, name) if w)))
    return sorted(found)


def check(paths):
    bad = 0
    for root in paths:
        root = pathlib.Path(root)
        files = [root] if root.is_file() else sorted(p for p in root.rglob("*") if p.suffix in SUFFIXES)
        for path in files:
            for line, what in findings(path.read_text(encoding="utf-8", errors="replace")):
                print(f"{path}:{line}: {what}: leaves the compiler no choice; the workload is plain code")
                bad += 1
    if not bad:
        print(f"no attribute, pragma or builtin that steers the compiler in {' '.join(map(str, paths))}")
    return 1 if bad else 0


# Each planted construct, on line 3 of a small function's file, and what the check must call it
# (everything it must find there, when a line plants more than one).
PLANTED = [
    ("__attribute__((noinline)) int f(int x);", "attribute noinline"),
    ("inline __attribute__ ((always_inline)) int f(int x);", "attribute always_inline"),
    ("__attribute__((__flatten__, unused)) int f(int x);", "attribute flatten"),
    ("__attribute__((optimize(\"O3\"), hot)) int f(int x);", ["attribute hot", "attribute optimize"]),
    ("[[gnu::cold]] int f(int x);", "attribute cold"),
    ("[[gnu::used, gnu::noipa]] int f(int x);", "attribute noipa"),
    ("int f(int x) { if (x) [[likely]] return 1; return 0; }", "attribute likely"),
    ("#pragma GCC optimize(\"unroll-loops\")", "#pragma GCC optimize"),
    ("#  pragma GCC unroll 8", "#pragma GCC unroll"),
    ("#pragma clang loop unroll(full)", "#pragma clang loop"),
    ("#pragma unroll 4", "#pragma unroll"),
    ("#define UNROLLED _Pragma(\"GCC unroll 4\") for (;;)", "#pragma GCC unroll"),
    ("int f(int x) { return __builtin_expect(x, 0); }", "__builtin_expect"),
    ("int f(int x) { __builtin_assume(x > 0); return x; }", "__builtin_assume"),
    ("#define KEEP_OUT __attribute__((noinline))", "attribute noinline"),
]

# Mentions that are not code, and attributes that steer nothing: none of them is a finding.
HARMLESS = """\
// __attribute__((noinline)) in a comment
/* #pragma GCC unroll 4, __builtin_expect(x, 1) */
const char* text = "__attribute__((always_inline)) [[likely]]";
const char c = '"';
struct alignas(64) record { int x; };
__attribute__((unused)) static int g;
[[maybe_unused]] static int h;
#pragma once
#pragma GCC diagnostic push
int inline_hot_cold_name(int noinline) { return noinline; }
"""


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for line, what in PLANTED:
            text = f"// a planted construct\n#include <stdint.h>\n{line}\nint g(int y) {{ return y; }}\n"
            expected = [(3, w) for w in (what if isinstance(what, list) else [what])]
            got = findings(text)
            if got != expected:
                failures.append(f"planted {line!r}: expected {expected}, got {got}")
        got = findings(HARMLESS)
        if got:
            failures.append(f"harmless mentions reported: {got}")
        # The command line: a directory with one planted file fails, naming the file and line.
        tree = pathlib.Path(work, "src")
        tree.mkdir()
        (tree / "clean.cpp").write_text(HARMLESS)
        if check([tree]) != 0:
            failures.append("a tree of harmless mentions failed")
        (tree / "planted.h").write_text("#pragma once\n\n__attribute__((noinline)) int f();\n")
        if check([tree]) != 1:
            failures.append("a tree with a planted noinline passed")
    for f in failures:
        print(f"FAIL: {f}")
    print(f"self-test: {len(PLANTED)} planted constructs and one file of harmless mentions, "
          f"{'all judged right' if not failures else f'{len(failures)} judged wrong'}")
    return 1 if failures else 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    if not argv or any(a.startswith("-") for a in argv):
        print(__doc__, file=sys.stderr)
        return 2
    return check(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
