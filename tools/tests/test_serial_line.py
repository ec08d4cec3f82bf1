"""What a board sends, read a line at a time on a real pty: the end marker, line ends, a line not yet whole,
and the time each line's first byte arrived."""

import os
import threading
import time

import pytest

pytest.importorskip("serial", reason="python3-serial is missing (scripts/install-deps test)")

from brivalex_results.measure.serial_line import Line, marker_status  # noqa: E402


@pytest.mark.parametrize("line, found", [
    (b"=== brivalex exit status 0 ===", (b"", 0)),
    # Bytes before it on its line (a board's noise or a line left without its end), a status of two digits.
    (b"\xff\x00=== brivalex exit status 12 ===", (b"\xff\x00", 12)),
    (b"=== brivalex exit status 3 ===\r", (b"", 3)),
    # Something else follows on its line, no status, or not digits: no marker.
    (b"=== brivalex exit status 0 === and more", None),
    (b"=== brivalex exit status  ===", None),
    (b"=== brivalex exit status 1x ===", None),
])
def test_the_end_marker_ends_its_line(line, found):
    assert marker_status(line) == found


@pytest.fixture
def pty_line():
    master, slave = os.openpty()
    line = Line(os.ttyname(slave), 115200)
    yield master, line
    line.close()
    os.close(master)
    os.close(slave)


def lines_of(line, want, seconds=10):
    got = []
    end = time.monotonic() + seconds
    while len(got) < want and time.monotonic() < end:
        one = line.next_line()
        if one is None:
            line.fill()
        else:
            got.append(one)
    return got


def test_lines_as_they_come_with_their_first_byte_s_arrival(pty_line):
    master, line = pty_line
    assert line.pty
    os.write(master, b"\x00\xffnoise\r\nhalf a ")
    before = time.monotonic()
    first = lines_of(line, 1)
    # The line not yet whole waits for its end, which comes later; it keeps the time its first byte came.
    assert [t for t, _ in first] == [b"\x00\xffnoise"] and line.partial() == len(b"half a ")
    time.sleep(0.3)
    os.write(master, b"line\r\nnext\n")
    (half, at), (nxt, at_next) = lines_of(line, 2)
    assert (half, nxt) == (b"half a line", b"next")
    assert at < before + 0.2 <= at_next


def test_many_lines_are_each_read_once(pty_line):
    # Far more than the reader keeps before it drops what it has handed out: nothing is lost or read twice.
    master, line = pty_line
    sent = [b"%06d" % i + b"." * (i % 50) for i in range(20000)]
    data = b"".join(s + b"\r\n" for s in sent)
    def write():
        view = memoryview(data)
        while view:
            view = view[os.write(master, view):]

    writer = threading.Thread(target=write)
    writer.start()
    got = [text for text, _ in lines_of(line, len(sent), seconds=60)]
    writer.join()
    assert got == sent
