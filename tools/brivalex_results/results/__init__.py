"""The result file: its records, the figures derived from its runs, its schema, loading and
writing, and the facts of the system it was measured on."""
