#!/usr/bin/python3
"""Sends commands to a QEMU monitor on a Unix socket, one at a time, each after the monitor's prompt:

    qemu_monitor.py SOCKET COMMAND...      (qemu_monitor.py /tmp/m.sock system_reset cont)

The board tests give it to `brivalex-results run --serial` as the --reset
command of a QEMU board started with -S: the first reset starts the board.
Exits 1 with one line when the monitor cannot be reached.
"""
import socket
import sys
import time


def until_prompt(sock):
    got = b""
    end = time.monotonic() + 10
    while not got.endswith(b"(qemu) ") and time.monotonic() < end:
        data = sock.recv(4096)
        if not data:
            break
        got += data
    return got


def main(argv):
    if len(argv) < 2:
        print("usage: qemu_monitor.py SOCKET COMMAND...", file=sys.stderr)
        return 2
    try:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(10)
        sock.connect(argv[0])
        until_prompt(sock)
        for command in argv[1:]:
            sock.sendall(command.encode() + b"\n")
            until_prompt(sock)
        sock.close()
    except OSError as e:
        print(f"qemu_monitor.py: {argv[0]}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
