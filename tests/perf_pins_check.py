#!/usr/bin/python3
"""How the perf check judges a figure against the pins of a table of its own:
within 0.5% either way passes, beyond it fails and names the pin's line and
the figure, a QEMU board's two ticks widen a small allowance, another
compiler version skips naming both, a level without a pin is reported only,
and a table with a malformed or repeated line is refused.

    perf_pins_check.py
"""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_support as cs  # noqa: E402
import perf_check  # noqa: E402

TABLE = """\
# target flags figure compiler per-iteration
linux-gcc      -O2 instructions GCC12.2.0   400000
linux-gcc      -O2 instructions GCC13.1.0   390000.5
board-m0       -O2 instructions GCC12.2.1   100000
avr-board      -Os cycles       GCC5.4.0   1600000
"""


class PinsJudged(unittest.TestCase):
    def setUp(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(TABLE)
        self.addCleanup(os.unlink, f.name)
        self.table = os.path.basename(f.name)
        self.pins = perf_check.read_pins(f.name)

    def judged(self, *args, **kwargs):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = perf_check.judge(*args, pins=self.pins, **kwargs)
        return result, out.getvalue()

    def test_figures_against_their_pins(self):
        cases = [
            # target, flags, figure, compiler, figure per iteration, tick, expected
            ("linux-gcc", "-O2", "instructions", "GCC12.2.0", 400000.0, 0.0, True),
            ("linux-gcc", "-O2", "instructions", "GCC12.2.0", 401999.0, 0.0, True),
            ("linux-gcc", "-O2", "instructions", "GCC12.2.0", 398001.0, 0.0, True),
            ("linux-gcc", "-O2", "instructions", "GCC12.2.0", 402001.0, 0.0, False),
            ("linux-gcc", "-O2", "instructions", "GCC12.2.0", 397999.0, 0.0, False),
            # The second version's own pin, not the first one's.
            ("linux-gcc", "-O2", "instructions", "GCC13.1.0", 390000.0, 0.0, True),
            ("linux-gcc", "-O2", "instructions", "GCC13.1.0", 400000.0, 0.0, False),
            # 0.5% of 100,000 is 500; two ticks of 1,000 per iteration allow 2,000 either way.
            ("board-m0", "-O2", "instructions", "GCC12.2.1", 101000.0, 0.0, False),
            ("board-m0", "-O2", "instructions", "GCC12.2.1", 102000.0, 1000.0, True),
            ("board-m0", "-O2", "instructions", "GCC12.2.1", 98000.0, 1000.0, True),
            ("board-m0", "-O2", "instructions", "GCC12.2.1", 103000.0, 1000.0, False),
            ("avr-board", "-Os", "cycles", "GCC5.4.0", 1608000.0, 0.0, True),
            ("avr-board", "-Os", "cycles", "GCC5.4.0", 1591000.0, 0.0, False),
        ]
        for target, flags, figure, compiler, value, tick, expected in cases:
            with self.subTest(target=target, compiler=compiler, value=value, tick=tick):
                result, out = self.judged(target, flags, figure, compiler, value, tick)
                self.assertIs(result, expected, out)
                if expected is False:
                    self.assertIn("OFF ITS PIN", out)
                    self.assertIn(f"{figure} per iteration {value:.2f}", out)
                    self.assertRegex(out, self.table + r":\d+\)")

    def test_another_compiler_skips_naming_both_versions(self):
        result, out = self.judged("board-m0", "-O2", "instructions", "GCC14.1.0", 999999.0)
        self.assertEqual(result, cs.SKIPPED)
        self.assertIn("GCC12.2.1", out)
        self.assertIn("GCC14.1.0", out)

    def test_a_level_without_a_pin_is_reported_only(self):
        result, out = self.judged("board-m0", "-O3", "instructions", "GCC12.2.1", 123456.0)
        self.assertIsNone(result)
        self.assertIn("123456.00", out)

    def test_verdict_of_a_check(self):
        skip = cs.SKIPPED
        for results, expected in [([True, None], True), ([True, False], False), ([skip, skip], skip),
                                  ([skip, False], False), ([None], True), ([skip, True], True)]:
            with self.subTest(results=results):
                self.assertEqual(perf_check.verdict(results), expected)

    def test_malformed_and_repeated_lines_refused(self):
        for text in ["linux-gcc -O2 instructions 400000\n", "linux-gcc -O2 instructions GCC12.2.0 4e5\n",
                     "linux-gcc -O2 instructions GCC12.2.0 1\nlinux-gcc -O2 instructions GCC12.2.0 2\n"]:
            with self.subTest(text=text), tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
                f.write(text)
                f.flush()
                with self.assertRaises(cs.CheckError):
                    perf_check.read_pins(f.name)

    def test_the_projects_table_reads(self):
        pins = perf_check.read_pins()
        for key in [("linux-gcc", "-O2", "instructions"), ("linux-clang", "-O2", "instructions")]:
            self.assertIn(key, pins)


if __name__ == "__main__":
    unittest.main()
