// Mesh preparation on a 1 M-triangle shape, each action beside its peer in
// the same run: decimation to 100 k against meshoptimizer's
// meshopt_simplify, ten Taubin steps against Open3D's filter_smooth_taubin,
// a plane split against one read of the faces, filling 200 holes at once
// against CGAL's hole filler called hole by hole with the holes searched
// again after each fill and against CGAL's hole filler alone on its own
// mesh, merging two overlapping halves, noise scoring of a 1 M-point cloud.
//
// Each action runs in a child process of its own, so its peak memory is its
// own: wall time, CPU time (user + system) and peak resident memory are
// printed for each.
//   kernel_meshprep_bench [rings [name]]   (default 500: 4 * 500^2 = 1 M
//   triangles; with a name, only the actions whose name contains it)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel/ReMesh.h"
#include "kernel/ReOctTree.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReGeometry.h"
#include "kernel/algo/MeshClusterCopy.h"
#include "kernel/algo/MeshDecimate.h"
#include "kernel/algo/MeshHoleFill.h"
#include "kernel/algo/MeshMerge.h"
#include "kernel/algo/MeshReconstruct.h"
#include "kernel/algo/MeshSplit.h"
#include "kernel/algo/MeshSmooth.h"

#ifdef HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

namespace {

// Builds one bumpy sphere as index arrays and runs mesh actions and their peers on it, one after
// another. Measure forks for each action: the child turns the arrays into a mesh in prepare(),
// times action(), prints its line and exits. Whatever a child changes is lost with it, so the
// meshes that main declares are still empty in the parent, and every action has to prepare its own
// input. Only data filled in main outside the callbacks, such as the shape, the two halves, the
// point sample and the cloud, reaches the children ready made.
struct Indexed {
    std::vector<float> xyz;
    std::vector<unsigned> idx;
};

// A closed bumpy sphere of 4 rings^2 triangles with a little noise.
Indexed Shape(int rings)
{
    Indexed m;
    const int segs = 2 * rings;
    const double pi = 3.14159265358979323846;
    // The fixed seed gives the same noise on every run, so figures from separate runs of one build
    // describe the same shape.
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 0.0005);
    const auto add = [&](double th, double ph) {
        // The bumps reach 0.1 either way, so the radius stays between about 0.9 and 1.1 and the
        // shape is roughly 2 wide. Each call draws the next noise value, so the order of the add()
        // calls is part of the shape.
        const double r = 1 + 0.1 * std::sin(3 * th) * std::cos(4 * ph) + noise(rng);
        m.xyz.insert(m.xyz.end(), {float(r * std::sin(th) * std::cos(ph)), float(r * std::sin(th) * std::sin(ph)),
                                   float(r * std::cos(th))});
    };
    // Each pole is added once, before and after the rings. With 500 rings this makes 499002
    // vertices and, by the loops below, 998000 triangles.
    add(0, 0);
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segs; ++j) add(pi * i / rings, 2 * pi * j / segs);
    add(pi, 0);
    const unsigned south = static_cast<unsigned>(m.xyz.size() / 3 - 1);
    // The modulo joins the last segment of a ring to its first vertex, so the surface closes with
    // no border.
    const auto id = [&](int ring, int j) { return unsigned(1 + (ring - 1) * segs + (j % segs)); };
    for (int j = 0; j < segs; ++j) m.idx.insert(m.idx.end(), {0u, id(1, j), id(1, j + 1)});
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            m.idx.insert(m.idx.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.idx.insert(m.idx.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    // The reversed ring order keeps the south cap facing outward like the rest.
    for (int j = 0; j < segs; ++j) m.idx.insert(m.idx.end(), {south, id(rings - 1, j + 1), id(rings - 1, j)});
    return m;
}

// Vertex and face ids equal their array positions, which the corner indices depend on. Edges and
// adjacency are computed last, once both arrays are complete. The result of that call is not
// checked.
void ToMesh(const Indexed& s, ReMesh& m)
{
    const int nv = static_cast<int>(s.xyz.size() / 3), nf = static_cast<int>(s.idx.size() / 3);
    m.SetVertexArraySize(nv);
    for (int i = 0; i < nv; ++i) {
        ReVertex v(s.xyz[3 * i], s.xyz[3 * i + 1], s.xyz[3 * i + 2]);
        v.SetID(i);
        m.SetVertexAt(i, v);
    }
    m.SetFaceArraySize(nf);
    for (int i = 0; i < nf; ++i) {
        ReTriangle t;
        t.m_nID = i;
        t.SetThreeVerticesID(int(s.idx[3 * i]), int(s.idx[3 * i + 1]), int(s.idx[3 * i + 2]));
        m.SetFaceAt(i, t);
    }
    m.ReCalculateFaceNormal();
    m.CalculateEdgesFromFacesAndVertices(nullptr, false);
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Adds user and system time of all the process's threads, so a parallel action can show more
    // CPU than wall time.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Runs prepare() then, timed, action() in a child process; prints the
// figures and what action() returned as a note.
const char* g_only = nullptr;

// The child works on its own copy of the parent's memory, so nothing prepare() or action() stores
// is seen by a later call. The peak covers the child's whole life, including prepare() and the
// data inherited from the parent; the wall and CPU times cover action() alone.
void Measure(const char* name, const std::function<void()>& prepare, const std::function<std::string()>& action)
{
    if (g_only && !std::strstr(name, g_only)) return;
    // Text still buffered at the fork would be copied into the child and printed twice, once by
    // each process.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        prepare();
        // The CPU time used so far is subtracted later, which takes prepare() out of the figure.
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const std::string note = action();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        // Linux reports ru_maxrss in kilobytes, hence the division by 1024 for MB.
        std::printf("%-44s wall %7.3f s  cpu %7.3f s  peak %7.1f MB  %s\n", name, wall, cpu, u.ru_maxrss / 1024.0,
                    note.c_str());
        // Needed because _exit does not flush stdio: without it the line could be lost when output
        // goes to a file or pipe. _exit also skips destructors and exit handlers, so tearing down
        // the large meshes costs nothing.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    // Waiting here keeps the actions from overlapping, so they don't compete for cores and their
    // lines come out in order.
    waitpid(pid, &status, 0);
}

// Open3D's Taubin filter in a python3 process of its own: it reads the mesh
// from a PLY file and times only the filter; its peak covers the read.
void MeasureOpen3d(const Indexed& s, int iterations)
{
    const std::string ply = "/tmp/kernel_meshprep_bench.ply";
    FILE* f = std::fopen(ply.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "ply\nformat binary_little_endian 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
                    "property float z\nelement face %zu\nproperty list uchar int vertex_indices\nend_header\n",
                 s.xyz.size() / 3, s.idx.size() / 3);
    std::fwrite(s.xyz.data(), sizeof(float), s.xyz.size(), f);
    // Each face record is one count byte followed by three 4-byte indices, 13 bytes in all. The
    // values are written as they lie in memory, which matches the header on a little-endian
    // machine.
    for (std::size_t i = 0; i < s.idx.size(); i += 3) {
        const unsigned char three = 3;
        std::fwrite(&three, 1, 1, f);
        std::fwrite(&s.idx[i], sizeof(unsigned), 3, f);
    }
    std::fclose(f);
    // The script prints its own result line in the same column layout as Measure. Without Open3D
    // it prints a notice and exits normally, so the remaining actions still run.
    const std::string script =
        "import resource, time, sys\n"
        "try:\n"
        "    import open3d as o3d\n"
        "except ImportError:\n"
        "    print('%-44s not installed (scripts/setup --bench)' % 'open3d filter_smooth_taubin'); sys.exit(0)\n"
        "m = o3d.io.read_triangle_mesh('" + ply + "')\n"
        "t0 = time.perf_counter(); c0 = time.process_time()\n"
        "m = m.filter_smooth_taubin(number_of_iterations=" + std::to_string(iterations) + ")\n"
        "w = time.perf_counter() - t0; c = time.process_time() - c0\n"
        "print('%-44s wall %7.3f s  cpu %7.3f s  peak %7.1f MB' % ('open3d filter_smooth_taubin x" +
        std::to_string(iterations) + "', w, c, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0))\n";
    // Python writes to the same output directly, so the lines buffered here have to go out first
    // to stay in order.
    std::fflush(stdout);
    FILE* p = popen("/usr/bin/python3 -", "w");
    if (!p) return;
    std::fputs(script.c_str(), p);
    // Closing the pipe ends the script's input, and pclose then waits for Python to finish. Only
    // after that may the PLY file be removed, since the script reads it.
    pclose(p);
    std::remove(ply.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and so becomes 10 rings, the smallest shape allowed.
    const int rings = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    g_only = argc > 2 ? argv[2] : nullptr;
    const Indexed shape = Shape(rings);
    // One tenth of the faces: 99800 of the 998000 at the default size.
    const std::size_t faces = shape.idx.size() / 3, target = faces / 10;
    std::printf("shape: %zu vertices, %zu triangles; decimation target %zu\n", shape.xyz.size() / 3, faces, target);

    ReMesh mesh;
    Measure(
        "DecimateMesh (quadrics, link + normal checks)", [&] { ToMesh(shape, mesh); },
        [&] {
            ReDecimateParams p;
            p.nTargetFaces = static_cast<int>(target);
            const ReDecimateResult r = DecimateMesh(mesh, p);
            return std::to_string(r.nFacesAfter) + " triangles";
        });
#ifdef HAVE_MESHOPTIMIZER
    Measure(
        "meshopt_simplify", [] {},
        [&] {
            // The output needs room for as many indices as the input, because the simplifier may
            // use that much before it reaches its target.
            std::vector<unsigned> out(shape.idx.size());
            // Sizes are counted in indices, three per triangle, both for the target passed in and
            // for the result. The wide error limit of 1.0 is there so that the target count, not
            // the error, decides when to stop.
            const std::size_t n = meshopt_simplify(out.data(), shape.idx.data(), shape.idx.size(), shape.xyz.data(),
                                                   shape.xyz.size() / 3, 3 * sizeof(float), 3 * target, 1.0f);
            return std::to_string(n / 3) + " triangles";
        });
#else
    std::printf("meshopt_simplify: not built (libmeshoptimizer-dev missing)\n");
#endif

    Measure(
        "SmoothMesh Taubin x10", [&] { ToMesh(shape, mesh); },
        [&] {
            ReSmoothParams p;
            p.nIterations = 10;
            const ReSmoothResult r = SmoothMesh(mesh, p);
            return std::to_string(r.movedVertices.size()) + " vertices moved";
        });
    Measure(
        "SmoothMesh Taubin x10, 1 thread", [&] { ToMesh(shape, mesh); },
        [&] {
            ReSmoothParams p;
            p.nIterations = 10;
            // The same ten steps held to one thread; against the run above this shows what
            // threading gains.
            p.threads = 1;
            SmoothMesh(mesh, p);
            return std::string();
        });
    // The name is looked for inside the word open3d, so "open3d" or "3d" selects this run, while
    // "taubin" selects only the SmoothMesh ones.
    if (!g_only || std::strstr("open3d", g_only)) MeasureOpen3d(shape, 10);

    // One move of the smoothing page's slider to its first notch: the base
    // positions put back and five steps run on the adjacency (and work
    // buffers) the page keeps from its first move.
    ReSmoothAdjacency adjacency;
    std::vector<RePoint<float>> base;
    Measure(
        "smoothing slider move (adjacency kept), x5",
        [&] {
            ToMesh(shape, mesh);
            // Built once, outside the timing, and handed to both smoothing calls. It can be kept
            // because resetting the slider changes positions, not faces.
            adjacency = BuildSmoothAdjacency(mesh);
            ReSmoothParams first;
            first.nIterations = 1;
            SmoothMesh(mesh, first, adjacency);  // the move before
            base.resize(static_cast<std::size_t>(mesh.GetNumOfVertices()));
            for (int v = 0; v < mesh.GetNumOfVertices(); ++v) base[v] = mesh.GetVertexAt(v);
        },
        [&] {
            for (int v = 0; v < mesh.GetNumOfVertices(); ++v)
                mesh.GetVertexAt(v).Set(base[v].X(), base[v].Y(), base[v].Z());
            // The face normals have to follow the positions just written back before smoothing
            // starts from them.
            mesh.ReCalculateFaceNormal();
            ReSmoothParams p;
            p.nIterations = 5;
            const ReSmoothResult r = SmoothMesh(mesh, p, adjacency);
            return std::to_string(r.movedVertices.size()) + " vertices moved";
        });

    Measure(
        "read every face's corners once", [&] { ToMesh(shape, mesh); },
        [&] {
            // The sum is returned as the note so that the compiler cannot drop the loop whose
            // reads are being timed.
            double s = 0;
            for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
                const ReTriangle& t = mesh.GetFaceAt(f);
                for (int v : t.m_nVertexID) s += mesh.GetVertexAt(v).Z();
            }
            return std::to_string(s).substr(0, 6);
        });
    // The coarse copy a preview draws: cells of about one and two pixels
    // with the shape 400 pixels across.
    for (const double cell : {0.005, 0.01})
        Measure(
            cell < 0.0075 ? "BuildMeshClusterCopy, cells 1/400 of its width" : "BuildMeshClusterCopy, cells 1/200 of its width",
            [&] { ToMesh(shape, mesh); },
            [&] {
                // The shape is about 2 wide, so a cell of 0.005 is 1/400 of it and 0.01 is 1/200;
                // the 0.0075 in the label test only tells the two apart.
                const ReClusterCopyResult r = BuildMeshClusterCopy(mesh, {{}, cell});
                return std::to_string(r.faces.size() / 3) + " triangles";
            });
    Measure(
        "SplitMeshByPlane z = 0.1", [&] { ToMesh(shape, mesh); },
        [&] {
            // The plane is given by its coefficients, 0x + 0y + 1z - 0.1 = 0, so the constant is
            // the negative of the height z = 0.1.
            const ReMeshSplitResult r = SplitMeshByPlane(mesh, RePlane(0, 0, 1, -0.1));
            return std::to_string(r.nCutFaces) + " faces cut, " + std::to_string(r.pieces.size()) + " pieces";
        });

    // 200 holes: the faces within a small angle of 200 spread directions.
    const auto punch = [&] {
        ToMesh(shape, mesh);
        // The golden angle, about 2.4 radians. Turning by it from one direction to the next keeps
        // neighbours from lining up.
        const double golden = 3.14159265358979323846 * (3 - std::sqrt(5.0));
        std::vector<std::array<double, 3>> dirs;
        for (int i = 0; i < 200; ++i) {
            // Heights sit in the middle of 200 equal slabs, from 0.995 down to -0.995. Equal slabs
            // of a sphere have equal area, so the directions spread evenly.
            const double z = 1 - 2 * (i + 0.5) / 200, r = std::sqrt(1 - z * z);
            dirs.push_back({r * std::cos(golden * i), r * std::sin(golden * i), z});
        }
        // Each hole reaches 0.04 radians from its direction, while neighbouring directions lie
        // about 0.25 apart, so the holes do not run into each other.
        const double cosMax = std::cos(0.04);
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            ReTriangle& t = mesh.GetFaceAt(f);
            // Only the first corner decides whether a face goes, which leaves slightly ragged
            // rims. Its length is divided out below because the radius varies with the bumps and
            // the test is on the angle.
            const ReVertex& a = mesh.GetVertexAt(t.m_nVertexID[0]);
            const double len = std::sqrt(double(a.X()) * a.X() + double(a.Y()) * a.Y() + double(a.Z()) * a.Z());
            for (const auto& d : dirs)
                if ((a.X() * d[0] + a.Y() * d[1] + a.Z() * d[2]) / len > cosMax) t.SetDeleted(1);
        }
        // Faces are only marked in the loop, so its indices stay valid; the topology is rebuilt
        // once afterwards, and the hole searches need that new border.
        mesh.ReleaseMemoryAndRebuildMeshTop();
    };
    Measure("FillMeshHoles, 200 holes found once", punch, [&] {
        // With default parameters no hole list is passed, unlike the loop in the next action,
        // which names one hole per call.
        const ReHoleFillResult r = FillMeshHoles(mesh, {});
        return std::to_string(r.nFilled) + " filled";
    });
    Measure("search again after each fill, first 10 holes", punch, [&] {
        // The per-hole pattern: find the holes, fill the first, repeat (ten
        // times: all 200 take minutes; the cost per hole stays the same).
        int filled = 0;
        for (int i = 0; i < 10; ++i) {
            std::vector<std::vector<int>> holes;
            if (mesh.FindHoles(holes) == 0) break;
            ReHoleFillParams p;
            p.holes = {holes.front()};
            // Stops when a hole cannot be filled, since the next search could return the same one
            // first and the loop would get nowhere.
            if (FillMeshHoles(mesh, p).nFilled == 0) break;
            ++filled;
        }
        return std::to_string(filled) + " filled (x20 for all 200)";
    });

    // The peer alone: CGAL's triangulate_refine_and_fair_hole on a
    // Surface_mesh built (untimed) from the punched mesh, every border
    // cycle filled in turn.
    using CgalKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
    using Surface = CGAL::Surface_mesh<CgalKernel::Point_3>;
    Surface sm;
    Measure(
        "CGAL triangulate_refine_and_fair_hole, 200",
        [&] {
            punch();
            for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
                const ReVertex& p = mesh.GetVertexAt(v);
                // Surface_mesh numbers vertices in the order they are added, starting at 0, so the
                // mesh's own indices can be used directly for the faces below.
                sm.add_vertex(CgalKernel::Point_3(p.X(), p.Y(), p.Z()));
            }
            for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
                const ReTriangle& t = mesh.GetFaceAt(f);
                if (!t.IsDeleted())
                    sm.add_face(Surface::Vertex_index(t.m_nVertexID[0]), Surface::Vertex_index(t.m_nVertexID[1]),
                                Surface::Vertex_index(t.m_nVertexID[2]));
            }
        },
        [&] {
            std::vector<Surface::Halfedge_index> borders;
            // Indexed by half-edge number and sized before any filling adds more half-edges.
            std::vector<char> seen(sm.number_of_halfedges(), 0);
            // Collects one half-edge per border cycle first and fills afterwards, because filling
            // adds elements to the very range this loop walks.
            for (Surface::Halfedge_index h : sm.halfedges()) {
                if (!sm.is_border(h) || seen[h.idx()]) continue;
                Surface::Halfedge_index g = h;
                do {
                    seen[g.idx()] = 1;
                    // From a border half-edge, next() leads to the following one along the same
                    // hole, so the walk comes back to h after marking the whole rim. The rest of
                    // that rim is then skipped.
                    g = sm.next(g);
                } while (g != h);
                borders.push_back(h);
            }
            int filled = 0;
            for (Surface::Halfedge_index h : borders) {
                std::vector<Surface::Face_index> faces;
                std::vector<Surface::Vertex_index> vertices;
                CGAL::Polygon_mesh_processing::triangulate_refine_and_fair_hole(
                    sm, h, std::back_inserter(faces), std::back_inserter(vertices));
                // Counts a hole as filled if at least one face was created for it.
                filled += !faces.empty();
            }
            return std::to_string(filled) + " filled";
        });

    // Two overlapping halves of the shape (a band of faces in both) merged
    // into one surface.
    Indexed left, right;
    // Both halves keep the full vertex array, so the shape's indices work unchanged; each half
    // simply has vertices that none of its faces use.
    for (Indexed* half : {&left, &right}) half->xyz = shape.xyz;
    for (std::size_t f = 0; f < shape.idx.size(); f += 3) {
        double cx = 0;
        // The centroid's x decides the side. A face at 0.03 passes both tests and lands in both
        // halves, one at 0.2 only in the right; the shared band is 0.1 wide.
        for (int k = 0; k < 3; ++k) cx += shape.xyz[3 * shape.idx[f + k]] / 3.0;
        if (cx < 0.05) left.idx.insert(left.idx.end(), {shape.idx[f], shape.idx[f + 1], shape.idx[f + 2]});
        if (cx > -0.05) right.idx.insert(right.idx.end(), {shape.idx[f], shape.idx[f + 1], shape.idx[f + 2]});
    }
    ReMesh leftMesh, rightMesh;
    Measure(
        "MergeMeshes, two overlapping halves",
        [&] {
            ToMesh(left, leftMesh);
            ToMesh(right, rightMesh);
        },
        [&] {
            const ReMeshMergeResult r = MergeMeshes({&leftMesh, &rightMesh});
            // On failure the reason is printed in place of the face count, and merged is not
            // touched.
            return r.Succeeded() ? std::to_string(r.merged[0]->GetNumOfFaces()) + " faces" : std::string(r.reason);
        });

    // Reconstruction of 200 k of the shape's points.
    std::vector<float> sample;
    {
        std::mt19937 rng(3);
        std::vector<int> order(shape.xyz.size() / 3);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        // Shuffling all indices and cutting the list draws points from the whole surface without
        // repeats; taking the first 200000 would cover only the upper rings. A shape with fewer
        // points is used whole.
        std::shuffle(order.begin(), order.end(), rng);
        order.resize(std::min<std::size_t>(order.size(), 200000));
        for (int i : order) sample.insert(sample.end(), {shape.xyz[3 * i], shape.xyz[3 * i + 1], shape.xyz[3 * i + 2]});
    }
    RePointCloud sampled;
    Measure(
        "ReconstructMesh, 200 k points",
        [&] {
            const int n = static_cast<int>(sample.size() / 3);
            sampled.SetNumOfPoints(n);
            for (int i = 0; i < n; ++i)
                sampled.SetPointAt(i, RePointCloudPoint(sample[3 * i], sample[3 * i + 1], sample[3 * i + 2]));
        },
        [&] {
            // Local to the action, so releasing the finished mesh falls inside the measured time.
            ReMesh out;
            const ReReconstructResult r = ReconstructMesh(sampled, out);
            return std::to_string(r.nFaces) + " triangles, closed " + (r.bClosed ? "yes" : "no");
        });

    // Filled in the parent, so both octree actions inherit it and neither counts the filling in
    // its time.
    RePointCloud cloud;
    const int nPoints = static_cast<int>(shape.xyz.size() / 3);
    cloud.SetNumOfPoints(nPoints);
    for (int i = 0; i < nPoints; ++i)
        cloud.SetPointAt(i, RePointCloudPoint(shape.xyz[3 * i], shape.xyz[3 * i + 1], shape.xyz[3 * i + 2]));
    ReOctTree tree;
    Measure(
        "ReOctTree scoring (SetPointCloud)", [] {}, [&] { return std::to_string(tree.SetPointCloud(&cloud)); });
    // The scoring is repeated as untimed preparation because the tree scored by the previous
    // action vanished with its child process.
    Measure(
        "ReOctTree::RemoveNoise (one slider move)", [&] { tree.SetPointCloud(&cloud); },
        [&] { return std::to_string(tree.RemoveNoise(0.6)) + " removed"; });
    return 0;
}
