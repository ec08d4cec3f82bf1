"""boards/common/qemu-run's UART mode against a stand-in for QEMU: a script
that plays a board's side of the line protocol, so that the runner's own
rules are checked without an emulator.

  qemu_run_check.py

The stand-in writes stray bytes and the ready line, reads one line, prints
it back, a footprint line and the marker of a status, then runs on as a
board without a power-off device does. Cases: the line as sent, the stray
bytes and the ready line left out, the footprint line on standard error, the
marker's status as the exit status and QEMU stopped after it; a board that
ends without a marker (126); and one that never sends the ready line within
the time limit (124)."""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QEMU_RUN = os.path.join(ROOT, "boards", "common", "qemu-run")

FAKE_QEMU = r'''#!/usr/bin/python3
import os, sys, time
mode = os.environ["FAKE_MODE"]
open(os.environ["FAKE_PIDFILE"], "w").write(str(os.getpid()))
out = sys.stdout.buffer
if mode == "silent":
    time.sleep(30)
out.write(b"\x00\xff=== brivalex ready ===\r\n")
out.flush()
line = sys.stdin.buffer.readline()
out.write(b"args: " + line)
out.write(b"brivalex footprint: heap 1 bytes (1 in use), stack 2 of 3 bytes\n")
if mode == "marker":
    out.write(b"=== brivalex exit status 3 ===\n")
    out.flush()
    time.sleep(30)
'''


def run(work, mode, args, timeout="900"):
    env = dict(os.environ, FAKE_MODE=mode, FAKE_PIDFILE=os.path.join(work, "pid"), BRIV_QEMU_TIMEOUT=timeout)
    start = time.monotonic()
    proc = subprocess.run([QEMU_RUN, os.path.join(work, "qemu"), "-M", "board", "--", os.path.join(work, "elf")]
                          + args, env=env, capture_output=True, timeout=60)
    return proc, time.monotonic() - start


def main():
    problems = []
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "qemu"), "w") as f:
            f.write(FAKE_QEMU)
        os.chmod(os.path.join(work, "qemu"), 0o755)
        # An image that says it was built with the UART console.
        with open(os.path.join(work, "elf"), "wb") as f:
            f.write(b"\x7fELF....brivalex console: uart\0....")

        proc, took = run(work, "marker", ["0", "", "it's a b", "x,y"])
        want = b"args: '0' '' 'it'\"'\"'s a b' 'x,y'\n"
        if proc.returncode != 3 or proc.stdout != want:
            problems.append(f"marker: status {proc.returncode}, standard output {proc.stdout!r} (expected 3, {want!r})")
        if not proc.stderr.startswith(b"brivalex footprint: heap 1 bytes"):
            problems.append(f"marker: the footprint line is not on standard error: {proc.stderr!r}")
        if took > 20:
            problems.append(f"marker: the runner waited {took:.1f} s for a board that runs on after its marker")
        pid = int(open(os.path.join(work, "pid")).read())
        try:
            os.kill(pid, 0)
            problems.append("marker: QEMU still runs after the marker")
        except ProcessLookupError:
            pass

        proc, _ = run(work, "no-marker", ["1"])
        if proc.returncode != 126 or b"without an end-of-run marker" not in proc.stderr:
            problems.append(f"no marker: status {proc.returncode}, {proc.stderr!r} (expected 126)")

        proc, took = run(work, "silent", [], timeout="2")
        if proc.returncode != 124 or took > 20:
            problems.append(f"no ready line: status {proc.returncode} after {took:.1f} s (expected 124 after 2 s)")
    if problems:
        print("\n".join(problems))
        return 1
    print("qemu-run: line, stray bytes, footprint line, marker, missing marker and time limit as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
