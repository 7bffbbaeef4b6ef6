// The surface-to-mesh deviation: face grids, candidate faces from a voxel
// grid, vertices projected (on a planar face in closed form, on a B-spline
// face with warm starts, or by the face's own closest-point query), the
// foot tested against the trimmed face, filed under the face's grid; the
// faces' boundaries, the mesh's boundary and the node coverage a picture
// of the faces is made from.
#include "kernel/algo/SurfaceToMeshDeviation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "kernel/ReEdgeIndex.h"
#include "kernel/ReHugePages.h"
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

// Whether (u, v) lies in the face's box, give or take the seam slack.
bool InFaceBox(const ReFaceGrid& g, double u, double v)
{
    return u >= g.u0 - kSeamSlack && u <= g.u1 + kSeamSlack && v >= g.v0 - kSeamSlack && v <= g.v1 + kSeamSlack;
}

// What the passes need of one face: its query, and the closed forms the
// kernel answers itself (a B-spline face's projector, a planar face's
// affine map).
struct HostFace {
    const ReFaceQuery* face = nullptr;
    bool usable = false;
    double period[2] = {0, 0};  // of a periodic surface, 0 otherwise
    std::unique_ptr<ReSurfaceProjector> projector;  // B-spline faces
    // A planar surface with affine parameters: S(u, v) = origin + u a + v b.
    bool affine = false;
    Point origin{}, a{}, b{};
    double aa = 0, ab = 0, bb = 0, det = 0;  // a.a, a.b, b.b and the Gram determinant

    // The perpendicular foot on the plane of an affine face and its (u, v).
    void AffineFoot(const Point& p, Point& at, double& u, double& v) const
    {
        AffineParams(p, u, v);
        AffinePoint(u, v, at);
    }
    // The (u, v) of the perpendicular foot alone, and the point at (u, v):
    // most vertices tried on a face are found beside its box by (u, v).
    void AffineParams(const Point& p, double& u, double& v) const
    {
        const Point d = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
        const double da = Dot(d, a), db = Dot(d, b);
        u = (da * bb - db * ab) / det;
        v = (db * aa - da * ab) / det;
    }
    void AffinePoint(double u, double v, Point& at) const
    {
        for (std::size_t k = 0; k < 3; ++k)
            at[k] = origin[k] + u * a[k] + v * b[k];
    }
    static double Dot(const Point& x, const Point& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }
    // The distance of p from the plane of an affine face.
    double PlaneDistance(const Point& p) const
    {
        const Point n = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const Point d = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
        return std::abs(Dot(d, n)) / std::sqrt(Dot(n, n));
    }
    // Brings a (u, v) the host gave back into the face's box [u0, u1] x
    // [v0, v1] across a periodic seam.
    void FoldIntoBox(double u0, double u1, double v0, double v1, double& u, double& v) const
    {
        if (period[0] > 0) {
            if (u < u0 - kSeamSlack)
                u += period[0];
            if (u > u1 + kSeamSlack)
                u -= period[0];
        }
        if (period[1] > 0) {
            if (v > v1 + kSeamSlack)
                v -= period[1];
            if (v < v0 - kSeamSlack)
                v += period[1];
        }
    }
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
        aa = Dot(a, a), ab = Dot(a, b), bb = Dot(b, b);
        det = aa * bb - ab * ab;
        affine = true;
        return true;
    }

    // The trimmed face's closest point: point and (u, v); false when the host found none.
    bool Closest(const Point& p, Point& at, double& u, double& v) const
    {
        if (!face->Closest(p, at, u, v))
            return false;
        return std::isfinite(at[0]) && std::isfinite(u) && std::isfinite(v);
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
        return face->Evaluate(u, v, at, normal);
    }
};

// Keeps the projection of vertex `vertex` onto face `f` when it is
// perpendicular and nearer than what the vertex holds; the caller has made
// sure the foot lies on the trimmed face.
struct Recorder {
    SurfaceToMeshDeviationResult& r;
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
        const ReFaceDeviationMap& face = r.faces[f];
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
        double signedDistance = side == 1 ? -dist : dist;
        if (face.bReversed)
            signedDistance = -signedDistance;
        return {true, signedDistance, node};
    }

    // Files the vertex on face f, leaving the faces' hit counts alone;
    // answers the face it was on before (-1 none).  Writes only the
    // vertex's own entries.
    int Take(std::size_t f, int vertex, const Point& foot, double u, double v, const Decision& take) const
    {
        const std::size_t j = static_cast<std::size_t>(vertex);
        const int before = r.faceOf[j];
        r.deviations[j] = take.signedDistance;
        r.footPoints[j] = foot;
        r.footParams[j] = {u, v};
        r.faceOf[j] = static_cast<int>(f);
        return before;
    }

    void Apply(std::size_t f, int vertex, const Point& foot, double u, double v, const Decision& take)
    {
        // Off the vertex's previous face (the node and cell lists are
        // filed once every vertex has its face: FileUnderGrids).
        const int before = Take(f, vertex, foot, u, v, take);
        if (before >= 0)
            --r.faces[static_cast<std::size_t>(before)].nHits;
        ++r.faces[f].nHits;
    }

    void Record(std::size_t f, int vertex, const Point& foot, const Point& normal, double u, double v)
    {
        const Decision take = Decide(f, vertex, foot, normal, u, v);
        if (take.take)
            Apply(f, vertex, foot, u, v, take);
    }
};

// Each vertex that kept a face filed under that face's grid: its nearest
// node and its cell, each list in ascending vertex order.  Counted first,
// so that every list is allocated once.
void FileUnderGrids(SurfaceToMeshDeviationResult& r, int parts)
{
    const std::size_t V = r.faceOf.size();
    std::vector<int> node(V, -1), cell(V, -1);
    ReRunRanges(parts, V, [&](int, std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j) {
            if (r.faceOf[j] < 0)
                continue;
            const ReFaceGrid& g = r.faces[static_cast<std::size_t>(r.faceOf[j])].grid;
            node[j] = g.NearestNode(r.footParams[j][0], r.footParams[j][1]);
            cell[j] = g.CellOf(r.footParams[j][0], r.footParams[j][1]);
        }
    });
    std::vector<std::vector<std::uint32_t>> nodeCount(r.faces.size()), cellCount(r.faces.size());
    for (std::size_t f = 0; f < r.faces.size(); ++f) {
        nodeCount[f].assign(r.faces[f].nodeVertices.size(), 0);
        cellCount[f].assign(r.faces[f].cellVertices.size(), 0);
    }
    for (std::size_t j = 0; j < V; ++j)
        if (r.faceOf[j] >= 0) {
            const std::size_t f = static_cast<std::size_t>(r.faceOf[j]);
            ++nodeCount[f][static_cast<std::size_t>(node[j])];
            ++cellCount[f][static_cast<std::size_t>(cell[j])];
        }
    for (std::size_t f = 0; f < r.faces.size(); ++f)
        for (std::size_t k = 0; k < nodeCount[f].size(); ++k) {
            r.faces[f].nodeVertices[k].clear();
            r.faces[f].nodeVertices[k].reserve(nodeCount[f][k]);
            r.faces[f].cellVertices[k].clear();
            r.faces[f].cellVertices[k].reserve(cellCount[f][k]);
        }
    for (std::size_t j = 0; j < V; ++j)
        if (r.faceOf[j] >= 0) {
            ReFaceDeviationMap& face = r.faces[static_cast<std::size_t>(r.faceOf[j])];
            face.nodeVertices[static_cast<std::size_t>(node[j])].push_back(static_cast<int>(j));
            face.cellVertices[static_cast<std::size_t>(cell[j])].push_back(static_cast<int>(j));
        }
}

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

// A set of ints cleared in constant time: open addressing, each slot
// marked with the generation that filled it.  It holds the few hundred
// vertices or triangles one walk visits, where a mesh-sized array per
// thread would cost far more fresh memory than the walks themselves.
class VisitedSet {
public:
    void Clear()
    {
        if (++m_generation == 0) {
            std::fill(m_marks.begin(), m_marks.end(), 0u);
            m_generation = 1;
        }
        m_count = 0;
    }
    bool Contains(int key) const
    {
        if (m_keys.empty())
            return false;
        for (std::size_t i = Slot(key);; i = (i + 1) & m_mask) {
            if (m_marks[i] != m_generation)
                return false;
            if (m_keys[i] == key)
                return true;
        }
    }
    // False when the key was there already.
    bool Insert(int key)
    {
        if (2 * (m_count + 1) > m_keys.size())
            Grow();
        for (std::size_t i = Slot(key);; i = (i + 1) & m_mask) {
            if (m_marks[i] != m_generation) {
                m_marks[i] = m_generation;
                m_keys[i] = key;
                ++m_count;
                return true;
            }
            if (m_keys[i] == key)
                return false;
        }
    }

private:
    std::size_t Slot(int key) const
    {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(key) * 2654435761u) & m_mask;
    }
    void Grow()
    {
        std::vector<int> keys;
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            if (m_marks[i] == m_generation)
                keys.push_back(m_keys[i]);
        const std::size_t size = std::max<std::size_t>(1024, 2 * m_keys.size());
        m_keys.assign(size, 0);
        m_marks.assign(size, 0u);
        m_mask = size - 1;
        m_generation = 1;
        m_count = 0;
        for (int key : keys)
            Insert(key);
    }
    std::vector<int> m_keys;
    std::vector<std::uint32_t> m_marks;
    std::size_t m_mask = 0, m_count = 0;
    std::uint32_t m_generation = 1;
};

// Whether the line through `at` along `normal` meets the mesh within
// `reach`: the triangles around the seed vertices are tried, and around
// their neighbours inside the box (lo, hi), walking the mesh outwards.
// One walker a thread; the mesh and the points are only read.
class MeshLineWalker {
public:
    MeshLineWalker(const ReMesh& mesh, const std::vector<Point>& points, const std::vector<char>& usable,
                   const std::vector<std::size_t>& first, const std::vector<int>& around, double reach)
        : m_mesh(mesh), m_points(points), m_usable(usable), m_first(first), m_around(around), m_reach(reach),
          m_byEdges(first.empty())
    {
    }

    bool Meets(const Point& at, const Point& normal, const int* seeds, std::size_t seedCount, const double lo[3],
               const double hi[3])
    {
        const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        if (!(len > 0) || !std::isfinite(len))
            return false;
        const double dir[3] = {normal[0] / len, normal[1] / len, normal[2] / len};
        m_vertices.Clear();
        m_triangles.Clear();
        // The seeds nearest the point first: where the mesh covers it, the
        // triangle under it is met in the first few steps.  (Whether the
        // line meets the mesh does not depend on the order of the walk.)
        m_queue.assign(seeds, seeds + seedCount);
        const auto away = [&](int w) {
            const Point& p = m_points[static_cast<std::size_t>(w)];
            return (p[0] - at[0]) * (p[0] - at[0]) + (p[1] - at[1]) * (p[1] - at[1]) + (p[2] - at[2]) * (p[2] - at[2]);
        };
        std::sort(m_queue.begin(), m_queue.end(), [&](int x, int y) { return away(x) < away(y); });
        const auto inside = [&](const Point& p) {
            return p[0] > lo[0] && p[0] < hi[0] && p[1] > lo[1] && p[1] < hi[1] && p[2] > lo[2] && p[2] < hi[2];
        };
        for (std::size_t head = 0; head < m_queue.size(); ++head) {
            const int v = m_queue[head];
            if (!m_vertices.Insert(v))
                continue;
            m_aroundV.clear();
            if (m_byEdges) {
                const ReVertex& x = m_mesh.GetVertexAt(v);
                for (int i = 0; i < x.GetNumOfEdges(); ++i) {
                    const int e = x.GetEdgeIDAt(i);
                    if (e < 0 || e >= m_mesh.GetNumOfEdges())
                        continue;
                    int f0, f1;
                    m_mesh.GetEdgeAt(e).GetAdjacentFacesID(f0, f1);
                    for (int t : {f0, f1})
                        if (t >= 0 && t < m_mesh.GetNumOfFaces() && ValidTriangle(t))
                            m_aroundV.push_back(t);
                }
            } else {
                const std::size_t V = static_cast<std::size_t>(v);
                m_aroundV.assign(m_around.begin() + static_cast<std::ptrdiff_t>(m_first[V]),
                                 m_around.begin() + static_cast<std::ptrdiff_t>(m_first[V + 1]));
            }
            for (const int t : m_aroundV) {
                if (!m_triangles.Insert(t))
                    continue;
                const int* id = m_mesh.GetFaceAt(t).m_nVertexID;
                const Point& a = m_points[static_cast<std::size_t>(id[0])];
                const Point& b = m_points[static_cast<std::size_t>(id[1])];
                const Point& c = m_points[static_cast<std::size_t>(id[2])];
                double param = 0;
                if (ReIntersectLineTriangle(at.data(), dir, a.data(), b.data(), c.data(), param) &&
                    std::abs(param) <= m_reach)
                    return true;
                for (int w : {id[0], id[1], id[2]})
                    if (w != v && !m_vertices.Contains(w) && inside(m_points[static_cast<std::size_t>(w)]))
                        m_queue.push_back(w);
            }
        }
        return false;
    }

private:
    // A triangle that is not deleted and whose three vertices are usable.
    bool ValidTriangle(int t) const
    {
        const ReTriangle& face = m_mesh.GetFaceAt(t);
        const int* id = face.m_nVertexID;
        const int nv = m_mesh.GetNumOfVertices();
        return !face.IsDeleted() && id[0] >= 0 && id[1] >= 0 && id[2] >= 0 && id[0] < nv && id[1] < nv && id[2] < nv &&
               m_usable[static_cast<std::size_t>(id[0])] && m_usable[static_cast<std::size_t>(id[1])] &&
               m_usable[static_cast<std::size_t>(id[2])];
    }

    const ReMesh& m_mesh;
    const std::vector<Point>& m_points;
    const std::vector<char>& m_usable;
    const std::vector<std::size_t>& m_first;
    const std::vector<int>& m_around;
    double m_reach;
    bool m_byEdges;
    VisitedSet m_vertices, m_triangles;
    std::vector<int> m_aroundV, m_queue;
};

// The normal-line test of grid nodes no cell with vertices touches: the
// line through the node along the face's normal is tried against the
// triangles around the vertices filed within two nodes of it, and around
// their neighbours inside a box a few triangles wider than those nodes'
// points.  A node with no vertex filed near it lies beyond the mesh.  The
// corners of cells the mesh's boundary crosses are tried the same way from
// the vertices filed at the cell's corners and those of the boundary in it.
//
// The tests are gathered face by face on the calling thread (the node's
// point and normal come from the face), then walked on several threads:
// each writes only its own node's flag, so the flags do not depend on the
// thread count.
class NodeCoverage {
public:
    NodeCoverage(const ReMesh& mesh, const std::vector<Point>& points, const std::vector<char>& usable, double edge,
                 double reach)
        : m_mesh(mesh), m_points(points), m_usable(usable), m_edge(edge), m_reach(reach)
    {
    }

    // Gathers the tests of one face (its meshAlong sized and zeroed before).
    void AddFace(const HostFace& hf, ReFaceDeviationMap& face, const std::vector<double>& deviations)
    {
        const ReFaceGrid& g = face.grid;
        const int W = g.nu + 1;
        const std::size_t nodes = g.onFace.size();
        // Each node's point and normal asked of the face once.
        m_asked.assign(nodes, 0);
        m_at.resize(nodes);
        m_normal.resize(nodes);
        const auto evaluate = [&](int k) {
            const std::size_t K = static_cast<std::size_t>(k);
            if (!m_asked[K])
                m_asked[K] = hf.Evaluate(g.U(k % W), g.V(k / W), m_at[K], m_normal[K]) ? 1 : 2;
            return m_asked[K] == 1;
        };
        std::vector<std::uint8_t> byCells(nodes, 0);
        for (int cv = 0; cv < g.nv; ++cv)
            for (int cu = 0; cu < g.nu; ++cu) {
                const std::size_t c = static_cast<std::size_t>(cu + W * cv);
                if (!face.cellVertices[c].empty())
                    byCells[c] = byCells[c + 1] = byCells[c + static_cast<std::size_t>(W)] =
                        byCells[c + static_cast<std::size_t>(W) + 1] = 1;
            }
        for (int iv = 0; iv <= g.nv; ++iv)
            for (int iu = 0; iu <= g.nu; ++iu) {
                const int k = iu + W * iv;
                if (!g.onFace[static_cast<std::size_t>(k)] || byCells[static_cast<std::size_t>(k)])
                    continue;
                Seeds seeds = OpenSeeds();
                double far = 0;
                for (int jv = std::max(0, iv - 2); jv <= std::min(g.nv, iv + 2); ++jv)
                    for (int ju = std::max(0, iu - 2); ju <= std::min(g.nu, iu + 2); ++ju) {
                        const std::size_t q = static_cast<std::size_t>(ju + W * jv);
                        for (int v : face.nodeVertices[q]) {
                            m_seedVertices.push_back(v);
                            far = std::max(far, std::abs(deviations[static_cast<std::size_t>(v)]));
                        }
                        seeds.Take(g.points[q]);
                    }
                if (!CloseSeeds(seeds, far))
                    continue;
                if (!evaluate(k)) {
                    m_seeds.pop_back();
                    m_seedVertices.resize(seeds.set.from);
                    continue;
                }
                m_nodeTests.push_back({&face.meshAlong[static_cast<std::size_t>(k)], m_at[static_cast<std::size_t>(k)],
                                       m_normal[static_cast<std::size_t>(k)], m_seeds.size() - 1});
            }
        if (face.cellBoundaryPoints.size() != nodes)
            return;
        // Per corner node: the seed sets of the boundary cells it is a
        // corner of, in cell order.
        std::vector<std::vector<std::size_t>> cornerSeeds(nodes);
        for (int cv = 0; cv < g.nv; ++cv)
            for (int cu = 0; cu < g.nu; ++cu) {
                const int C = cu + W * cv;
                const auto& points = face.cellBoundaryPoints[static_cast<std::size_t>(C)];
                if (points.empty())
                    continue;
                const int corners[4] = {C, C + 1, C + W + 1, C + W};
                Seeds seeds = OpenSeeds();
                double far = 0;
                for (int k : corners) {
                    for (int v : face.nodeVertices[static_cast<std::size_t>(k)]) {
                        m_seedVertices.push_back(v);
                        far = std::max(far, std::abs(deviations[static_cast<std::size_t>(v)]));
                    }
                    seeds.Take(g.points[static_cast<std::size_t>(k)]);
                }
                for (const ReDeviationCellPoint& q : points)
                    if (q.vertex >= 0) {
                        m_seedVertices.push_back(q.vertex);
                        if (deviations[static_cast<std::size_t>(q.vertex)] < ReNoDeviationLimit)
                            far = std::max(far, std::abs(deviations[static_cast<std::size_t>(q.vertex)]));
                    }
                CloseSeeds(seeds, far, true);
                for (int k : corners)
                    if (g.onFace[static_cast<std::size_t>(k)])
                        cornerSeeds[static_cast<std::size_t>(k)].push_back(m_seeds.size() - 1);
            }
        for (std::size_t k = 0; k < nodes; ++k) {
            if (cornerSeeds[k].empty() || !evaluate(static_cast<int>(k)))
                continue;
            m_cornerTests.push_back({&face.meshAlong[k], m_at[k], m_normal[k], m_cornerSeedSets.size(), 0});
            m_cornerSeedSets.insert(m_cornerSeedSets.end(), cornerSeeds[k].begin(), cornerSeeds[k].end());
            m_cornerTests.back().setsTo = m_cornerSeedSets.size();
        }
    }

    // Walks the gathered tests: first the nodes no cell with vertices
    // touches (1 the mesh covers the node, 0 not), then the corners of the
    // boundary cells, each tried from its cells in order until one meets
    // the mesh (1) or none does (2).  False when stopped.
    bool Run(const ReProgress& progress, int threads)
    {
        if (m_nodeTests.empty() && m_cornerTests.empty())
            return !progress.Stopped();
        std::vector<std::size_t> first;
        std::vector<int> around;
        if (m_mesh.GetNumOfEdges() == 0)
            BuildAdjacency(first, around);  // no edges to lead from a vertex to its triangles
        const std::size_t total = m_nodeTests.size() + m_cornerTests.size();
        const int parts = threads > 0 ? threads : ReThreadsForItems(total, 64);
        std::atomic<bool> stopped{false};
        const auto walk = [&](auto& tests, auto&& test) {
            constexpr std::size_t kChunk = 16;
            std::atomic<std::size_t> next{0};
            ReRunParts(parts, [&](int) {
                MeshLineWalker walker(m_mesh, m_points, m_usable, first, around, m_reach);
                for (std::size_t i = next.fetch_add(kChunk); i < tests.size(); i = next.fetch_add(kChunk)) {
                    if (stopped.load(std::memory_order_relaxed) || progress.Stopped()) {
                        stopped = true;
                        return;
                    }
                    for (std::size_t j = i; j < std::min(tests.size(), i + kChunk); ++j)
                        test(walker, tests[j]);
                }
            });
        };
        walk(m_nodeTests, [&](MeshLineWalker& walker, const NodeTest& t) {
            *t.flag = Meets(walker, t.at, t.normal, t.seeds) ? 1 : 0;
        });
        if (stopped)
            return false;
        walk(m_cornerTests, [&](MeshLineWalker& walker, const CornerTest& t) {
            if (*t.flag == 1)
                return;
            std::uint8_t flag = 2;
            for (std::size_t s = t.setsFrom; s < t.setsTo && flag != 1; ++s)
                flag = Meets(walker, t.at, t.normal, m_cornerSeedSets[s]) ? 1 : 2;
            *t.flag = flag;
        });
        return !stopped && !progress.Stopped();
    }

private:
    // The seed vertices [from, to) of m_seedVertices and the box around
    // them the walk stays in.
    struct SeedSet {
        std::size_t from = 0, to = 0;
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    };
    struct Seeds {
        SeedSet set;
        void Take(const Point& p)
        {
            for (std::size_t a = 0; a < 3; ++a) {
                set.lo[a] = std::min(set.lo[a], p[a]);
                set.hi[a] = std::max(set.hi[a], p[a]);
            }
        }
    };
    Seeds OpenSeeds() const
    {
        Seeds s;
        s.set.from = m_seedVertices.size();
        return s;
    }
    // Closes a seed set, its box grown by a few triangles and the farthest
    // deviation; false (nothing kept) for an empty one unless `keepEmpty`.
    bool CloseSeeds(Seeds& seeds, double far, bool keepEmpty = false)
    {
        seeds.set.to = m_seedVertices.size();
        if (seeds.set.to == seeds.set.from && !keepEmpty)
            return false;
        const double grow = 3 * m_edge + far;
        for (int a = 0; a < 3; ++a)
            seeds.set.lo[a] -= grow, seeds.set.hi[a] += grow;
        m_seeds.push_back(seeds.set);
        return true;
    }
    bool Meets(MeshLineWalker& walker, const Point& at, const Point& normal, std::size_t set) const
    {
        const SeedSet& s = m_seeds[set];
        return walker.Meets(at, normal, m_seedVertices.data() + s.from, s.to - s.from, s.lo, s.hi);
    }
    // Triangles around each vertex, for a mesh without edge records.
    void BuildAdjacency(std::vector<std::size_t>& first, std::vector<int>& around) const
    {
        const int nv = m_mesh.GetNumOfVertices(), nt = m_mesh.GetNumOfFaces();
        first.assign(static_cast<std::size_t>(nv) + 1, 0);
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
                ++first[static_cast<std::size_t>(face.m_nVertexID[c]) + 1];
        }
        for (std::size_t v = 1; v < first.size(); ++v)
            first[v] += first[v - 1];
        around.resize(first.back());
        std::vector<std::size_t> fill(first.begin(), first.end() - 1);
        for (int t = 0; t < nt; ++t) {
            const ReTriangle& face = m_mesh.GetFaceAt(t);
            if (face.IsDeleted() || !valid(face.m_nVertexID))
                continue;
            for (int c = 0; c < 3; ++c)
                around[fill[static_cast<std::size_t>(face.m_nVertexID[c])]++] = t;
        }
    }

    struct NodeTest {
        std::uint8_t* flag;
        Point at, normal;
        std::size_t seeds;
    };
    struct CornerTest {
        std::uint8_t* flag;
        Point at, normal;
        std::size_t setsFrom, setsTo;  // in m_cornerSeedSets
    };
    const ReMesh& m_mesh;
    const std::vector<Point>& m_points;
    const std::vector<char>& m_usable;
    double m_edge, m_reach;
    std::vector<int> m_seedVertices;
    std::vector<SeedSet> m_seeds;
    std::vector<NodeTest> m_nodeTests;
    std::vector<CornerTest> m_cornerTests;
    std::vector<std::size_t> m_cornerSeedSets;
    std::vector<std::uint8_t> m_asked;
    std::vector<Point> m_at, m_normal;
};

// The distance of p from the segment a-b.
double DistanceToSegment(const Point& p, const Point& a, const Point& b)
{
    const Point e = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, d = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double ee = HostFace::Dot(e, e);
    const double t = ee > 0 ? std::clamp(HostFace::Dot(d, e) / ee, 0.0, 1.0) : 0.0;
    return Distance(p, {a[0] + t * e[0], a[1] + t * e[1], a[2] + t * e[2]});
}

// (u, v) of a point on the face: in closed form on a planar face, else the
// host's closest point on the trimmed face.  False when the host found none.
bool FaceParams(const HostFace& hf, const Point& p, Point& at, double& u, double& v)
{
    if (hf.affine) {
        hf.AffineFoot(p, at, u, v);
        return true;
    }
    return hf.Closest(p, at, u, v);
}

using UV = std::array<double, 2>;

double DistanceUV(const UV& a, const UV& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// Where segments a0-a1 and b0-b1 meet (ends included, a0-a1 a little
// longer by `slack` of its length at each end); parallel ones never do.
bool SegmentsMeet(const UV& a0, const UV& a1, const UV& b0, const UV& b1, UV& at, double slack = 1e-12)
{
    const double rx = a1[0] - a0[0], ry = a1[1] - a0[1], sx = b1[0] - b0[0], sy = b1[1] - b0[1];
    const double den = rx * sy - ry * sx;
    if (!(std::abs(den) > 1e-300))
        return false;
    const double qx = b0[0] - a0[0], qy = b0[1] - a0[1];
    const double t = (qx * sy - qy * sx) / den, w = (qx * ry - qy * rx) / den;
    constexpr double kSlack = 1e-12;
    if (!(t >= -slack && t <= 1 + slack && w >= -kSlack && w <= 1 + kSlack))
        return false;
    at = {a0[0] + t * rx, a0[1] + t * ry};
    return true;
}

// The column (or row) of parameter x: its cell from the low end, the first
// below it, the last above it.
int CellIndex(double x, double lo, double d, int n)
{
    int i = x - lo >= 0 ? static_cast<int>((x - lo) / d) : 0;
    return std::min(i, n - 1);
}

// The face's own boundary in its (u, v) plane: each edge sampled about one
// mesh edge length apart (at least three samples) and mapped onto the face;
// consecutive samples joined, a pair across a periodic seam as two pieces
// running past the box.  Each edge's end points go to the cell they fall
// in, the first one a cell gets kept.  On a planar face each piece also gets
// how far in (u, v) its edge may stray from it (`bands`, infinite where
// unknown): a curve of length L between ends c apart lies within
// sqrt(L^2 - c^2) / 2 of its chord (the ellipse with the ends as foci), and
// so do the samples joined along it; a straight edge gives almost nothing.
// Where that stray is below the modeler's tolerance, a foot that near the
// piece lies within the tolerance of the edge, so on the face (`onWithin`,
// in (u, v); -1 where unknown).
void BuildFaceBoundaryUV(const HostFace& hf, ReFaceDeviationMap& face, double step, std::vector<double>& bands,
                         std::vector<double>& onWithin)
{
    bands.clear();
    onWithin.clear();
    // The widest stretch from model units into (u, v) on an affine face:
    // one over the root of the Gram matrix's smaller eigenvalue.
    double toUV = std::numeric_limits<double>::infinity(), fromUV = 0;
    if (hf.affine) {
        const double mean = (hf.aa + hf.bb) / 2, spread = std::hypot((hf.aa - hf.bb) / 2, hf.ab);
        const double smaller = mean - spread;
        if (smaller > 0)
            toUV = 1 / std::sqrt(smaller), fromUV = std::sqrt(mean + spread);
    }
    const ReFaceGrid& g = face.grid;
    face.boundarySegs.clear();
    face.cellEdgePoints.assign(static_cast<std::size_t>(g.NodeCount()), {});
    const double Ru = g.u1 - g.u0, Rv = g.v1 - g.v0;
    constexpr double kWrap = 1e-6;
    const auto wrap = [&](double& u, double& v) {
        if (u + kWrap < g.u0)
            u = g.u1;
        else if (u - kWrap > g.u1)
            u = g.u0;
        if (v + kWrap < g.v0)
            v = g.v1;
        else if (v - kWrap > g.v1)
            v = g.v0;
    };
    double edgeBand = std::numeric_limits<double>::infinity(), edgeOn = -1;  // of the edge being sampled
    const auto join = [&](const UV& from, const UV& to) {
        if (DistanceUV(from, to) > kOnSurface) {
            face.boundarySegs.push_back({from[0], from[1], to[0], to[1]});
            bands.push_back(edgeBand);
            onWithin.push_back(edgeOn);
        }
    };
    const auto registerEnd = [&](const Point& p) {
        Point q;
        double u, v;
        if (!FaceParams(hf, p, q, u, v))
            return;
        wrap(u, v);
        const int cell = CellIndex(u, g.u0, g.Du(), g.nu) + (g.nu + 1) * CellIndex(v, g.v0, g.Dv(), g.nv);
        auto& list = face.cellEdgePoints[static_cast<std::size_t>(cell)];
        if (list.empty())
            list.push_back({q, {u, v}, ReNoDeviation, cell});
    };
    const int count = hf.face->EdgeCount();
    for (int edge = 0; edge < count; ++edge) {
            ReFaceEdge info;
            if (!hf.face->Edge(edge, info))
                continue;
            const double length = std::isfinite(info.length) ? info.length : 0.0;
            const double e[8] = {info.start[0], info.start[1], info.start[2], info.end[0],
                                 info.end[1],   info.end[2],   info.t0,       info.t1};
            // Samples about a mesh edge apart, never fewer than three.
            const double wanted = length / std::max(step, 1e-300);
            const int samples = std::isfinite(wanted) ? static_cast<int>(std::clamp(wanted, 3.0, 100000.0)) : 3;
            const double dt = (e[7] - e[6]) / (samples - 1);
            const Point p0 = {e[0], e[1], e[2]}, p1 = {e[3], e[4], e[5]};
            // The length as the host measured it, given a hair of slack (a
            // chord a rounding longer than the curve); the edge may lie off
            // the plane by the modeler's tolerance on either side.
            const double chord = Distance(p0, p1), longer = length * (1 + 1e-13);
            const double stray = std::sqrt(std::max(0.0, longer * longer - chord * chord)) / 2;
            edgeBand = std::isfinite(toUV) && length > 0 ? (2 * stray + 2 * hf.face->Tolerance()) * toUV
                                                        : std::numeric_limits<double>::infinity();
            if (!std::isfinite(edgeBand))
                edgeBand = std::numeric_limits<double>::infinity();
            const double sure = 0.999 * hf.face->Tolerance() - stray;
            edgeOn = std::isfinite(edgeBand) && sure > 0 && fromUV > 0 ? sure / fromUV : -1;
            const std::size_t firstPiece = bands.size();
            double off = 0;  // the samples' farthest distance from the chord
            registerEnd(p0);
            if (!(std::abs(p0[0] - p1[0]) < 1e-8 && std::abs(p0[1] - p1[1]) < 1e-8 && std::abs(p0[2] - p1[2]) < 1e-8))
                registerEnd(p1);
            bool hasPrev = false;
            UV prev{0, 0};
            double t = e[6];
            for (int k = 0; k < samples; ++k, t += dt) {
                Point x;
                if (!hf.face->EdgePoint(edge, t, x))
                    continue;
                off = std::max(off, DistanceToSegment(x, p0, p1));
                Point q;
                double u, v;
                if (!FaceParams(hf, {x[0], x[1], x[2]}, q, u, v))
                    continue;
                wrap(u, v);
                const UV cur = {u, v};
                if (hasPrev) {
                    if (std::abs(cur[0] - prev[0]) > 0.5 * Ru) {
                        if (cur[0] - prev[0] > 0) {
                            join(cur, {prev[0] + Ru, prev[1]});
                            join({cur[0] - Ru, cur[1]}, prev);
                        } else {
                            join(prev, {cur[0] + Ru, cur[1]});
                            join({prev[0] - Ru, prev[1]}, cur);
                        }
                    } else if (std::abs(cur[1] - prev[1]) > 0.5 * Rv) {
                        if (cur[1] - prev[1] > 0) {
                            join(cur, {prev[0], prev[1] + Rv});
                            join({cur[0], cur[1] - Rv}, prev);
                        } else {
                            join(prev, {cur[0], cur[1] + Rv});
                            join({prev[0], prev[1] - Rv}, cur);
                        }
                    } else {
                        join(prev, cur);
                    }
                }
                prev = cur;
                hasPrev = true;
            }
            // Samples off the chord by more than the length allows: the length
            // is not to be trusted, nor the narrow band.
            if (!(off <= stray)) {
                std::fill(bands.begin() + static_cast<std::ptrdiff_t>(firstPiece), bands.end(),
                          std::numeric_limits<double>::infinity());
                std::fill(onWithin.begin() + static_cast<std::ptrdiff_t>(firstPiece), onWithin.end(), -1.0);
            }
        }
}

// Which grid nodes lie on the face, from its boundary in (u, v): a node
// within a hair of the boundary is on it, any other is inside when a line
// along its row crosses the boundary an odd number of times before it.
// False (flags untouched) where the boundary cannot tell: a periodic face,
// no boundary, or a row crossing it an odd number of times (a loop left open).
bool ClassifyNodesByBoundary(const HostFace& hf, ReFaceGrid& g, const std::vector<std::array<double, 4>>& segs)
{
    if (segs.empty() || hf.period[0] > 0 || hf.period[1] > 0)
        return false;
    const int nu = g.nu, nv = g.nv, W = nu + 1;
    const double Ru = g.u1 - g.u0, Rv = g.v1 - g.v0, tol = 1e-7 * std::max(Ru, Rv);
    const double du = g.Du(), dv = g.Dv();
    // Segments by the cells their grown boxes touch.
    std::vector<std::vector<int>> bucket(static_cast<std::size_t>(nu * nv));
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const auto& s = segs[i];
        const int c0 = CellIndex(std::min(s[0], s[2]) - tol, g.u0, du, nu), c1 = CellIndex(std::max(s[0], s[2]) + tol, g.u0, du, nu);
        const int r0 = CellIndex(std::min(s[1], s[3]) - tol, g.v0, dv, nv), r1 = CellIndex(std::max(s[1], s[3]) + tol, g.v0, dv, nv);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                bucket[static_cast<std::size_t>(c + nu * r)].push_back(static_cast<int>(i));
    }
    const auto nearBoundary = [&](int iu, int iv) {
        const UV p = {g.U(iu), g.V(iv)};
        for (int r = std::max(0, iv - 1); r <= std::min(nv - 1, iv); ++r)
            for (int c = std::max(0, iu - 1); c <= std::min(nu - 1, iu); ++c)
                for (int i : bucket[static_cast<std::size_t>(c + nu * r)]) {
                    const auto& s = segs[static_cast<std::size_t>(i)];
                    const double ex = s[2] - s[0], ey = s[3] - s[1], len2 = ex * ex + ey * ey;
                    const double t = len2 > 0 ? std::clamp(((p[0] - s[0]) * ex + (p[1] - s[1]) * ey) / len2, 0.0, 1.0) : 0.0;
                    if (std::hypot(p[0] - s[0] - t * ex, p[1] - s[1] - t * ey) <= tol)
                        return true;
                }
        return false;
    };
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(g.NodeCount()), 0);
    std::vector<double> crossings;
    for (int iv = 0; iv <= nv; ++iv) {
        const double v = g.V(iv);
        crossings.clear();
        for (const auto& s : segs) {
            const double lo = std::min(s[1], s[3]), hi = std::max(s[1], s[3]);
            if (!(v >= lo && v < hi))
                continue;  // half-open: a shared end counts once
            crossings.push_back(s[0] + (v - s[1]) / (s[3] - s[1]) * (s[2] - s[0]));
        }
        if (crossings.size() % 2 != 0)
            return false;
        std::sort(crossings.begin(), crossings.end());
        std::size_t before = 0;
        for (int iu = 0; iu <= nu; ++iu) {
            const double u = g.U(iu);
            while (before < crossings.size() && crossings[before] < u)
                ++before;
            flags[static_cast<std::size_t>(iu + W * iv)] = (before % 2 == 1 || nearBoundary(iu, iv)) ? 1 : 0;
        }
    }
    g.onFace = std::move(flags);
    return true;
}

// Whether a (u, v) lies on a face, from the face's boundary in (u, v): a
// point farther than `band` from the boundary's samples is on the face when
// a line along u crosses the boundary an odd number of times beyond it; a
// nearer one is left to the face itself (the samples are joined by chords,
// which stray from the true boundary by less than the band).
class TrimPolygon {
public:
    static constexpr int kOff = 0, kOn = 1, kAsk = -1;

    // `bands`: per piece, how far its edge may stray from it in (u, v) when
    // that is known to be less than the longest piece (else infinite).
    // `onWithin`: per piece, how near it a point lies on the face for sure (-1 none).
    TrimPolygon(const ReFaceGrid& g, const std::vector<std::array<double, 4>>& segs, const std::vector<double>& bands,
                const std::vector<double>& onWithin)
        : m_segs(segs), m_u0(g.u0), m_v0(g.v0), m_du(g.Du()), m_dv(g.Dv()), m_nu(g.nu), m_nv(g.nv)
    {
        const double Ru = g.u1 - g.u0, Rv = g.v1 - g.v0, tol = 1e-9 * std::max(Ru, Rv);
        double longest = 0;
        for (const auto& q : segs)
            longest = std::max(longest, std::hypot(q[2] - q[0], q[3] - q[1]));
        m_bands.assign(segs.size(), longest + tol);
        m_onWithin.assign(segs.size(), -1.0);
        for (std::size_t i = 0; i < segs.size() && i < onWithin.size(); ++i)
            m_onWithin[i] = onWithin[i];
        for (std::size_t i = 0; i < segs.size() && i < bands.size(); ++i)
            if (bands[i] >= 0)
                m_bands[i] = std::min(m_bands[i], bands[i] + tol);
        m_rows.assign(static_cast<std::size_t>(m_nv), {});
        m_near.assign(static_cast<std::size_t>(m_nu) * static_cast<std::size_t>(m_nv), {});
        for (std::size_t i = 0; i < segs.size(); ++i) {
            const auto& q = segs[i];
            const double band = m_bands[i];
            const double vlo = std::min(q[1], q[3]), vhi = std::max(q[1], q[3]);
            for (int r = Row(vlo - tol); r <= Row(vhi + tol); ++r)
                m_rows[static_cast<std::size_t>(r)].push_back(static_cast<int>(i));
            const double ulo = std::min(q[0], q[2]) - band, uhi = std::max(q[0], q[2]) + band;
            for (int r = Row(vlo - band); r <= Row(vhi + band); ++r)
                for (int c = Column(ulo); c <= Column(uhi); ++c)
                    m_near[static_cast<std::size_t>(c + m_nu * r)].push_back(static_cast<int>(i));
        }
    }

    // kOn, kOff, or kAsk near the boundary.
    int Where(double u, double v) const
    {
        const int c = Column(u), r = Row(v);
        bool near = false;
        for (int i : m_near[static_cast<std::size_t>(c + m_nu * r)]) {
            const auto& q = m_segs[static_cast<std::size_t>(i)];
            const double ex = q[2] - q[0], ey = q[3] - q[1], len2 = ex * ex + ey * ey;
            const double t = len2 > 0 ? std::clamp(((u - q[0]) * ex + (v - q[1]) * ey) / len2, 0.0, 1.0) : 0.0;
            const double d = std::hypot(u - q[0] - t * ex, v - q[1] - t * ey);
            if (d <= m_onWithin[static_cast<std::size_t>(i)])
                return kOn;  // within the tolerance of the edge
            near = near || d <= m_bands[static_cast<std::size_t>(i)];
        }
        if (near)
            return kAsk;
        int crossings = 0;
        for (int i : m_rows[static_cast<std::size_t>(r)]) {
            const auto& q = m_segs[static_cast<std::size_t>(i)];
            const double lo = std::min(q[1], q[3]), hi = std::max(q[1], q[3]);
            if (!(v >= lo && v < hi))
                continue;  // half-open: a shared end counts once
            if (q[0] + (v - q[1]) / (q[3] - q[1]) * (q[2] - q[0]) > u)
                ++crossings;
        }
        return crossings % 2 == 1 ? kOn : kOff;
    }

private:
    int Column(double u) const { return std::clamp(static_cast<int>(std::floor((u - m_u0) / m_du)), 0, m_nu - 1); }
    int Row(double v) const { return std::clamp(static_cast<int>(std::floor((v - m_v0) / m_dv)), 0, m_nv - 1); }

    const std::vector<std::array<double, 4>>& m_segs;
    double m_u0, m_v0, m_du, m_dv;
    int m_nu, m_nv;
    std::vector<double> m_bands;           // per piece: within it the face itself is asked
    std::vector<double> m_onWithin;        // per piece: within it a point is on the face
    std::vector<std::vector<int>> m_rows;  // per grid row: the pieces spanning part of it
    std::vector<std::vector<int>> m_near;  // per cell: the pieces within the band of it
};

// The polygon of each cell the trim crosses (corners on the face and
// off it): walking the cell counter-clockwise, its on-face corners and the
// points where the face's boundary crosses its sides.  A crossing takes the
// colour of the on-face end of its side.
void BuildTrimCellPolygons(const HostFace& hf, ReFaceDeviationMap& face)
{
    const ReFaceGrid& g = face.grid;
    face.trimCellPoints.assign(static_cast<std::size_t>(g.NodeCount()), {});
    if (g.onFace.size() != static_cast<std::size_t>(g.NodeCount()))
        return;
    // The boundary's pieces with their (u, v) boxes, for a quick rejection.
    const std::vector<std::array<double, 4>>& segs = face.boundarySegs;
    const int W = g.nu + 1;
    for (int r = 0; r < g.nv; ++r)
        for (int c = 0; c < g.nu; ++c) {
            const int j = c + W * r, J = j + W;
            const auto F = [&](int node) { return g.onFace[static_cast<std::size_t>(node)] != 0; };
            const int on = F(j) + F(j + 1) + F(J) + F(J + 1);
            if (on == 0 || on == 4)
                continue;
            auto& poly = face.trimCellPoints[static_cast<std::size_t>(j)];
            const UV LL = {g.U(c), g.V(r)}, LR = {g.U(c + 1), g.V(r)}, UR = {g.U(c + 1), g.V(r + 1)},
                     UL = {g.U(c), g.V(r + 1)};
            const auto corner = [&](int node, const UV& uv) {
                poly.push_back({g.points[static_cast<std::size_t>(node)], uv, ReNoDeviation, node});
            };
            const auto crossing = [&](const UV& a, const UV& b, int node) {
                const double grow = 1e-6 * (std::abs(b[0] - a[0]) + std::abs(b[1] - a[1]));
                const double lo0 = std::min(a[0], b[0]) - grow, hi0 = std::max(a[0], b[0]) + grow;
                const double lo1 = std::min(a[1], b[1]) - grow, hi1 = std::max(a[1], b[1]) + grow;
                for (const auto& s : segs) {
                    if (std::max(s[0], s[2]) < lo0 || std::min(s[0], s[2]) > hi0 || std::max(s[1], s[3]) < lo1 ||
                        std::min(s[1], s[3]) > hi1)
                        continue;
                    UV at;
                    // A corner within the classification's tolerance of the
                    // boundary may see it just beyond the side's end.
                    if (!SegmentsMeet(a, b, {s[0], s[1]}, {s[2], s[3]}, at, 1e-6))
                        continue;
                    Point p, normal;
                    if (!hf.Evaluate(at[0], at[1], p, normal))
                        return;
                    poly.push_back({p, at, ReNoDeviation, node});
                    return;
                }
            };
            if (F(j))
                corner(j, LL);
            if (!F(j) && F(j + 1))
                crossing(LL, LR, j + 1);
            if (F(j + 1))
                corner(j + 1, LR);
            if (!F(j + 1) && F(j))
                crossing(LL, LR, j);
            if (!F(j + 1) && F(J + 1))
                crossing(LR, UR, J + 1);
            if (F(J + 1))
                corner(J + 1, UR);
            if (!F(J + 1) && F(j + 1))
                crossing(LR, UR, j + 1);
            if (!F(J + 1) && F(J))
                crossing(UR, UL, J);
            if (F(J))
                corner(J, UL);
            if (!F(J) && F(J + 1))
                crossing(UR, UL, J + 1);
            if (!F(J) && F(j))
                crossing(UL, LL, j);
            if (!F(j) && F(J))
                crossing(UL, LL, J);
        }
}

// Pairs of compared faces that meet smoothly: a middle of a side of one
// face's parameter box lying on a later face (within 1e-5), where the two
// normals are parallel or opposite.  Recorded both ways.
void FindFaceNeighbours(SurfaceToMeshDeviationResult& r, const std::vector<HostFace>& host, double meanTriangle)
{
    const std::size_t n = host.size();
    r.faceNeighbours.assign(n, {});
    const double T = 2 * std::sqrt(2 * meanTriangle);
    std::vector<std::array<double, 6>> boxes(n, {1e300, 1e300, 1e300, -1e300, -1e300, -1e300});
    for (std::size_t f = 0; f < n; ++f) {
        if (!host[f].usable)
            continue;
        Point blo, bhi;
        if (host[f].face->Box(blo, bhi))
            boxes[f] = {blo[0], blo[1], blo[2], bhi[0], bhi[1], bhi[2]};
    }
    for (std::size_t a = 0; a < n; ++a) {
        if (!host[a].usable)
            continue;
        const ReFaceGrid& g = r.faces[a].grid;
        const double um = (g.u0 + g.u1) / 2, vm = (g.v0 + g.v1) / 2;
        const UV sides[4] = {{um, g.v0}, {g.u1, vm}, {um, g.v1}, {g.u0, vm}};
        for (const UV& side : sides) {
            Point p, N;
            if (!host[a].Evaluate(side[0], side[1], p, N))
                continue;
            for (std::size_t b = a + 1; b < n; ++b) {
                if (!host[b].usable)
                    continue;
                const auto& bx = boxes[b];
                if (!(bx[0] - T < p[0] && p[0] < bx[3] + T && bx[1] - T < p[1] && p[1] < bx[4] + T &&
                      bx[2] - T < p[2] && p[2] < bx[5] + T))
                    continue;
                // A plane farther from the point than the tolerance (twice
                // over) holds no point of its face near enough: no host query.
                if (host[b].affine && host[b].PlaneDistance(p) > 2e-5)
                    continue;
                Point q, at, M;
                double u, v;
                if (!host[b].Closest(p, q, u, v) || !host[b].Evaluate(u, v, at, M))
                    continue;
                if (ReClassifyDirections(M, N) >= 0 && Distance(q, p) < 1e-5) {
                    r.faceNeighbours[a].push_back(static_cast<int>(b));
                    r.faceNeighbours[b].push_back(static_cast<int>(a));
                    break;
                }
            }
        }
    }
}

// The border nodes of each face's smooth neighbours that lie on it (within
// 1e-5), each placed in the face's own grid and kept in the border cell
// holding it, ordered along the border.
void CollectStitchPoints(SurfaceToMeshDeviationResult& r, const std::vector<HostFace>& host)
{
    const std::size_t n = host.size();
    for (std::size_t f = 0; f < n; ++f)
        r.faces[f].cellStitchPoints.assign(static_cast<std::size_t>(r.faces[f].grid.NodeCount()), {});
    if (n < 2)
        return;
    for (std::size_t f = 0; f < n; ++f) {
        if (!host[f].usable || f >= r.faceNeighbours.size())
            continue;
        ReFaceDeviationMap& face = r.faces[f];
        const ReFaceGrid& g = face.grid;
        const int nu = g.nu, nv = g.nv;
        const double du = g.Du(), dv = g.Dv();
        for (int other : r.faceNeighbours[f]) {
            const ReFaceGrid& h = r.faces[static_cast<std::size_t>(other)].grid;
            for (int row = 0; row <= h.nv; ++row)
                for (int col = 0; col <= h.nu; ++col) {
                    if (row != 0 && row != h.nv && col != 0 && col != h.nu)
                        continue;
                    const Point& P = h.points[static_cast<std::size_t>(col + (h.nu + 1) * row)];
                    Point q;
                    double u, v;
                    if (!host[f].Closest(P, q, u, v) || !(Distance(q, P) < 1e-5))
                        continue;
                    if (u < g.u0 - 1e-6)
                        u = g.u1;
                    else if (u > g.u1 + 1e-6)
                        u = g.u0;
                    if (v < g.v0 - 1e-6)
                        v = g.v1;
                    else if (v > g.v1 + 1e-6)
                        v = g.v0;
                    const int a = CellIndex(u, g.u0, du, nu), b = CellIndex(v, g.v0, dv, nv);
                    int side;
                    if (a == 0 || a == nu - 1)
                        side = 0;
                    else if (b == 0 || b == nv - 1)
                        side = 1;
                    else
                        continue;  // an inner cell
                    face.cellStitchPoints[static_cast<std::size_t>(a + (nu + 1) * b)].push_back(
                        {q, (u - g.u0) / du, (v - g.v0) / dv, side});
                }
        }
        // Along the border: by gu in the rows' cells, by gv in the columns' (stable).
        for (auto& list : face.cellStitchPoints)
            std::stable_sort(list.begin(), list.end(), [](const ReDeviationStitch& x, const ReDeviationStitch& y) {
                return x.side == 1 ? x.gu < y.gu : x.gv < y.gv;
            });
    }
}

// The mesh's open boundary laid on the faces: a boundary edge with both
// ends filed on one face joins their feet there; one whose ends lie on two
// faces (or one on none) is laid on each end's face, the other end
// projected onto it, carrying its own end's deviation at both ends; one
// whose ends lie on no face is laid on each end's nearest candidate face
// (reached along its normal), its deviations held to the range found.
void ProjectMeshBoundary(const ReMesh& mesh, SurfaceToMeshDeviationResult& r, const std::vector<HostFace>& host,
                         const std::vector<std::vector<int>>& faceVertices)
{
    for (ReFaceDeviationMap& face : r.faces)
        face.meshBoundarySegs.clear();
    const int nv = mesh.GetNumOfVertices();
    std::vector<std::array<int, 2>> edges;
    if (mesh.GetNumOfEdges() > 0) {
        for (int e = 0; e < mesh.GetNumOfEdges(); ++e) {
            const ReEdge& edge = mesh.GetEdgeAt(e);
            if (edge.IsDeleted() || !edge.IsBoundaryEdge())
                continue;
            int a, b;
            edge.GetTwoVerticesID(a, b);
            edges.push_back({a, b});
        }
    } else {
        // No edge records: the sides that one triangle alone holds, as it
        // walks them.
        ReEdgeIndex index;
        if (index.Build(mesh).IsDone())
            for (int e = 0; e < index.NumEdges(); ++e)
                if (index.IsBoundary(e)) {
                    const int from = index.From(e, 0);
                    edges.push_back({from, from == index.Low(e) ? index.High(e) : index.Low(e)});
                }
    }
    // Projection of vertex w onto the trimmed face f: its foot, (u, v) as
    // the host gives it and folded into the face's box across a seam.
    struct Projection {
        Point foot{};
        UV raw{}, uv{};
    };
    const auto project = [&](int f, int w, Projection& out) {
        const HostFace& hf = host[static_cast<std::size_t>(f)];
        const ReFaceGrid& g = r.faces[static_cast<std::size_t>(f)].grid;
        double u, v;
        if (!hf.usable || !hf.Closest(r.points[static_cast<std::size_t>(w)], out.foot, u, v))
            return false;
        out.raw = {u, v};
        hf.FoldIntoBox(g.u0, g.u1, g.v0, g.v1, u, v);
        out.uv = {u, v};
        return true;
    };
    // The signed distance of vertex w from face f at its projection, and the
    // class of its offset against the normal (-1: beside the face).
    const auto signedDistance = [&](int f, int w, const Projection& at, int& side) {
        Point point, normal;
        side = -1;
        if (!host[static_cast<std::size_t>(f)].Evaluate(at.raw[0], at.raw[1], point, normal))
            return 0.0;
        const Point& p = r.points[static_cast<std::size_t>(w)];
        const Point d = {p[0] - at.foot[0], p[1] - at.foot[1], p[2] - at.foot[2]};
        const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        side = ReClassifyDirections(d, normal);
        double signedValue = side == 1 ? -dist : dist;
        if (r.faces[static_cast<std::size_t>(f)].bReversed)
            signedValue = -signedValue;
        return signedValue;
    };
    // The range of the deviations found so far.
    double maxDev = -1e20, minDev = 1e20;
    for (std::size_t j = 0; j < r.faceOf.size(); ++j)
        if (r.faceOf[j] >= 0) {
            maxDev = std::max(maxDev, r.deviations[j]);
            minDev = std::min(minDev, r.deviations[j]);
        }
    const auto clampToRange = [&](double d) { return std::max(std::min(d, maxDev), minDev); };
    const auto candidatesOf = [&](int w) {
        std::vector<int> list;
        for (std::size_t f = 0; f < faceVertices.size(); ++f)
            if (std::binary_search(faceVertices[f].begin(), faceVertices[f].end(), w))
                list.push_back(static_cast<int>(f));
        return list;
    };
    // The candidate face nearest vertex w along its normal: none when w
    // lies beside every candidate.
    const auto bestFace = [&](const std::vector<int>& faces, int w, Projection& at, double& value) {
        int found = -1;
        double best = 1e15;
        for (int f : faces) {
            Projection p;
            if (!project(f, w, p))
                continue;
            int side;
            const double d = signedDistance(f, w, p, side);
            if (side < 0 || !(std::abs(d) < best))
                continue;
            best = std::abs(d), found = f, at = p, value = d;
        }
        return found;
    };
    constexpr double kApart = 1e-6;
    for (const auto& [a, b] : edges) {
        if (a < 0 || b < 0 || a >= nv || b >= nv)
            continue;
        const std::size_t A = static_cast<std::size_t>(a), B = static_cast<std::size_t>(b);
        const int fa = r.faceOf[A], fb = r.faceOf[B];
        const auto append = [&](int f, const ReDeviationBoundarySeg& seg) {
            if (DistanceUV(seg.s, seg.e) >= kApart)
                r.faces[static_cast<std::size_t>(f)].meshBoundarySegs.push_back(seg);
        };
        if (fa >= 0 && fa == fb) {
            append(fa, {r.footParams[A], r.footParams[B], r.deviations[A], r.deviations[B], r.footPoints[A],
                        r.footPoints[B], a, b});
            continue;
        }
        if (fa >= 0 || fb >= 0) {
            Projection p;
            if (fa >= 0 && project(fa, b, p))
                append(fa, {r.footParams[A], p.uv, r.deviations[A], r.deviations[A], r.footPoints[A], p.foot, a, b});
            if (fb >= 0 && project(fb, a, p))
                append(fb, {p.uv, r.footParams[B], r.deviations[B], r.deviations[B], p.foot, r.footPoints[B], a, b});
            continue;
        }
        // Neither end kept a face: each end's nearest candidate along its
        // normal takes the edge, the other end projected onto it.
        const std::vector<int> candA = candidatesOf(a), candB = candidatesOf(b);
        if (candA.empty() || candB.empty())
            continue;
        Projection pa, pb;
        double da = 0, db = 0;
        const int g = bestFace(candA, a, pa, da);
        if (g >= 0 && !faceVertices[static_cast<std::size_t>(g)].empty()) {
            Projection q;
            if (project(g, b, q)) {
                da = clampToRange(da);
                int side;
                const double other = signedDistance(g, b, q, side);
                const double end = side != -1 && other >= minDev && other <= maxDev ? other : da;
                if (DistanceUV(pa.uv, q.uv) < kApart)
                    continue;
                append(g, {pa.uv, q.uv, da, end, pa.foot, q.foot, a, b});
            }
        }
        const int h = bestFace(candB, b, pb, db);
        if (h >= 0 && h != g && g >= 0 && !faceVertices[static_cast<std::size_t>(h)].empty()) {
            Projection q;
            if (project(h, a, q)) {
                db = clampToRange(db);
                int side;
                const double other = signedDistance(h, a, q, side);
                const double start = side != -1 && other >= minDev && other <= maxDev ? other : db;
                append(h, {q.uv, pb.uv, start, db, q.foot, pb.foot, a, b});
            }
        }
    }
}

// The mesh boundary laid on a face cut by the face's grid: each segment's
// ends go to their cells, its crossings of the grid lines to the cells on
// both sides of the line, each with the deviation interpolated along the
// segment and its point on the face.  A segment across a periodic seam is
// cut as two pieces, each running past the box by one period.
void ClipMeshBoundaryToGrid(const HostFace& hf, ReFaceDeviationMap& face)
{
    const ReFaceGrid& g = face.grid;
    const int nu = g.nu, nv = g.nv, W = nu + 1;
    face.cellBoundaryPoints.assign(static_cast<std::size_t>(g.NodeCount()), {});
    const double du = g.Du(), dv = g.Dv(), Pu = g.u1 - g.u0, Pv = g.v1 - g.v0;
    const auto near = [&](int cell, const UV& uv, double tolerance) {
        for (const ReDeviationCellPoint& q : face.cellBoundaryPoints[static_cast<std::size_t>(cell)])
            if (DistanceUV(q.uv, uv) < tolerance)
                return true;
        return false;
    };
    for (const ReDeviationBoundarySeg& seg : face.meshBoundarySegs) {
        const int cs = CellIndex(seg.s[0], g.u0, du, nu), rs = CellIndex(seg.s[1], g.v0, dv, nv);
        const int ks = cs + W * rs;
        if (!near(ks, seg.s, 1e-5))
            face.cellBoundaryPoints[static_cast<std::size_t>(ks)].push_back({seg.footS, seg.s, seg.devS, -1, seg.a});
        const int ce = seg.e[0] - g.u0 >= 0 ? CellIndex(seg.e[0], g.u0, du, nu) : cs;
        const int re = seg.e[1] - g.v0 >= 0 ? CellIndex(seg.e[1], g.v0, dv, nv) : rs;
        const int ke = ce + W * re;
        if (!near(ke, seg.e, 1e-5))
            face.cellBoundaryPoints[static_cast<std::size_t>(ke)].push_back({seg.footE, seg.e, seg.devE, -1, seg.b});
        const double len = DistanceUV(seg.s, seg.e);
        if (len < 1e-5)
            continue;
        // Pieces: the segment itself, or across a seam its two halves
        // running past the box.
        std::vector<std::array<UV, 2>> pieces;
        if (hf.period[1] > 0 && std::abs(seg.e[1] - seg.s[1]) > 0.5 * Pv) {
            const double shift = seg.e[1] > seg.s[1] ? Pv : -Pv;
            pieces.push_back({seg.s, UV{seg.e[0], seg.e[1] - shift}});
            pieces.push_back({UV{seg.s[0], seg.s[1] + shift}, seg.e});
        } else if (hf.period[0] > 0 && std::abs(seg.e[0] - seg.s[0]) > 0.5 * Pu) {
            const double shift = seg.e[0] > seg.s[0] ? Pu : -Pu;
            pieces.push_back({seg.s, UV{seg.e[0] - shift, seg.e[1]}});
            pieces.push_back({UV{seg.s[0] + shift, seg.s[1]}, seg.e});
        } else {
            pieces.push_back({seg.s, seg.e});
        }
        for (const auto& piece : pieces) {
            const UV& p0 = piece[0];
            const UV& p1 = piece[1];
            const double pieceLen = DistanceUV(p0, p1);
            // Deviation at parameter t of the piece: from the segment's own
            // ends, by the distance along the segment.
            const auto file = [&](const UV& at, double t, int horizontalLine, int verticalLine) {
                if (at[0] < g.u0 - kSeamSlack || at[0] > g.u1 + kSeamSlack || at[1] < g.v0 - kSeamSlack ||
                    at[1] > g.v1 + kSeamSlack)
                    return;
                const double along = std::clamp(
                    &piece == &pieces.front() ? t * pieceLen : len - (1 - t) * pieceLen, 0.0, len);
                const double dev = seg.devS * (len - along) / len + seg.devE * along / len;
                Point p, normal;
                if (!hf.Evaluate(at[0], at[1], p, normal))
                    return;
                std::vector<int> targets;
                int test = -1;
                if (horizontalLine >= 0) {
                    const int c = CellIndex(at[0], g.u0, du, nu), k = c + W * horizontalLine;
                    if (horizontalLine == 0)
                        targets = {k}, test = k;
                    else if (horizontalLine == nv)
                        targets = {k - W}, test = k - W;
                    else
                        targets = {k, k - W}, test = k;
                } else {
                    const int rr = CellIndex(at[1], g.v0, dv, nv), k = verticalLine + W * rr;
                    if (verticalLine == 0)
                        targets = {k}, test = k;
                    else if (verticalLine == nu)
                        targets = {k - 1}, test = k - 1;
                    else
                        targets = {k, k - 1}, test = k;
                }
                if (near(test, at, 1e-6))
                    return;
                for (int t2 : targets)
                    face.cellBoundaryPoints[static_cast<std::size_t>(t2)].push_back({p, at, dev, -1, seg.a});
            };
            // Row lines crossed.
            const double dvp = p1[1] - p0[1], dup = p1[0] - p0[0];
            if (std::abs(dvp) > 0) {
                const int lo = std::max(0, static_cast<int>(std::ceil((std::min(p0[1], p1[1]) - g.v0) / dv)));
                const int hi = std::min(nv, static_cast<int>(std::floor((std::max(p0[1], p1[1]) - g.v0) / dv)));
                for (int row = lo; row <= hi; ++row) {
                    const double t = (g.V(row) - p0[1]) / dvp;
                    if (t >= 0 && t <= 1)
                        file({p0[0] + t * dup, g.V(row)}, t, row, -1);
                }
            }
            if (std::abs(dup) > 0) {
                const int lo = std::max(0, static_cast<int>(std::ceil((std::min(p0[0], p1[0]) - g.u0) / du)));
                const int hi = std::min(nu, static_cast<int>(std::floor((std::max(p0[0], p1[0]) - g.u0) / du)));
                for (int col = lo; col <= hi; ++col) {
                    const double t = (g.U(col) - p0[0]) / dup;
                    if (t >= 0 && t <= 1)
                        file({g.U(col), p0[1] + t * dvp}, t, -1, col);
                }
            }
        }
    }
}


}  // namespace

SurfaceToMeshDeviationResult ComputeSurfaceDeviation(const ReMesh& mesh, const std::vector<const ReFaceQuery*>& faces,
                                                     const SurfaceToMeshDeviationParams& params)
{
    SurfaceToMeshDeviationResult r;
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
    // Host queries take microseconds each: the Cancel is looked at every few
    // steps (every thousand of the closed-form ones), so that a stop comes
    // within a fraction of a second; the progress
    // is shown only when its percentage moves forward (showing it costs far
    // more than a step, and a bar never runs back).
    int shownPercent = -1;
    const auto carryOn = [&shownPercent](const ReProgress& phase, std::size_t i, std::size_t n) {
        const int percent = phase.From() + static_cast<int>((phase.To() - phase.From()) * static_cast<double>(i) /
                                                            static_cast<double>(std::max<std::size_t>(n, 1)));
        if (percent <= shownPercent)
            return !phase.Stopped();
        shownPercent = percent;
        return phase.Report(percent);
    };
    // A stop leaves nothing half made.
    const auto stop = [&r] {
        r = {};
        r.Stop();
        return std::move(r);
    };
    // The mesh: vertex positions, area and box.
    const std::size_t V = static_cast<std::size_t>(nv);
    const int nt = mesh.GetNumOfFaces();
    const int parts = params.threads > 0 ? params.threads : ReThreadsFor(std::max<std::int64_t>(nv, nt));
    // The per-vertex arrays made side by side: making one means touching
    // all its fresh memory, which is dear on a million vertices.
    // Each is asked for in huge pages first: a million fresh pages one by
    // one cost more than filling them.
    std::vector<char> usableVertex;
    const auto sizeLarge = [V](auto& v) {
        v.reserve(V);
        ReAdviseHugePages(v.data(), V * sizeof(v[0]), std::size_t(4) << 20);
        v.resize(V);
    };
    ReForEachPiece(parts, 6, [&](std::size_t k) {
        switch (k) {
        case 0: sizeLarge(r.points); break;
        case 1: sizeLarge(r.deviations); break;
        case 2: sizeLarge(r.faceOf); break;
        case 3: sizeLarge(r.footParams); break;
        case 4: sizeLarge(r.footPoints); break;
        default: usableVertex.assign(V, 0); break;
        }
    });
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
    for (std::size_t f = 0; f < n; ++f) {
        HostFace& hf = host[f];
        ReFaceDeviationMap& face = r.faces[f];
        hf.face = faces[f];
        if (phases[0].Stopped()) {
            return stop();
        }
        if (!hf.face) {
            r.unusableFaces.push_back(static_cast<int>(f));
            continue;
        }
        std::array<double, 4> b{};
        if (!hf.face->ParamBox(b[0], b[1], b[2], b[3]) || !(b[1] > b[0]) || !(b[3] > b[2]) ||
            !std::all_of(b.begin(), b.end(), [](double x) { return std::isfinite(x); })) {
            r.unusableFaces.push_back(static_cast<int>(f));  // no surface or a degenerate box
            continue;
        }
        face.grid.u0 = b[0], face.grid.u1 = b[1], face.grid.v0 = b[2], face.grid.v1 = b[3];
        face.bReversed = hf.face->Reversed();
        hf.face->Periods(hf.period[0], hf.period[1]);
        hf.period[0] = std::isfinite(hf.period[0]) && hf.period[0] > 0 ? hf.period[0] : 0.0;
        hf.period[1] = std::isfinite(hf.period[1]) && hf.period[1] > 0 ? hf.period[1] : 0.0;
        if (const std::unique_ptr<ReBSurface> spline = hf.face->SplineForm()) {
            ReSurfaceProjectParams pp;
            pp.bSeedWithWarmStart = false;  // mesh vertices follow each other closely
            auto projector = std::make_unique<ReSurfaceProjector>(*spline, pp);
            if (projector->IsValid()) {
                hf.projector = std::move(projector);
                face.bSpline = true;
            }
        }
        face.dArea = hf.face->Area();
        if (!std::isfinite(face.dArea) || face.dArea < 0)
            face.dArea = 0;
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
        Point blo, bhi;
        if (!host[f].face->Box(blo, bhi))
            continue;
        for (std::size_t k = 0; k < 3; ++k) {
            flo[k] = std::min({flo[k], blo[k], bhi[k]});
            fhi[k] = std::max({fhi[k], blo[k], bhi[k]});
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
    std::vector<Point> measured;
    measured.reserve(V);
    ReAdviseHugePages(measured.data(), V * sizeof(Point), std::size_t(4) << 20);
    measured.resize(V);
    ReRunRanges(parts, V, [&](int, std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j)
            measured[j] = usableVertex[j] ? r.points[j] : Point{NAN, NAN, NAN};
    });
    ReAlgoParams candidateParams;
    candidateParams.progress = phases[1];
    candidateParams.threads = params.threads;
    ReCandidateFaces candidates = ReBuildCandidateFaces(measured, samples, std::max(margin, maxDistance), candidateParams);
    if (candidates.IsStopped()) {
        return stop();
    }

    // Face grids: counts from each face's share of the mesh, nodes on the
    // trimmed face or off it; where the face's boundary in (u, v) closes,
    // it tells which feet lie on the face.
    std::vector<std::unique_ptr<TrimPolygon>> trims(n);
    const int budget = static_cast<int>(V);
    for (std::size_t f = 0; f < n; ++f) {
        ReFaceDeviationMap& face = r.faces[f];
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
        // The face's own boundary in (u, v) first: it tells which nodes lie
        // on the face (the host is asked node by node only where it cannot).
        std::vector<double> bands, onWithin;
        BuildFaceBoundaryUV(host[f], face, std::sqrt(2 * meanTriangle), bands, onWithin);
        const bool byBoundary = ClassifyNodesByBoundary(host[f], g, face.boundarySegs);
        if (byBoundary)
            trims[f] = std::make_unique<TrimPolygon>(g, face.boundarySegs, bands, onWithin);
        const double h = std::min(extent[f] / std::max(g.nu, g.nv), 2 * std::sqrt(2 * meanTriangle));
        for (int iv = 0; iv <= g.nv; ++iv)
            for (int iu = 0; iu <= g.nu; ++iu) {
                const std::size_t k = static_cast<std::size_t>(iu + (g.nu + 1) * iv);
                if (!carryOn(phases[2].Sub(static_cast<int>(100 * f / n), static_cast<int>(100 * (f + 1) / n)), k, nodes)) {
                    return stop();
                }
                if (host[f].affine) {
                    for (std::size_t a = 0; a < 3; ++a)
                        g.points[k][a] = host[f].origin[a] + g.U(iu) * host[f].a[a] + g.V(iv) * host[f].b[a];
                } else {
                    Point normal;
                    if (!host[f].Evaluate(g.U(iu), g.V(iv), g.points[k], normal)) {
                        g.onFace[k] = 0;
                        continue;
                    }
                }
                if (!byBoundary)
                    g.onFace[k] = OnTrimmedFace(host[f], g.points[k], h / 30) ? 1 : 0;
            }
    }

    // Mapping: each face's candidate vertices projected onto it.
    Recorder recorder{r, maxDistance};
    constexpr std::size_t kBlock = 1 << 18;
    std::vector<std::vector<int>> nearTrimAt;  // per part: vertices for the host's query
    std::vector<std::vector<int>> hitChange;   // per part: change of each face's hit count
    std::size_t done = 0, total = 0;
    for (const auto& list : candidates.faceVertices)
        total += list.size();
    for (std::size_t f = 0; f < n; ++f) {
        const HostFace& hf = host[f];
        const std::vector<int>& list = candidates.faceVertices[f];
        if (!hf.usable || list.empty())
            continue;
        if (phases[3].Stopped()) {
            return stop();
        }
        const ReFaceGrid& g = r.faces[f].grid;
        // Whether a foot inside the face's box lies on the face: by the
        // face's boundary in (u, v) away from it; near it, and on a face
        // whose boundary does not close (a periodic one), within a cell of a
        // node off the face, the face itself says (TrimPolygon::kAsk).  (A
        // node is on the face within a small distance of it, so a cell whose
        // corners are all on may still reach past the trim: only a cell
        // whose neighbours' corners are all on lies wholly on the face.)
        const TrimPolygon* trim = trims[f].get();
        const auto where = [&](double u, double v) {
            if (trim)
                return trim->Where(u, v);
            const int c = g.CellOf(u, v), W = g.nu + 1, cu = c % W, cv = c / W;
            for (int iv = std::max(0, cv - 1); iv <= std::min(g.nv, cv + 2); ++iv)
                for (int iu = std::max(0, cu - 1); iu <= std::min(g.nu, cu + 2); ++iu)
                    if (!g.onFace[static_cast<std::size_t>(iu + W * iv)])
                        return TrimPolygon::kAsk;
            return TrimPolygon::kOn;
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
                return stop();
            }
            feet = std::move(batch.feet);
        }
        // A planar face in closed form: its vertices weighed and taken side
        // by side, a block at a time (each vertex is on the list once, so
        // each writes only its own entries; the faces' hit counts are summed
        // per part); those whose foot lies near the trim go to the host's
        // trimmed-face query after, in order.
        if (hf.affine) {
            const Point normal = {hf.a[1] * hf.b[2] - hf.a[2] * hf.b[1], hf.a[2] * hf.b[0] - hf.a[0] * hf.b[2],
                                  hf.a[0] * hf.b[1] - hf.a[1] * hf.b[0]};
            for (std::size_t b0 = 0; b0 < list.size(); b0 += kBlock) {
                const std::size_t b1 = std::min(list.size(), b0 + kBlock);
                const int parts = params.threads > 0 ? params.threads : ReThreadsForItems(b1 - b0, 8192);
                nearTrimAt.resize(std::max<std::size_t>(nearTrimAt.size(), static_cast<std::size_t>(parts)));
                hitChange.resize(std::max<std::size_t>(hitChange.size(), static_cast<std::size_t>(parts)));
                std::atomic<bool> stopped{false};
                ReRunRanges(parts, b1 - b0, [&](int part, std::size_t from, std::size_t to) {
                    std::vector<int>& hostAt = nearTrimAt[static_cast<std::size_t>(part)];
                    std::vector<int>& change = hitChange[static_cast<std::size_t>(part)];
                    hostAt.clear();
                    change.assign(n, 0);
                    for (std::size_t i = from; i < to; ++i) {
                        if (((i - from) & 4095) == 0) {
                            // Part 0's share of the block, scaled to the whole block (and no further).
                            const std::size_t reached =
                                done + std::min(b1, b0 + (i - from) * static_cast<std::size_t>(parts));
                            const bool carry = part == 0 ? carryOn(phases[3], reached, total) : !phases[3].Stopped();
                            if (!carry || stopped.load(std::memory_order_relaxed)) {
                                stopped = true;
                                return;
                            }
                        }
                        const int j = list[b0 + i];
                        double u, v;
                        hf.AffineParams(r.points[static_cast<std::size_t>(j)], u, v);
                        // A perpendicular foot beyond the face's box: not over the face.
                        if (!InFaceBox(g, u, v))
                            continue;
                        const int at = where(u, v);
                        if (at == TrimPolygon::kOff)
                            continue;  // the foot lies beyond the trim: not over the face
                        if (at == TrimPolygon::kAsk) {
                            hostAt.push_back(j);
                            continue;
                        }
                        Point foot;
                        hf.AffinePoint(u, v, foot);
                        const Recorder::Decision take = recorder.Decide(f, j, foot, normal, u, v);
                        if (!take.take)
                            continue;
                        const int before = recorder.Take(f, j, foot, u, v, take);
                        if (before >= 0)
                            --change[static_cast<std::size_t>(before)];
                        ++change[f];
                    }
                });
                if (stopped) {
                    return stop();
                }
                for (int part = 0; part < parts; ++part)
                    for (std::size_t k = 0; k < n; ++k)
                        r.faces[k].nHits += hitChange[static_cast<std::size_t>(part)][k];
                std::size_t asked = 0;
                for (int part = 0; part < parts; ++part)
                    for (const int j : nearTrimAt[static_cast<std::size_t>(part)]) {
                        // The perpendicular foot, kept when the face says it lies on it.
                        Point foot;
                        double u = 0, v = 0;
                        hf.AffineFoot(r.points[static_cast<std::size_t>(j)], foot, u, v);
                        if (hf.face->Contains(u, v, foot))
                            recorder.Record(f, j, foot, normal, u, v);
                        if ((++asked & 63) == 0 && !carryOn(phases[3], done + b0, total)) {
                            return stop();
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
                if (!InFaceBox(g, u, v))
                    continue;
                normal = {hf.a[1] * hf.b[2] - hf.a[2] * hf.b[1], hf.a[2] * hf.b[0] - hf.a[0] * hf.b[2],
                          hf.a[0] * hf.b[1] - hf.a[1] * hf.b[0]};
                const int at = where(u, v);
                if (at == TrimPolygon::kOff || (at == TrimPolygon::kAsk && !hf.face->Contains(u, v, foot)))
                    continue;
                found = true;
            } else if (i < feet.size() && feet[i].Ok()) {
                u = feet[i].u, v = feet[i].v;
                foot = {feet[i].point[0], feet[i].point[1], feet[i].point[2]};
                // The foot must lie inside the face's box and on the trimmed
                // face; one beyond it leaves the face's own closest point
                // to weigh.
                if (InFaceBox(g, u, v)) {
                    const int at = where(u, v);
                    found = (at == TrimPolygon::kOn || (at == TrimPolygon::kAsk && hf.face->Contains(u, v, foot))) &&
                            hf.Evaluate(u, v, foot, normal);
                }
            }
            if (!found) {
                if (!hf.Closest(p, foot, u, v))
                    continue;
                hf.FoldIntoBox(g.u0, g.u1, g.v0, g.v1, u, v);
                Point at;
                if (!hf.Evaluate(u, v, at, normal))
                    continue;
            }
            recorder.Record(f, j, foot, normal, u, v);
            // A host query takes microseconds: the Cancel is looked at every few.
            if ((i & 63) == 0 && !carryOn(phases[3], done + i, total)) {
                return stop();
            }
        }
        done += list.size();
    }

    FileUnderGrids(r, parts);

    // The cells the trim crosses cut into polygons, the mesh's boundary laid on the faces and cut by their
    // grids, then the pictures.
    for (std::size_t f = 0; f < n; ++f) {
        if (phases[4].Stopped()) {
            return stop();
        }
        if (!host[f].usable)
            continue;
        BuildTrimCellPolygons(host[f], r.faces[f]);
    }
    FindFaceNeighbours(r, host, meanTriangle);
    ProjectMeshBoundary(mesh, r, host, candidates.faceVertices);
    for (std::size_t f = 0; f < n; ++f) {
        if (!carryOn(phases[4], f, n)) {
            return stop();
        }
        if (!host[f].usable)
            continue;
        ClipMeshBoundaryToGrid(host[f], r.faces[f]);
    }
    CollectStitchPoints(r, host);
    // Which nodes the mesh covers beyond the cells that hold vertices: the
    // line along the face's normal at such a node meets a triangle found by
    // walking the mesh from the vertices filed near the node.  The colours
    // stop where it does not (beyond the mesh's edge, over its holes).
    {
        NodeCoverage coverage(mesh, r.points, usableVertex, std::sqrt(2 * meanTriangle), maxDistance);
        for (std::size_t f = 0; f < n; ++f) {
            if (phases[4].Stopped()) {
                return stop();
            }
            ReFaceDeviationMap& face = r.faces[f];
            face.meshAlong.assign(face.grid.onFace.size(), 0);
            if (host[f].usable && face.nHits >= 2)
                coverage.AddFace(host[f], face, r.deviations);
        }
        if (!coverage.Run(phases[4], params.threads))
            return stop();
    }
    for (std::size_t j = 0; j < V; ++j) {
        const bool measuredHere = r.deviations[j] < ReNoDeviationLimit;
        r.nMeasured += measuredHere ? 1 : 0;
        r.nOutOfSurface += !measuredHere && usableVertex[j] ? 1 : 0;
    }
    params.progress.Done();
    r.status = ReAlgoStatus::Done;
    return r;
}
