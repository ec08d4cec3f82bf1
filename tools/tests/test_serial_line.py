"""The end marker found in what a board sent, as it comes: noise before it, line ends, a marker not
finished yet."""

import pytest

from brivalex_results.serial_line import find_marker

MARKER = b"=== brivalex exit status 0 ===\n"


@pytest.mark.parametrize("data, found", [
    (b"report\n" + MARKER + b"=== brivalex ready ===\n", (7, 7 + len(MARKER), 0)),
    # Bytes before it on its line (a board's noise), a carriage return, a status of two digits.
    (b"\xff\x00=== brivalex exit status 12 ===\r\nnext", (2, 35, 12)),
    # Not yet a marker: its line end has not come, or something else follows on its line.
    (MARKER[:-1], None),
    (MARKER[:-1] + b"\r", None),
    (MARKER[:-1] + b" and more\n", None),
    # No status, or not digits: the next marker is the one.
    (b"=== brivalex exit status  ===\n" + MARKER, (30, 30 + len(MARKER), 0)),
    (b"=== brivalex exit status 1x ===\n=== brivalex exit status 2 ===\n", (32, 63, 2)),
])
def test_the_end_marker_is_found_once_its_line_is_whole(data, found):
    assert find_marker(data) == found
