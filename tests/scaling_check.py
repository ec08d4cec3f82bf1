#!/usr/bin/python3
"""Measures how a fixed batch scales over contexts.

For N = 1, 2, 4, ... up to this machine's logical processors (and that count
itself), builds the program with BRIVALEX_CONTEXTS=N and times one batch of K
iterations per context, as the program itself times it ("Total ticks"). The
table gives, for each N, the batch's time against the one-context batch (the
ratio) and the iterations per second of each context. On an idle machine with
N idle processors the ratio stays close to 1; a ratio above 1.10 means the
contexts slowed one another down (shared caches, memory, frequency).

While each batch runs, the processor time that other processes used is read
from /proc/stat; the script says so when the machine was not idle, since the
figures then tell more about the load than about the processor. The check
fails only when a build or a run fails or a batch computes wrong checksums,
never on a time.
"""
import argparse
import os
import resource
import statistics
import subprocess
import time

import check_support as cs


def context_counts(limit):
    counts, n = [], 1
    while n < limit:
        counts.append(n)
        n *= 2
    counts.append(limit)
    return counts


def build(n, build_root):
    tree = os.path.join(build_root, f"contexts-{n}")
    cs.run(["cmake", "-S", cs.ROOT, "-B", tree, "-DBUILD_TESTING=OFF", f"-DBRIVALEX_CONTEXTS={n}"])
    cs.run(["cmake", "--build", tree, "--target", "brivalex"])
    return os.path.join(tree, "brivalex")


def busy_jiffies():
    """Processor time spent busy since boot, over all processors, in clock ticks."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)
    return sum(fields[:8]) - idle


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", "--iterations", type=int, default=20000,
                        help="iterations per context of each batch (default 20000)")
    parser.add_argument("-r", "--repeats", type=int, default=3, help="batches per context count; the median counts")
    parser.add_argument("--max-contexts", type=int, default=os.cpu_count(),
                        help="the largest context count (default: the logical processors)")
    parser.add_argument("--build-root", default=os.path.join(cs.ROOT, "build-scaling"),
                        help="where the builds go (default build-scaling/)")
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    args = parser.parse_args()
    if args.iterations < 1 or args.repeats < 1 or args.max_contexts < 1:
        parser.error("the iterations, repeats and context count must be positive")

    counts = context_counts(args.max_contexts)
    known = cs.standard_sets()["2K-performance"]["checksums"]
    programs = {n: build(n, args.build_root) for n in counts}
    rows = []
    base = None
    busiest = 0.0
    for n in counts:
        secs, others = [], []
        for _ in range(args.repeats):
            # The processor time of the program itself, from what the finished
            # children used; the rest of the machine's busy time is others'.
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            hz = os.sysconf("SC_CLK_TCK")
            busy0, wall0 = busy_jiffies(), time.monotonic()
            out = subprocess.run([programs[n], "0", "0", "0", str(args.iterations)], capture_output=True,
                                 text=True)
            wall = time.monotonic() - wall0
            busy = (busy_jiffies() - busy0) / hz
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            own = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            if out.returncode != 0:
                raise cs.CheckError(f"{programs[n]} failed ({out.returncode}):\n{out.stdout}{out.stderr}")
            report = cs.read_report(out.stdout, programs[n])
            # The checksums of every batch of the 2K performance set.
            for sums in report["checksums"]:
                if any(sums[kind] != known[kind] for kind in ("crclist", "crcmatrix", "crcstate")):
                    raise cs.WrongResult(f"{programs[n]}: context {sums['context']} computes wrong checksums")
            if report["iterations"] != args.iterations * n or report["contexts"] != n:
                raise cs.CheckError(f"{programs[n]} did not run {args.iterations} iterations in each of {n} contexts")
            secs.append(report["ticks"] / 1000.0)
            others.append(max(0.0, busy - own) / wall)
        t = statistics.median(secs)
        base = base or t
        load = statistics.median(others)
        busiest = max(busiest, load)
        rows.append((n, t, t / base, args.iterations / t, load))

    header = ("contexts", "batch (s)", "ratio to 1", "iterations/s per context", "others' load (processors)")
    lines = [[str(n), f"{t:.3f}", f"{r:.3f}", f"{per:.1f}", f"{load:.2f}"] for n, t, r, per, load in rows]
    if args.markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "|".join(" ---: " for _ in header) + "|")
        for line in lines:
            print("| " + " | ".join(line) + " |")
    else:
        widths = [max(len(h), *(len(line[i]) for line in lines)) for i, h in enumerate(header)]
        print("  ".join(h.rjust(w) for h, w in zip(header, widths)))
        for line in lines:
            print("  ".join(v.rjust(w) for v, w in zip(line, widths)))
    print(f"\n{args.iterations} iterations per context, median of {args.repeats} batches; "
          f"{os.cpu_count()} logical processors.")
    if busiest > 0.25:
        print(f"The machine was not idle: other processes kept up to {busiest:.2f} processors busy "
              "during a batch, so the ratios show that load as much as the processor.")
    else:
        print("The machine was idle during the batches (others' load below 0.25 processors).")


if __name__ == "__main__":
    cs.main_guard("scaling_check", main)
