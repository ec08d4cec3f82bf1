#!/usr/bin/python3
"""Every optimisation level computes the same work: builds the bare-metal
image with a toolchain file at each level asked for and runs the five
standard sets at 10 iterations on the board; each must show its known
checksums.

  levels_check.py --target NAME --toolchain FILE --levels O0 O1 O3
      --build-root DIR --emulator CMD...

Exit status: 0, 1 (a level computes wrong checksums), 2 (a level does not
build or a run fails).
"""
import argparse
import os
import sys

import check_support as cs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--target", required=True)
    parser.add_argument("--toolchain", required=True)
    parser.add_argument("--levels", nargs="+", required=True)
    parser.add_argument("--build-root", required=True)
    parser.add_argument("--emulator", required=True, nargs="+")
    argv, emulator = cs.split_emulator(sys.argv[1:])
    args = parser.parse_args(argv)
    args.emulator = emulator or args.emulator
    sets = cs.standard_sets()
    wrong = []
    for level in args.levels:
        elf = cs.build_image(os.path.join(args.build_root, f"{args.target}-{level}"), args.toolchain, level)
        for name, standard_set in sets.items():
            out = cs.run(args.emulator + [elf] + cs.set_args(standard_set, 10))
            try:
                cs.check_batch_of_10(cs.read_report(out.stdout, elf), standard_set, elf)
            except cs.WrongResult as e:
                wrong.append(f"-{level} {name}: {e}")
                continue
            print(f"{args.target} -{level}: {name} checksums valid")
    if wrong:
        raise cs.WrongResult("\n".join(wrong))


if __name__ == "__main__":
    cs.main_guard("levels_check", main)
