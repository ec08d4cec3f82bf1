#!/usr/bin/python3
"""Nothing but the contexts' work between the two clock reads of a program
of several contexts, on the 2K performance set.

  timed_interval_check.py --probe LIBRARY PROGRAM

The program runs with the probe library preloaded (interval_probe.cpp),
which turns each clock read into a system call that strace can see:
- under strace -f, the only system calls of any thread between the two
  clock reads of a batch are futex calls (the threads' gate); the threads
  are all started before it and exit after it;
- a batch of 5000 iterations takes the same heap blocks as one of 10.

The figures count only after a 10-iteration run showed the known checksums.
Exit status: 0, 1 (wrong checksums, or a call or a block in the batch),
2 (the figures cannot be taken).
"""
import argparse
import collections
import os
import re
import tempfile

import check_support as cs

SHORT_RUN = 10
LONG_RUN = 5000
CALL = re.compile(r"^(\d+) +([a-z_0-9]+)\(")
CLOCK_READ = re.compile(r"^\d+ +clock_gettime\(CLOCK_(MONOTONIC|REALTIME),")
# The calls a batch may make: the threads' gate waits and wakes.
ALLOWED = {"futex"}


def calls_in_batch(log_lines):
    """The system calls that began between the two clock reads of the one
    batch in a strace -f log: a Counter by name, and how many threads
    exited after the second read."""
    reads = [i for i, line in enumerate(log_lines) if CLOCK_READ.match(line)]
    if len(reads) != 2:
        raise cs.CheckError(f"expected the two clock reads of one batch in the strace log, found {len(reads)}")
    first, second = reads
    inside = collections.Counter(m.group(2) for m in map(CALL.match, log_lines[first + 1:second]) if m)
    exits_after = sum(1 for m in map(CALL.match, log_lines[second + 1:]) if m and m.group(2) == "exit")
    return inside, exits_after


def heap(program, args, probe, work, iterations):
    figures = os.path.join(work, f"heap.{iterations}")
    env = dict(os.environ, LD_PRELOAD=probe, BRIV_PROBE_HEAP=figures)
    cs.run([program] + args, env=env)
    with open(figures) as f:
        blocks, size = (int(v) for v in f.read().split())
    return blocks, size


def check(program, probe, work):
    perf2k = cs.standard_sets()["2K-performance"]
    report = cs.read_report(cs.run([program] + cs.set_args(perf2k, SHORT_RUN)).stdout, program)
    cs.check_batch_of_10(report, perf2k, program)
    contexts = report["contexts"]
    ok = True

    short = heap(program, cs.set_args(perf2k, SHORT_RUN), probe, work, SHORT_RUN)
    long = heap(program, cs.set_args(perf2k, LONG_RUN), probe, work, LONG_RUN)
    same = short == long
    print(f"heap blocks, {SHORT_RUN} / {LONG_RUN} iterations: {short[0]} ({short[1]} bytes) / "
          f"{long[0]} ({long[1]} bytes): {'equal' if same else 'DIFFERENT'}")
    ok &= same

    log = os.path.join(work, "strace")
    cs.run(["strace", "-f", "-o", log, "-E", f"LD_PRELOAD={probe}", program] + cs.set_args(perf2k, LONG_RUN))
    with open(log) as f:
        inside, exits_after = calls_in_batch(f.read().splitlines())
    others = {name: n for name, n in inside.items() if name not in ALLOWED}
    listed = ", ".join(f"{name} {n}" for name, n in sorted(inside.items())) or "none"
    print(f"system calls between the clock reads of {contexts} contexts: {listed}")
    if others:
        print(f"  FAILED: only {', '.join(sorted(ALLOWED))} may run in the batch")
        ok = False
    print(f"threads that exited after the second clock read: {exits_after} of {contexts - 1}")
    if exits_after != contexts - 1:
        print("  FAILED: every worker thread exits after the batch has been timed")
        ok = False
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", required=True, help="the probe library to preload")
    parser.add_argument("program")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        cs.main_guard("timed_interval_check", lambda: check(args.program, os.path.abspath(args.probe), work))


if __name__ == "__main__":
    main()
