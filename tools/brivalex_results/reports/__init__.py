"""Reading and checking a benchmark's report: its logical lines, the checks of its figures, the
standard sets it is held against, and the benchmark's arguments."""
