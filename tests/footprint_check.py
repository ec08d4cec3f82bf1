#!/usr/bin/python3
"""Code size and RAM of a build, against the budgets of tests/footprint_budgets.txt.

  footprint_check.py program --target NAME PROGRAM
      the .text section of a Linux program (target linux-gcc, linux-clang,
      linux-gcc-contexts4 ...), at the level its report's flags name.
  footprint_check.py image --target NAME --toolchain FILE --size TOOL
        [--footprint-option VAR] [--levels O2 Os] --build-root DIR --emulator CMD...
      builds the bare-metal image with a toolchain file at each level and
      reports, from the input sections that the map file shows kept in the
      image (what garbage collection dropped does not count), the text of
      the benchmark's own modules and of the port's objects, and the own
      modules' RAM; from the image, its whole text, .data and .bss; with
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
# The workload's hash, generated beside the driver (cmake/workload_hash.cmake).
WORKLOAD = "briv_workload"
FOOTPRINT_LINE = re.compile(r"^brivalex footprint: heap (\d+) bytes \((\d+) in use\), stack (\d+) of (\d+) bytes$",
                            re.M)


def budgets(target):
    """{(flags, figure): bytes} of one target."""
    return cs.budgets(BUDGETS, target)


# Input sections by what they hold: code and read-only data (flash on a
# board), or initialised and zeroed data (RAM).
TEXT_SECTIONS = (".text", ".rodata", ".srodata", ".progmem", ".init", ".fini", ".vectors", ".ARM.")
RAM_SECTIONS = (".data", ".sdata", ".bss", ".sbss", ".tdata", ".tbss", "COMMON")


def kept_sections(map_text):
    """The input sections that a GNU ld map file shows in the image, each as
    (input section, bytes, object file), from its memory map: the sections
    that garbage collection dropped are listed before it and do not count."""
    start = map_text.find("Linker script and memory map")
    if start < 0:
        raise cs.CheckError("the map file has no memory map")
    lines = map_text[start:].splitlines()
    kept = []
    i = 0
    while i < len(lines):
        line = lines[i]
        # A long section name stands on a line of its own, its address, size
        # and object on the next.
        if re.match(r"^ (\.\S+|COMMON)$", line) and i + 1 < len(lines):
            line = line + lines[i + 1]
            i += 1
        m = re.match(r"^ (\.\S+|COMMON)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if m and int(m.group(2), 16) > 0:
            kept.append((m.group(1), int(m.group(2), 16), m.group(3).strip()))
        i += 1
    return kept


def module_of(obj):
    """The module an object file holds: briv_util for .../briv_util.cpp.obj."""
    return os.path.basename(obj).split(".")[0]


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

    figures = {}
    version = None
    for level in args.levels:
        flags = f"-{level}"
        tree = os.path.join(args.build_root, f"{args.target}-{level}")
        elf = build(tree, level, False)
        with open(elf + ".map") as f:
            kept = kept_sections(f.read())
        own_modules = KERNELS + (DRIVER, WORKLOAD)
        modules = dict.fromkeys(own_modules, None)
        port = own_ram = 0
        for section, size, obj in kept:
            module = module_of(obj)
            if section.startswith(TEXT_SECTIONS):
                if module in modules:
                    modules[module] = (modules[module] or 0) + size
                elif "(" not in obj and not obj.startswith("/"):
                    # The port's objects of the build tree; libraries and
                    # the toolchain's start files are neither own nor port.
                    port += size
            elif section.startswith(RAM_SECTIONS) and module in modules:
                own_ram += size
        missing = [m for m in KERNELS + (DRIVER,) if modules[m] is None]
        if missing:
            raise cs.CheckError(f"the map file of {elf} shows no code of {', '.join(missing)}")
        for m in KERNELS + (DRIVER,):
            figures[(flags, m)] = modules[m]
        figures[(flags, "own-text")] = sum(v or 0 for v in modules.values())
        figures[(flags, "own-ram")] = own_ram
        figures[(flags, "port-text")] = port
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
