"""Comparing results and series: the A/B comparison, its warnings and its output, and the points
of a series."""
