// Bounding-volume tree over mesh triangles: built by median splits along the
// longest axis of the centroids, queried nearest box first.
#include "kernel/algo/TriangleTree.h"

#include <algorithm>
#include <cmath>

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"

namespace {

constexpr int kLeafSize = 4;

double Dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Sub(const double a[3], const double b[3], double out[3])
{
    for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

// Squared distance from p to the box, 0 inside.
inline double BoxDistance2(const float lo[3], const float hi[3], const double p[3])
{
    double s = 0;
    for (int k = 0; k < 3; ++k) {
        const double below = static_cast<double>(lo[k]) - p[k], above = p[k] - static_cast<double>(hi[k]);
        double d = below > above ? below : above;
        d = d > 0 ? d : 0;
        s += d * d;
    }
    return s;
}

// Squared distance from p to the box of a triangle's corners: a bound below
// the triangle's own distance, cheap to test first.
inline double CornerBoxDistance2(const std::array<float, 9>& c, const double p[3])
{
    double s = 0;
    for (int k = 0; k < 3; ++k) {
        const double lo = std::min({c[k], c[3 + k], c[6 + k]}), hi = std::max({c[k], c[3 + k], c[6 + k]});
        const double d = std::max({lo - p[k], p[k] - hi, 0.0});
        s += d * d;
    }
    return s;
}

}  // namespace

namespace {

// The closest point q to p on the triangle (a, b, c), its feature and corner
// (as in ReClosestOnMesh); returns the squared distance.  Voronoi regions of
// the triangle in turn (corners, edges, inside), as in Ericson's Real-Time
// Collision Detection.
inline double ClosestOnTriangle(const double p[3], const double a[3], const double b[3], const double c[3],
                                double q[3], ReTriangleFeature& feature, int& corner)
{
    const auto put = [&](double x, double y, double z, ReTriangleFeature f, int k) {
        q[0] = x, q[1] = y, q[2] = z;
        feature = f;
        corner = k;
        const double d[3] = {p[0] - x, p[1] - y, p[2] - z};
        return Dot(d, d);
    };
    double ab[3], ac[3], ap[3];
    Sub(b, a, ab);
    Sub(c, a, ac);
    Sub(p, a, ap);
    const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return put(a[0], a[1], a[2], ReTriangleFeature::Vertex, 0);

    double bp[3];
    Sub(p, b, bp);
    const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return put(b[0], b[1], b[2], ReTriangleFeature::Vertex, 1);

    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double v = d1 / (d1 - d3);
        return put(a[0] + v * ab[0], a[1] + v * ab[1], a[2] + v * ab[2], ReTriangleFeature::Edge, 0);
    }

    double cp[3];
    Sub(p, c, cp);
    const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return put(c[0], c[1], c[2], ReTriangleFeature::Vertex, 2);

    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        return put(a[0] + w * ac[0], a[1] + w * ac[1], a[2] + w * ac[2], ReTriangleFeature::Edge, 2);  // edge c-a
    }

    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return put(b[0] + w * (c[0] - b[0]), b[1] + w * (c[1] - b[1]), b[2] + w * (c[2] - b[2]),
                   ReTriangleFeature::Edge, 1);
    }

    const double denom = va + vb + vc;
    if (!(std::abs(denom) > 0)) return put(a[0], a[1], a[2], ReTriangleFeature::Vertex, 0);  // degenerate: a corner
    const double v = vb / denom, w = vc / denom;
    return put(a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w,
               ReTriangleFeature::Face, -1);
}

}  // namespace

ReClosestOnMesh ReClosestOnTriangle(const double p[3], const double a[3], const double b[3], const double c[3])
{
    ReClosestOnMesh r;
    r.bFound = true;
    r.dDistance = std::sqrt(ClosestOnTriangle(p, a, b, c, r.point.data(), r.feature, r.nCorner));
    return r;
}

ReTriangleTree::ReTriangleTree(const ReMesh& mesh, int nThreads)
{
    const int nv = mesh.GetNumOfVertices(), nf = std::max(mesh.GetNumOfFaces(), 0);
    const int threads = nThreads > 0 ? nThreads : ReThreadsForItems(static_cast<std::size_t>(nf), 50000);
    const auto usable = [&](int f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) return false;
        for (int v : t.m_nVertexID)
            if (v < 0 || v >= nv) return false;
        return true;
    };
    // Usable faces counted per chunk, then copied side by side, each chunk
    // to its place: the order is the faces' own.
    constexpr int kChunk = 65536;
    const std::size_t chunks = (static_cast<std::size_t>(nf) + kChunk - 1) / kChunk;
    std::vector<std::size_t> start(chunks + 1, 0);
    ReForEachPiece(threads, chunks, [&](std::size_t c) {
        const int last = std::min(nf, static_cast<int>((c + 1) * kChunk));
        for (int f = static_cast<int>(c * kChunk); f < last; ++f) start[c + 1] += usable(f) ? 1 : 0;
    });
    for (std::size_t c = 0; c < chunks; ++c) start[c + 1] += start[c];
    m_faces.resize(start[chunks]);
    ReForEachPiece(threads, chunks, [&](std::size_t c) {
        const int last = std::min(nf, static_cast<int>((c + 1) * kChunk));
        std::size_t at = start[c];
        for (int f = static_cast<int>(c * kChunk); f < last; ++f)
            if (usable(f)) m_faces[at++] = f;
    });
    Build(mesh, nThreads);
}

namespace {

struct Item {
    float c[3];
    int tri;
};

struct Job {
    int node, first, count;
};

// Splits items [first, first + count) at the median centroid along the
// longest axis of their centroids' box; returns the size of the left half.
template <class Items>
int SplitAtMedian(Items& items, int first, int count)
{
    float lo[3] = {1e38f, 1e38f, 1e38f}, hi[3] = {-1e38f, -1e38f, -1e38f};
    for (int i = first; i < first + count; ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], items[static_cast<std::size_t>(i)].c[k]);
            hi[k] = std::max(hi[k], items[static_cast<std::size_t>(i)].c[k]);
        }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    const int half = count / 2;
    const auto begin = items.begin() + first;
    std::nth_element(begin, begin + half, begin + count,
                     [axis](const Item& a, const Item& b) { return a.c[axis] < b.c[axis]; });
    return half;
}

}  // namespace

// The tree's shape depends only on the triangles, never on the thread
// count: the upper levels are split level by level (the jobs of one level
// side by side), the subtrees below kGrain triangles are built each on its
// own and appended in a fixed order.
void ReTriangleTree::Build(const ReMesh& mesh, int nThreads)
{
    const std::size_t n = m_faces.size();
    if (n == 0) return;
    constexpr int kGrain = 8192;
    const int threads = nThreads > 0 ? nThreads : ReThreadsForItems(n, 50000);

    // Centroids with their triangle, sorted in place: the splits walk
    // contiguous memory.
    const auto corner = [&mesh](int face, int k) -> const ReVertex& {
        return mesh.GetVertexAt(mesh.GetFaceAt(face).m_nVertexID[k]);
    };
    std::vector<Item, Unset<Item>> items(n);
    ReForEachPiece(threads, (n + 65535) / 65536, [&](std::size_t piece) {
        const std::size_t last = std::min(n, (piece + 1) * 65536);
        for (std::size_t i = piece * 65536; i < last; ++i) {
            const int f = m_faces[i];
            const ReVertex &a = corner(f, 0), &b = corner(f, 1), &c = corner(f, 2);
            for (int k = 0; k < 3; ++k)
                items[i].c[k] = (static_cast<float>(a[k]) + static_cast<float>(b[k]) + static_cast<float>(c[k])) / 3.0f;
            items[i].tri = f;
        }
    });

    // Upper levels, breadth first: a node's children follow it.  Node 1 is
    // left unused so that every pair of children starts at an even index,
    // on a cache line of its own.
    m_nodes.reserve(n);
    m_nodes.push_back({});
    m_nodes.push_back({});
    std::vector<Job> level{{0, 0, static_cast<int>(n)}}, subtrees;
    while (!level.empty()) {
        std::vector<int> halves(level.size(), -1);
        ReForEachPiece(threads, level.size(), [&](std::size_t j) {
            if (level[j].count > kGrain) halves[j] = SplitAtMedian(items, level[j].first, level[j].count);
        });
        std::vector<Job> next;
        for (std::size_t j = 0; j < level.size(); ++j) {
            const Job& job = level[j];
            if (halves[j] < 0) {
                subtrees.push_back(job);
                continue;
            }
            const auto left = static_cast<std::int32_t>(m_nodes.size());
            m_nodes[static_cast<std::size_t>(job.node)].first = left;
            m_nodes[static_cast<std::size_t>(job.node)].count = 0;
            m_nodes.push_back({});
            m_nodes.push_back({});
            next.push_back({left, job.first, halves[j]});
            next.push_back({left + 1, job.first + halves[j], job.count - halves[j]});
        }
        level.swap(next);
    }

    // Subtrees depth first, each into nodes of its own (local index 0 is
    // its root), then appended in order.
    std::vector<std::vector<Node>> local(subtrees.size());
    ReForEachPiece(threads, subtrees.size(), [&](std::size_t s) {
        std::vector<Node>& nodes = local[s];
        nodes.push_back({});
        std::vector<Job> jobs{{0, subtrees[s].first, subtrees[s].count}};
        while (!jobs.empty()) {
            const Job job = jobs.back();
            jobs.pop_back();
            if (job.count <= kLeafSize) {
                nodes[static_cast<std::size_t>(job.node)].first = job.first;
                nodes[static_cast<std::size_t>(job.node)].count = job.count;
                continue;
            }
            const int half = SplitAtMedian(items, job.first, job.count);
            const auto left = static_cast<std::int32_t>(nodes.size());
            nodes[static_cast<std::size_t>(job.node)].first = left;
            nodes[static_cast<std::size_t>(job.node)].count = 0;
            nodes.push_back({});
            nodes.push_back({});
            jobs.push_back({left + 1, job.first + half, job.count - half});
            jobs.push_back({left, job.first, half});
        }
    });
    // Local node i > 0 of subtree s lands at base[s] + i - 1; the root takes
    // the slot the upper levels gave it.
    std::vector<std::size_t> base(subtrees.size() + 1, m_nodes.size());
    for (std::size_t s = 0; s < subtrees.size(); ++s) base[s + 1] = base[s] + local[s].size() - 1;
    m_nodes.resize(base[subtrees.size()]);
    ReForEachPiece(threads, subtrees.size(), [&](std::size_t s) {
        const auto offset = static_cast<std::int32_t>(base[s]);
        const auto place = [offset](const Node& nd) {
            Node g = nd;
            if (g.count == 0) g.first = offset + g.first - 1;
            return g;
        };
        m_nodes[static_cast<std::size_t>(subtrees[s].node)] = place(local[s][0]);
        for (std::size_t i = 1; i < local[s].size(); ++i) m_nodes[base[s] + i - 1] = place(local[s][i]);
        std::vector<Node>().swap(local[s]);
    });

    // The triangles in tree order, so that a leaf's triangles lie together.
    m_corners.resize(n);
    ReForEachPiece(threads, (n + 65535) / 65536, [&](std::size_t piece) {
        const std::size_t last = std::min(n, (piece + 1) * 65536);
        for (std::size_t i = piece * 65536; i < last; ++i) {
            const int f = items[i].tri;
            std::array<float, 9>& c = m_corners[i];
            for (int k = 0; k < 3; ++k) {
                const ReVertex& v = corner(f, k);
                c[3 * k] = v.X();
                c[3 * k + 1] = v.Y();
                c[3 * k + 2] = v.Z();
            }
            m_faces[i] = f;
        }
    });

    // Leaf boxes side by side, then inner boxes bottom up (children always
    // follow their parent).
    const std::size_t nodeCount = m_nodes.size();
    ReForEachPiece(threads, (nodeCount + 65535) / 65536, [&](std::size_t piece) {
        const std::size_t last = std::min(nodeCount, (piece + 1) * 65536);
        for (std::size_t i = piece * 65536; i < last; ++i) {
            Node& nd = m_nodes[i];
            if (nd.count == 0) continue;
            for (int k = 0; k < 3; ++k) {
                nd.lo[k] = 1e38f;
                nd.hi[k] = -1e38f;
            }
            for (int t = nd.first; t < nd.first + nd.count; ++t) {
                const auto& c = m_corners[static_cast<std::size_t>(t)];
                for (int k = 0; k < 3; ++k) {
                    nd.lo[k] = std::min({nd.lo[k], c[k], c[3 + k], c[6 + k]});
                    nd.hi[k] = std::max({nd.hi[k], c[k], c[3 + k], c[6 + k]});
                }
            }
        }
    });
    for (std::size_t i = nodeCount; i-- > 0;) {
        Node& nd = m_nodes[i];
        if (nd.count > 0 || i == 1) continue;
        const Node& l = m_nodes[static_cast<std::size_t>(nd.first)];
        const Node& r = m_nodes[static_cast<std::size_t>(nd.first) + 1];
        for (int k = 0; k < 3; ++k) {
            nd.lo[k] = std::min(l.lo[k], r.lo[k]);
            nd.hi[k] = std::max(l.hi[k], r.hi[k]);
        }
    }
}

ReClosestOnMesh ReTriangleTree::Closest(const double p[3], double maxDistance, int nHint) const
{
    ReClosestOnMesh best;
    if (m_nodes.empty() || !(maxDistance >= 0)) return best;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(p[k])) return best;
    double best2 = std::isfinite(maxDistance) ? maxDistance * maxDistance : std::numeric_limits<double>::infinity();

    // The running best in squared distance; the full answer is made once,
    // at the end.  Ties go to the lowest face id, so the answer does not
    // depend on the order triangles are met in.
    int bestSlot = -1, bestFace = std::numeric_limits<int>::max(), bestCorner = -1;
    double bestPoint[3] = {0, 0, 0};
    ReTriangleFeature bestFeature = ReTriangleFeature::Face;
    const auto consider = [&](int slot) {
        if (slot == bestSlot) return;  // the hint's triangle, met again in its leaf
        const auto& c = m_corners[static_cast<std::size_t>(slot)];
        if (CornerBoxDistance2(c, p) > best2) return;
        const double a[3] = {c[0], c[1], c[2]}, b[3] = {c[3], c[4], c[5]}, cc[3] = {c[6], c[7], c[8]};
        double q[3];
        ReTriangleFeature feature;
        int corner;
        const double d2 = ClosestOnTriangle(p, a, b, cc, q, feature, corner);
        const int face = m_faces[static_cast<std::size_t>(slot)];
        if (d2 < best2 || (d2 == best2 && face < bestFace)) {
            best2 = d2;
            bestSlot = slot;
            bestFace = face;
            bestCorner = corner;
            bestFeature = feature;
            bestPoint[0] = q[0], bestPoint[1] = q[1], bestPoint[2] = q[2];
        }
    };
    // A hint's triangle is a true candidate: its distance bounds the search.
    if (nHint >= 0 && nHint < static_cast<int>(m_faces.size())) consider(nHint);

    struct Entry {
        int node;
        double d2;
    };
    Entry stack[128];
    int top = 0;
    stack[top++] = {0, BoxDistance2(m_nodes[0].lo, m_nodes[0].hi, p)};
    while (top > 0) {
        const Entry e = stack[--top];
        if (e.d2 > best2) continue;
        // Down the nearer child at once, the farther one kept for later.
        for (int node = e.node;;) {
            const Node& nd = m_nodes[static_cast<std::size_t>(node)];
            if (nd.count > 0) {
                for (int i = nd.first; i < nd.first + nd.count; ++i) consider(i);
                break;
            }
            const Node& l = m_nodes[static_cast<std::size_t>(nd.first)];
            const Node& r = m_nodes[static_cast<std::size_t>(nd.first) + 1];
            const double dl = BoxDistance2(l.lo, l.hi, p), dr = BoxDistance2(r.lo, r.hi, p);
            const bool leftFirst = dl <= dr;
            const double nearD = leftFirst ? dl : dr, farD = leftFirst ? dr : dl;
            if (farD <= best2) stack[top++] = {leftFirst ? nd.first + 1 : nd.first, farD};
            if (nearD > best2) break;
            node = leftFirst ? nd.first : nd.first + 1;
        }
    }
    if (bestSlot < 0) return best;
    best.bFound = true;
    best.point = {bestPoint[0], bestPoint[1], bestPoint[2]};
    best.dDistance = std::sqrt(best2);
    best.nFace = bestFace;
    best.feature = bestFeature;
    best.nCorner = bestCorner;
    best.nSlot = bestSlot;
    return best;
}
