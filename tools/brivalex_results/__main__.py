"""python3 -m brivalex_results: the same command line as brivalex-results."""

import sys

from .commands.cli import main

if __name__ == "__main__":
    sys.exit(main())
