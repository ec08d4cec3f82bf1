"""The board's clock against the host's: runs the clock program
(clock_main.cpp) without -icount, where QEMU's timers follow the host's
clock, and times its two lines on the host. A board clock whose rate is off
(a wrong BRIV_BOARD_CLOCK_HZ, a timer set up wrong) still validates every
checksum but measures board seconds of the wrong length; this fails when the
rate is off by 1% or more either way.

  clock_check.py [--seconds N] [--tolerance F] [--attempts K] -- EMULATOR... PROGRAM

The program prints a line each quarter of a board second; the host times
the lines as they arrive, so neither QEMU's start nor its end counts. A line
can only come late, never early, so the host seconds per board second are
taken from the least late line of the first third of the run and of the
last third: a busy host that holds lines back moves the figure little. It
must be 1 to within F (default 0.004); a run outside is repeated, up to K
runs (default 3). Exit status 0 when a run is within, 1 when none is, 2 when
a run fails."""
import argparse
import os
import re
import select
import subprocess
import sys
import time

LINE = re.compile(rb"^clock: ([0-9]+) ms\r?\n", re.M)


def timed_run(command, seconds):
    """The (host seconds, board seconds) of each line of a run."""
    env = dict(os.environ, BRIV_QEMU_ICOUNT="off")
    proc = subprocess.Popen(command + [str(seconds)], stdout=subprocess.PIPE, env=env)
    fd = proc.stdout.fileno()
    text = b""
    points = []
    deadline = time.monotonic() + seconds * 3 + 60
    try:
        while time.monotonic() < deadline:
            readable, _, _ = select.select([fd], [], [], 1.0)
            if not readable:
                continue
            data = os.read(fd, 4096)
            now = time.monotonic()
            if not data:
                break
            text += data
            for m in LINE.finditer(text):
                points.append((now, int(m.group(1)) / 1000.0))
            text = text[text.rfind(b"\n") + 1:] if LINE.search(text) else text
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    # The first line is the warm-up's; the timed ones follow, at 0 to N s.
    points = points[1:]
    if len(points) < seconds * 4 or proc.returncode != 0:
        print(f"clock_check: the clock program printed {len(points)} timed lines (status {proc.returncode})")
        sys.exit(2)
    return points


def slope(points):
    """Host seconds per board second, from the least late line of the first
    and of the last third."""
    third = len(points) // 3
    early = min(points[:third], key=lambda p: p[0] - p[1])
    late = min(points[-third:], key=lambda p: p[0] - p[1])
    return (late[0] - early[0]) / (late[1] - early[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=4)
    parser.add_argument("--tolerance", type=float, default=0.004)
    parser.add_argument("--attempts", type=int, default=3)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    for attempt in range(1, args.attempts + 1):
        points = timed_run(args.command, args.seconds)
        ratio = slope(points)
        host_s = points[-1][0] - points[0][0]
        board_s = points[-1][1] - points[0][1]
        print(f"run {attempt}: {board_s:.3f} board seconds in {len(points)} lines took {host_s:.4f} host seconds; "
              f"a board second is {ratio:.5f} host seconds")
        if abs(ratio - 1) <= args.tolerance:
            return 0
    print(f"the board's second is not a second to within {args.tolerance:.1%}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
