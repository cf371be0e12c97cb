"""Command line: tsgen.py GRAMMAR.json -o parser.c [--function NAME] [--version X.Y.Z]."""

import argparse
import json
import os
import sys
import time

from .emit import Emitter
from .grammar import Grammar
from .nfa import GrammarError
from .tables import Tables


def generate(data, function_name=None, version=(0, 0, 0), scanner_prefix=None, log=None):
    g = Grammar(data)
    t = Tables(g, log)
    fn = function_name or "tree_sitter_" + g.name
    return Emitter(t, fn, version, scanner_prefix or "tree_sitter_" + g.name).emit(), t


def main(argv):
    ap = argparse.ArgumentParser(prog="tsgen", description=__doc__)
    ap.add_argument("grammar", help="grammar in JSON")
    ap.add_argument("-o", "--output", required=True, help="parser.c to write")
    ap.add_argument("--function", help="name of the exported language function")
    ap.add_argument("--scanner-prefix", help="prefix of the external scanner functions")
    ap.add_argument("--version", default=None, help="language version X.Y.Z")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args(argv)
    started = time.time()

    def log(msg):
        if args.verbose:
            print("tsgen: %6.1fs %s" % (time.time() - started, msg), file=sys.stderr)

    try:
        with open(args.grammar, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        print("tsgen: cannot read %s: %s" % (args.grammar, e), file=sys.stderr)
        return 2
    version = args.version or data.get("version") or "0.0.0"
    try:
        version = tuple(int(x) for x in version.split("."))
        if len(version) != 3:
            raise ValueError
    except ValueError:
        print("tsgen: bad version %r" % version, file=sys.stderr)
        return 2
    try:
        code, _ = generate(data, args.function, version, args.scanner_prefix, log)
    except GrammarError as e:
        print("tsgen: %s: %s" % (args.grammar, e), file=sys.stderr)
        return 1
    tmp = args.output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(code)
    os.replace(tmp, args.output)
    log("wrote %s" % args.output)
    return 0
