// The surface mode's measurement on host faces: face grids, candidate faces
// from a voxel grid, vertices projected (on the face's B-spline form with
// warm starts, or by the host's closest-point query on the trimmed face),
// filed under their face's grid, and each face's picture.
#include "deviation/uiDeviationSurfaceAnalysis.h"

#include <platform/mfc.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "hostgeometry/HostGeometry.h"
#include "kestora/kestora.h"

#include <platform/atl.h>
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/SurfaceClosestPoint.h"
#include "kernel/algo/TriangleTree.h"

namespace {

using Point = std::array<double, 3>;

double Distance(const Point& a, const Point& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Offsets shorter than this count as 0 (model units): no side to take.
constexpr double kOnSurface = 1.0000000116860974e-07;
// A (u, v) this far beyond the face's box lies across a periodic seam.
constexpr double kSeamSlack = static_cast<double>(1e-6f);
// Sub-cells a side of a cell the trim crosses, for its picture.
constexpr int kTrimCellSplit = 8;

// What the passes need of one host face.
struct HostFace {
    IKestoraFace* face = nullptr;
    CComPtr<IKestoraSurface> surface;
    bool usable = false;
    double period[2] = {0, 0};  // of a periodic surface, 0 otherwise
    std::unique_ptr<ReSurfaceProjector> projector;  // B-spline faces
    // A planar surface with affine parameters: S(u, v) = origin + u a + v b.
    bool affine = false;
    Point origin{}, a{}, b{};

    // The perpendicular foot on the plane of an affine face and its (u, v).
    void AffineFoot(const Point& p, Point& at, double& u, double& v) const
    {
        const Point d = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
        const double aa = Dot(a, a), ab = Dot(a, b), bb = Dot(b, b), da = Dot(d, a), db = Dot(d, b);
        const double det = aa * bb - ab * ab;
        u = (da * bb - db * ab) / det;
        v = (db * aa - da * ab) / det;
        for (std::size_t k = 0; k < 3; ++k)
            at[k] = origin[k] + u * a[k] + v * b[k];
    }
    static double Dot(const Point& x, const Point& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }
    // Whether the surface is a plane with affine parameters over the box:
    // nine points of the box where the affine map of three corners puts them.
    bool FindAffine(double u0, double u1, double v0, double v1, double size)
    {
        Point p00, p10, p01, n;
        if (!Evaluate(u0, v0, p00, n) || !Evaluate(u1, v0, p10, n) || !Evaluate(u0, v1, p01, n))
            return false;
        for (std::size_t k = 0; k < 3; ++k) {
            a[k] = (p10[k] - p00[k]) / (u1 - u0);
            b[k] = (p01[k] - p00[k]) / (v1 - v0);
            origin[k] = p00[k] - u0 * a[k] - v0 * b[k];
        }
        const Point c = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        if (!(Dot(c, c) > 0))
            return false;
        for (int i = 0; i <= 2; ++i)
            for (int j = 0; j <= 2; ++j) {
                const double u = u0 + (u1 - u0) * i / 2, v = v0 + (v1 - v0) * j / 2;
                Point at;
                if (!Evaluate(u, v, at, n))
                    return false;
                for (std::size_t k = 0; k < 3; ++k)
                    if (std::abs(at[k] - (origin[k] + u * a[k] + v * b[k])) > 1e-12 * size)
                        return false;
            }
        affine = true;
        return true;
    }

    // The trimmed face's closest point: point and (u, v); false when the host found none.
    bool Closest(const Point& p, Point& at, double& u, double& v) const
    {
        CComVariant result;
        if (FAILED(face->ClosestPoint(p[0], p[1], p[2], &result)))
            return false;
        const std::vector<double> r = Doubles(result);
        if (r.size() < 6 || r[0] != 0 || !std::isfinite(r[1]) || !std::isfinite(r[4]) || !std::isfinite(r[5]))
            return false;
        at = {r[1], r[2], r[3]};
        u = r[4];
        v = r[5];
        return true;
    }
    // Point and surface normal at (u, v).
    bool Evaluate(double u, double v, Point& at, Point& normal) const
    {
        if (projector) {
            ReVector<double> d[6];
            if (projector->Evaluate(u, v, d)) {
                at = {d[0][0], d[0][1], d[0][2]};
                const ReVector<double>& su = d[1];
                const ReVector<double>& sv = d[2];
                normal = {su[1] * sv[2] - su[2] * sv[1], su[2] * sv[0] - su[0] * sv[2], su[0] * sv[1] - su[1] * sv[0]};
                return true;
            }
        }
        CComVariant values;
        if (!surface || FAILED(surface->Evaluate(u, v, 0, 0, &values)))
            return false;
        const std::vector<double> e = Doubles(values);
        if (e.size() < 6)
            return false;
        at = {e[0], e[1], e[2]};
        normal = {e[3], e[4], e[5]};
        return true;
    }
};

// Keeps the projection of vertex `vertex` onto face `f` when it is
// perpendicular, nearer than what the vertex holds and on the face's grid.
struct Recorder {
    DeviationSurfaceResult& r;
    double maxDistance;

    // Whether the projection takes the vertex, and then its signed distance
    // and grid node; reads only the vertex's own state, so the projections
    // of one face's vertices may be weighed side by side.
    struct Decision {
        bool take = false;
        double signedDistance = 0;
        int node = -1;
    };
    Decision Decide(std::size_t f, int vertex, const Point& foot, const Point& normal, double u, double v) const
    {
        const DeviationFaceMap_s& face = r.faces[f];
        const std::size_t j = static_cast<std::size_t>(vertex);
        const Point& p = r.points[j];
        const Point d = {p[0] - foot[0], p[1] - foot[1], p[2] - foot[2]};
        double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        int side = 0;
        if (dist < kOnSurface)
            dist = 0;
        // No nearer than what the vertex holds: nothing to weigh.
        if (!(dist < std::abs(r.deviations[j])) || !(dist < maxDistance))
            return {};
        if (dist > 0) {
            side = ReClassifyDirections(d, normal);
            if (side < 0)
                return {};  // beside the face, not over it
        }
        const int node = face.grid.NearestNode(u, v);
        if (!face.grid.onFace[static_cast<std::size_t>(node)])
            return {};
        double signedDistance = side == 1 ? -dist : dist;
        if (face.bReversed)
            signedDistance = -signedDistance;
        return {true, signedDistance, node};
    }

    void Apply(std::size_t f, int vertex, const Point& foot, double u, double v, const Decision& take)
    {
        DeviationFaceMap_s& face = r.faces[f];
        const std::size_t j = static_cast<std::size_t>(vertex);
        // Off the vertex's previous face.
        if (r.faceOf[j] >= 0) {
            DeviationFaceMap_s& before = r.faces[static_cast<std::size_t>(r.faceOf[j])];
            const std::array<double, 2>& uv = r.footParams[j];
            for (auto* list : {&before.nodeVertices[static_cast<std::size_t>(before.grid.NearestNode(uv[0], uv[1]))],
                               &before.cellVertices[static_cast<std::size_t>(before.grid.CellOf(uv[0], uv[1]))]})
                list->erase(std::remove(list->begin(), list->end(), vertex), list->end());
            --before.nHits;
        }
        r.deviations[j] = take.signedDistance;
        r.footPoints[j] = foot;
        r.footParams[j] = {u, v};
        r.faceOf[j] = static_cast<int>(f);
        face.nodeVertices[static_cast<std::size_t>(take.node)].push_back(vertex);
        face.cellVertices[static_cast<std::size_t>(face.grid.CellOf(u, v))].push_back(vertex);
        ++face.nHits;
    }

    void Record(std::size_t f, int vertex, const Point& foot, const Point& normal, double u, double v)
    {
        const Decision take = Decide(f, vertex, foot, normal, u, v);
        if (take.take)
            Apply(f, vertex, foot, u, v, take);
    }
};

// Whether the surface point at (u, v) lies on the trimmed face: the face's
// closest point to it is the point itself.
bool OnTrimmedFace(const HostFace& hf, const Point& at, double tolerance)
{
    Point foot;
    double u, v;
    if (!hf.Closest(at, foot, u, v))
        return true;  // no answer: the node is kept
    return Distance(at, foot) <= tolerance;
}

// The normal-line test of grid nodes no cell with vertices touches: the
// line through the node along the face's normal is tried against the
// triangles around the vertices filed within two nodes of it, and around
// their neighbours inside a box a few triangles wider than those nodes'
// points.  A node with no vertex filed near it lies beyond the mesh.
class NodeRayWalk {
public:
    NodeRayWalk(const ReMesh& mesh, const std::vector<Point>& points, const std::vector<char>& usable, double edge,
                double reach)
        : m_mesh(mesh), m_points(points), m_usable(usable), m_edge(edge), m_reach(reach)
    {
    }

    void CoverFace(const HostFace& hf, DeviationFaceMap_s& face, const std::vector<double>& deviations)
    {
        const ReFaceGrid& g = face.grid;
        const int W = g.nu + 1;
        std::vector<std::uint8_t> byCells(g.onFace.size(), 0);
        for (int cv = 0; cv < g.nv; ++cv)
            for (int cu = 0; cu < g.nu; ++cu) {
                const std::size_t c = static_cast<std::size_t>(cu + W * cv);
                if (!face.cellVertices[c].empty())
                    byCells[c] = byCells[c + 1] = byCells[c + static_cast<std::size_t>(W)] =
                        byCells[c + static_cast<std::size_t>(W) + 1] = 1;
            }
        std::vector<int> seeds;
        for (int iv = 0; iv <= g.nv; ++iv)
            for (int iu = 0; iu <= g.nu; ++iu) {
                const std::size_t k = static_cast<std::size_t>(iu + W * iv);
                if (!g.onFace[k] || byCells[k])
                    continue;
                seeds.clear();
                double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
                double far = 0;
                for (int jv = std::max(0, iv - 2); jv <= std::min(g.nv, iv + 2); ++jv)
                    for (int ju = std::max(0, iu - 2); ju <= std::min(g.nu, iu + 2); ++ju) {
                        const std::size_t q = static_cast<std::size_t>(ju + W * jv);
                        for (int v : face.nodeVertices[q]) {
                            seeds.push_back(v);
                            far = std::max(far, std::abs(deviations[static_cast<std::size_t>(v)]));
                        }
                        for (int a = 0; a < 3; ++a) {
                            lo[a] = std::min(lo[a], g.points[q][static_cast<std::size_t>(a)]);
                            hi[a] = std::max(hi[a], g.points[q][static_cast<std::size_t>(a)]);
                        }
                    }
                if (seeds.empty())
                    continue;
                Point at, normal;
                if (!hf.Evaluate(g.U(iu), g.V(iv), at, normal))
                    continue;
                const double grow = 3 * m_edge + far;
                for (int a = 0; a < 3; ++a)
                    lo[a] -= grow, hi[a] += grow;
                face.meshAlong[k] = LineMeetsMesh(at, normal, seeds, lo, hi) ? 1 : 0;
            }
    }

private:
    // Triangles around each vertex, built on the first test.
    void BuildAdjacency()
    {
        const int nv = m_mesh.GetNumOfVertices(), nt = m_mesh.GetNumOfFaces();
        m_first.assign(static_cast<std::size_t>(nv) + 1, 0);
        const auto valid = [&](const int* id) {
            return id[0] >= 0 && id[1] >= 0 && id[2] >= 0 && id[0] < nv && id[1] < nv && id[2] < nv &&
                   m_usable[static_cast<std::size_t>(id[0])] && m_usable[static_cast<std::size_t>(id[1])] &&
                   m_usable[static_cast<std::size_t>(id[2])];
        };
        for (int t = 0; t < nt; ++t) {
            const ReTriangle& face = m_mesh.GetFaceAt(t);
            if (face.IsDeleted() || !valid(face.m_nVertexID))
                continue;
            for (int c = 0; c < 3; ++c)
                ++m_first[static_cast<std::size_t>(face.m_nVertexID[c]) + 1];
        }
        for (std::size_t v = 1; v < m_first.size(); ++v)
            m_first[v] += m_first[v - 1];
        m_around.resize(m_first.back());
        std::vector<std::size_t> fill(m_first.begin(), m_first.end() - 1);
        for (int t = 0; t < nt; ++t) {
            const ReTriangle& face = m_mesh.GetFaceAt(t);
            if (face.IsDeleted() || !valid(face.m_nVertexID))
                continue;
            for (int c = 0; c < 3; ++c)
                m_around[fill[static_cast<std::size_t>(face.m_nVertexID[c])]++] = t;
        }
        m_vertexStamp.assign(static_cast<std::size_t>(nv), 0);
        m_triangleStamp.assign(static_cast<std::size_t>(nt), 0);
        m_built = true;
    }

    bool LineMeetsMesh(const Point& at, const Point& normal, const std::vector<int>& seeds, const double lo[3],
                       const double hi[3])
    {
        if (!m_built)
            BuildAdjacency();
        const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        if (!(len > 0) || !std::isfinite(len))
            return false;
        const double dir[3] = {normal[0] / len, normal[1] / len, normal[2] / len};
        ++m_stamp;
        m_queue.assign(seeds.begin(), seeds.end());
        const auto inside = [&](const Point& p) {
            return p[0] > lo[0] && p[0] < hi[0] && p[1] > lo[1] && p[1] < hi[1] && p[2] > lo[2] && p[2] < hi[2];
        };
        for (std::size_t head = 0; head < m_queue.size(); ++head) {
            const std::size_t v = static_cast<std::size_t>(m_queue[head]);
            if (m_vertexStamp[v] == m_stamp)
                continue;
            m_vertexStamp[v] = m_stamp;
            for (std::size_t i = m_first[v]; i < m_first[v + 1]; ++i) {
                const int t = m_around[i];
                if (m_triangleStamp[static_cast<std::size_t>(t)] == m_stamp)
                    continue;
                m_triangleStamp[static_cast<std::size_t>(t)] = m_stamp;
                const int* id = m_mesh.GetFaceAt(t).m_nVertexID;
                const Point& a = m_points[static_cast<std::size_t>(id[0])];
                const Point& b = m_points[static_cast<std::size_t>(id[1])];
                const Point& c = m_points[static_cast<std::size_t>(id[2])];
                double param = 0;
                if (ReIntersectLineTriangle(at.data(), dir, a.data(), b.data(), c.data(), param) &&
                    std::abs(param) <= m_reach)
                    return true;
                for (int w : {id[0], id[1], id[2]})
                    if (static_cast<std::size_t>(w) != v && m_vertexStamp[static_cast<std::size_t>(w)] != m_stamp &&
                        inside(m_points[static_cast<std::size_t>(w)]))
                        m_queue.push_back(w);
            }
        }
        return false;
    }

    const ReMesh& m_mesh;
    const std::vector<Point>& m_points;
    const std::vector<char>& m_usable;
    double m_edge, m_reach;
    bool m_built = false;
    std::vector<std::size_t> m_first;
    std::vector<int> m_around;
    std::vector<unsigned> m_vertexStamp, m_triangleStamp;
    unsigned m_stamp = 0;
    std::vector<int> m_queue;
};

// The picture of one face: the cells inside the face as two triangles
// each, the cells the trim crosses split into sub-cells of which those on
// the face are kept.
bool BuildFacePicture(const HostFace& hf, DeviationFaceMap_s& face, double tolerance, const ReProgress& progress)
{
    const ReFaceGrid& g = face.grid;
    const int nu = g.nu;
    auto add = [&](double u, double v, int cell, double s, double t, const Point* node) {
        Point at, normal;
        if (node)
            at = *node;  // a grid node: its point is known
        else if (!hf.Evaluate(u, v, at, normal))
            return -1;
        face.displayPoints.push_back(at);
        face.displayParams.push_back({u, v});
        face.displayCorners.push_back({cell, cell + 1, cell + nu + 1, cell + nu + 2});
        face.displayWeights.push_back({s, t});
        return static_cast<int>(face.displayPoints.size()) - 1;
    };
    int shownRow = -1;
    // Room for every point at once: a whole cell gives four, a cut one at
    // most (split + 1)^2.
    std::size_t room = 0;
    for (int cv = 0; cv < g.nv; ++cv)
        for (int cu = 0; cu < nu; ++cu) {
            const std::size_t cell = static_cast<std::size_t>(cu + (nu + 1) * cv);
            const int on = g.onFace[cell] + g.onFace[cell + 1] + g.onFace[cell + static_cast<std::size_t>(nu) + 1] +
                           g.onFace[cell + static_cast<std::size_t>(nu) + 2];
            room += on == 4 ? 4 : on > 0 ? (kTrimCellSplit + 1) * (kTrimCellSplit + 1) : 0;
        }
    face.displayPoints.reserve(room);
    face.displayParams.reserve(room);
    face.displayCorners.reserve(room);
    face.displayWeights.reserve(room);
    face.displayTriangles.reserve(room / 2);
    for (int cv = 0; cv < g.nv; ++cv)
        for (int cu = 0; cu < nu; ++cu) {
            const int cell = cu + (nu + 1) * cv;
            const int on = g.onFace[static_cast<std::size_t>(cell)] + g.onFace[static_cast<std::size_t>(cell + 1)] +
                           g.onFace[static_cast<std::size_t>(cell + nu + 1)] +
                           g.onFace[static_cast<std::size_t>(cell + nu + 2)];
            if (on == 0)
                continue;
            if (progress.Stopped())
                return false;
            if (on < 4 && cv != shownRow) {
                shownRow = cv;
                if (!progress.Report(progress.From() + (progress.To() - progress.From()) * cv / g.nv))
                    return false;
            }
            const int split = on == 4 ? 1 : kTrimCellSplit;
            std::vector<int> ids(static_cast<std::size_t>((split + 1) * (split + 1)), -1);
            for (int b = 0; b <= split; ++b)
                for (int a = 0; a <= split; ++a) {
                    const double s = double(a) / split, t = double(b) / split;
                    const double u = g.U(cu) + s * g.Du(), v = g.V(cv) + t * g.Dv();
                    if (split > 1) {
                        Point at, normal;
                        if (!hf.Evaluate(u, v, at, normal) || !OnTrimmedFace(hf, at, tolerance))
                            continue;
                    }
                    const Point* node =
                        split == 1 ? &g.points[static_cast<std::size_t>(cell + a + (nu + 1) * b)] : nullptr;
                    ids[static_cast<std::size_t>(a + (split + 1) * b)] =
                        node ? add(g.U(cu + a), g.V(cv + b), cell, s, t, node) : add(u, v, cell, s, t, nullptr);
                }
            for (int b = 0; b < split; ++b)
                for (int a = 0; a < split; ++a) {
                    const int k = a + (split + 1) * b;
                    const int c00 = ids[static_cast<std::size_t>(k)], c10 = ids[static_cast<std::size_t>(k + 1)],
                              c01 = ids[static_cast<std::size_t>(k + split + 1)],
                              c11 = ids[static_cast<std::size_t>(k + split + 2)];
                    if (c00 >= 0 && c10 >= 0 && c11 >= 0)
                        face.displayTriangles.push_back({c00, c10, c11});
                    if (c00 >= 0 && c11 >= 0 && c01 >= 0)
                        face.displayTriangles.push_back({c00, c11, c01});
                    // A corner off the face: the three that are on it.
                    if (c11 < 0 && c00 >= 0 && c10 >= 0 && c01 >= 0)
                        face.displayTriangles.push_back({c00, c10, c01});
                    if (c00 < 0 && c10 >= 0 && c11 >= 0 && c01 >= 0)
                        face.displayTriangles.push_back({c10, c11, c01});
                }
        }
    face.displayDeviations.assign(face.displayPoints.size(), ReNoDeviation);
    return true;
}

}  // namespace

DeviationSurfaceResult ComputeSurfaceDeviation(const ReMesh& mesh, const std::vector<IKestoraFace*>& faces,
                                               const DeviationSurfaceParams& params)
{
    DeviationSurfaceResult r;
    const int nv = mesh.GetNumOfVertices();
    if (nv <= 0 || mesh.GetNumOfFaces() <= 0) {
        r.Refuse("The reference mesh has no triangles.");
        return r;
    }
    if (faces.empty()) {
        r.Refuse("No faces are selected.");
        return r;
    }
    const auto phases = params.progress.Phases({5, 10, 15, 50, 20});
    // Host queries take microseconds each: the Cancel is looked at on every
    // step, so that a stop comes within a fraction of a second; the progress
    // is shown only when its percentage moves (showing it costs far more
    // than a step).
    int shownPercent = -1;
    const auto carryOn = [&shownPercent](const ReProgress& phase, std::size_t i, std::size_t n) {
        const int percent = phase.From() + static_cast<int>((phase.To() - phase.From()) * static_cast<double>(i) /
                                                            static_cast<double>(std::max<std::size_t>(n, 1)));
        if (percent == shownPercent)
            return !phase.Stopped();
        shownPercent = percent;
        return phase.Report(percent);
    };
    // The mesh: vertex positions, area and box.
    const std::size_t V = static_cast<std::size_t>(nv);
    const int nt = mesh.GetNumOfFaces();
    const int parts = params.threads > 0 ? params.threads : ReThreadsFor(std::max<std::int64_t>(nv, nt));
    r.points.resize(V);
    r.deviations.resize(V);
    r.faceOf.resize(V);
    r.footParams.resize(V);
    r.footPoints.resize(V);
    std::vector<char> usableVertex(V, 0);
    // Per part: the box of its vertices, then the area and count of its triangles.
    struct Part {
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        double area = 0;
        int triangles = 0;
    };
    std::vector<Part> part(static_cast<std::size_t>(parts));
    ReRunRanges(parts, V, [&](int t, std::size_t from, std::size_t to) {
        Part& my = part[static_cast<std::size_t>(t)];
        for (std::size_t j = from; j < to; ++j) {
            const ReVertex& x = mesh.GetVertexAt(static_cast<int>(j));
            Point& p = r.points[j];
            p = {x.X(), x.Y(), x.Z()};
            r.footPoints[j] = p;
            r.deviations[j] = ReNoDeviation;
            r.faceOf[j] = -1;
            r.footParams[j] = {0, 0};
            if (x.IsDeleted() || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                continue;
            usableVertex[j] = 1;
            for (std::size_t k = 0; k < 3; ++k) {
                my.lo[k] = std::min(my.lo[k], p[k]);
                my.hi[k] = std::max(my.hi[k], p[k]);
            }
        }
    });
    // The triangles in a fixed number of blocks summed in block order: the
    // area does not depend on the thread count.
    constexpr int kAreaBlocks = 64;
    std::vector<Part> block(kAreaBlocks);
    ReForEachPiece(parts, kAreaBlocks, [&](std::size_t t) {
        Part& my = block[t];
        const auto [from, to] = RePartRange(static_cast<std::size_t>(nt), kAreaBlocks, static_cast<int>(t));
        for (std::size_t i = from; i < to; ++i) {
            const int* id = mesh.GetFaceAt(static_cast<int>(i)).m_nVertexID;
            if (id[0] < 0 || id[1] < 0 || id[2] < 0 || id[0] >= nv || id[1] >= nv || id[2] >= nv)
                continue;
            const Point& a = r.points[static_cast<std::size_t>(id[0])];
            const Point& b = r.points[static_cast<std::size_t>(id[1])];
            const Point& c = r.points[static_cast<std::size_t>(id[2])];
            const Point e = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, f = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const Point n = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
            const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (std::isfinite(area)) {
                my.area += area;
                ++my.triangles;
            }
        }
    });
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    double meshArea = 0;
    int triangles = 0;
    for (const Part& my : part) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], my.lo[k]);
            hi[k] = std::max(hi[k], my.hi[k]);
        }
    }
    for (const Part& my : block) {
        meshArea += my.area;
        triangles += my.triangles;
    }
    if (!(lo[0] <= hi[0]) || triangles == 0) {
        r.Refuse("The reference mesh has no triangles.");
        return r;
    }
    const double diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                      (hi[2] - lo[2]) * (hi[2] - lo[2]));
    const double meanTriangle = meshArea / triangles;
    const double maxDistance = params.dMaxDistance > 0 ? params.dMaxDistance : 0.1 * std::max(diagonal, 1e-300);

    // The faces: surface, parameter box, sense, B-spline form, samples for
    // the candidate grid, extent along u and v.
    const std::size_t n = faces.size();
    std::vector<HostFace> host(n);
    r.faces.resize(n);
    std::vector<std::vector<Point>> samples(n);
    std::vector<double> aspect(n, 1.0), extent(n, 0.0);
    double faceArea = 0;
    for (std::size_t f = 0; f < n; ++f) {
        HostFace& hf = host[f];
        DeviationFaceMap_s& face = r.faces[f];
        hf.face = faces[f];
        if (phases[0].Stopped()) {
            r = {};
            r.Stop();
            return r;
        }
        if (!hf.face) {
            r.unusableFaces.push_back(static_cast<int>(f));
            continue;
        }
        CComVariant box;
        hf.face->QueryFaceParamBox(&box);
        const std::vector<double> b = Doubles(box);
        hf.face->QueryFaceSurface(&hf.surface);
        if (b.size() < 4 || !hf.surface || !(b[1] > b[0]) || !(b[3] > b[2]) ||
            !std::all_of(b.begin(), b.begin() + 4, [](double x) { return std::isfinite(x); })) {
            r.unusableFaces.push_back(static_cast<int>(f));  // no surface or a degenerate box
            continue;
        }
        face.grid.u0 = b[0], face.grid.u1 = b[1], face.grid.v0 = b[2], face.grid.v1 = b[3];
        VARIANT_BOOL reversed = VARIANT_FALSE, spline = VARIANT_FALSE;
        hf.face->QuerySense(&reversed);
        face.bReversed = reversed != VARIANT_FALSE;
        hf.surface->IsSplineSurface(&spline);
        double info[11] = {};
        if (SUCCEEDED(hf.surface->QueryParamInfo(info))) {
            hf.period[0] = info[4] != 0 ? info[6] : 0.0;
            hf.period[1] = info[5] != 0 ? info[7] : 0.0;
        }
        if (spline) {
            ReBSurface* bs = nullptr;
            if (BSurfaceFromHostSurface(hf.surface, bs) && bs) {
                std::unique_ptr<ReBSurface> owned(bs);
                ReSurfaceProjectParams pp;
                pp.bSeedWithWarmStart = false;  // mesh vertices follow each other closely
                auto projector = std::make_unique<ReSurfaceProjector>(*owned, pp);
                if (projector->IsValid()) {
                    hf.projector = std::move(projector);
                    face.bSpline = true;
                }
            }
        }
        hf.face->QueryArea(&face.dArea);
        if (!std::isfinite(face.dArea) || face.dArea < 0)
            face.dArea = 0;
        faceArea += face.dArea;
        // 25 points over the box give the lengths through its middle.
        Point grid[5][5], normal;
        bool ok = true;
        for (int i = 0; i < 5 && ok; ++i)
            for (int k = 0; k < 5 && ok; ++k)
                ok = hf.Evaluate(b[0] + (b[1] - b[0]) * k / 4, b[2] + (b[3] - b[2]) * i / 4, grid[i][k], normal);
        if (!ok) {
            r.unusableFaces.push_back(static_cast<int>(f));
            continue;
        }
        double lu = 0, lv = 0;
        for (int k = 0; k < 4; ++k) {
            lu += Distance(grid[2][k], grid[2][k + 1]);
            lv += Distance(grid[k][2], grid[k + 1][2]);
        }
        aspect[f] = lv > 0 ? lu / lv : 1.0;
        extent[f] = std::max(lu, lv);
        if (!hf.projector)
            hf.FindAffine(b[0], b[1], b[2], b[3], std::max(extent[f], 1e-300));
        hf.usable = true;
    }
    // Samples of each face for the candidate grid, about half a voxel apart.
    double flo[3] = {1e300, 1e300, 1e300}, fhi[3] = {-1e300, -1e300, -1e300};
    for (std::size_t f = 0; f < n; ++f) {
        if (!host[f].usable)
            continue;
        CComVariant box;
        host[f].face->QueryBox(&box);
        const std::vector<double> b = Doubles(box);
        if (b.size() < 6)
            continue;
        for (int k = 0; k < 3; ++k) {
            flo[k] = std::min({flo[k], b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(k) + 3]});
            fhi[k] = std::max({fhi[k], b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(k) + 3]});
        }
    }
    if (!(flo[0] <= fhi[0])) {
        r.Refuse("None of the selected faces can be measured: they have no surface or no area.");
        return r;
    }
    const double margin = std::min(6 * std::sqrt(2 * meanTriangle), (hi[0] - lo[0] + hi[1] - lo[1] + hi[2] - lo[2]) / 30);
    const std::array<int, 3> cells = ReVoxelGridCells(fhi[0] - flo[0] + 2 * margin, fhi[1] - flo[1] + 2 * margin,
                                                      fhi[2] - flo[2] + 2 * margin, static_cast<int>(n));
    const double voxel = std::min({(fhi[0] - flo[0] + 2 * margin) / cells[0], (fhi[1] - flo[1] + 2 * margin) / cells[1],
                                   (fhi[2] - flo[2] + 2 * margin) / cells[2]});
    for (std::size_t f = 0; f < n; ++f) {
        if (!host[f].usable)
            continue;
        const ReFaceGrid& g = r.faces[f].grid;
        const double spacing = std::max(voxel * 0.5, extent[f] / 400);
        const double lu = aspect[f] >= 1 ? extent[f] : extent[f] * aspect[f];
        const double lv = aspect[f] >= 1 ? extent[f] / aspect[f] : extent[f];
        const int su = std::clamp(static_cast<int>(std::ceil(lu / std::max(spacing, 1e-300))), 2, 400);
        const int sv = std::clamp(static_cast<int>(std::ceil(lv / std::max(spacing, 1e-300))), 2, 400);
        for (int i = 0; i <= sv; ++i)
            for (int k = 0; k <= su; ++k) {
                Point at, normal;
                if (host[f].Evaluate(g.u0 + (g.u1 - g.u0) * k / su, g.v0 + (g.v1 - g.v0) * i / sv, at, normal))
                    samples[f].push_back(at);
            }
    }
    std::vector<Point> measured(V);
    for (std::size_t j = 0; j < V; ++j)
        measured[j] = usableVertex[j] ? r.points[j] : Point{NAN, NAN, NAN};
    ReAlgoParams candidateParams;
    candidateParams.progress = phases[1];
    candidateParams.threads = params.threads;
    ReCandidateFaces candidates = ReBuildCandidateFaces(measured, samples, std::max(margin, maxDistance), candidateParams);
    if (candidates.IsStopped()) {
        r = {};
        r.Stop();
        return r;
    }

    // Face grids: counts from each face's share of the mesh, nodes on the
    // trimmed face or off it.
    const int budget = static_cast<int>(V);
    for (std::size_t f = 0; f < n; ++f) {
        DeviationFaceMap_s& face = r.faces[f];
        ReFaceGrid& g = face.grid;
        if (host[f].usable) {
            ReGridCountInput in;
            in.faceArea = face.dArea;
            in.meshArea = meshArea;
            in.aspect = aspect[f];
            in.budget = budget;
            in.candidates = static_cast<int>(candidates.faceVertices[f].size());
            in.faceCount = static_cast<int>(n);
            in.slider = params.nSlider;
            const auto counts = ReFaceGridCounts(in);
            g.nu = counts[0], g.nv = counts[1];
        }
        const std::size_t nodes = static_cast<std::size_t>(g.NodeCount());
        g.points.assign(nodes, {0, 0, 0});
        g.onFace.assign(nodes, 0);
        face.nodeVertices.assign(nodes, {});
        face.cellVertices.assign(nodes, {});
        if (!host[f].usable)
            continue;
        const double h = std::min(extent[f] / std::max(g.nu, g.nv), 2 * std::sqrt(2 * meanTriangle));
        for (int iv = 0; iv <= g.nv; ++iv)
            for (int iu = 0; iu <= g.nu; ++iu) {
                const std::size_t k = static_cast<std::size_t>(iu + (g.nu + 1) * iv);
                if (!carryOn(phases[2].Sub(static_cast<int>(100 * f / n), static_cast<int>(100 * (f + 1) / n)), k, nodes)) {
                    r = {};
                    r.Stop();
                    return r;
                }
                Point normal;
                if (!host[f].Evaluate(g.U(iu), g.V(iv), g.points[k], normal))
                    continue;
                g.onFace[k] = OnTrimmedFace(host[f], g.points[k], h / 30) ? 1 : 0;
            }
    }

    // Mapping: each face's candidate vertices projected onto it.
    Recorder recorder{r, maxDistance};
    // The projections of a planar face's vertices, weighed a block at a time.
    struct Weighed {
        Point foot;
        double u, v;
        Recorder::Decision take;
        bool host;  // near the trim: the host decides
    };
    constexpr std::size_t kBlock = 1 << 18;
    std::vector<Weighed> weighed;
    std::size_t longest = 0;
    for (const auto& list : candidates.faceVertices)
        longest = std::max(longest, list.size());
    std::size_t done = 0, total = 0;
    for (const auto& list : candidates.faceVertices)
        total += list.size();
    for (std::size_t f = 0; f < n; ++f) {
        const HostFace& hf = host[f];
        const std::vector<int>& list = candidates.faceVertices[f];
        if (!hf.usable || list.empty())
            continue;
        if (phases[3].Stopped()) {
            r = {};
            r.Stop();
            return r;
        }
        const ReFaceGrid& g = r.faces[f].grid;
        // A cell with a corner off the face: the trim crosses it.
        const auto nearTrim = [&](double u, double v) {
            const int c = g.CellOf(u, v);
            return !g.onFace[static_cast<std::size_t>(c)] || !g.onFace[static_cast<std::size_t>(c + 1)] ||
                   !g.onFace[static_cast<std::size_t>(c + g.nu + 1)] || !g.onFace[static_cast<std::size_t>(c + g.nu + 2)];
        };
        std::vector<ReSurfaceFoot> feet;
        if (hf.projector) {
            std::vector<RePoint<double>> pts;
            pts.reserve(list.size());
            for (int j : list) {
                const Point& p = r.points[static_cast<std::size_t>(j)];
                pts.emplace_back(p[0], p[1], p[2]);
            }
            ReSurfaceProjectBatchParams bp;
            bp.progress = phases[3].Sub(static_cast<int>(100 * done / std::max<std::size_t>(total, 1)),
                                        static_cast<int>(100 * (done + list.size()) / std::max<std::size_t>(total, 1)));
            ReSurfaceProjectBatchResult batch = ProjectPointsOntoSurface(*hf.projector, pts, bp);
            if (batch.IsStopped()) {
                r = {};
                r.Stop();
                return r;
            }
            feet = std::move(batch.feet);
        }
        // A planar face in closed form: its vertices weighed side by side,
        // a block at a time, then taken in order; those whose foot lies
        // near the trim go to the host's trimmed-face query below.
        if (hf.affine) {
            const Point normal = {hf.a[1] * hf.b[2] - hf.a[2] * hf.b[1], hf.a[2] * hf.b[0] - hf.a[0] * hf.b[2],
                                  hf.a[0] * hf.b[1] - hf.a[1] * hf.b[0]};
            if (weighed.empty())
                weighed.resize(std::min(kBlock, longest));  // once: fresh pages are dear
            for (std::size_t b0 = 0; b0 < list.size(); b0 += kBlock) {
                const std::size_t b1 = std::min(list.size(), b0 + kBlock);
                const int parts = params.threads > 0 ? params.threads : ReThreadsForItems(b1 - b0, 8192);
                ReRunRanges(parts, b1 - b0, [&](int, std::size_t from, std::size_t to) {
                    for (std::size_t i = from; i < to; ++i) {
                        Weighed& w = weighed[i];
                        const int j = list[b0 + i];
                        hf.AffineFoot(r.points[static_cast<std::size_t>(j)], w.foot, w.u, w.v);
                        w.take = {};
                        w.host = false;
                        // A perpendicular foot beyond the face's box: not over the face.
                        if (!(w.u >= g.u0 - kSeamSlack && w.u <= g.u1 + kSeamSlack && w.v >= g.v0 - kSeamSlack &&
                              w.v <= g.v1 + kSeamSlack))
                            continue;
                        w.host = nearTrim(w.u, w.v);
                        if (!w.host)
                            w.take = recorder.Decide(f, j, w.foot, normal, w.u, w.v);
                    }
                });
                for (std::size_t i = b0; i < b1; ++i) {
                    Weighed& w = weighed[i - b0];
                    const int j = list[i];
                    if (w.take.take) {
                        recorder.Apply(f, j, w.foot, w.u, w.v, w.take);
                    } else if (w.host) {
                        Point foot, at, hostNormal;
                        double u = 0, v = 0;
                        if (hf.Closest(r.points[static_cast<std::size_t>(j)], foot, u, v) &&
                            hf.Evaluate(u, v, at, hostNormal))
                            recorder.Record(f, j, foot, hostNormal, u, v);
                    }
                    if (!carryOn(phases[3], done + i, total)) {
                        r = {};
                        r.Stop();
                        return r;
                    }
                }
            }
            done += list.size();
            continue;
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            const int j = list[i];
            const Point& p = r.points[static_cast<std::size_t>(j)];
            Point foot, normal;
            double u = 0, v = 0;
            bool found = false;
            if (hf.affine) {
                hf.AffineFoot(p, foot, u, v);
                // A perpendicular foot beyond the face's box: not over the face.
                if (!(u >= g.u0 - kSeamSlack && u <= g.u1 + kSeamSlack && v >= g.v0 - kSeamSlack &&
                      v <= g.v1 + kSeamSlack))
                    continue;
                normal = {hf.a[1] * hf.b[2] - hf.a[2] * hf.b[1], hf.a[2] * hf.b[0] - hf.a[0] * hf.b[2],
                          hf.a[0] * hf.b[1] - hf.a[1] * hf.b[0]};
                found = !nearTrim(u, v);
            } else if (i < feet.size() && feet[i].Ok()) {
                u = feet[i].u, v = feet[i].v;
                foot = {feet[i].point[0], feet[i].point[1], feet[i].point[2]};
                // The foot must lie inside the face's box and, near the
                // trim, on the face itself: the host's trimmed answer there.
                found = u >= g.u0 - kSeamSlack && u <= g.u1 + kSeamSlack && v >= g.v0 - kSeamSlack &&
                        v <= g.v1 + kSeamSlack && !nearTrim(u, v) && hf.Evaluate(u, v, foot, normal);
            }
            if (!found) {
                if (!hf.Closest(p, foot, u, v))
                    continue;
                // Back into the face's box across a periodic seam.
                if (hf.period[0] > 0) {
                    if (u < g.u0 - kSeamSlack)
                        u += hf.period[0];
                    if (u > g.u1 + kSeamSlack)
                        u -= hf.period[0];
                }
                if (hf.period[1] > 0) {
                    if (v > g.v1 + kSeamSlack)
                        v -= hf.period[1];
                    if (v < g.v0 - kSeamSlack)
                        v += hf.period[1];
                }
                Point at;
                if (!hf.Evaluate(u, v, at, normal))
                    continue;
            }
            recorder.Record(f, j, foot, normal, u, v);
            if (!carryOn(phases[3], done + i, total)) {
                r = {};
                r.Stop();
                return r;
            }
        }
        done += list.size();
    }

    // Which nodes the mesh covers beyond the cells that hold vertices: the
    // line along the face's normal at such a node meets a triangle found by
    // walking the mesh from the vertices filed near the node.  The colours
    // stop where it does not (beyond the mesh's edge, over its holes).
    {
        NodeRayWalk walk(mesh, r.points, usableVertex, std::sqrt(2 * meanTriangle), maxDistance);
        for (std::size_t f = 0; f < n; ++f) {
            if (phases[4].Stopped()) {
                r = {};
                r.Stop();
                return r;
            }
            DeviationFaceMap_s& face = r.faces[f];
            face.meshAlong.assign(face.grid.onFace.size(), 0);
            if (host[f].usable && face.nHits >= 2)
                walk.CoverFace(host[f], face, r.deviations);
        }
    }
    // Pictures of the faces.
    const double pictureTolerance = 1e-6 * std::max(diagonal, 1e-300);
    for (std::size_t f = 0; f < n; ++f) {
        if (!carryOn(phases[4], 0, n)) {
            r = {};
            r.Stop();
            return r;
        }
        if (host[f].usable && !BuildFacePicture(host[f], r.faces[f], pictureTolerance,
                                                phases[4].Sub(static_cast<int>(100 * f / n),
                                                              static_cast<int>(100 * (f + 1) / n)))) {
            r = {};
            r.Stop();
            return r;
        }
    }
    for (double d : r.deviations)
        r.nMeasured += d < ReNoDeviationLimit ? 1 : 0;
    params.progress.Done();
    r.status = ReAlgoStatus::Done;
    return r;
}

void ColourSurfaceDeviation(DeviationSurfaceResult& r, const DeviationBandRange_s& range)
{
    const double stepPos = range.PositiveStep(), stepNeg = range.NegativeStep();
    const auto band = [&](double d) { return static_cast<int>(range.GetColorBand(d, stepPos, stepNeg)); };
    for (DeviationFaceMap_s& face : r.faces) {
        face.nodes =
            ReColourFaceNodes(face.grid, face.nodeVertices, face.cellVertices, r.deviations, face.nHits, band, face.meshAlong);
        face.nodeShown = face.nodes.shown;
        face.displayDeviations.assign(face.displayPoints.size(), ReNoDeviation);
        for (std::size_t i = 0; i < face.displayPoints.size(); ++i) {
            const auto& c = face.displayCorners[i];
            const auto& w = face.displayWeights[i];
            const double d00 = face.nodeShown[static_cast<std::size_t>(c[0])], d10 = face.nodeShown[static_cast<std::size_t>(c[1])],
                         d01 = face.nodeShown[static_cast<std::size_t>(c[2])], d11 = face.nodeShown[static_cast<std::size_t>(c[3])];
            // A point of a cell with a corner that shows nothing shows nothing.
            if (d00 >= ReNoDeviationLimit || d10 >= ReNoDeviationLimit || d01 >= ReNoDeviationLimit ||
                d11 >= ReNoDeviationLimit)
                continue;
            const double s = w[0], t = w[1];
            face.displayDeviations[i] =
                (1 - s) * (1 - t) * d00 + s * (1 - t) * d10 + (1 - s) * t * d01 + s * t * d11;
        }
    }
}

int DisplayBand(const DeviationSurfaceResult& r, const DeviationBandRange_s& range, std::size_t face, std::size_t point)
{
    if (face >= r.faces.size() || point >= r.faces[face].displayDeviations.size())
        return DB_NONE;
    const double d = r.faces[face].displayDeviations[point];
    if (!(d < ReNoDeviationLimit))
        return DB_NONE;
    return range.GetColorBand(d, range.PositiveStep(), range.NegativeStep());
}
