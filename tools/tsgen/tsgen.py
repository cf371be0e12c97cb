#!/usr/bin/env python3
"""Generates a parser.c for the tree-sitter runtime from a JSON grammar."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tsgen.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
