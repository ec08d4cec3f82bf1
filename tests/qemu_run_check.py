"""boards/common/qemu-run's UART mode against a stand-in for QEMU: a script
that plays a board's side of the line protocol, so that the runner's own
rules are checked without an emulator.

  qemu_run_check.py

The stand-in starts stopped, as QEMU does with -S, and runs the board only
when its monitor is told "cont". Its board behaves as QEMU's do under
-icount: what reaches its UART before the ready line is dropped (a UART not
yet enabled), and it reads a line only when the monitor wakes QEMU's main
loop after the line was written, else it runs its built-in line (its wait
passes before QEMU looks at its standard input again). It writes stray
bytes and the ready line, prints the line back, a footprint line and the
marker of a status, then runs on as a board without a power-off device does.
Cases: the line as sent, the stray bytes and the ready line left out, the
footprint line on standard error, the marker's status as the exit status and
QEMU stopped after it; a board that ends without a marker (126); one that
never sends the ready line within the time limit (124); and a QEMU that ends
before its monitor opens."""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QEMU_RUN = os.path.join(ROOT, "boards", "common", "qemu-run")

FAKE_QEMU = r'''#!/usr/bin/python3
import fcntl, os, select, socket, sys, time
mode = os.environ["FAKE_MODE"]
open(os.environ["FAKE_PIDFILE"], "w").write(str(os.getpid()))
if mode == "no-start":
    sys.exit(1)
args = sys.argv[1:]
assert "-S" in args, "qemu-run must start QEMU stopped"
path = args[args.index("-monitor") + 1].split(":", 1)[1].split(",")[0]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(1)
monitor, _ = server.accept()
got = b""
while b"cont\n" not in got:
    got += monitor.recv(100)
out = sys.stdout.buffer
if mode == "silent":
    time.sleep(30)
# Bytes before the UART is enabled are lost.
fd = sys.stdin.fileno()
fcntl.fcntl(fd, fcntl.F_SETFL, os.O_NONBLOCK)
try:
    os.read(fd, 65536)
except BlockingIOError:
    pass
fcntl.fcntl(fd, fcntl.F_SETFL, 0)
out.write(b"\x00\xff=== brivalex ready ===\r\n")
out.flush()
# QEMU looks at its standard input when the monitor wakes it, and the board waits a short while.
line = b"(the built-in line)\n"
end = time.monotonic() + 2
while time.monotonic() < end and select.select([monitor], [], [], end - time.monotonic())[0]:
    if monitor.recv(100) and select.select([sys.stdin], [], [], 0)[0]:
        line = sys.stdin.buffer.readline()
        break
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

        proc, took = run(work, "no-start", ["1"])
        if proc.returncode != 1 or b"QEMU did not start" not in proc.stderr or took > 20:
            problems.append(f"QEMU that does not start: status {proc.returncode} after {took:.1f} s, {proc.stderr!r} "
                            "(expected its status 1 at once)")
    if problems:
        print("\n".join(problems))
        return 1
    print("qemu-run: line after the ready line and the monitor poked, stray bytes, footprint line, marker, missing "
              "marker, time limit and a QEMU that does not start as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
