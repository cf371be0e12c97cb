#!/usr/bin/env python3
"""Layout metrics of one drawn diagram, for scripts/bench-diagram: edge crossings, total edge
length and the drawing's area.

    diagram-metrics.py ours FILE    (bench_diagram CHART --routes output: "N x M px", "route ...")
    diagram-metrics.py dot FILE     (dot -Tplain output; splines sampled, inches made points)

A crossing is a point where two different edges' segments cross properly: lines that meet at a
shared end or run along each other (a shared trunk) do not count.
"""
import sys


def bezier(points, steps=8):
    out = [points[0]]
    for i in range(0, len(points) - 3, 3):
        p0, p1, p2, p3 = points[i:i + 4]
        for k in range(1, steps + 1):
            t = k / steps
            u = 1 - t
            out.append(tuple(u ** 3 * a + 3 * u * u * t * b + 3 * u * t * t * c + t ** 3 * d
                             for a, b, c, d in zip(p0, p1, p2, p3)))
    return out


def read_ours(path):
    width = height = 0.0
    lines = []
    for line in open(path):
        words = line.split()
        if words and words[0] == "route":
            v = list(map(float, words[1:]))
            lines.append(list(zip(v[0::2], v[1::2])))
        elif "primitives," in words and words[-1] == "px":
            width, height = float(words[-4]), float(words[-2])
    return width, height, lines


def read_dot(path):
    width = height = 0.0
    lines = []
    for line in open(path):
        words = line.split()
        if not words:
            continue
        if words[0] == "graph":
            width, height = float(words[2]) * 72, float(words[3]) * 72
        elif words[0] == "edge":
            n = int(words[3])
            v = list(map(float, words[4:4 + 2 * n]))
            lines.append([(x * 72, y * 72) for x, y in bezier(list(zip(v[0::2], v[1::2])))])
    return width, height, lines


def crossings(lines):
    segments = []
    for e, pts in enumerate(lines):
        for a, b in zip(pts, pts[1:]):
            if a != b:
                segments.append((e, a, b))
    # A sweep over x: only segments whose x ranges overlap are compared.
    segments.sort(key=lambda s: min(s[1][0], s[2][0]))
    count = 0
    active = []

    def orient(p, q, r):
        v = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])
        return 0 if abs(v) < 1e-6 else (1 if v > 0 else -1)

    for e, a, b in segments:
        lo = min(a[0], b[0])
        active = [s for s in active if max(s[1][0], s[2][0]) >= lo]
        for f, c, d in active:
            if f == e:
                continue
            o1, o2, o3, o4 = orient(a, b, c), orient(a, b, d), orient(c, d, a), orient(c, d, b)
            if o1 * o2 < 0 and o3 * o4 < 0:
                count += 1
        active.append((e, a, b))
    return count


def main():
    kind, path = sys.argv[1], sys.argv[2]
    width, height, lines = read_ours(path) if kind == "ours" else read_dot(path)
    length = sum(((b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2) ** 0.5
                 for pts in lines for a, b in zip(pts, pts[1:]))
    aspect = max(width, height) / max(1.0, min(width, height))
    print(f"{len(lines)} lines, {crossings(lines)} crossings, length {length:.0f} px, "
          f"area {width:.0f} x {height:.0f} px ({width * height / 1e6:.1f} Mpx², aspect {aspect:.1f}:1)")


main()
