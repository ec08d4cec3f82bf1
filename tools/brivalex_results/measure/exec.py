"""One run of a program on this machine: its own process group, its output, its time and what it had of its
processor; the signals that stop the runs passed on to it."""

import functools
import os
import resource
import selectors
import signal
import socket
import subprocess
import sys
import time

from ..base.errors import ToolError

# How often the progress line is redrawn while a run goes on, in seconds.
TICK = 0.25

# What starting a process and reading its pipes cost beside its own processor time, in seconds.
_START_ALLOWANCE = 0.005

_PR_SET_PDEATHSIG = 1

# The guard: a small process beside the tool that outlives it, to kill the process group of the program
# running when the tool dies, even of a SIGKILL, which the tool cannot catch and pass on. The program's
# PR_SET_PDEATHSIG reaches the program alone, not what it started: a shell script given as the program
# that runs the benchmark as its child would leave the benchmark running. The guard reads the groups to
# watch ("+PID", "-PID", "!" for none) from a socket, whose other end the kernel closes however the tool
# ends; at the end of its input it kills every group it still watches. It runs in a process group of its
# own, so that a signal to the tool's whole group (a Ctrl-C, kill -9 %1) does not end it first.
_GUARD = r"""
import os, signal
for name in ("SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGTSTP"):
    signal.signal(getattr(signal, name), signal.SIG_IGN)
groups, pending = set(), b""
while True:
    data = os.read(0, 4096)
    if not data:
        break
    *lines, pending = (pending + data).split(b"\n")
    for line in lines:
        if line == b"!":
            groups.clear()
        elif line[:1] == b"-":
            groups.discard(int(line[1:]))
        elif line[:1] == b"+":
            groups.add(int(line[1:]))
for group in groups:
    try:
        os.killpg(group, signal.SIGKILL)
    except OSError:
        pass
"""


class Signals:
    """SIGINT and SIGTERM while runs go on: passed on to the running program's process group, and
    remembered, so that the finished runs are kept and no new one starts."""

    def __init__(self):
        self.received = None
        self.proc = None
        self._old = {}

    def __enter__(self):
        for s in (signal.SIGINT, signal.SIGTERM):
            self._old[s] = signal.signal(s, self._handle)
        return self

    def __exit__(self, *exc):
        for s, old in self._old.items():
            signal.signal(s, old)

    def _handle(self, signum, _frame):
        self.received = self.received or signum
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signum)
            except OSError:
                pass


def execute(command, pin, tick, *, timeout=None, signals=None, usage=None):
    """Runs `command` once in its own process group.

    Returns (exit status, stdout, stderr, wall seconds, timed out); a run past
    `timeout` seconds is sent SIGTERM, and SIGKILL five seconds later. When
    `usage` is a dict, it is given what the process had of its processor:
    `cpu_seconds` (user and system time, of it and the children it waited for)
    and `run_queue_seconds` (the time the kernel kept it waiting to run, from
    /proc/PID/schedstat; None where the system tells none).
    """
    # Looked up, and the guard started, before the clock starts (and before any fork).
    die_with_parent = _death_signal_setter()
    guard = _guard()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    proc = _start(command, pin, die_with_parent, guard)
    if signals is not None:
        signals.proc = proc
    waited, timed_out = _watchdog(proc, start, tick, timeout)
    try:
        out, err = _read_all(proc, waited)
        wall, run_queue = _reap(proc, start, waited, guard)
    except BaseException:
        _kill_group(proc, signal.SIGKILL)
        if guard is not None:
            guard.forget(proc.pid)
        proc.wait()
        raise
    finally:
        if signals is not None:
            signals.proc = None
    if usage is not None:
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        usage["cpu_seconds"] = max(0.0, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
        usage["run_queue_seconds"] = run_queue
    return proc.returncode, _decode(out), _decode(err), wall, timed_out()


def _start(command, pin, die_with_parent, guard):
    parent = os.getpid()

    def preexec():
        # The program dies with this process, even when it is killed with SIGKILL and cannot pass a
        # signal on; and when this process is gone already, the program does not start. In its own
        # group already, it has the guard watch that group before anything of it runs.
        if die_with_parent is not None:
            die_with_parent(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if guard is not None:
            guard.watch(os.getpid())
        if die_with_parent is not None and os.getppid() != parent:
            os._exit(127)
        if pin is not None:
            os.sched_setaffinity(0, {pin})

    try:
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=preexec, process_group=0)
    except OSError as e:
        if guard is not None:
            # The program's process, if it began, is gone: no group is left to watch.
            guard.forget_all()
        raise ToolError(f"cannot run {command[0]}: {e.strerror}") from e


def _watchdog(proc, start, tick, timeout):
    """(what to call every tick: the progress line and the --timeout, what tells the timeout if it struck)."""
    state = {"timed_out": None, "killed_at": None}

    def waited():
        tick()
        elapsed = time.perf_counter() - start
        if timeout is not None and state["timed_out"] is None and elapsed > timeout:
            state["timed_out"] = timeout
            state["killed_at"] = elapsed
            _kill_group(proc, signal.SIGTERM)
        elif state["killed_at"] is not None and elapsed > state["killed_at"] + 5:
            _kill_group(proc, signal.SIGKILL)

    return waited, lambda: state["timed_out"]


def _reap(proc, start, waited, guard):
    """(wall seconds, run-queue seconds) of a process that closed its output, once it has ended."""
    # The process has ended but is not reaped yet: the kernel still tells how long it waited to run.
    last = time.perf_counter()
    while os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
        time.sleep(0.002)
        if time.perf_counter() - last >= TICK:
            last = time.perf_counter()
            waited()
    wall = time.perf_counter() - start
    run_queue = _run_queue_seconds(proc.pid)
    if guard is not None:
        # While the process is not reaped, its id names no other group.
        guard.forget(proc.pid)
    proc.wait()
    return wall, run_queue


# The most of each of its two streams kept of what a program prints (the rest is read and let go): a
# report is a few hundred bytes, and a program that prints without end holds no more than this.
MAX_OUTPUT = 16 << 20


def _read_all(proc, tick):
    """What the process writes to its standard output and error, until it closes both: the first MAX_OUTPUT
    bytes of each."""
    chunks = {proc.stdout: [], proc.stderr: []}
    kept = {proc.stdout: 0, proc.stderr: 0}
    with selectors.DefaultSelector() as sel:
        for f in chunks:
            os.set_blocking(f.fileno(), False)
            sel.register(f, selectors.EVENT_READ)
        last = time.perf_counter()
        while sel.get_map():
            for key, _ in sel.select(timeout=TICK):
                data = os.read(key.fd, 65536)
                if data:
                    room = MAX_OUTPUT - kept[key.fileobj]
                    if room > 0:
                        chunks[key.fileobj].append(data[:room])
                        kept[key.fileobj] += min(room, len(data))
                else:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
            if time.perf_counter() - last >= TICK:
                last = time.perf_counter()
                tick()
    return b"".join(chunks[proc.stdout]), b"".join(chunks[proc.stderr])


def _decode(data):
    """A program's output as text: what is not UTF-8, and NUL, which no text the tool records holds, U+FFFD."""
    return data.decode("utf-8", errors="replace").replace("\x00", "\ufffd")


def _run_queue_seconds(pid):
    try:
        with open(f"/proc/{pid}/schedstat", encoding="ascii") as f:
            return int(f.read().split()[1]) / 1e9
    except (OSError, ValueError, IndexError):
        return None


def disturbed_share(wall, usage, contexts=1):
    """The share of a run's wall time that it did not have its processor: the larger of its run-queue
    delay and the shortfall of its processor time (beyond what starting it costs); None when unknown."""
    if not wall or wall <= 0 or usage.get("cpu_seconds") is None:
        return None
    shares = []
    if contexts <= 1:
        shares.append(max(0.0, wall - usage["cpu_seconds"] - _START_ALLOWANCE) / wall)
    if usage.get("run_queue_seconds") is not None:
        shares.append(usage["run_queue_seconds"] / wall)
    return min(1.0, max(shares)) if shares else None


@functools.lru_cache(maxsize=1)
def _death_signal_setter():
    """prctl of the C library, looked up before any fork (None where there is none: not Linux)."""
    import ctypes

    try:
        return ctypes.CDLL(None, use_errno=True).prctl if sys.platform.startswith("linux") else None
    except (OSError, AttributeError):
        return None


class _Guard:
    """The tool's end of the guard's socket (see _GUARD)."""

    def __init__(self):
        ours, theirs = socket.socketpair()
        try:
            self.proc = subprocess.Popen([sys.executable, "-I", "-S", "-c", _GUARD], stdin=theirs,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, process_group=0)
        except BaseException:
            ours.close()
            raise
        finally:
            theirs.close()
        self.socket = ours

    def _say(self, line):
        try:
            # No SIGPIPE if the guard is gone (in the program's process before its exec, SIGPIPE is the
            # default again).
            self.socket.send(line + b"\n", socket.MSG_NOSIGNAL)
        except OSError:
            pass

    def watch(self, group):
        self._say(b"+%d" % group)

    def forget(self, group):
        self._say(b"-%d" % group)

    def forget_all(self):
        self._say(b"!")


@functools.lru_cache(maxsize=1)
def _guard():
    """The guard of this process, started at its first run; None where it cannot start."""
    try:
        return _Guard()
    except OSError:
        return None


def _kill_group(proc, sig):
    try:
        os.killpg(proc.pid, sig)
    except OSError:
        pass


def available_cpus():
    return sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
