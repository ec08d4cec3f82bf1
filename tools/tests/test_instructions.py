"""Instruction counts: callgrind's output summed per object, and the benchmark's own code told from the rest."""

from brivalex_results.measure.instructions import object_counts, own_growth, traced_processes

# callgrind's output (--compress-strings=no --compress-pos=no), cut down: main calls printf, whose cost
# stands once in libc's own lines and once more, inclusive, on the line after calls=.
CALLGRIND_OUT = """\
# callgrind format
version: 1
pid: 4242
cmd:  ./brivalex 0 0 0x66 10
positions: line
events: Ir
summary: 1375

ob=???
fl=???
fn=0x00000000001090d0
0 1

ob=./brivalex
fl=???
fn=main
0 1000
cob=/usr/lib/x86_64-linux-gnu/libc.so.6
cfi=???
cfn=printf
calls=2 0
0 300
0 50

ob=/usr/lib/x86_64-linux-gnu/libc.so.6
fl=???
fn=printf
0 300
fn=strcmp
0 24

totals: 1375
"""


def test_each_objects_own_instructions_are_counted_once():
    counts = object_counts(CALLGRIND_OUT.splitlines(keepends=True))
    assert counts == {"???": 1, "./brivalex": 1050, "/usr/lib/x86_64-linux-gnu/libc.so.6": 324}
    assert sum(counts.values()) == 1375


def test_the_growth_is_that_of_the_benchmarks_own_code():
    # A wrapper shell whose counts stay put, and the benchmark, whose report printed other times in the
    # longer run: the C library's count moved by 500, its own code's by 6000.
    shell = {"/bin/dash": 90000, "libc.so.6": 40000}
    fewer = [shell, {"./brivalex": 3000, "libc.so.6": 19600, "ld-linux-x86-64.so.2": 130000}]
    more = [shell, {"./brivalex": 9000, "libc.so.6": 20100, "ld-linux-x86-64.so.2": 130000}]
    assert own_growth(fewer, more) == 6000
    assert own_growth([{}], [{}]) is None


def test_the_processes_of_two_runs_pair_up_though_their_ids_wrapped(tmp_path):
    """A shell wrapper and the benchmark it runs, in the runs of 10 and of 30 iterations; in the second the
    ids wrapped around, so that the benchmark's is the smaller. Each is still paired with itself."""
    def traced(tag, pid, command, own):
        (tmp_path / f"{tag}.{pid}").write_text(f"==1== Command: {command} {tag}\n==1== Collected : {own}\n")
        (tmp_path / f"out-{tag}.{pid}").write_text(f"ob={command.split()[0]}\nfn=main\n0 {own}\n")

    traced(10, 32700, "/bin/sh ./wrapped 0 0 0x66", 90000)
    traced(10, 32710, "./brivalex 0 0 0x66", 3000)
    traced(30, 32760, "/bin/sh ./wrapped 0 0 0x66", 90000)
    traced(30, 12, "./brivalex 0 0 0x66", 9000)
    fewer, more = ([counts for _, _, counts in traced_processes(tmp_path, tag)] for tag in (10, 30))
    assert own_growth(fewer, more) == 6000
