#!/usr/bin/python3
"""Code size and RAM of a build, against the budgets of tests/footprint_budgets.txt.

  footprint_check.py program --target NAME PROGRAM
      the .text section of a Linux program (target linux-gcc, linux-clang,
      linux-gcc-contexts4 ...), at the level its report's flags name.
  footprint_check.py image --target NAME --toolchain FILE --size TOOL
        [--footprint-option VAR] [--levels O2 Os] --build-root DIR --emulator CMD...
      builds the bare-metal image with a toolchain file at each level and
      reports, from the map file, the text of the benchmark's own modules
      and of the port, the whole image's text, .data and .bss; with
      --footprint-option (a port's cache option that makes the program print
      "brivalex footprint: heap H bytes (U in use), stack S of T bytes" on
      standard error after its report) a second build of each level gives
      the heap and the deepest stack of ten-iteration runs of the 2K and the
      6k performance sets.

Every run's checksums are checked before any figure counts. Exit status: 0,
1 (wrong checksums or a figure over its budget), 2 (the figures cannot be
taken).
"""
import argparse
import os
import re
import sys

import check_support as cs

BUDGETS = os.path.join(cs.ROOT, "tests", "footprint_budgets.txt")
KERNELS = ("briv_util", "briv_list_join", "briv_matrix", "briv_state")
DRIVER = "briv_main"
FOOTPRINT_LINE = re.compile(r"^brivalex footprint: heap (\d+) bytes \((\d+) in use\), stack (\d+) of (\d+) bytes$",
                            re.M)


def budgets(target):
    """{(flags, figure): bytes} of one target."""
    return cs.budgets(BUDGETS, target)


def judge(target, figures):
    """Prints every figure, {(flags, figure): bytes}, beside its budget; False when one is over."""
    limits = budgets(target)
    ok = True
    print(f"{'figure':<28} {'flags':>6} {'bytes':>10} {'budget':>10}")
    for (flags, name), value in figures.items():
        limit = limits.get((flags, name))
        verdict = "" if limit is None else ("ok" if value <= limit else "OVER")
        ok &= verdict != "OVER"
        print(f"{name:<28} {flags:>6} {value:>10} {'-' if limit is None else limit:>10}  {verdict}")
    for key in sorted(set(limits) - set(figures)):
        print(f"note: no figure measured for the budget {target} {key[0]} {key[1]}")
    return ok


def program(target, path):
    perf2k = cs.standard_sets()["2K-performance"]
    report = cs.read_report(cs.run([path] + cs.set_args(perf2k, 10)).stdout, path)
    cs.check_batch_of_10(report, perf2k, path)
    sections = cs.run(["size", "-A", path]).stdout
    m = re.search(r"^\.text\s+(\d+)", sections, re.M)
    if not m:
        raise cs.CheckError(f"no .text section in {path}")
    print(f"{path}: {report['compiler_version']} {report['compiler_flags']}")
    return judge(target, {(report["compiler_flags"], "text"): int(m.group(1))})


def image(args):
    sets = cs.standard_sets()
    runs = [("2k", sets["2K-performance"]), ("6k", sets["6k-performance"])]

    def build(tree, level, footprint):
        options = []
        if args.footprint_option:
            options.append(f"-D{args.footprint_option}={'ON' if footprint else 'OFF'}")
        elf = cs.build_image(tree, args.toolchain, level, options)
        if not os.path.exists(elf + ".map"):
            raise cs.CheckError(f"no map file {elf}.map beside the program")
        return elf

    def checked_run(elf, standard_set):
        out = cs.run(args.emulator + [elf] + cs.set_args(standard_set, 10))
        cs.check_batch_of_10(cs.read_report(out.stdout, elf), standard_set, elf)
        return out

    def sizes(objects):
        """The summed text, data and bss of objects, as size -B gives them."""
        if not objects:
            return (0, 0, 0)
        lines = cs.run([args.size, "-B"] + objects).stdout.splitlines()[1:]
        columns = [[int(w) for w in line.split()[:3]] for line in lines]
        return tuple(sum(c[i] for c in columns) for i in range(3))

    def text(objects):
        return sizes(objects)[0]

    figures = {}
    version = None
    for level in args.levels:
        flags = f"-{level}"
        tree = os.path.join(args.build_root, f"{args.target}-{level}")
        elf = build(tree, level, False)
        with open(elf + ".map") as f:
            objects = [o if os.path.isabs(o) else os.path.join(tree, o)
                       for o in re.findall(r"^LOAD (.*\.o(?:bj)?)$", f.read(), re.M)]
        modules = {}
        port = []
        for o in objects:
            module = os.path.basename(o).split(".")[0]
            if module in KERNELS + (DRIVER,):
                if module in modules:
                    raise cs.CheckError(f"{module} is linked twice into {elf}")
                modules[module] = text([o])
            else:
                port.append(o)
        missing = [m for m in KERNELS + (DRIVER,) if m not in modules]
        if missing:
            raise cs.CheckError(f"the map file of {elf} lists no object of {', '.join(missing)}")
        for m in KERNELS + (DRIVER,):
            figures[(flags, m)] = modules[m]
        figures[(flags, "own-text")] = sum(modules.values())
        own = sizes([o for o in objects if os.path.basename(o).split(".")[0] in KERNELS + (DRIVER,)])
        figures[(flags, "own-ram")] = own[1] + own[2]
        figures[(flags, "port-text")] = text(port)
        whole = cs.run([args.size, "-B", elf]).stdout.splitlines()[1].split()
        figures[(flags, "image-text")] = int(whole[0])
        # .data and .bss by their sections (with the thread-local ones of
        # picolibc's errno): "size -B" counts a linker script's stack
        # reservation as bss, and the stack is a figure of its own.
        sections = {}
        for line in cs.run([args.size, "-A", elf]).stdout.splitlines():
            words = line.split()
            if len(words) == 3 and words[1].isdigit():
                sections[words[0]] = int(words[1])
        figures[(flags, "data")] = sections.get(".data", 0) + sections.get(".tdata", 0)
        figures[(flags, "bss")] = sections.get(".bss", 0) + sections.get(".tbss", 0)
        # The flash the image takes: its text and the initial values of .data.
        figures[(flags, "flash")] = figures[(flags, "image-text")] + sections.get(".data", 0)
        for _, standard_set in runs:
            out = checked_run(elf, standard_set)
        version = version or cs.read_report(out.stdout, elf)["compiler_version"]

        if args.footprint_option:
            elf = build(tree + "-footprint", level, True)
            for name, standard_set in runs:
                m = FOOTPRINT_LINE.search(checked_run(elf, standard_set).stderr)
                if not m:
                    raise cs.CheckError(f"{elf} printed no footprint line")
                heap, in_use, stack, stack_size = (int(g) for g in m.groups())
                if stack >= stack_size:
                    raise cs.CheckError(f"{elf} used all of its {stack_size}-byte stack: it may have overflowed")
                figures[(flags, f"heap-{name} ({in_use} in use)")] = heap
                figures[(flags, f"stack-{name} (of {stack_size})")] = stack
                figures[(flags, f"ram-{name}")] = (figures[(flags, "data")] + figures[(flags, "bss")]
                                                   + heap + stack)
    print(f"Footprint of {args.target}, {version}")
    return judge(args.target, figures)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    p = sub.add_parser("program")
    p.add_argument("--target", required=True)
    p.add_argument("program")
    i = sub.add_parser("image")
    i.add_argument("--target", required=True)
    i.add_argument("--toolchain", required=True)
    i.add_argument("--size", required=True)
    i.add_argument("--emulator", required=True, nargs="+")
    i.add_argument("--footprint-option")
    i.add_argument("--levels", nargs="+", default=["O2", "Os"])
    i.add_argument("--build-root", required=True)
    # The emulator's command comes last and takes the rest of the line as it
    # stands, its own options (-M virt, --) included.
    argv, emulator = cs.split_emulator(sys.argv[1:])
    args = parser.parse_args(argv)
    if emulator:
        args.emulator = emulator
    if args.mode == "program":
        return program(args.target, args.program)
    return image(args)


if __name__ == "__main__":
    cs.main_guard("footprint_check", main)
