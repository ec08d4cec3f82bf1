#!/usr/bin/python3
"""The overhead figures of a build on the 2K performance set.

  perf_check.py instructions --target NAME PROGRAM
      instructions per iteration of a Linux program under callgrind: (Ir of
      110 iterations - Ir of 10) / 100, against the pin of tests/
      perf_pins.txt for the target (linux-gcc, linux-clang), the level its
      report's flags name and its compiler version.
  perf_check.py board --target NAME --toolchain FILE --counter qemu|simavr
        [--levels O2 Os] --build-root DIR --emulator CMD...
      builds the bare-metal image with a toolchain file at each level and
      counts the work of an iteration on the emulated board: under QEMU with
      -icount shift=0, where the board's clock advances one nanosecond per
      instruction, the report's Total ticks x 10^6 (runs of 100 and 1100
      iterations); under simavr, the core's cycles (runs of 10 and 20).
      Each figure is judged against its pin as above.

A pin is the figure recorded for a target, a level and a compiler version.
A figure more than 0.5% away from its pin, either way, fails and names the
pin: the work of an iteration changed (on a QEMU board, whose report counts
whole ticks of 1,000 instructions per iteration, the allowance is two ticks'
worth where that is more). A build of another compiler version skips the
pin and names both versions; a level without a pin is reported only. When
no figure of a check met a pin of its compiler version, it exits 77 (CTest:
skipped).
  perf_check.py overhead PROGRAM
      what a run costs beside its computation: libc is the only shared
      library and nothing runs before main (no C++ run-time library, no
      static constructors); a long run allocates the same heap blocks and
      makes the same system calls as a short one (nothing but computation in
      the timed batch). The peak resident memory is reported against its
      limit but fails nothing: it moves by a few hundred KiB with where the
      loader puts the C library. The limits are those of an -O2 build; the
      figures of other builds are reported only.

Every figure is taken only after a 10-iteration run showed the known
checksums. Exit status: 0, 1 (wrong checksums, a figure off its pin or over
its limit), 2 (the figures cannot be taken), 77 (no pin of this compiler).
"""
import argparse
import collections
import os
import re
import statistics
import subprocess
import sys
import tempfile

import check_support as cs

PINS = os.path.join(cs.ROOT, "tests", "perf_pins.txt")
# How far a figure may lie from its pin, either way: a share of the pin, and
# on a QEMU board at least two of the report's ticks, spread over the
# iterations between the two runs (one tick is 10^6 instructions).
PIN_SHARE = 0.005
PIN_TICKS = 2
SKIPPED = cs.SKIPPED
LIMIT_RSS_KIB = 1536
SHORT_RUN = 10
LONG_RUN = 110
# The two batches of each counter: the difference is the work of N2 - N1
# iterations alone, setup, report and start-up cancelling out.
BOARD_RUNS = {"qemu": (100, 1100), "simavr": (10, 20)}
FIGURE = {"qemu": "instructions", "simavr": "cycles"}
# Instructions in one tick (one millisecond) of the report on a QEMU board run with -icount shift=0.
TICK = 1000000
SYSCALL_RUN = 2000
RSS_RUNS = 9


def validated(program):
    """The 2K performance set and the report of a 10-iteration run of it, whose checksums are known."""
    perf2k = cs.standard_sets()["2K-performance"]
    out = cs.run([program] + cs.set_args(perf2k, SHORT_RUN))
    report = cs.read_report(out.stdout, program)
    cs.check_batch_of_10(report, perf2k, program)
    print(f"{program}: {report['compiler_version']} {report['compiler_flags']}; "
          f"checksums of {SHORT_RUN} iterations valid")
    return perf2k, report


def checked(program):
    """The 2K performance set, after a 10-iteration run of it validated; whether the limits bind."""
    perf2k, report = validated(program)
    if report["compiler_flags"] != "-O2":
        print("note: not an -O2 build; its figures are reported beside the limits of one, which they do not fail")
    return perf2k, report["compiler_flags"] == "-O2"


def row(name, value, limit, ok, binding=True):
    print(f"{name:<40} {value:>16} {limit:>12}  {'ok' if ok else 'OVER' if binding else 'over (reported only)'}")
    return ok or not binding


def read_pins(path=PINS):
    """{(target, flags, figure): [(compiler version, pin, its file and line)]} of the pin table: lines of
    '<target> <flags> <figure> <compiler version> <figure per iteration>', with # comments."""
    pins = collections.defaultdict(list)
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) != 5 or not re.fullmatch(r"\d+(\.\d+)?", words[4]):
                raise cs.CheckError(f"{path}:{number}: expected '<target> <flags> <figure> <compiler> <number>'")
            key = tuple(words[:3])
            if any(version == words[3] for version, _, _ in pins[key]):
                raise cs.CheckError(f"{path}:{number}: a second pin for {' '.join(words[:4])}")
            pins[key].append((words[3], float(words[4]), f"{os.path.relpath(path, cs.ROOT)}:{number}"))
    return pins


def judge(target, flags, figure, compiler, per_iteration, tick=0.0, pins=None):
    """Prints a figure per iteration beside its pin: True (within it), False (off it), SKIPPED (no pin
    of this compiler version) or None (no pin of this target and level). `tick`: what one tick of the
    board's report is worth per iteration (0: the count is exact)."""
    pins = read_pins() if pins is None else pins
    recorded = pins.get((target, flags, figure), [])
    label = f"{figure} per iteration"
    where = f"{target} {flags} {compiler}"
    if not recorded:
        print(f"{label:<40} {per_iteration:>16.2f} {'-':>12}  "
              f"(no pin for {target} {flags}; {compiler}: reported only)")
        return None
    mine = [p for p in recorded if p[0] == compiler]
    if not mine:
        others = ", ".join(version for version, _, _ in recorded)
        print(f"{label:<40} {per_iteration:>16.2f} {'-':>12}  skipped: the pins of {target} {flags} are for "
              f"{others}, this build is {compiler}")
        return SKIPPED
    _, pin, line = mine[0]
    allowed = max(PIN_SHARE * pin, PIN_TICKS * tick)
    moved = per_iteration - pin
    ok = abs(moved) <= allowed
    print(f"{label:<40} {per_iteration:>16.2f} {pin:>12.2f}  {'ok' if ok else 'OFF ITS PIN'} "
          f"({moved:+.2f}, {100 * moved / pin:+.3f}%; allowed {allowed:.0f})")
    if not ok:
        print(f"  {figure} per iteration {per_iteration:.2f} is {100 * moved / pin:+.3f}% from the pin {pin:.2f} of "
              f"{where} ({line}), more than {100 * PIN_SHARE:.1f}%"
              f"{f' or {PIN_TICKS} ticks' if tick else ''}: the work of an iteration changed")
    return ok


def verdict(results):
    """A check's verdict from its figures' judgements: False when one is off its pin, SKIPPED when
    figures had pins but none of this compiler, else True."""
    if any(r is False for r in results):
        return False
    if any(r == SKIPPED for r in results) and not any(r is True for r in results):
        return SKIPPED
    return True


def instructions(program, work, target):
    perf2k, report = validated(program)

    def ir(iterations):
        out = os.path.join(work, f"callgrind.{iterations}")
        cs.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program]
               + cs.set_args(perf2k, iterations))
        with open(out) as f:
            m = re.search(r"^summary: *(\d+)", f.read(), re.M)
        if not m:
            raise cs.CheckError(f"no instruction count in {out}")
        return int(m.group(1))

    diff = ir(LONG_RUN) - ir(SHORT_RUN)
    return verdict([judge(target, report["compiler_flags"], "instructions", report["compiler_version"],
                          diff / (LONG_RUN - SHORT_RUN))])


def board(args):
    perf2k = cs.standard_sets()["2K-performance"]
    short, long = BOARD_RUNS[args.counter]
    env = dict(os.environ)
    if args.counter == "qemu":
        env["BRIV_QEMU_ICOUNT"] = "shift=0"
    else:
        env["BRIV_SIMAVR_STATS"] = "1"

    compilers = {}

    def count(elf, iterations):
        out = cs.run(args.emulator + [elf] + cs.set_args(perf2k, iterations), env=env)
        report = cs.read_report(out.stdout, elf)
        compilers[elf] = report["compiler_version"]
        if iterations == SHORT_RUN:
            cs.check_batch_of_10(report, perf2k, elf)
        if args.counter == "qemu":
            return report["ticks"] * TICK
        m = re.search(r"simavr-run: (\d+) cycles", out.stderr)
        if not m:
            raise cs.CheckError(f"no cycle count from the runner:\n{out.stderr}")
        return int(m.group(1))

    results = []
    for level in args.levels:
        elf = cs.build_image(os.path.join(args.build_root, f"{args.target}-{level}"), args.toolchain, level)
        if short != SHORT_RUN:
            count(elf, SHORT_RUN)  # the checksums, before any figure counts
        diff = count(elf, long) - count(elf, short)
        print(f"{args.target} -{level}: {FIGURE[args.counter]} of {long} iterations minus {short}: {diff}")
        tick = TICK / (long - short) if args.counter == "qemu" else 0.0
        results.append(judge(args.target, f"-{level}", FIGURE[args.counter], compilers[elf], diff / (long - short),
                             tick))
    return verdict(results)


def overhead(program, work):
    perf2k, _ = checked(program)
    ok = True

    libs = re.findall(r"\(NEEDED\).*\[(.*)\]", cs.run(["readelf", "-d", program]).stdout)
    ok &= row("shared libraries", " ".join(libs), "libc only",
              len(libs) == 1 and libs[0].startswith("libc.so."))
    ctors = [line.split()[-1] for line in cs.run(["nm", program]).stdout.splitlines()
             if line.split()[-1:] and line.split()[-1].startswith("_GLOBAL__sub_I_")]
    ok &= row("static constructors", " ".join(ctors) or "none", "none", not ctors)

    def heap(iterations):
        out = subprocess.run(["valgrind", "--tool=memcheck", program] + cs.set_args(perf2k, iterations),
                             capture_output=True, text=True)
        m = re.search(r"total heap usage: ([\d,]+) allocs, [\d,]+ frees, ([\d,]+) bytes allocated", out.stderr)
        if out.returncode != 0 or not m:
            raise cs.CheckError(f"memcheck run of {iterations} iterations failed:\n{out.stderr}")
        return tuple(int(g.replace(",", "")) for g in m.groups())

    short, long = heap(SHORT_RUN), heap(LONG_RUN)
    ok &= row(f"heap blocks, {SHORT_RUN} / {LONG_RUN} iterations", f"{short[0]} / {long[0]}", "equal",
              short == long)
    print(f"  {SHORT_RUN} iterations: {short[1]} bytes in {short[0]} blocks")

    def calls(iterations):
        log = os.path.join(work, f"strace.{iterations}")
        cs.run(["strace", "-f", "-o", log, program] + cs.set_args(perf2k, iterations))
        with open(log) as f:
            # One line per call; exit and signal lines ("+++", "---") are not calls.
            return collections.Counter(re.findall(r"^\d+ +([a-z_0-9]+)\(", f.read(), re.M))

    c_short, c_long = calls(SHORT_RUN), calls(SYSCALL_RUN)
    if not c_short:
        raise cs.CheckError("strace recorded no system call")
    ok &= row(f"system calls, {SHORT_RUN} / {SYSCALL_RUN} iterations",
              f"{sum(c_short.values())} / {sum(c_long.values())}", "equal", c_short == c_long)
    for name in sorted(set(c_short) | set(c_long)):
        if c_short[name] != c_long[name]:
            print(f"  {name}: {c_short[name]} / {c_long[name]}")

    rss = []
    for _ in range(RSS_RUNS):
        out = os.path.join(work, "rss")
        cs.run(["/usr/bin/time", "-f", "%M", "-o", out, program] + cs.set_args(perf2k, SYSCALL_RUN))
        with open(out) as f:
            rss.append(int(f.read().split()[-1]))
    median = statistics.median(rss)
    row("peak resident memory (KiB), median", median, LIMIT_RSS_KIB, median <= LIMIT_RSS_KIB, binding=False)
    print(f"  {RSS_RUNS} runs: {min(rss)} to {max(rss)} KiB")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="figure", required=True)
    i = sub.add_parser("instructions")
    i.add_argument("--target", required=True)
    i.add_argument("program")
    o = sub.add_parser("overhead")
    o.add_argument("program")
    b = sub.add_parser("board")
    b.add_argument("--target", required=True)
    b.add_argument("--toolchain", required=True)
    b.add_argument("--counter", required=True, choices=sorted(BOARD_RUNS))
    b.add_argument("--levels", nargs="+", default=["O2", "Os"])
    b.add_argument("--build-root", required=True)
    b.add_argument("--emulator", required=True, nargs="+")
    argv, emulator = cs.split_emulator(sys.argv[1:])
    args = parser.parse_args(argv)
    if emulator:
        args.emulator = emulator
    if args.figure == "board":
        return board(args)
    with tempfile.TemporaryDirectory() as work:
        if args.figure == "instructions":
            return instructions(args.program, work, args.target)
        return overhead(args.program, work)


if __name__ == "__main__":
    cs.main_guard("perf_check", main)
