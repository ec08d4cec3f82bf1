#!/usr/bin/python3
"""A UART board image on a real pseudo-terminal and under LAVA's real dispatcher.

    board_serial_check.py serial --elf ELF --tool brivalex-results --qemu 'QEMU|-M|BOARD...' [--clock-images FAST SLOW]
    board_serial_check.py lava --elf ELF --tool brivalex-results --qemu 'QEMU|...' --emulator 'RUNNER|...'
        --qemu-arch ARCH --qemu-cpu CPU [--qemu-memory SIZE] [--qemu-nic MODEL]
    board_serial_check.py trials --elf ELF --clock-images FAST SLOW --tool ... --qemu ... [--runs 10] [--seconds 20]


serial: boards/common/qemu-pty runs the image under QEMU (without -icount:
the board's timers follow the host's clock) with its UART on a pty, stopped
(-S) until brivalex-results has the pty open, and prints the run --serial
command line whose --reset command resets the board and lets it go through
QEMU's monitor: the test runs that line, as a porter does. With
--clock-images, the image and the same built for a clock 1% fast and 1% slow
run once each on a batch of --seconds: the clock check must pass the first
and name the two others (exit status 15). Without, two runs in one
`run --serial`, both recorded, the host's clock agreeing with the board's.

trials: --runs runs of each of the three images, interleaved, on a batch of
--seconds; prints how often the check named each, and fails unless it named
every run of the two clocks off and none of the right one.

lava: lava-run runs the jobs `brivalex-results lava-job` writes, on a qemu
device dictionary and a dispatcher file of the test's own (dispatcher_ip: no
network), the job with no network device unless the board's port file names
the card its machine needs. The validation set must pass, `0 0 0x66 100` must fail as "Errors
detected", and `parse` must give the checksums a direct run of the image gives.

Exit status 77 skips, with the reason on standard output: an image whose
console is not its UART; for lava, not root or no lava-run, which
BRIVALEX_REQUIRE_LAVA=1 makes a failure.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
QEMU_PTY = os.path.join(os.path.dirname(HERE), "boards", "common", "qemu-pty")


class Failure(Exception):
    pass


def skip(reason, require=None):
    if require and os.environ.get(require) == "1":
        raise Failure(f"{require}=1, but the test would skip: {reason}")
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def uart_image(elf):
    with open(elf, "rb") as f:
        return b"brivalex console: uart\0" in f.read()


class Qemu:
    """The board under boards/common/qemu-pty: QEMU stopped, its UART on a pty and its monitor on a Unix
    socket; `run` is the run --serial command line qemu-pty prints for it, without the program's name."""

    def __init__(self, words, elf, directory):
        # QEMU's messages (a model's warnings at every reset among them) go to a file, never to a pipe
        # that could fill.
        self.messages = os.path.join(directory, "qemu.stderr")
        with open(self.messages, "w") as err:
            self.proc = subprocess.Popen([sys.executable, QEMU_PTY, *words, "--", elf], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=err, text=True)
        line = self.proc.stdout.readline()
        words = shlex.split(line)
        if words[:3] != ["brivalex-results", "run", "--serial"]:
            self.close()
            with open(self.messages) as f:
                raise Failure(f"qemu-pty printed no run --serial command line: {line!r} {f.read().strip()}")
        self.run = words[1:]
        self.pty = words[3]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def tool(args, *words):
    proc = subprocess.run([sys.executable, args.tool, *map(str, words)], capture_output=True, text=True,
                          timeout=900)
    return proc


def serial_runs(args, elf, directory, runs, iterations, name):
    out = os.path.join(directory, f"{name}.json")
    # What docs/boards.md tells a porter to run.
    qemu = Qemu(args.qemu, elf, directory)
    try:
        proc = tool(args, *qemu.run, "-n", runs, "--allow-short", "-o", out, "--", "0", "0", "0x66", iterations)
    finally:
        qemu.close()
    print(proc.stderr, end="")
    if not os.path.exists(out):
        raise Failure(f"run --serial wrote no result (exit status {proc.returncode})")
    with open(out, encoding="utf-8") as f:
        return proc, json.load(f), qemu.pty


def clock_of(result):
    """The clock check of a result's one run, and whether the result names it as off."""
    check = result["runs"][0]["clock_check"]
    named = any(w.startswith("the board's clock disagrees with the host's by ") for w in result["not_publishable"])
    return check, named


def check_serial(args, directory):
    if not args.clock_images:
        return check_two_runs(args, directory)
    # The right image, and the same built for a clock 1% fast and 1% slow, each once on a batch of
    # --seconds: the check must name the two and pass the one. The count comes from a short run.
    proc, short, _ = serial_runs(args, args.elf, directory, 1, args.iterations, "short")
    count = max(args.iterations, int(short["statistics"]["median"] * args.seconds))
    for name, elf in (("right", args.elf), ("fast", args.clock_images[0]), ("slow", args.clock_images[1])):
        proc, result, pty = serial_runs(args, elf, directory, 1, count, name)
        check, named = clock_of(result)
        run = result["runs"][0]
        if name == "right":
            if not (check["checked"] and check["agrees"]) or proc.returncode != 0:
                raise Failure(f"the clock check fails on the right image (exit status {proc.returncode}): {check}")
            if run["report"]["seedcrc"] != "0xe9f5" or run["report"]["iterations"] != count:
                raise Failure(f"not the report of the line sent: {run['message']}")
            if result["provenance"]["serial"] != {"device": pty, "baud": 115200, "pty": True}:
                raise Failure(f"the result does not record the pty: {result['provenance'].get('serial')}")
            print(f"the right image on {pty}: its clock agrees with the host's over {check['board_seconds']} s")
            continue
        sign = 1 if name == "fast" else -1
        if check["agrees"] or not named or run["status"] != "clock-off" or proc.returncode != 15 or \
                not 0.5 <= sign * check["difference_percent"] <= 1.5:
            raise Failure(f"the clock check does not name a clock 1% {name} (exit status {proc.returncode}, "
                          f"status {run['status']}): {check}, {result['not_publishable']}")
        print(f"a clock 1% {name}: {check['difference_percent']:+.2f}%, exit status 15")


def check_two_runs(args, directory):
    proc, result, pty = serial_runs(args, args.elf, directory, 2, args.iterations, "right")
    runs = result["runs"]
    if proc.returncode != 0 or result["status"] != "short-batch" or len(runs) != 2:
        raise Failure(f"expected two short runs, accepted with --allow-short (exit status 0), got {len(runs)} "
                      f"(exit status {proc.returncode})")
    for r in runs:
        rep = r["report"]
        if rep is None or rep["seedcrc"] != "0xe9f5" or rep["iterations"] != args.iterations:
            raise Failure(f"run {r['run']}: not the report of the line sent: {r['message']}")
        if not (r["clock_check"]["checked"] and r["clock_check"]["agrees"]):
            raise Failure(f"run {r['run']}: the clock check fails on the right image: {r['clock_check']}")
    if result["provenance"]["serial"] != {"device": pty, "baud": 115200, "pty": True}:
        raise Failure(f"the result does not record the pty: {result['provenance'].get('serial')}")
    print(f"two runs on {pty}: recorded, and the clock check agrees with both")


def trials(args, directory):
    """--runs trials of each image on a batch of --seconds, interleaved: how often the check names each."""
    _, short, _ = serial_runs(args, args.elf, directory, 1, args.iterations, "short")
    count = int(short["statistics"]["median"] * args.seconds)
    images = (("right", args.elf), ("fast", args.clock_images[0]), ("slow", args.clock_images[1]))
    flagged = {name: 0 for name, _ in images}
    for k in range(1, args.runs + 1):
        for name, elf in images:
            proc, result, _ = serial_runs(args, elf, directory, 1, count, f"{name}-{k}")
            check, named = clock_of(result)
            flagged[name] += bool(named)
            print(f"trial {k} {name}: exit {proc.returncode}, host {check.get('host_seconds')} s, board "
                  f"{check.get('board_seconds')} s, setup {check.get('setup_seconds')} s, host - board "
                  f"{check['host_seconds'] - check['board_seconds']:+.4f} s, "
                  f"{'flagged' if named else 'agrees'} {check.get('difference_percent')}", flush=True)
    print(f"{count} iterations: flagged right {flagged['right']}/{args.runs}, fast {flagged['fast']}/{args.runs}, "
          f"slow {flagged['slow']}/{args.runs}")
    if flagged["right"] or flagged["fast"] < args.runs or flagged["slow"] < args.runs:
        raise Failure("the clock check missed its target")


# --- LAVA -------------------------------------------------------------------------

def check_lava(args, directory):
    if os.geteuid() != 0:
        skip("lava-run needs root", "BRIVALEX_REQUIRE_LAVA")
    if shutil.which("lava-run") is None:
        skip("lava-dispatcher is missing (scripts/install-deps lava)", "BRIVALEX_REQUIRE_LAVA")
    import yaml

    lines = {"validation": "1", "errors": "0 0 0x66 100"}
    # lava-job makes the directory, and prints the command line of a local trial of each job (its device
    # dictionary and dispatcher file beside the jobs), which the test runs as docs/boards.md tells a porter.
    jobs = os.path.join(directory, "jobs")
    machine = args.qemu[args.qemu.index("-M") + 1]
    qemu = [w for option, value in (("--qemu-memory", args.qemu_memory), ("--qemu-nic", args.qemu_nic)) if value
            for w in (option, value)]
    proc = tool(args, "lava-job", "-o", jobs, "--qemu-machine", machine, "--qemu-cpu", args.qemu_cpu,
                "--qemu-arch", args.qemu_arch, *qemu, "--local-trial",
                *[w for line in lines.values() for w in ("--line", line)], args.elf)
    if proc.returncode != 0:
        raise Failure(f"lava-job failed: {proc.stderr}")
    commands = proc.stdout.splitlines()
    if len(commands) != len(lines) or not all(c.startswith("lava-run ") for c in commands):
        raise Failure(f"lava-job --local-trial printed no lava-run command line per job: {proc.stdout!r}")
    with open(os.path.join(jobs, "device.yaml")) as f:
        options = yaml.safe_load(f)["actions"]["boot"]["methods"]["qemu"]["parameters"]["options"]
    if not args.qemu_nic and ("-nic none" not in options or any(o.startswith("-net ") for o in options)):
        raise Failure(f"the trial's QEMU has a network device: {options}")
    stem = os.path.splitext(os.path.basename(args.elf))[0]
    parsed = {}
    # The jobs run side by side (each in a directory of its own job id); a lava-run's exit status says
    # nothing of the test cases: the log does.
    start = time.monotonic()
    runs = [subprocess.Popen(["sh", "-c", c], stdout=subprocess.DEVNULL, start_new_session=True) for c in commands]
    for run in runs:
        try:
            run.wait(900)
        except subprocess.TimeoutExpired:
            for r in runs:
                if r.poll() is None:
                    os.killpg(r.pid, signal.SIGKILL)
            raise Failure(f"lava-run did not end within 900 s: {run.args[-1]}") from None
    print(f"lava-run of {len(runs)} jobs side by side: {time.monotonic() - start:.1f} s")
    for i, (name, line) in enumerate(lines.items(), start=1):
        log = os.path.join(jobs, f"{stem}-{i}.log")
        result = os.path.join(directory, f"{name}.json")
        proc = tool(args, "parse", log, "--lava-device", f"test-{machine}", "-o", result)
        print(f"lava-run {line!r}: parse exit status {proc.returncode}")
        if not os.path.exists(result):
            raise Failure(f"parse of the LAVA log of {line!r} failed: {proc.stderr}")
        with open(result, encoding="utf-8") as f:
            parsed[name] = json.load(f)
        with open(log, encoding="utf-8") as f:
            verdicts = re.findall(r'"case": "verdict", "definition": "[^"]*", "duration": "[^"]*", "result": "(\w+)"',
                                  f.read())
        want = "pass" if name == "validation" else "fail"
        if verdicts != [want]:
            raise Failure(f"the LAVA verdict case of {line!r} is {verdicts}, not {want}")
    valid, errors = parsed["validation"], parsed["errors"]
    if valid["status"] != "valid":
        raise Failure(f"the validation set did not pass under LAVA: {valid['runs'][0]['message']}")
    if errors["runs"][0]["report"]["verdict"] != "Errors detected":
        raise Failure(f"0 0 0x66 100 did not end in 'Errors detected': {errors['runs'][0]['message']}")
    if valid["provenance"]["lava"]["device"] != f"test-{machine}" or not valid["provenance"]["emulated"]:
        raise Failure(f"the result does not record the LAVA device and an emulated board: {valid['provenance']}")
    # The same image run directly, with the same lines.
    for name, direct_args in (("errors", ["0", "0", "0x66", "100"]), ("validation", ["1", "0", "0", "100"])):
        done = subprocess.run(list(args.emulator) + [args.elf] + direct_args, capture_output=True, text=True,
                              timeout=600)
        text = os.path.join(directory, f"direct-{name}.txt")
        with open(text, "w") as f:
            f.write(done.stdout)
        out = os.path.join(directory, f"direct-{name}.json")
        tool(args, "parse", text, "-o", out)
        with open(out, encoding="utf-8") as f:
            direct = json.load(f)["runs"][0]["report"]
        mine = parsed[name]["runs"][0]["report"]
        keys = ("crclist", "crcmatrix", "crcstate") + (("crcfinal",) if name == "errors" else ())
        got = (mine["seedcrc"], *(mine["checksums"][0][k] for k in keys))
        want = (direct["seedcrc"] if name == "errors" else mine["seedcrc"],
                *(direct["checksums"][0][k] for k in keys))
        if got != want:
            raise Failure(f"{name}: LAVA's checksums {got} are not the direct run's {want}")
    print("LAVA: the validation set passed, 0 0 0x66 100 failed as Errors detected, checksums as a direct run's")


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=("serial", "lava", "trials"))
    p.add_argument("--elf", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--iterations", type=int, default=2000)
    p.add_argument("--clock-images", nargs=2, metavar=("FAST", "SLOW"),
                   help="with serial and trials: the image built for a clock 1%% fast and 1%% slow")
    p.add_argument("--seconds", type=float, default=12, help="the batch of the clock images' runs")
    p.add_argument("--runs", type=int, default=10, help="trials: the runs of each image")
    # Commands as one word each, their words joined by "|".
    p.add_argument("--qemu", type=lambda t: t.split("|"), required=True, help="QEMU's command for the board")
    p.add_argument("--emulator", type=lambda t: t.split("|"), help="the build's runner of the image")
    p.add_argument("--qemu-arch", default="arm", help="with lava: LAVA's arch of the machine")
    p.add_argument("--qemu-cpu", help="with lava: the core (QEMU's -cpu)")
    p.add_argument("--qemu-memory", help="with lava: the RAM QEMU's -m gives the machine (default lava-job's)")
    p.add_argument("--qemu-nic", help="with lava: the network card of a machine that needs one")
    args = p.parse_args(argv)
    if not uart_image(args.elf):
        skip(f"{args.elf} does not have its console on its UART (BRIVALEX_CONSOLE=uart builds one)")
    with tempfile.TemporaryDirectory(prefix="brivalex-board-") as directory:
        try:
            if args.mode in ("serial", "trials"):
                try:
                    import serial  # noqa: F401
                except ImportError:
                    skip("pyserial is missing (scripts/install-deps test)")
                if args.mode == "trials" and not args.clock_images:
                    raise Failure("trials needs --clock-images FAST SLOW")
                (check_serial if args.mode == "serial" else trials)(args, directory)
            else:
                check_lava(args, directory)
        except Failure as e:
            print(f"FAILED: {e}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
