#!/usr/bin/python3
"""Reconstruction of open scans, side by side with Open3D.

Each cloud is reconstructed by a whole `kestora` process (the cloud opened,
the mesh-preparation wizard's sampling step building the mesh with nothing
sampled away, the mesh saved as STL) and by Open3D's screened Poisson
(depth 8, vertices of the lowest densities trimmed) and ball pivoting (radii
1, 2 and 4 times the mean neighbour distance).  One script measures all
three the same way:

  to-surface   distances from points sampled on the result to the true
               surface (generated clouds) or to the cloud (a real scan):
               mean and largest
  coverage     distances from points of the true surface (or of the cloud)
               to the result: mean and largest
  hausdorff    the larger of the two largest distances (symmetric)
  bridging     faces whose centre lies farther than 3 mean neighbour
               distances from every point of the cloud: faces over a region
               the scan holds no point in

Clouds: an open half sphere (radius 50), a terrain patch (100 x 100) with a
round hole of radius 12 in the middle and no point in it, and the lower half
of the real scan kitten.xyz (scripts/fetch-scans).  kestora's figures (wall,
CPU, peak memory) are the whole process's.

Usage: reconstruct_open.py [build dir] [work dir]
  RECON_CLOUDS   clouds to run (default half-sphere,terrain-hole,kitten-half)
  RECON_THREADS  threads of Open3D's Poisson (default 2)
"""
import math
import os
import resource
import subprocess
import sys
import time

import numpy as np
import open3d as o3d

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
WORK = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(BUILD, "reconstruct-open"))
KESTORA = os.path.join(BUILD, "bin", "kestora")
SAMPLES = 60000
# Open3D's Poisson on every core of a loaded machine spends minutes of CPU
# spinning: its threads are bounded (RECON_THREADS, default 2).
THREADS = int(os.environ.get("RECON_THREADS", "2"))
# Which clouds to run (RECON_CLOUDS, comma separated; default all).
CLOUDS = os.environ.get("RECON_CLOUDS", "half-sphere,terrain-hole,kitten-half").split(",")


def half_sphere(n=12000, r=50.0, seed=1):
    rng = np.random.default_rng(seed)
    # Uniform on the sphere, upper half kept.
    v = rng.normal(size=(2 * n, 3))
    v /= np.linalg.norm(v, axis=1)[:, None]
    v = v[v[:, 2] >= 0][:n]
    pts = v * r

    def distance(p):
        rho = np.linalg.norm(p, axis=1)
        rim = np.sqrt((np.hypot(p[:, 0], p[:, 1]) - r) ** 2 + p[:, 2] ** 2)
        return np.where(p[:, 2] >= 0, np.abs(rho - r), rim)

    def sample(m):
        s = rng.normal(size=(2 * m, 3))
        s /= np.linalg.norm(s, axis=1)[:, None]
        return s[s[:, 2] >= 0][:m] * r

    return pts, v.copy(), distance, sample


def terrain(n=12000, seed=2):
    rng = np.random.default_rng(seed)
    height = lambda x, y: 5.0 * np.sin(x / 15.0) * np.cos(y / 20.0)
    xy = rng.uniform(0, 100, size=(3 * n, 2))
    outside = np.hypot(xy[:, 0] - 50, xy[:, 1] - 50) > 12.0
    xy = xy[outside][:n]
    pts = np.column_stack([xy, height(xy[:, 0], xy[:, 1])])
    gx = np.cos(xy[:, 0] / 15.0) * np.cos(xy[:, 1] / 20.0) * 5.0 / 15.0
    gy = -np.sin(xy[:, 0] / 15.0) * np.sin(xy[:, 1] / 20.0) * 5.0 / 20.0
    normals = np.column_stack([-gx, -gy, np.ones_like(gx)])
    normals /= np.linalg.norm(normals, axis=1)[:, None]
    # The true surface: the height field over the square less the hole, as
    # a fine grid; distances to it are taken to that grid's points.
    g = np.linspace(0, 100, 501)
    X, Y = np.meshgrid(g, g)
    keep = np.hypot(X - 50, Y - 50) > 12.0
    fine = np.column_stack([X[keep], Y[keep], height(X[keep], Y[keep])])
    tree = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(fine))

    def distance(p):
        q = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(p))
        return np.asarray(q.compute_point_cloud_distance(tree))

    def sample(m):
        return fine[rng.choice(len(fine), size=min(m, len(fine)), replace=False)]

    return pts, normals, distance, sample


def kitten_half():
    path = os.path.join(ROOT, "data", "scans", "kitten.xyz")
    if not os.path.exists(path):
        path = "/work/main/data/scans/kitten.xyz"
    if not os.path.exists(path):
        return None
    a = np.loadtxt(path)
    cut = a[a[:, 2] < np.median(a[:, 2])]
    pts, normals = cut[:, :3], cut[:, 3:6]
    cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(pts))

    def distance(p):
        q = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(p))
        return np.asarray(q.compute_point_cloud_distance(cloud))

    return pts, normals, distance, lambda m: pts


def spacing(pts):
    pc = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(pts))
    return float(np.mean(pc.compute_nearest_neighbor_distance()))


def run_kestora(name, pts):
    xyz = os.path.join(WORK, name + ".xyz")
    np.savetxt(xyz, pts, fmt="%.6f")
    stl = os.path.join(WORK, name + "-kestora.stl")
    if os.path.exists(stl):
        os.remove(stl)
    session = os.path.join(WORK, name + ".kestora")
    with open(session, "w") as f:
        f.write(
            "addin Talvex.so\n"
            f'open "{xyz}"\n'
            'select "Point Cloud1"\n'
            "command REMeshPrepWizard\n"
            "page next\npage next\npage next\npage next\n"  # alignment, noise, culling, sampling
            "page next\n"  # the mesh is built
            "page ok\n"
            f'save-as "{stl}"\n'
            "close\n"
        )
    start = time.monotonic()
    proc = subprocess.Popen([KESTORA, "run", session], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=WORK)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if status != 0 or not os.path.exists(stl):
        print(out.decode(errors="replace")[-2000:])
        return None, (wall, 0, 0)
    mesh = o3d.io.read_triangle_mesh(stl)
    mesh.merge_close_vertices(1e-9)
    return mesh, (wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0)


def run_poisson(pts, normals):
    pc = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(pts))
    pc.normals = o3d.utility.Vector3dVector(normals)
    start = time.process_time()
    mesh, density = o3d.geometry.TriangleMesh.create_from_point_cloud_poisson(pc, depth=8, n_threads=THREADS)
    density = np.asarray(density)
    mesh.remove_vertices_by_mask(density < np.quantile(density, 0.1))
    return mesh, time.process_time() - start


def run_bpa(pts, normals):
    pc = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(pts))
    pc.normals = o3d.utility.Vector3dVector(normals)
    s = spacing(pts)
    start = time.process_time()
    mesh = o3d.geometry.TriangleMesh.create_from_point_cloud_ball_pivoting(
        pc, o3d.utility.DoubleVector([s, 2 * s, 4 * s]))
    return mesh, time.process_time() - start


def quality(mesh, pts, distance, sample, s):
    if mesh is None or len(mesh.triangles) == 0:
        return None
    on = np.asarray(mesh.sample_points_uniformly(SAMPLES).points)
    d_to = distance(on)
    scene = o3d.t.geometry.RaycastingScene()
    scene.add_triangles(o3d.t.geometry.TriangleMesh.from_legacy(mesh))
    ref = sample(SAMPLES).astype(np.float32)
    d_cov = scene.compute_distance(o3d.core.Tensor(ref)).numpy()
    tri = np.asarray(mesh.triangles)
    v = np.asarray(mesh.vertices)
    centres = v[tri].mean(axis=1)
    cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(pts))
    c = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(centres))
    far = np.asarray(c.compute_point_cloud_distance(cloud))
    return dict(faces=len(tri), to_mean=d_to.mean(), to_max=d_to.max(), cov_mean=d_cov.mean(),
                cov_max=d_cov.max(), hausdorff=max(d_to.max(), d_cov.max()), bridging=int((far > 3 * s).sum()))


def main():
    os.makedirs(WORK, exist_ok=True)
    os.environ.setdefault("OMBRIX_REGISTRY", os.path.join(WORK, "registry"))
    clouds = []
    if "half-sphere" in CLOUDS:
        clouds.append(("half-sphere", half_sphere()))
    if "terrain-hole" in CLOUDS:
        clouds.append(("terrain-hole", terrain()))
    k = kitten_half() if "kitten-half" in CLOUDS else None
    if k is not None:
        clouds.append(("kitten-half", k))
    print(f"load average at the start: {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
    head = f"{'cloud':13} {'tool':9} {'faces':>7} {'to-surf mean/max':>20} {'coverage mean/max':>20} " \
           f"{'hausdorff':>10} {'bridging':>8}  time"
    print(head)
    for name, (pts, normals, distance, sample) in clouds:
        s = spacing(pts)
        ours, (wall, cpu, peak) = run_kestora(name, pts)
        rows = [("kestora", ours, f"wall {wall:.2f} s, CPU {cpu:.2f} s, peak {peak:.0f} MB (whole process)")]
        pm, pt = run_poisson(pts, normals)
        rows.append(("poisson", pm, f"CPU {pt:.2f} s (call only)"))
        bm, bt = run_bpa(pts, normals)
        rows.append(("ballpivot", bm, f"CPU {bt:.2f} s (call only)"))
        print(f"# {name}: {len(pts)} points, mean neighbour distance {s:.4g}")
        for tool, mesh, t in rows:
            q = quality(mesh, pts, distance, sample, s)
            if q is None:
                print(f"{name:13} {tool:9} no mesh")
                continue
            print(f"{name:13} {tool:9} {q['faces']:7d} {q['to_mean']:9.4g}/{q['to_max']:<10.4g} "
                  f"{q['cov_mean']:9.4g}/{q['cov_max']:<10.4g} {q['hausdorff']:10.4g} {q['bridging']:8d}  {t}")


if __name__ == "__main__":
    main()
