"""brivalex-results: repeated runs, result files, comparisons and charts for Brivalex."""

VERSION = "1.1"

# The result file format; raised whenever a field changes meaning or goes away.
SCHEMA = "brivalex-results"
SCHEMA_VERSION = 3
