#!/usr/bin/env python3
"""Hostile-parameter sweep: several thousand short runs of brivalex over
work-area sizes, seeds, number syntax and refused parameters.

Every completed run must exit 0 with a full report and nothing on standard
error; every refused run must exit 1 with no report and exactly one
"brivalex: ..." line naming the cause. Meant for a sanitizer build: a
sanitizer report anywhere fails the run.

    hostile_sweep.py --program build-asan/brivalex [--jobs N] [--timeout S]
    hostile_sweep.py --list            # print the cases, run nothing

Exit status: 0 when every case passed, 1 when any failed, 2 on a usage error.
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from brivalex_results.reports import reader as report_reader  # noqa: E402  (the one reader of reports)

# --- the tables a maintainer edits ------------------------------------------
# Positions: seed1 seed2 seed3 iterations mask seed4 size [anything more].

# Seed sets (positions 1 to 3) that the size sweep cycles through.
SEED_SETS = [
    ("0", "0", "0"),                 # performance seeds
    ("1", "0", "0"),                 # validation seeds
    ("8", "8", "8"),                 # profile generation seeds
    ("0x1234", "0x5678", "0x66"),    # low bytes differ: the text changes from pass to pass
    ("0x2c", "0x2c2c", "0x66"),      # both low bytes a comma
    ("0x012c", "0", "0x66"),         # corrupt with a comma's byte, restore with 0
    ("0", "0x2c", "0x66"),           # restore with a comma's byte
    ("0xff", "0x01", "300"),
    ("39", "39", "102"),             # an item shares index 0 with the head (6000 bytes)
    ("23", "23", "102"),             # an item shares index 0 with the head (2000 bytes)
    ("-1", "-1", "-1"),              # negative seed3: no search steps
    ("0x3415", "0x3415", "0"),       # seed3 0 with no default to replace it
    ("7", "9", "5000"),              # more search steps than list nodes
    ("0x7fff", "-32768", "32767"),   # the most search steps
    ("-32768", "0x7fff", "-32768"),
    ("65537", "131072", "0x10066"),
]

# Sizes every seed set runs with: the standard ones, the smallest, the largest.
EVERY_SET_SIZES = [360, 1200, 1201, 1202, 2000, 6000, 32765, 32766, 32767]

# Iteration counts in other spellings (all small: 1, 2, 3 or 1024).
ITERATION_SPELLINGS = ["0x1", "1abc", "1k", "0x2", "3", "-4294967295", "4294967297",
                       "0x100000001", "0x1K", "1K", "1KB"]

# Kernel masks that select all three kernels.
MASK_SPELLINGS = ["0x7", "7", "15", "0xf", "0xff", "-1", "0x17", "7abc", "0x7F",
                  "4294967303", "junk", "", "0", "0x0", "-0", "0xK"]

# Work areas in other spellings that complete a run ("junk" and "" read as 0,
# the default 2000 bytes).
SIZE_SPELLINGS = ["0x7d0", "2K", "0x2K", "31K", "junk", "", "360", "0x168", "0x7fff"]

# Junk put in every position but the iteration count and the size.
JUNK = ["abc", "-", "--", "+5", "0x", "0X10", "0x1F", "%s%n%n", "  7", "-0x",
        os.fsdecode(b"\xff\xfe"), "9999999999999999999999"]

# Refusals: the words the one line on standard error must contain, and the
# values of position 5 (mask) or 7 (size) that earn it.
REFUSED_MASKS = ["5", "1", "2", "3", "4", "6", "8", "0x5", "0x10", "1K", "7M", "-2", "0x6"]
TOO_SMALL_SIZES = ["1", "2", "119", "120", "359", "0x167"]
# Above 32767, also where the low 16 bits alone would be a usable size (65536
# and 1M would read as 0, the default; 98303 and 0x17fff as 32767; 0x10167 as
# 359) or the whole value wraps to one (4294967295 is -1).
TOO_LARGE_SIZES = ["32768", "0x8000", "65535", "0xffff", "32K", "98304", "65536", "1M",
                   "98303", "0x17fff", "0x10167", "64K", "100000"]
# Negative, also where the low 16 bits alone would be a usable size (-65176
# would read as 360).
NEGATIVE_SIZES = ["-1", "-32768", "-0x1", "4294967295", "-65176", "-65177"]

MASK_WORDS = "kernel mask"
TOO_SMALL_WORDS = "too small"
TOO_LARGE_WORDS = "too large"
NEGATIVE_WORDS = "is negative"

# -----------------------------------------------------------------------------

OK = "ok"


def refuse(words):
    return "refuse=" + words


def sweep_cases():
    """The cases in a fixed order, as (expectation, argv) with expectation
    "ok" (a completed run) or "refuse=WORDS"."""
    cases = []

    def ok(*argv):
        cases.append((OK, [str(a) for a in argv]))

    n = len(SEED_SETS)
    # Every work area from 360 to 1200 bytes, then a spread up to the largest,
    # each with two seed sets.
    for size in range(360, 1201):
        ok(*SEED_SETS[size % n], 1, 0, 0, size)
        ok(*SEED_SETS[(size * 7 + 5) % n], 1, 0, 0, size)
    for size in range(1201, 20001, 37):
        ok(*SEED_SETS[size % n], 1, 0, 0, size)
        ok(*SEED_SETS[(size * 7 + 5) % n], 1, 0, 0, size)
    for size in range(20011, 32768, 211):
        ok(*SEED_SETS[size % n], 1, 0, 0, size)
    for seeds in SEED_SETS:
        for size in EVERY_SET_SIZES:
            ok(*seeds, 1, 0, 0, size)
    # Seeds that give the item at c = seed the head's index 0: for some of them
    # the list is one node shorter after the first passes. Three iterations,
    # in the largest work area and in the smallest whose list reaches c.
    for c in range(7, 542, 8):
        ok(c, c, 102, 3, 0, 0, 32767)
        ok(c, c + 16384, 102, 3, 0, 0, 60 * (c + 5))
    ok(39, 39, 102, 3, 0, 0, 6000)
    ok(23, 23, 102, 3, 0, 0, 2000)
    ok("0x2c", "0x2c2c", "0x66", 4, 0, 0, 1200)
    ok("0x1234", "0x5678", "0x66", 4)
    # The standard sets (the calibrated run without arguments is a test of the suite).
    ok(0, 0, 0, 1)
    ok(1, 0, 0, 1)
    ok(8, 8, 8, 1, 0, 0, 1200)
    ok(0, 0, "0x66", 1, 0, 0, 6000)
    ok(1, 0, 0, 1, 0, 0, 6000)
    for s in ITERATION_SPELLINGS:
        ok(0, 0, 0, s)
        ok("0x1234", "0x5678", "0x66", s, 0, 0, 1200)
    for s in MASK_SPELLINGS:
        ok(0, 0, 0, 1, s)
        ok("0x2c", "0x2c2c", 7, "0x1", s, 0, "0x2K")
    for s in SIZE_SPELLINGS:
        ok(0, 0, 0, 1, 0, 0, s)
        ok("0x1234", "0x5678", 5000, 1, 7, 0, s)
    # Junk everywhere else, and arguments beyond the seventh.
    for junk in JUNK:
        ok(junk, junk, junk, 1, 0, junk, 1200)
        ok(junk, 0, 0, 1)
    ok(0, 0, 0, 1, 0, 0, 2000, "junk", 9, 10)
    ok(1, 2, 3, 1, 7, 6, 2000, 8, 9, 10, 11, 12)
    # Refusals.
    for s in REFUSED_MASKS:
        cases.append((refuse(MASK_WORDS), ["0", "0", "0", "1", s]))
    for s in TOO_SMALL_SIZES:
        cases.append((refuse(TOO_SMALL_WORDS), ["0", "0", "0", "1", "0", "0", s]))
    for s in TOO_LARGE_SIZES:
        cases.append((refuse(TOO_LARGE_WORDS), ["0", "0", "0", "1", "0", "0", s]))
    for s in NEGATIVE_SIZES:
        cases.append((refuse(NEGATIVE_WORDS), ["0", "0", "0", "1", "0", "0", s]))
    # The mask is checked first.
    cases.append((refuse(MASK_WORDS), ["0", "0", "0", "1", "5", "0", "-1"]))
    return cases


# --- judging one run ----------------------------------------------------------

SANITIZER = re.compile(r"Sanitizer|runtime error")


def describe_status(status):
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = "signal %d" % -status
        return "killed by %s" % name
    return "exit status %d" % status


def judge(expect, status, out, err):
    """Returns why the run fails its expectation, or None when it passes."""
    if SANITIZER.search(err):
        return "sanitizer report"
    if expect == OK:
        if status != 0:
            return describe_status(status) + ", expected 0"
        if err:
            return "output on standard error"
        try:
            found = report_reader.find_reports(out)
        except report_reader.ReportError as e:
            return "unreadable report (%s)" % e
        if [kind for kind, _ in found] != ["report"]:
            return "not one whole report"
        return None
    words = expect[len("refuse="):]
    if status != 1:
        return describe_status(status) + ", expected 1"
    if out:
        return "output on standard output"
    # One whole line, newline included, as a refusal prints it.
    lines = err.split("\n")
    if (len(lines) != 2 or lines[1] != "" or not lines[0].startswith("brivalex: ")
            or words not in lines[0][len("brivalex: "):]):
        return "not one refusal line with '%s'" % words
    return None


# --- running ------------------------------------------------------------------

SANITIZER_DEFAULTS = {
    # A sanitizer report aborts the process, so that it can never pass for a
    # refusal's status 1.
    "ASAN_OPTIONS": "halt_on_error=1:abort_on_error=1:detect_leaks=1:"
                    "detect_stack_use_after_return=1:strict_string_checks=1",
    "UBSAN_OPTIONS": "halt_on_error=1:abort_on_error=1:print_stacktrace=1",
}


def quote(arg):
    """shlex.quote, but bytes that are not printable ASCII come out as a
    bash $'...' string, so that every printed command line can be pasted
    back into a shell."""
    raw = os.fsencode(arg)
    if all(0x20 <= b < 0x7f for b in raw):
        return shlex.quote(arg)
    body = "".join(chr(b) if 0x20 <= b < 0x7f and b not in b"'\\" else "\\x%02x" % b
                   for b in raw)
    return "$'" + body + "'"


def command_line(argv):
    if all(quote(a) == shlex.quote(a) for a in argv):
        return shlex.join(argv)
    return " ".join(quote(a) for a in argv)


def decode(data):
    return (data or b"").decode("utf-8", errors="replace")


def run_case(command, expect, timeout, env):
    """Runs one case; returns (reason or None, stdout, stderr)."""
    try:
        # A session of its own, so that a timeout kills whatever the program
        # (or an emulator or wrapper) started, and none of it keeps the pipes open.
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, start_new_session=True)
    except OSError as e:
        return "cannot start: %s" % e, "", ""
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        out, err = proc.communicate()
        return "killed after %g s" % timeout, decode(out), decode(err)
    out, err = decode(out), decode(err)
    return judge(expect, proc.returncode, out, err), out, err


def head(text, n):
    lines = text.splitlines(keepends=True)[:n]
    return "".join(lines) + ("" if not lines or lines[-1].endswith("\n") else "\n")


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Runs the hostile-parameter sweep against a brivalex binary.")
    parser.add_argument("--program", metavar="PATH", help="the brivalex binary to run")
    parser.add_argument("--emulator", metavar="CMD", default="",
                        help="command line put before the program (for a cross build)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="runs in parallel (default: all cores)")
    parser.add_argument("--timeout", type=float, default=120.0, metavar="S",
                        help="seconds before a run is killed (default: 120)")
    parser.add_argument("--list", action="store_true",
                        help="print the cases, one command line each, and run nothing")
    args = parser.parse_args(argv)

    try:
        emulator = shlex.split(args.emulator)
    except ValueError as e:
        parser.error("--emulator: %s" % e)
    if args.jobs < 1:
        parser.error("--jobs must be at least 1")
    if not args.timeout > 0:
        parser.error("--timeout must be positive")

    cases = sweep_cases()
    if args.list:
        program = args.program or "brivalex"
        for expect, case_argv in cases:
            print("%s: %s" % (expect, command_line(emulator + [program] + case_argv)))
        return 0

    if not args.program:
        parser.error("--program is required")
    if not os.path.isfile(args.program):
        parser.error("--program: no such file: %s" % args.program)
    if not emulator and not os.access(args.program, os.X_OK):
        parser.error("--program: not executable: %s" % args.program)

    env = dict(os.environ)
    for name, value in SANITIZER_DEFAULTS.items():
        env.setdefault(name, value)

    started = time.monotonic()
    commands = [emulator + [args.program] + case_argv for _, case_argv in cases]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(lambda i: run_case(commands[i], cases[i][0], args.timeout, env),
                                range(len(cases))))
    elapsed = time.monotonic() - started

    failures = [(commands[i], r) for i, r in enumerate(results) if r[0] is not None]
    print("sweep: %d runs of %s, %d failed, %.1f s"
          % (len(cases), args.program, len(failures), elapsed))
    for command, (why, out, err) in failures[:5]:
        sys.stdout.write("FAIL (%s): %s\n--- stdout\n%s--- stderr\n%s"
                         % (why, command_line(command), head(out, 40), head(err, 60)))
    sys.stdout.flush()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
