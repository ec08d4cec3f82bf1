#!/usr/bin/python3
"""Measures how a fixed batch scales over contexts.

For N = 1, 2, 4, ... up to the processors this process may run on (its CPU
affinity mask, so that `taskset -c 0,1` measures two), and that count itself,
builds the program with BRIVALEX_CONTEXTS=N and times one batch of K
iterations per context, as the program itself times it ("Total ticks"). The
table gives, for each N, the batch's time against the one-context batch (the
ratio) and the iterations per second of each context. On an idle machine with
N idle processors the ratio stays close to 1; a ratio above 1.10 means the
contexts slowed one another down (shared caches, memory, frequency).

With --vs-processes, each N above 1 is also measured against N separate
processes of the one-context program, started at once: in each of the rounds
(10 by default) the N-context program and the N processes run one after the
other, in turns which goes first. A round's figure is the throughput of the
threads against that of the processes: the longest of the processes' own
batch times over the threaded batch's time (which, too, lasts until its last
context is done). The table gives the median of the rounds and their range;
1 means that running as threads of one process costs nothing. Beside it, the
median ratio of the processor time (user and system) that the N processes
and the N-context program took: on a busy machine, where waiting for a
processor stretches the batch times, it still shows what the work itself
cost in each.

While each batch runs, the processor time that other processes used on the
processors of the mask is read from /proc/stat; the script says so when the
machine was not idle, since the figures then tell more about the load than
about the processor. The check fails only when a build or a run fails or a
batch computes wrong checksums, never on a time.
"""
import argparse
import os
import resource
import statistics
import subprocess
import time

import check_support as cs

IDLE_LOAD = 0.25  # others' processors busy, at most, for a batch on an idle machine


def context_counts(limit):
    counts, n = [], 1
    while n < limit:
        counts.append(n)
        n *= 2
    counts.append(limit)
    return counts


def count_list(text):
    try:
        counts = sorted({int(word) for word in text.split(",")})
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a list of context counts such as 1,2,4") from None
    if not counts or counts[0] < 1:
        raise argparse.ArgumentTypeError("context counts are positive")
    return counts


def build(n, build_root, options, jobs):
    tree = os.path.join(build_root, f"contexts-{n}")
    cs.run(["cmake", "-S", cs.ROOT, "-B", tree, "-DBUILD_TESTING=OFF", f"-DBRIVALEX_CONTEXTS={n}"] + options)
    cs.run(["cmake", "--build", tree, "--target", "brivalex", "--parallel", str(jobs)])
    return os.path.join(tree, "brivalex")


class Load:
    """The processor time that processes other than ours use on the
    processors of the affinity mask, over a stretch of time."""

    def __init__(self, cpus):
        self.names = {f"cpu{c}" for c in cpus}
        self.hz = os.sysconf("SC_CLK_TCK")

    def busy_seconds(self):
        busy = 0
        with open("/proc/stat") as f:
            for line in f:
                words = line.split()
                if words and words[0] in self.names:
                    fields = [int(v) for v in words[1:9]]
                    busy += sum(fields) - fields[3] - fields[4]  # all but idle and iowait
        return busy / self.hz

    def __enter__(self):
        self.children = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.busy, self.wall = self.busy_seconds(), time.monotonic()
        return self

    def __exit__(self, *exc):
        wall = time.monotonic() - self.wall
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        own = (after.ru_utime - self.children.ru_utime) + (after.ru_stime - self.children.ru_stime)
        self.others = max(0.0, self.busy_seconds() - self.busy - own) / wall if wall > 0 else 0.0
        return False


def cpu_time():
    """The user and system time of the finished children so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class Runner:
    def __init__(self, programs, iterations):
        self.programs = programs
        self.iterations = iterations
        self.known = cs.standard_sets()["2K-performance"]["checksums"]

    def command(self, n):
        return [self.programs[n], "0", "0", "0", str(self.iterations)]

    def ticks(self, n, returncode, stdout, stderr):
        """The batch time of a finished run of the n-context program, checked."""
        program = self.programs[n]
        if returncode != 0:
            raise cs.CheckError(f"{program} failed ({returncode}):\n{stdout}{stderr}")
        report = cs.read_report(stdout, program)
        # The checksums of every batch of the 2K performance set.
        for sums in report["checksums"]:
            if any(sums[kind] != self.known[kind] for kind in ("crclist", "crcmatrix", "crcstate")):
                raise cs.WrongResult(f"{program}: context {sums['context']} computes wrong checksums")
        if report["iterations"] != self.iterations * n or report["contexts"] != n:
            raise cs.CheckError(f"{program} did not run {self.iterations} iterations in each of {n} contexts")
        if report["ticks"] <= 0:
            raise cs.CheckError(f"{program}: a batch of {self.iterations} iterations is too short to time; "
                                "give more iterations")
        return report["ticks"] / 1000.0

    def threads(self, n):
        """Seconds of one batch of the n-context program, and the processor
        time of the whole run."""
        before = cpu_time()
        out = subprocess.run(self.command(n), capture_output=True, text=True)
        cpu = cpu_time() - before
        return self.ticks(n, out.returncode, out.stdout, out.stderr), cpu

    def processes(self, n):
        """The longest of the batch times of n one-context programs started at
        once, and the processor time of all of them."""
        before = cpu_time()
        started = [subprocess.Popen(self.command(1), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                   for _ in range(n)]
        finished = [p.communicate() for p in started]
        cpu = cpu_time() - before
        return max(self.ticks(1, p.returncode, out, err) for p, (out, err) in zip(started, finished)), cpu


def measure(runner, counts, repeats, rounds, vs_processes, load_meter):
    """One row per context count: (n, batch secs, iterations/s per context,
    threads against processes as the median and range of the rounds and the
    median of their processor times' ratio, or None, others' load as the
    median and the largest over the runs)."""
    rows = []
    for n in counts:
        secs, others, ratios, cpu_ratios = [], [], [], []
        if vs_processes and n > 1:
            for r in range(rounds):
                with load_meter as load:
                    if r % 2 == 0:
                        (t, t_cpu), (p, p_cpu) = runner.threads(n), runner.processes(n)
                    else:
                        (p, p_cpu), (t, t_cpu) = runner.processes(n), runner.threads(n)
                secs.append(t)
                ratios.append(p / t)
                cpu_ratios.append(p_cpu / t_cpu if t_cpu > 0 else 0.0)
                others.append(load.others)
        else:
            for _ in range(repeats):
                with load_meter as load:
                    secs.append(runner.threads(n)[0])
                others.append(load.others)
        vs = (statistics.median(ratios), min(ratios), max(ratios), statistics.median(cpu_ratios)) if ratios else None
        t = statistics.median(secs)
        rows.append((n, t, runner.iterations / t, vs, statistics.median(others), max(others)))
    return rows


def table(rows, vs_processes, markdown):
    base = rows[0][1]
    header = ["contexts", "batch (s)", "ratio to 1", "iterations/s per context"]
    if vs_processes:
        header += ["threads / processes", "range of rounds", "processor time"]
    header.append("others' load (processors)")
    lines = []
    for n, t, per, vs, load, _ in rows:
        line = [str(n), f"{t:.3f}", f"{t / base:.3f}", f"{per:.1f}"]
        if vs_processes:
            line += [f"{vs[0]:.3f}", f"{vs[1]:.3f} to {vs[2]:.3f}", f"{vs[3]:.3f}"] if vs else ["", "", ""]
        line.append(f"{load:.2f}")
        lines.append(line)
    if markdown:
        text = ["| " + " | ".join(header) + " |", "|" + "|".join(" ---: " for _ in header) + "|"]
        text += ["| " + " | ".join(line) + " |" for line in lines]
    else:
        widths = [max(len(h), *(len(line[i]) for line in lines)) for i, h in enumerate(header)]
        text = ["  ".join(h.rjust(w) for h, w in zip(header, widths))]
        text += ["  ".join(v.rjust(w) for v, w in zip(line, widths)) for line in lines]
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    cpus = sorted(os.sched_getaffinity(0))
    parser.add_argument("-k", "--iterations", type=int, default=20000,
                        help="iterations per context of each batch (default 20000)")
    parser.add_argument("-r", "--repeats", type=int, default=3,
                        help="batches per context count where no rounds are run; the median counts (default 3)")
    parser.add_argument("--max-contexts", type=int, default=len(cpus),
                        help="the largest context count (default: the processors of the affinity mask, "
                        f"here {len(cpus)})")
    parser.add_argument("--contexts", type=count_list, metavar="LIST",
                        help="the context counts to measure, such as 1,2,3,4 (1 is always measured), "
                        "instead of 1, 2, 4 ... up to --max-contexts")
    parser.add_argument("--vs-processes", action="store_true",
                        help="measure each count above 1 against as many separate one-context processes")
    parser.add_argument("--rounds", type=int, default=10,
                        help="interleaved rounds per count with --vs-processes; the median counts (default 10)")
    parser.add_argument("--cmake-option", action="append", default=[], metavar="OPTION",
                        help="an option for every build's configure step, such as -DCMAKE_CXX_COMPILER=clang++")
    parser.add_argument("--build-root", default=os.path.join(cs.ROOT, "build-scaling"),
                        help="where the builds go (default build-scaling/)")
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    parser.add_argument("--output", metavar="FILE", help="write what is printed to FILE as well")
    args = parser.parse_args()
    if args.iterations < 1 or args.repeats < 1 or args.max_contexts < 1 or args.rounds < 1:
        parser.error("the iterations, repeats, rounds and context count must be positive")

    counts = sorted(set([1] + args.contexts)) if args.contexts else context_counts(args.max_contexts)
    programs = {n: build(n, args.build_root, args.cmake_option, len(cpus)) for n in counts}
    rows = measure(Runner(programs, args.iterations), counts, args.repeats, args.rounds, args.vs_processes,
                   Load(cpus))

    text = table(rows, args.vs_processes, args.markdown)
    text.append("")
    what = f"{args.iterations} iterations per context"
    if args.vs_processes:
        what += (f"; one context: median of {args.repeats} batches; more: median of {args.rounds} rounds, "
                 "each of one batch of threads and one of processes")
    else:
        what += f", median of {args.repeats} batches"
    text.append(f"{what}; {len(cpus)} processors in the affinity mask, of {os.cpu_count()} logical processors.")
    busiest = max(row[5] for row in rows)
    if busiest > IDLE_LOAD:
        text.append(f"The machine was not idle: other processes kept up to {busiest:.2f} of these processors busy "
                    "during a batch, so the figures show that load as much as the processor.")
    else:
        text.append(f"The machine was idle during the batches (others' load below {IDLE_LOAD} processors).")
    print("\n".join(text))
    if args.output:
        with open(args.output, "w") as f:
            f.write("\n".join(text) + "\n")


if __name__ == "__main__":
    cs.main_guard("scaling_check", main)
