// Incremental Delaunay triangulation in the plane on exact predicates.
#include "kernel/algo/Delaunay2D.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "kernel/ReMesh.h"
#include "kernel/ReScanLine.h"

// ---------------------------------------------------------------- predicates

namespace {

// Floating-point expansions (Shewchuk): a value held exactly as a sum of
// non-overlapping doubles in increasing magnitude, zeros dropped.
using Expansion = std::vector<double>;

inline void TwoSum(double a, double b, double& x, double& y)
{
    x = a + b;
    const double bv = x - a;
    const double av = x - bv;
    y = (a - av) + (b - bv);
}

inline void TwoProduct(double a, double b, double& x, double& y)
{
    x = a * b;
    y = std::fma(a, b, -x);
}

// e + b, exactly.
void Grow(Expansion& e, double b)
{
    Expansion h;
    h.reserve(e.size() + 1);
    double q = b;
    for (double ei : e) {
        double x, y;
        TwoSum(q, ei, x, y);
        if (y != 0.0)
            h.push_back(y);
        q = x;
    }
    if (q != 0.0)
        h.push_back(q);
    e.swap(h);
}

Expansion Add(const Expansion& a, const Expansion& b)
{
    Expansion r = a;
    for (double x : b)
        Grow(r, x);
    return r;
}

Expansion Negate(Expansion a)
{
    for (double& x : a)
        x = -x;
    return a;
}

Expansion Multiply(const Expansion& a, const Expansion& b)
{
    Expansion r;
    for (double x : a)
        for (double y : b) {
            double hi, lo;
            TwoProduct(x, y, hi, lo);
            if (lo != 0.0)
                Grow(r, lo);
            Grow(r, hi);
        }
    return r;
}

Expansion Difference(double a, double b)
{
    Expansion e;
    Grow(e, a);
    Grow(e, -b);
    return e;
}

int SignOf(const Expansion& e)
{
    return e.empty() ? 0 : (e.back() > 0.0 ? 1 : -1);
}

constexpr double kEps = std::numeric_limits<double>::epsilon() / 2.0;  // 2^-53
constexpr double kOrientBound = (3.0 + 16.0 * kEps) * kEps;
constexpr double kCircleBound = (10.0 + 96.0 * kEps) * kEps;

int OrientExact(const double a[2], const double b[2], const double c[2])
{
    const Expansion l = Multiply(Difference(a[0], c[0]), Difference(b[1], c[1]));
    const Expansion r = Multiply(Difference(a[1], c[1]), Difference(b[0], c[0]));
    return SignOf(Add(l, Negate(r)));
}

int InCircleExact(const double a[2], const double b[2], const double c[2], const double d[2])
{
    const Expansion adx = Difference(a[0], d[0]), ady = Difference(a[1], d[1]);
    const Expansion bdx = Difference(b[0], d[0]), bdy = Difference(b[1], d[1]);
    const Expansion cdx = Difference(c[0], d[0]), cdy = Difference(c[1], d[1]);
    const Expansion alift = Add(Multiply(adx, adx), Multiply(ady, ady));
    const Expansion blift = Add(Multiply(bdx, bdx), Multiply(bdy, bdy));
    const Expansion clift = Add(Multiply(cdx, cdx), Multiply(cdy, cdy));
    const Expansion bc = Add(Multiply(bdx, cdy), Negate(Multiply(bdy, cdx)));
    const Expansion ca = Add(Multiply(cdx, ady), Negate(Multiply(cdy, adx)));
    const Expansion ab = Add(Multiply(adx, bdy), Negate(Multiply(ady, bdx)));
    return SignOf(Add(Add(Multiply(alift, bc), Multiply(blift, ca)), Multiply(clift, ab)));
}

}  // namespace

int ReOrient2D(const double a[2], const double b[2], const double c[2])
{
    const double l = (a[0] - c[0]) * (b[1] - c[1]);
    const double r = (a[1] - c[1]) * (b[0] - c[0]);
    const double det = l - r;
    const double bound = kOrientBound * (std::abs(l) + std::abs(r));
    if (det > bound)
        return 1;
    if (-det > bound)
        return -1;
    return OrientExact(a, b, c);
}

int ReInCircle(const double a[2], const double b[2], const double c[2], const double d[2])
{
    const double adx = a[0] - d[0], ady = a[1] - d[1];
    const double bdx = b[0] - d[0], bdy = b[1] - d[1];
    const double cdx = c[0] - d[0], cdy = c[1] - d[1];
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double alift = adx * adx + ady * ady;
    const double blift = bdx * bdx + bdy * bdy;
    const double clift = cdx * cdx + cdy * cdy;
    const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
    const double permanent = (std::abs(bdxcdy) + std::abs(cdxbdy)) * alift +
                             (std::abs(cdxady) + std::abs(adxcdy)) * blift +
                             (std::abs(adxbdy) + std::abs(bdxady)) * clift;
    const double bound = kCircleBound * permanent;
    if (det > bound)
        return 1;
    if (-det > bound)
        return -1;
    return InCircleExact(a, b, c, d);
}

// ---------------------------------------------------------------- triangulation

namespace {

using P2 = std::array<double, 2>;

// Triangles of the triangulation, the outside of the hull made of ghost
// triangles that share the vertex at infinity.  v[i] counter-clockwise,
// n[i] the neighbour across the edge opposite v[i].
struct Tri {
    int v[3];
    int n[3];
    bool dead = false;
};

class Triangulator {
public:
    explicit Triangulator(const std::vector<P2>& pts) : m_Pts(pts), m_Inf(static_cast<int>(pts.size())) {}

    bool Start(int a, int b, int c);
    // False for a duplicate of an existing vertex.
    bool Insert(int p);
    void Finite(std::vector<std::array<int, 3>>& out) const;

private:
    bool IsGhost(const Tri& t) const { return t.v[0] == m_Inf || t.v[1] == m_Inf || t.v[2] == m_Inf; }
    const double* P(int i) const { return m_Pts[static_cast<std::size_t>(i)].data(); }
    bool Conflicts(int t, int p) const;
    int Locate(int p) const;
    int NewTri(int a, int b, int c);

    const std::vector<P2>& m_Pts;
    const int m_Inf;
    std::vector<Tri> m_Tris;
    std::vector<int> m_Free;
    int m_Last = 0;  // a finite triangle to start walks from
    // Scratch of an insertion.
    std::vector<int> m_Cavity, m_Stack;
    std::vector<char> m_InCavity;
};

int Triangulator::NewTri(int a, int b, int c)
{
    int t;
    if (!m_Free.empty()) {
        t = m_Free.back();
        m_Free.pop_back();
    } else {
        t = static_cast<int>(m_Tris.size());
        m_Tris.emplace_back();
        m_InCavity.push_back(0);
    }
    Tri& x = m_Tris[static_cast<std::size_t>(t)];
    x.v[0] = a;
    x.v[1] = b;
    x.v[2] = c;
    x.n[0] = x.n[1] = x.n[2] = -1;
    x.dead = false;
    return t;
}

bool Triangulator::Start(int a, int b, int c)
{
    if (ReOrient2D(P(a), P(b), P(c)) < 0)
        std::swap(b, c);
    const int t = NewTri(a, b, c);
    // Ghosts across each edge: edge (v[i+1], v[i+2]) has the ghost (v[i+2], v[i+1], inf).
    int g[3];
    for (int i = 0; i < 3; ++i) {
        const Tri& ti = m_Tris[static_cast<std::size_t>(t)];
        g[i] = NewTri(ti.v[(i + 2) % 3], ti.v[(i + 1) % 3], m_Inf);
    }
    for (int i = 0; i < 3; ++i) {
        m_Tris[static_cast<std::size_t>(t)].n[i] = g[i];
        Tri& gi = m_Tris[static_cast<std::size_t>(g[i])];
        gi.n[2] = t;  // across its finite edge
    }
    // Ghost g[i] = (x, y, inf) with x = v[i+2], y = v[i+1]: across (y, inf)
    // (opposite x) lies the ghost whose x is y, across (inf, x) the one whose
    // y is x.
    for (int i = 0; i < 3; ++i) {
        Tri& gi = m_Tris[static_cast<std::size_t>(g[i])];
        for (int j = 0; j < 3; ++j) {
            if (j == i)
                continue;
            const Tri& gj = m_Tris[static_cast<std::size_t>(g[j])];
            if (gj.v[0] == gi.v[1])
                gi.n[0] = g[j];
            if (gj.v[1] == gi.v[0])
                gi.n[1] = g[j];
        }
    }
    m_Last = t;
    return true;
}

bool Triangulator::Conflicts(int ti, int p) const
{
    const Tri& t = m_Tris[static_cast<std::size_t>(ti)];
    if (!IsGhost(t))
        return ReInCircle(P(t.v[0]), P(t.v[1]), P(t.v[2]), P(p)) > 0;
    // Ghost: its finite edge x -> y, the outside to its left.
    int k = 0;
    while (t.v[k] != m_Inf)
        ++k;
    const int x = t.v[(k + 1) % 3], y = t.v[(k + 2) % 3];
    const int o = ReOrient2D(P(x), P(y), P(p));
    if (o != 0)
        return o > 0;
    // On the edge's line: inside the segment (strictly) counts.
    const double* a = P(x);
    const double* b = P(y);
    const double* q = P(p);
    const int axis = std::abs(b[0] - a[0]) >= std::abs(b[1] - a[1]) ? 0 : 1;
    const double lo = std::min(a[axis], b[axis]), hi = std::max(a[axis], b[axis]);
    return q[axis] > lo && q[axis] < hi;
}

// Visibility walk from the last finite triangle: ends in the finite triangle
// holding p (boundary included) or in a ghost whose hull edge p lies
// strictly outside of.
int Triangulator::Locate(int p) const
{
    int t = m_Last;
    std::uint32_t turn = static_cast<std::uint32_t>(p) * 2654435761u;
    for (std::size_t steps = 0; steps < 4 * m_Tris.size() + 16; ++steps) {
        const Tri& x = m_Tris[static_cast<std::size_t>(t)];
        if (IsGhost(x))
            return t;
        // Edges tried from a varying first one, so that no walk can cycle.
        turn = turn * 1664525u + 1013904223u;
        const int start = static_cast<int>((turn >> 16) % 3u);
        int next = -1;
        for (int s = 0; s < 3 && next < 0; ++s) {
            const int i = (start + s) % 3;
            if (ReOrient2D(P(x.v[(i + 1) % 3]), P(x.v[(i + 2) % 3]), P(p)) < 0)
                next = x.n[i];
        }
        if (next < 0)
            return t;
        t = next;
    }
    // A walk that does not end (not expected): take any triangle in conflict.
    for (int i = 0; i < static_cast<int>(m_Tris.size()); ++i)
        if (!m_Tris[static_cast<std::size_t>(i)].dead && Conflicts(i, p))
            return i;
    return m_Last;
}

bool Triangulator::Insert(int p)
{
    const int t0 = Locate(p);
    const Tri& start = m_Tris[static_cast<std::size_t>(t0)];
    for (int k = 0; k < 3; ++k)
        if (start.v[k] != m_Inf && m_Pts[static_cast<std::size_t>(start.v[k])] == m_Pts[static_cast<std::size_t>(p)])
            return false;
    if (!Conflicts(t0, p))
        return false;  // only a duplicate fails to conflict with the triangle holding it
    // The cavity: every triangle in conflict, connected to the first.
    m_Cavity.clear();
    m_Stack.assign(1, t0);
    m_InCavity[static_cast<std::size_t>(t0)] = 1;
    while (!m_Stack.empty()) {
        const int t = m_Stack.back();
        m_Stack.pop_back();
        m_Cavity.push_back(t);
        for (int i = 0; i < 3; ++i) {
            const int nb = m_Tris[static_cast<std::size_t>(t)].n[i];
            if (nb < 0 || m_InCavity[static_cast<std::size_t>(nb)])
                continue;
            if (Conflicts(nb, p)) {
                m_InCavity[static_cast<std::size_t>(nb)] = 1;
                m_Stack.push_back(nb);
            }
        }
    }
    // Boundary edges (a, b) of the cavity, as its triangles walk them, with
    // the triangle outside; each becomes the new triangle (a, b, p).
    struct Edge {
        int a, b, outside, tri;
    };
    std::vector<Edge> edges;
    for (int t : m_Cavity) {
        const Tri& x = m_Tris[static_cast<std::size_t>(t)];
        for (int i = 0; i < 3; ++i) {
            const int nb = x.n[i];
            if (nb >= 0 && m_InCavity[static_cast<std::size_t>(nb)])
                continue;
            edges.push_back({x.v[(i + 1) % 3], x.v[(i + 2) % 3], nb, -1});
        }
    }
    for (int t : m_Cavity) {
        m_InCavity[static_cast<std::size_t>(t)] = 0;
        m_Tris[static_cast<std::size_t>(t)].dead = true;
        m_Free.push_back(t);
    }
    for (Edge& e : edges) {
        e.tri = NewTri(e.a, e.b, p);
        Tri& x = m_Tris[static_cast<std::size_t>(e.tri)];
        x.n[2] = e.outside;  // across (a, b)
        if (e.outside >= 0) {
            Tri& o = m_Tris[static_cast<std::size_t>(e.outside)];
            for (int i = 0; i < 3; ++i)
                if (o.v[(i + 1) % 3] == e.b && o.v[(i + 2) % 3] == e.a)
                    o.n[i] = e.tri;
        }
    }
    // New triangle (a, b, p): across (b, p) (opposite a) lies the one starting
    // at b; across (p, a) (opposite b) the one ending at a.
    for (Edge& e : edges) {
        Tri& x = m_Tris[static_cast<std::size_t>(e.tri)];
        for (const Edge& f : edges) {
            if (f.a == e.b)
                x.n[0] = f.tri;
            if (f.b == e.a)
                x.n[1] = f.tri;
        }
        if (!IsGhost(x))
            m_Last = e.tri;
    }
    return true;
}

void Triangulator::Finite(std::vector<std::array<int, 3>>& out) const
{
    for (const Tri& t : m_Tris)
        if (!t.dead && !IsGhost(t))
            out.push_back({t.v[0], t.v[1], t.v[2]});
}

// Index along a Hilbert curve of order 16 for (x, y) in [0, 65535]^2.
std::uint64_t HilbertIndex(std::uint32_t x, std::uint32_t y)
{
    std::uint64_t d = 0;
    for (std::uint32_t s = 1u << 15; s > 0; s >>= 1) {
        const std::uint32_t rx = (x & s) ? 1u : 0u, ry = (y & s) ? 1u : 0u;
        d += static_cast<std::uint64_t>(s) * s * ((3u * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = s - 1 - (x & (s - 1)) + (x & ~(s - 1));
                y = s - 1 - (y & (s - 1)) + (y & ~(s - 1));
                x &= 0xFFFFu;
                y &= 0xFFFFu;
            }
            std::swap(x, y);
        }
    }
    return d;
}

}  // namespace

ReDelaunay2DResult TriangulateDelaunay2D(const std::vector<std::array<double, 2>>& points, const ReDelaunay2DParams&)
{
    ReDelaunay2DResult out;
    const int n = static_cast<int>(points.size());
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const P2& p : points) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
            out.reason = "a coordinate is not finite";
            return out;
        }
        x0 = std::min(x0, p[0]);
        x1 = std::max(x1, p[0]);
        y0 = std::min(y0, p[1]);
        y1 = std::max(y1, p[1]);
    }
    if (n < 3) {
        out.reason = "fewer than three points";
        return out;
    }
    // Insertion order along a Hilbert curve (ties by index).
    std::vector<std::pair<std::uint64_t, int>> order(static_cast<std::size_t>(n));
    const double sx = x1 > x0 ? 65535.0 / (x1 - x0) : 0.0, sy = y1 > y0 ? 65535.0 / (y1 - y0) : 0.0;
    for (int i = 0; i < n; ++i) {
        const P2& p = points[static_cast<std::size_t>(i)];
        order[static_cast<std::size_t>(i)] = {
            HilbertIndex(static_cast<std::uint32_t>((p[0] - x0) * sx), static_cast<std::uint32_t>((p[1] - y0) * sy)), i};
    }
    std::sort(order.begin(), order.end());

    // A first triangle: the first point, the next distinct one, the next off
    // their line.
    const int a = order[0].second;
    int b = -1, c = -1;
    for (const auto& [key, i] : order)
        if (points[static_cast<std::size_t>(i)] != points[static_cast<std::size_t>(a)]) {
            b = i;
            break;
        }
    if (b >= 0)
        for (const auto& [key, i] : order)
            if (ReOrient2D(points[static_cast<std::size_t>(a)].data(), points[static_cast<std::size_t>(b)].data(),
                           points[static_cast<std::size_t>(i)].data()) != 0) {
                c = i;
                break;
            }
    if (c < 0) {
        out.reason = "all points lie on one line";
        return out;
    }
    Triangulator tri(points);
    tri.Start(a, b, c);
    for (const auto& [key, i] : order) {
        if (i == a || i == b || i == c)
            continue;
        if (!tri.Insert(i))
            out.duplicates.push_back(i);
    }
    std::sort(out.duplicates.begin(), out.duplicates.end());
    tri.Finite(out.triangles);
    out.status = ReAlgoStatus::Done;
    return out;
}

// ---------------------------------------------------------------- ReMesh

ReMesh* ReMesh::IncrementalDelaunay2D(const ReScanLine& points, int)
{
    const int n = points.GetNumOfPoints();
    std::vector<std::array<double, 2>> pts(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        pts[static_cast<std::size_t>(i)] = {points.GetPoint(i)[0], points.GetPoint(i)[1]};
    const ReDelaunay2DResult r = TriangulateDelaunay2D(pts);
    if (!r.IsDone())
        return nullptr;
    auto* mesh = new ReMesh;
    for (int i = 0; i < n; ++i) {
        const ReScanLinePoint& q = points.GetPoint(i);
        mesh->AddVertex(RePoint<float>(q[0], q[1], q[2]));
    }
    for (const auto& tr : r.triangles)
        mesh->AddFace(tr[0], tr[1], tr[2]);
    mesh->CalculateEdgesFromFacesAndVertices(nullptr, false);
    mesh->CalculateBox();
    return mesh;
}
