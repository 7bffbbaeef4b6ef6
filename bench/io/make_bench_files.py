#!/usr/bin/python3
"""Writes the benchmark's mesh and point files: a wavy grid surface as binary
STL (2 M triangles), ASCII PLY (1 M vertices), OBJ (1 M triangles) and XYZ
(5 M points).  Usage: make_bench_files.py <folder>"""
import os
import sys

import numpy as np


def grid(nx, ny):
    x, y = np.meshgrid(np.linspace(0, 100, nx, dtype=np.float32), np.linspace(0, 100, ny, dtype=np.float32))
    z = (np.sin(x / 7) * np.cos(y / 5) * 3).astype(np.float32)
    v = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
    i = np.arange(nx * ny).reshape(ny, nx)
    a, b, c, d = i[:-1, :-1].ravel(), i[:-1, 1:].ravel(), i[1:, 1:].ravel(), i[1:, :-1].ravel()
    f = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    return v, f.astype(np.int32)


def write_stl(path, v, f):
    n = len(f)
    rec = np.zeros(n, dtype=[('n', '<f4', 3), ('p', '<f4', 9), ('a', '<u2')])
    rec['p'] = v[f].reshape(n, 9)
    with open(path, 'wb') as out:
        out.write(b'grid'.ljust(80, b' '))
        out.write(np.uint32(n).tobytes())
        out.write(rec.tobytes())


def write_text(path, header, blocks):
    with open(path, 'w') as out:
        out.write(header)
        for fmt, arr in blocks:
            np.savetxt(out, arr, fmt=fmt)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    v, f = grid(1001, 1001)  # 1 M vertices, 2 M triangles
    write_stl(os.path.join(folder, 'grid_2m.stl'), v, f)
    write_text(os.path.join(folder, 'grid_1m.ply'),
               'ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\nproperty float z\n'
               'element face %d\nproperty list uchar int vertex_indices\nend_header\n' % (len(v), len(f)),
               [('%.6f', v), ('3 %d %d %d', f)])
    v2, f2 = grid(708, 708)  # 0.5 M vertices, 1 M triangles
    write_text(os.path.join(folder, 'grid_1m.obj'), '# grid\n', [('v %.6f %.6f %.6f', v2), ('f %d %d %d', f2 + 1)])
    pts = np.random.default_rng(1).random((5_000_000, 3), dtype=np.float32) * 100
    write_text(os.path.join(folder, 'cloud_5m.xyz'), '', [('%.6f', pts)])


main()
