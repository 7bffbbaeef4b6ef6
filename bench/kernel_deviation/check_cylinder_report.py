#!/usr/bin/env python3
"""The surface-mode report of the trimmed cylinder against an independent
answer from the exact geometry.

Reads the scan's STL (millimetres; vertices closer than 0.1 micrometre
are one, as the import welds the seam of the side's grid), and
for every vertex takes its signed distance to the nearest face of the
cylinder of radius R about z from 0 to H that it lies over: the side when
0 <= z <= H (rho - R), the top cap when rho <= R (z - H), the bottom cap,
facing down, when rho <= R (-z).  Prints the figures the report states
(largest positive, most negative, mean and standard deviation of the
measured vertices, and the count over no face) beside the report's.

Usage: check_cylinder_report.py SCAN.stl REPORT.txt [R H]   (default 10 20)
"""
import math
import struct
import sys


def vertices(path):
    with open(path, "rb") as f:
        data = f.read()
    (count,) = struct.unpack_from("<I", data, 80)
    seen = {}
    for t in range(count):
        values = struct.unpack_from("<12f", data, 84 + 50 * t)
        for c in range(3):
            p = values[3 + 3 * c: 6 + 3 * c]
            seen.setdefault(tuple(round(x, 4) for x in p), p)
    return seen.values()


def answer(p, r, h):
    x, y, z = p
    rho = math.hypot(x, y)
    best = None
    for over, d in ((0 <= z <= h, rho - r), (rho <= r, z - h), (rho <= r, -z)):
        if over and (best is None or abs(d) < abs(best)):
            best = d
    return best


def report_figures(path):
    out = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            for name in ("Maximum", "Minimum", "Average", "Std. Dev.", "Out of Surface Points"):
                at = line.find(name)
                if at >= 0 and name not in out:
                    out[name] = float(line[at + len(name):].split()[0])
    if "Out of Surface Points" in out:
        out["out"] = int(out.pop("Out of Surface Points"))
    return out


def main():
    scan, report = sys.argv[1], sys.argv[2]
    r = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    h = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
    values, out = [], 0
    for p in vertices(scan):
        d = answer(p, r, h)
        if d is None:
            out += 1
        else:
            values.append(d)
    mean = sum(values) / len(values)
    std = math.sqrt(sum((d - mean) ** 2 for d in values) / len(values))
    pos = [d for d in values if d >= 0]
    neg = [d for d in values if d < 0]
    mine = {"Maximum": max(pos) if pos else max(neg), "Minimum": min(neg) if neg else min(pos),
            "Average": mean, "Std. Dev.": std}
    theirs = report_figures(report)
    print("%d vertices over a face, %d over none" % (len(values), out))
    print("report: %s over none" % theirs.get("out", "?"))
    worst = 0.0
    for name in ("Maximum", "Minimum", "Average", "Std. Dev."):
        got = theirs.get(name, float("nan"))
        worst = max(worst, abs(got - mine[name]))
        print("%-10s report %9.4f   exact %9.4f" % (name, got, mine[name]))
    return 0 if worst <= 0.0001 and theirs.get("out") == out else 1


if __name__ == "__main__":
    sys.exit(main())
