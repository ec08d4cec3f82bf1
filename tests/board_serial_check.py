#!/usr/bin/python3
"""A UART board image on a real pseudo-terminal and under LAVA's real dispatcher.

    board_serial_check.py serial --elf ELF --tool brivalex-results --qemu 'QEMU|-M|BOARD...' [--clock-off-source ...]
    board_serial_check.py lava --elf ELF --tool brivalex-results --qemu 'QEMU|...' --emulator 'RUNNER|...'
        --qemu-arch ARCH --qemu-cpu CPU [--qemu-memory SIZE] [--qemu-nic MODEL]


serial: QEMU runs the image with its UART on `-serial pty`, stopped (-S) until
brivalex-results has the pty open: its --reset command resets the board and
lets it go through QEMU's monitor. Two runs in one `run --serial`, both
recorded, the host's clock agreeing with the board's; then, with --clock-off,
an image built with its clock rate set 5% high (its milliseconds 5% long),
which the clock check must name.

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
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
# The setup the clock check allows under QEMU, in seconds. QEMU 7.2's pty backend holds what the host
# writes, now and then, until its once-a-second check of the pty (0.01, 0.65 or 1.01 s more for the same
# line, run after run), which runs of one iteration cannot be relied on to catch.
QEMU_SETUP = 1.2
HERE = os.path.dirname(os.path.abspath(__file__))
MONITOR = os.path.join(HERE, "qemu_monitor.py")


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
    """QEMU with the board's UART on a pty and its monitor on a Unix socket, stopped until reset."""

    def __init__(self, words, elf, directory):
        self.sock = os.path.join(directory, "monitor.sock")
        self.proc = subprocess.Popen(
            list(words) + ["-display", "none", "-chardev", "pty,id=board", "-serial", "chardev:board",
                           "-monitor", f"unix:{self.sock},server,nowait", "-S", "-kernel", elf],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        end = time.monotonic() + 20
        while not os.path.exists(self.sock):
            if self.proc.poll() is not None or time.monotonic() > end:
                raise Failure(f"QEMU did not start: {self.proc.stderr.read().decode(errors='replace').strip()}")
            time.sleep(0.05)
        info = self.command("info chardev")
        m = re.search(r"board: filename=pty:(\S+)", info)
        if not m:
            raise Failure(f"no pty in QEMU's chardevs: {info!r}")
        self.pty = m.group(1)
        self.reset = f"{sys.executable} {MONITOR} {self.sock} system_reset cont"

    def command(self, text):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        s.connect(self.sock)
        got = b""
        for send in (None, text):
            if send:
                s.sendall(send.encode() + b"\n")
                got = b""
            while not got.endswith(b"(qemu) "):
                data = s.recv(4096)
                if not data:
                    break
                got += data
        s.close()
        return got.decode(errors="replace")

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def tool(args, *words):
    proc = subprocess.run([sys.executable, args.tool, *map(str, words)], capture_output=True, text=True,
                          timeout=900)
    return proc


def serial_runs(args, elf, directory, runs, iterations, name):
    out = os.path.join(directory, f"{name}.json")
    qemu = Qemu(args.qemu, elf, directory)
    try:
        proc = tool(args, "run", "--serial", qemu.pty, "--reset", qemu.reset, "-n", runs, "--allow-short",
                    "--setup-time", QEMU_SETUP, "--emulated", "--board", args.board, "-o", out,
                    "--", "0", "0", "0x66", iterations)
    finally:
        qemu.close()
    print(proc.stderr, end="")
    if not os.path.exists(out):
        raise Failure(f"run --serial wrote no result (exit status {proc.returncode})")
    with open(out, encoding="utf-8") as f:
        return proc, json.load(f), qemu.pty


def check_serial(args, directory):
    # QEMU's pty now and then holds the line a second or more on a loaded machine, which the host's
    # interval then holds beside the batch: a correct image may try three times to have its clock agree.
    for attempt in range(1, 4):
        proc, result, pty = serial_runs(args, args.elf, directory, 2, args.iterations, f"right-{attempt}")
        runs = result["runs"]
        late = [r for r in runs if r["report"] is not None and r["clock_check"]["checked"]
                and not r["clock_check"]["agrees"] and r["clock_check"]["difference_percent"] < 0]
        if not late or attempt == 3:
            break
        print(f"attempt {attempt}: the host's interval was longer than the board's: {late[0]['clock_check']}")
    if proc.returncode != 0 or result["status"] != "short-batch" or len(runs) != 2:
        raise Failure(f"expected two short runs, accepted with --allow-short (exit status 0), got {len(runs)} "
                      f"(exit status {proc.returncode})")
    for r in runs:
        rep = r["report"]
        if rep is None or rep["seedcrc"] != "0xe9f5" or rep["iterations"] != args.iterations:
            raise Failure(f"run {r['run']}: not the report of the line sent: {r['message']}")
        if not (r["clock_check"]["checked"] and r["clock_check"]["agrees"]):
            raise Failure(f"run {r['run']}: the clock check fails on the right image: {r['clock_check']}")
    if result["provenance"]["serial"] != {"device": pty, "baud": 115200}:
        raise Failure(f"the result does not record the serial device: {result['provenance'].get('serial')}")
    print(f"two runs on {pty}: recorded, and the clock check agrees with both")
    if not args.clock_off_source:
        return
    # The board's clock rate set 5% high: it counts 1.05 times the ticks to its millisecond, so its batch
    # looks 4.8% short. A fast clock could hide within the setup
    # time that the host's interval holds beside the batch; a slow one cannot.
    rate = args.clock_hz * 105 // 100
    build = os.path.join(args.build_root, "clock-off")
    configure = [args.cmake, "-S", args.clock_off_source, "-B", build, f"-DCMAKE_TOOLCHAIN_FILE={args.toolchain}",
                 f"-DBRIV_BOARD_CLOCK_HZ={rate}", "-DBRIVALEX_CONSOLE=uart", "-DBUILD_TESTING=OFF"]
    for step in (configure, [args.cmake, "--build", build, "--target", "brivalex"]):
        done = subprocess.run(step, capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"{' '.join(step)} failed:\n{done.stdout}{done.stderr}")
    # About 40 seconds of batch: the 5% is 1.9 s, well beyond the tolerance (QEMU_SETUP, the report's
    # transfer, 0.5%) even when the line reached the board at once.
    score = result["statistics"]["median"]
    count = max(1000, int(score * 40))
    proc, off, _ = serial_runs(args, os.path.join(build, "brivalex"), directory, 1, count, "off")
    check = off["runs"][0]["clock_check"]
    said = [w for w in off["not_publishable"] if w.startswith("the board's clock disagrees with the host's by -")]
    if check["agrees"] or not -6.5 <= check["difference_percent"] <= -1.0 or not said:
        raise Failure(f"the clock check does not name a clock set 5% off: {check}, {off['not_publishable']}")
    print(f"a clock set 5% off: {said[0]}")


# --- LAVA -------------------------------------------------------------------------

def device_dictionary(job, qemu_binary):
    """A qemu device as a lab's template renders it for the job's context: a network card only when the
    context names one (`model`), and the context's extra options last."""
    c = job["context"]
    options = [f"-cpu {c['cpu']}", f"-machine {c['machine']}", "-nographic"]
    if "model" in c:
        options.append(f"-net nic,{c['model']},macaddr=52:54:00:12:34:58 -net {c['netdevice']}")
    options += [f"-m {c['memory']}", f"-monitor {c['monitor']}"] + c.get("extra_options", [])
    return {
        "device_type": "qemu",
        "available_architectures": [c["arch"]],
        "actions": {"deploy": {"methods": {"image": {"parameters": {}}}},
                    "boot": {"methods": {"qemu": {"parameters": {"command": qemu_binary, "options": options}}}}},
        "timeouts": {"actions": {}, "connections": {}},
    }


def check_lava(args, directory):
    if os.geteuid() != 0:
        skip("lava-run needs root", "BRIVALEX_REQUIRE_LAVA")
    if shutil.which("lava-run") is None:
        skip("lava-dispatcher is missing (scripts/install-deps lava)", "BRIVALEX_REQUIRE_LAVA")
    import yaml

    lines = {"validation": "1", "errors": "0 0 0x66 100"}
    # lava-job makes the directory.
    jobs = os.path.join(directory, "jobs")
    machine = args.qemu[args.qemu.index("-M") + 1]
    qemu = [w for option, value in (("--qemu-memory", args.qemu_memory), ("--qemu-nic", args.qemu_nic)) if value
            for w in (option, value)]
    proc = tool(args, "lava-job", "-o", jobs, "--qemu-machine", machine, "--qemu-cpu", args.qemu_cpu,
                "--qemu-arch", args.qemu_arch, *qemu,
                *[w for line in lines.values() for w in ("--line", line)], args.elf)
    if proc.returncode != 0:
        raise Failure(f"lava-job failed: {proc.stderr}")
    stem = os.path.splitext(os.path.basename(args.elf))[0]
    dispatcher = os.path.join(directory, "dispatcher.yaml")
    with open(dispatcher, "w") as f:
        yaml.safe_dump({"dispatcher_ip": "127.0.0.1"}, f)
    parsed = {}
    for i, (name, line) in enumerate(lines.items(), start=1):
        job_file = os.path.join(jobs, f"{stem}-{i}.yaml")
        with open(job_file) as f:
            job = yaml.safe_load(f)
        device = os.path.join(directory, "device.yaml")
        with open(device, "w") as f:
            yaml.safe_dump(device_dictionary(job, args.qemu[0]), f)
        log = os.path.join(directory, f"{name}.log")
        start = time.monotonic()
        with open(log, "w") as out:
            # Its exit status says nothing of the test cases: the log does.
            # lava-run works in /var/lib/lava/dispatcher/tmp/JOB: an id of this process's own, so that two
            # builds' tests can run at once.
            subprocess.run(["lava-run", "--job-id", f"{os.getpid()}{i}",
                            "--output-dir", os.path.join(directory, f"out{i}"),
                            "--device", device, "--dispatcher", dispatcher, job_file],
                           stdout=subprocess.DEVNULL, stderr=out, timeout=900)
        result = os.path.join(directory, f"{name}.json")
        proc = tool(args, "parse", log, "--lava-device", f"test-{machine}", "-o", result)
        print(f"lava-run {line!r}: {time.monotonic() - start:.1f} s; parse exit status {proc.returncode}")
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
    if valid["provenance"]["lava"]["device"] != f"test-{machine}":
        raise Failure("the result does not record the LAVA device")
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
    p.add_argument("mode", choices=("serial", "lava"))
    p.add_argument("--elf", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--board", default="board")
    p.add_argument("--iterations", type=int, default=2000)
    p.add_argument("--clock-off-source", help="with serial: the source tree to build the 5%%-off image from")
    p.add_argument("--toolchain")
    p.add_argument("--clock-hz", type=int)
    p.add_argument("--cmake", default="cmake")
    p.add_argument("--build-root")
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
            if args.mode == "serial":
                try:
                    import serial  # noqa: F401
                except ImportError:
                    skip("pyserial is missing (scripts/install-deps test)")
                check_serial(args, directory)
            else:
                check_lava(args, directory)
        except Failure as e:
            print(f"FAILED: {e}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
