#!/usr/bin/env python3
"""Writes the sorted ranges of Unicode upper-case letters (Lu) as a C table."""

import sys
import unicodedata

ranges = []
for cp in range(0x110000):
    if unicodedata.category(chr(cp)) == "Lu":
        if ranges and ranges[-1][1] == cp - 1:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
with open(sys.argv[1], "w") as f:
    f.write("// Generated: Unicode upper-case letters (Lu), sorted ranges.\n")
    f.write("static const int32_t upper_ranges[][2] = {\n")
    for lo, hi in ranges:
        f.write("    {0x%x, 0x%x},\n" % (lo, hi))
    f.write("};\n")
