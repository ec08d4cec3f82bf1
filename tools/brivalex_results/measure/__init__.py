"""Measuring: runs of local programs (their execution, sessions, stopping rules and summaries),
boards on a serial line, LAVA jobs and their logs, and the parsing of saved output."""
