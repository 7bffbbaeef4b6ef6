"""Open3D's answer for the deviation bench: the unsigned distance from every
vertex of a scan to a reference mesh (RaycastingScene.compute_distance, on
Embree), with the time of the load and of the query (wall, and CPU over all
threads).

usage: open3d_distance.py REFERENCE.stl SCAN.stl [DISTANCES.npy]
"""
import sys
import time

import numpy as np
import open3d as o3d


def main():
    start = time.perf_counter()
    ref = o3d.io.read_triangle_mesh(sys.argv[1])
    scan = o3d.io.read_triangle_mesh(sys.argv[2])
    # STL repeats a vertex for every triangle: weld, as the add-in does.
    ref.remove_duplicated_vertices()
    scan.remove_duplicated_vertices()
    loaded, loaded_cpu = time.perf_counter(), time.process_time()
    scene = o3d.t.geometry.RaycastingScene()
    scene.add_triangles(o3d.t.geometry.TriangleMesh.from_legacy(ref))
    query = o3d.core.Tensor(np.asarray(scan.vertices, dtype=np.float32))
    d = scene.compute_distance(query).numpy()
    done, done_cpu = time.perf_counter(), time.process_time()
    print(f"open3d vertices {len(d)} triangles {len(ref.triangles)} load {loaded - start:.3f} s "
          f"query {done - loaded:.3f} s wall {done_cpu - loaded_cpu:.3f} s cpu mean {d.mean():.6f} max {d.max():.6f}")
    if len(sys.argv) > 3:
        np.save(sys.argv[3], d)


if __name__ == "__main__":
    main()
