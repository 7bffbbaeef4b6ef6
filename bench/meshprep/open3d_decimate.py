#!/usr/bin/python3
"""Open3D's quadric decimation as a peer of the decimation quality bench.

Reads the bench's PLY, reduces it to PERCENT of its triangles with
simplify_quadric_decimation and writes the result as the same binary PLY
(float x y z, uchar-counted int triangles) that mesh_distance reads.

Usage: open3d_decimate.py IN.ply PERCENT OUT.ply
"""
import sys
import time

import numpy as np
import open3d as o3d


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: open3d_decimate.py IN.ply PERCENT OUT.ply\n")
        return 2
    mesh = o3d.io.read_triangle_mesh(sys.argv[1])
    before = len(mesh.triangles)
    target = max(1, before * int(sys.argv[2]) // 100)
    start = time.perf_counter()
    out = mesh.simplify_quadric_decimation(target)
    seconds = time.perf_counter() - start
    xyz = np.asarray(out.vertices, dtype="<f4")
    tri = np.asarray(out.triangles, dtype="<i4")
    faces = np.zeros(len(tri), dtype=[("n", "u1"), ("i", "<i4", 3)])
    faces["n"] = 3
    faces["i"] = tri
    with open(sys.argv[3], "wb") as f:
        f.write(("ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
                 "property float z\nelement face %d\nproperty list uchar int vertex_indices\nend_header\n"
                 % (len(xyz), len(tri))).encode())
        f.write(xyz.tobytes())
        f.write(faces.tobytes())
    print("Open3D simplify_quadric_decimation %d -> %d triangles in %.3f s" % (before, len(tri), seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
