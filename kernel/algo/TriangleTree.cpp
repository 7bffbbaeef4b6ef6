// Closest points on a mesh: an eight-wide bounding-volume hierarchy over the
// triangles in Z-curve order finds the triangles near a point, the
// distances to them are measured in double precision.
#include "kernel/algo/TriangleTree.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <new>

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "MeshMemory.h"
#include "kernel/ReMortonOrder.h"

namespace {

double Dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Sub(const double a[3], const double b[3], double out[3])
{
    for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

}  // namespace

namespace {

// The closest point q to p on the triangle (a, b, c), its feature and corner
// (as in ReClosestOnMesh); returns the squared distance.  Voronoi regions of
// the triangle in turn (corners, edges, inside), as in Ericson's Real-Time
// Collision Detection.
[[gnu::always_inline]] inline double ClosestOnTriangle(const double p[3], const double a[3], const double b[3], const double c[3],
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

namespace {

// Each triangle is a leaf of its own: a node's eight boxes are tested at
// once, which costs less than testing a leaf's triangles one by one.
constexpr std::size_t kLeafMax = 1;  // triangles in a leaf at most
constexpr int kWidth = 8;            // children of a node at most

// A node: the boxes of up to eight children (by axis, then child) and what
// each child is.  A leaf is a run of slots.
struct alignas(64) Node {
    float lo[3][kWidth], hi[3][kWidth];
    std::int32_t child[kWidth];   // inner: node index; leaf: its first slot; -1: none
    std::uint32_t count[kWidth];  // leaf: its triangles; inner or none: 0
};

struct Box {
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    float hi[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity()};
    void Grow(const float* p)
    {
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
    void Grow(const Box& b)
    {
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], b.lo[k]), hi[k] = std::max(hi[k], b.hi[k]);
    }
};

Node EmptyNode()
{
    Node n;
    const Box none;
    for (int j = 0; j < kWidth; ++j) {
        for (int k = 0; k < 3; ++k) n.lo[k][j] = none.lo[k], n.hi[k][j] = none.hi[k];
        n.child[j] = -1;
        n.count[j] = 0;
    }
    return n;
}

void SetChild(Node& n, int j, const Box& b, std::int32_t child, std::uint32_t count)
{
    for (int k = 0; k < 3; ++k) n.lo[k][j] = b.lo[k], n.hi[k][j] = b.hi[k];
    n.child[j] = child;
    n.count[j] = count;
}

Box ChildBox(const Node& n, int j)
{
    Box b;
    for (int k = 0; k < 3; ++k) b.lo[k] = n.lo[k][j], b.hi[k] = n.hi[k][j];
    return b;
}

Box NodeBox(const Node& n)
{
    Box b;
    for (int j = 0; j < kWidth; ++j)
        if (n.child[j] >= 0) b.Grow(ChildBox(n, j));
    return b;
}

using Range = std::pair<std::size_t, std::size_t>;

// Builds the hierarchy over slots in Z-curve order: a range splits where the
// highest bit of its codes changes (in the middle where all are the same),
// the largest first, until a node has eight children.
class Builder {
public:
    Builder(const std::uint32_t* codes, const std::uint32_t* ids, const float* points) : m_codes(codes), m_ids(ids), m_points(points) {}

    std::size_t Split(std::size_t lo, std::size_t hi) const
    {
        const std::uint32_t a = m_codes[lo], b = m_codes[hi - 1];
        if (a == b) return lo + (hi - lo) / 2;
        const std::uint32_t bit = std::uint32_t(1) << (31 - __builtin_clz(a ^ b));
        return static_cast<std::size_t>(
            std::partition_point(m_codes + lo, m_codes + hi, [bit](std::uint32_t c) { return (c & bit) == 0; }) - m_codes);
    }

    // The children of a range of more than kLeafMax slots, in slot order:
    // the largest range split in two while there are fewer than kWidth and
    // one holds more than a leaf.  A range that fits in kWidth leaves is
    // cut into them directly.
    int Children(std::size_t lo, std::size_t hi, Range out[kWidth]) const
    {
        if (hi - lo <= kWidth * kLeafMax) {
            const std::size_t runs = (hi - lo + kLeafMax - 1) / kLeafMax;
            for (std::size_t j = 0; j < runs; ++j) out[j] = {lo + (hi - lo) * j / runs, lo + (hi - lo) * (j + 1) / runs};
            return static_cast<int>(runs);
        }
        int k = 1;
        out[0] = {lo, hi};
        while (k < kWidth) {
            int largest = -1;
            for (int j = 0; j < k; ++j)
                if (out[j].second - out[j].first > kLeafMax &&
                    (largest < 0 || out[j].second - out[j].first > out[largest].second - out[largest].first))
                    largest = j;
            if (largest < 0) break;
            const auto [a, b] = out[largest];
            const std::size_t mid = Split(a, b);
            std::copy_backward(out + largest + 1, out + k, out + k + 1);
            out[largest] = {a, mid};
            out[largest + 1] = {mid, b};
            ++k;
        }
        return k;
    }

    Box LeafBox(std::size_t lo, std::size_t hi) const
    {
        Box b;
        for (std::size_t s = lo; s < hi; ++s)
            for (int k = 0; k < 3; ++k) b.Grow(m_points + 3 * std::size_t{m_ids[3 * s + k]});
        return b;
    }

    // Nodes of the subtree of [lo, hi) (more than kLeafMax slots).
    std::size_t Count(std::size_t lo, std::size_t hi) const
    {
        Range ranges[kWidth];
        const int k = Children(lo, hi, ranges);
        std::size_t n = 1;
        for (int j = 0; j < k; ++j)
            if (ranges[j].second - ranges[j].first > kLeafMax) n += Count(ranges[j].first, ranges[j].second);
        return n;
    }

    // The subtree of [lo, hi) (more than kLeafMax slots) written from
    // nodes[next] on, in depth-first order; returns its box.
    Box Build(std::size_t lo, std::size_t hi, Node* nodes, std::size_t& next) const
    {
        Node& n = nodes[next++];
        n = EmptyNode();
        Range ranges[kWidth];
        const int k = Children(lo, hi, ranges);
        Box all;
        for (int j = 0; j < k; ++j) {
            const auto [a, b] = ranges[j];
            Box box;
            if (b - a <= kLeafMax) {
                box = LeafBox(a, b);
                SetChild(n, j, box, static_cast<std::int32_t>(a), static_cast<std::uint32_t>(b - a));
            } else {
                const auto child = static_cast<std::int32_t>(next);
                box = Build(a, b, nodes, next);
                SetChild(n, j, box, child, 0);
            }
            all.Grow(box);
        }
        return all;
    }

    // The top of the hierarchy, down to ranges of at most `grain` slots,
    // which are left as tasks (node, child place, range) to build apart.
    template <class Nodes>
    void BuildTop(std::size_t lo, std::size_t hi, std::size_t grain, Nodes& nodes,
                  std::vector<std::pair<std::array<std::size_t, 2>, Range>>& tasks) const
    {
        const std::size_t at = nodes.size();
        nodes.push_back(EmptyNode());
        Range ranges[kWidth];
        const int k = Children(lo, hi, ranges);
        for (int j = 0; j < k; ++j) {
            const auto [a, b] = ranges[j];
            if (b - a <= kLeafMax) {
                SetChild(nodes[at], j, LeafBox(a, b), static_cast<std::int32_t>(a), static_cast<std::uint32_t>(b - a));
            } else if (b - a <= grain) {
                tasks.push_back({{at, static_cast<std::size_t>(j)}, ranges[j]});
            } else {
                const auto child = static_cast<std::int32_t>(nodes.size());
                BuildTop(a, b, grain, nodes, tasks);
                nodes[at].child[j] = child;  // its box once the tasks are built
            }
        }
    }

private:
    const std::uint32_t* m_codes;
    const std::uint32_t* m_ids;
    const float* m_points;
};

template <class T>
using Scratch = std::vector<T, ReMeshCore::ScratchAllocator<T>>;

// The children of n whose boxes come within sqrt(bound2) of q, as bits, with
// every child's squared box distance in d2.
#if defined(__SSE2__)
struct QueryPoint {
    __m128 x, y, z;
    explicit QueryPoint(const float q[3]) : x(_mm_set1_ps(q[0])), y(_mm_set1_ps(q[1])), z(_mm_set1_ps(q[2])) {}
};

inline __m128 BoxDistance2(const Node& n, int h, const QueryPoint& q)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 dx = _mm_max_ps(_mm_max_ps(_mm_sub_ps(_mm_load_ps(n.lo[0] + h), q.x), _mm_sub_ps(q.x, _mm_load_ps(n.hi[0] + h))), zero);
    const __m128 dy = _mm_max_ps(_mm_max_ps(_mm_sub_ps(_mm_load_ps(n.lo[1] + h), q.y), _mm_sub_ps(q.y, _mm_load_ps(n.hi[1] + h))), zero);
    const __m128 dz = _mm_max_ps(_mm_max_ps(_mm_sub_ps(_mm_load_ps(n.lo[2] + h), q.z), _mm_sub_ps(q.z, _mm_load_ps(n.hi[2] + h))), zero);
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
}

inline unsigned NearChildren(const Node& n, const QueryPoint& q, float bound2, float d2[kWidth])
{
    static_assert(kWidth == 8, "two halves of four");
    const __m128 bound = _mm_set1_ps(bound2);
    const __m128 low = BoxDistance2(n, 0, q), high = BoxDistance2(n, 4, q);
    _mm_store_ps(d2, low);
    _mm_store_ps(d2 + 4, high);
    const unsigned in = static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(low, bound))) |
                        static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(high, bound))) << 4;
    const __m128i* child = reinterpret_cast<const __m128i*>(n.child);
    const unsigned none = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_load_si128(child)))) |
                          static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_load_si128(child + 1)))) << 4;
    return in & ~none;
}
#else
struct QueryPoint {
    float x, y, z;
    explicit QueryPoint(const float q[3]) : x(q[0]), y(q[1]), z(q[2]) {}
};

inline unsigned NearChildren(const Node& n, const QueryPoint& q, float bound2, float d2[kWidth])
{
    const float at[3] = {q.x, q.y, q.z};
    unsigned near = 0;
    for (int j = 0; j < kWidth; ++j) {
        float sum = 0;
        for (int k = 0; k < 3; ++k) {
            const float d = std::max(std::max(n.lo[k][j] - at[k], at[k] - n.hi[k][j]), 0.0f);
            sum += d * d;
        }
        d2[j] = sum;
        if (n.child[j] >= 0 && sum <= bound2) near |= 1u << j;
    }
    return near;
}
#endif

}  // namespace

struct ReTriangleTree::Data {
    Scratch<float> points;         // vertex positions, x y z a vertex
    Scratch<std::uint32_t> ids;    // 3 vertex ids a slot
    Scratch<int> faces;            // face id of each slot
    Scratch<Node> nodes;           // node 0 the root
};

ReTriangleTree::ReTriangleTree(ReTriangleTree&& o) noexcept
    : m_data(std::move(o.m_data)), m_points(o.m_points), m_ids(o.m_ids), m_faceIds(o.m_faceIds), m_count(o.m_count)
{
    o.m_points = nullptr, o.m_ids = nullptr, o.m_faceIds = nullptr, o.m_count = 0;
}

ReTriangleTree& ReTriangleTree::operator=(ReTriangleTree&& o) noexcept
{
    if (this != &o) {
        m_data = std::move(o.m_data);
        m_points = o.m_points, m_ids = o.m_ids, m_faceIds = o.m_faceIds, m_count = o.m_count;
        o.m_points = nullptr, o.m_ids = nullptr, o.m_faceIds = nullptr, o.m_count = 0;
    }
    return *this;
}

ReTriangleTree::ReTriangleTree() = default;
ReTriangleTree::~ReTriangleTree() = default;

ReTriangleTree::ReTriangleTree(const ReMesh& mesh, int nThreads)
{
    const int nv = std::max(mesh.GetNumOfVertices(), 0), nf = std::max(mesh.GetNumOfFaces(), 0);
    const int threads = nThreads > 0 ? nThreads : ReThreadsForItems(static_cast<std::size_t>(nf), 50000);
    const auto usable = [&](int f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) return false;
        for (int v : t.m_nVertexID)
            if (v < 0 || v >= nv) return false;
        return true;
    };
    const auto centre = [&](int f, double c[3]) {
        const int* id = mesh.GetFaceAt(f).m_nVertexID;
        const ReVertex &a = mesh.GetVertexAt(id[0]), &b = mesh.GetVertexAt(id[1]), &d = mesh.GetVertexAt(id[2]);
        c[0] = (double(a.X()) + b.X() + d.X()) / 3;
        c[1] = (double(a.Y()) + b.Y() + d.Y()) / 3;
        c[2] = (double(a.Z()) + b.Z() + d.Z()) / 3;
    };
    // Usable faces and the box of their centres, counted per chunk; then
    // each chunk's codes and faces to its place.
    constexpr int kChunk = 16384;  // small enough to share out evenly on a busy machine
    const std::size_t chunks = (static_cast<std::size_t>(nf) + kChunk - 1) / kChunk;
    std::vector<std::size_t> start(chunks + 1, 0);
    std::vector<std::array<double, 6>> boxes(chunks, {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL});
    ReForEachPiece(threads, chunks, [&](std::size_t c) {
        // Summed here and written once: neighbouring chunks' entries share
        // a cache line.
        const int last = std::min(nf, static_cast<int>((c + 1) * kChunk));
        std::array<double, 6> box = boxes[c];
        std::size_t count = 0;
        for (int f = static_cast<int>(c * kChunk); f < last; ++f) {
            if (!usable(f)) continue;
            ++count;
            double m[3];
            centre(f, m);
            for (int k = 0; k < 3; ++k)
                if (std::isfinite(m[k])) box[k] = std::min(box[k], m[k]), box[3 + k] = std::max(box[3 + k], m[k]);
        }
        start[c + 1] = count;
        boxes[c] = box;
    });
    for (std::size_t c = 0; c < chunks; ++c) start[c + 1] += start[c];
    const std::size_t n = start[chunks];
    if (n == 0) return;
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw std::bad_alloc();
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const auto& b : boxes)
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], b[k]), hi[k] = std::max(hi[k], b[3 + k]);
    const ReMorton::Grid grid(lo, hi);
    std::vector<std::uint32_t> codes(n);
    Scratch<int> faceOf(n);
    ReForEachPiece(threads, chunks, [&](std::size_t c) {
        const int last = std::min(nf, static_cast<int>((c + 1) * kChunk));
        std::size_t at = start[c];
        for (int f = static_cast<int>(c * kChunk); f < last; ++f)
            if (usable(f)) {
                double m[3];
                centre(f, m);
                codes[at] = grid.Code(m[0], m[1], m[2]);
                faceOf[at++] = f;
            }
    });
    // Slots in Z-curve order of the triangles' centres (ties in face order).
    const std::vector<std::uint32_t> order = ReMorton::SortByCode(codes, threads);
    auto data = std::make_unique<Data>();
    data->points.resize(3 * static_cast<std::size_t>(nv));
    data->ids.resize(3 * n);
    data->faces.resize(n);
    const std::size_t slotPieces = (n + kChunk - 1) / kChunk;
    ReForEachPiece(threads, slotPieces, [&](std::size_t piece) {
        const std::size_t last = std::min(n, (piece + 1) * kChunk);
        for (std::size_t s = piece * kChunk; s < last; ++s) {
            const int f = faceOf[order[s]];
            const int* id = mesh.GetFaceAt(f).m_nVertexID;
            data->faces[s] = f;
            for (int k = 0; k < 3; ++k) data->ids[3 * s + k] = static_cast<std::uint32_t>(id[k]);
        }
    });

    const std::size_t vertexPieces = (static_cast<std::size_t>(nv) + kChunk - 1) / kChunk;
    ReForEachPiece(threads, vertexPieces, [&](std::size_t piece) {
        const int last = std::min(nv, static_cast<int>((piece + 1) * kChunk));
        for (int v = static_cast<int>(piece * kChunk); v < last; ++v) {
            const ReVertex& x = mesh.GetVertexAt(v);
            float* at = &data->points[3 * static_cast<std::size_t>(v)];
            at[0] = x.X(), at[1] = x.Y(), at[2] = x.Z();
        }
    });

    // The hierarchy: its top on this thread, the subtrees below on all.
    const Builder builder(codes.data(), data->ids.data(), data->points.data());
    Scratch<Node>& nodes = data->nodes;
    if (n <= kLeafMax) {
        nodes.push_back(EmptyNode());
        SetChild(nodes[0], 0, builder.LeafBox(0, n), 0, static_cast<std::uint32_t>(n));
    } else {
        // The top on this thread, down to ranges small enough to share out;
        // then each range's nodes counted, and the subtrees built in place.
        const std::size_t grain = threads > 1 ? std::max<std::size_t>(n / (16 * static_cast<std::size_t>(threads)), 4096) : n;
        std::vector<std::pair<std::array<std::size_t, 2>, Range>> tasks;
        if (n <= grain)
            tasks.push_back({{0, 0}, Range{0, n}});
        else
            builder.BuildTop(0, n, grain, nodes, tasks);
        const std::size_t top = nodes.size();
        std::vector<std::size_t> offsets(tasks.size() + 1, 0);
        ReForEachPiece(threads, tasks.size(), [&](std::size_t t) {
            offsets[t + 1] = builder.Count(tasks[t].second.first, tasks[t].second.second);
        });
        offsets[0] = top;
        for (std::size_t t = 0; t < tasks.size(); ++t) offsets[t + 1] += offsets[t];
        nodes.resize(offsets.back());
        std::vector<Box> boxes(tasks.size());
        ReForEachPiece(threads, tasks.size(), [&](std::size_t t) {
            std::size_t next = offsets[t];
            boxes[t] = builder.Build(tasks[t].second.first, tasks[t].second.second, nodes.data(), next);
        });
        if (top > 0) {
            for (std::size_t t = 0; t < tasks.size(); ++t) {
                const auto [node, j] = tasks[t].first;
                SetChild(nodes[node], static_cast<int>(j), boxes[t], static_cast<std::int32_t>(offsets[t]), 0);
            }
            // The top's inner children come after their parents: their boxes, last first.
            for (std::size_t i = top; i-- > 0;)
                for (int j = 0; j < kWidth; ++j) {
                    const std::int32_t c = nodes[i].child[j];
                    if (c >= 0 && nodes[i].count[j] == 0 && static_cast<std::size_t>(c) < top)
                        SetChild(nodes[i], j, NodeBox(nodes[static_cast<std::size_t>(c)]), c, 0);
                }
        }
    }

    m_points = data->points.data();
    m_ids = data->ids.data();
    m_faceIds = data->faces.data();
    m_count = n;
    m_data = std::move(data);
}

// The running best of one query, in squared distance; the full answer is
// made once, at the end.  Ties go to the lowest face id, so the answer does
// not depend on the order triangles are met in.
struct ReTriangleTree::Search {
    const ReTriangleTree* tree;
    double p[3];
    double best2;
    double slack;  // added to the bound boxes are culled with (see Bound)
    int bestSlot = -1, bestFace = std::numeric_limits<int>::max(), bestCorner = -1;
    double bestPoint[3] = {0, 0, 0};
    ReTriangleFeature bestFeature = ReTriangleFeature::Face;

    // Measures one triangle; true when it became the best.
    [[gnu::always_inline]] bool Consider(int slot)
    {
        if (slot == bestSlot) return false;  // the hint's triangle, met again
        const std::uint32_t* id = tree->m_ids + 3 * static_cast<std::size_t>(slot);
        const float* a = tree->m_points + 3 * std::size_t{id[0]};
        const float* b = tree->m_points + 3 * std::size_t{id[1]};
        const float* c = tree->m_points + 3 * std::size_t{id[2]};
        const double da[3] = {a[0], a[1], a[2]}, db[3] = {b[0], b[1], b[2]}, dc[3] = {c[0], c[1], c[2]};
        double q[3];
        ReTriangleFeature feature;
        int corner;
        const double d2 = ClosestOnTriangle(p, da, db, dc, q, feature, corner);
        const int face = tree->m_faceIds[static_cast<std::size_t>(slot)];
        if (!(d2 < best2 || (d2 == best2 && face < bestFace))) return false;
        best2 = d2;
        bestSlot = slot;
        bestFace = face;
        bestCorner = corner;
        bestFeature = feature;
        bestPoint[0] = q[0], bestPoint[1] = q[1], bestPoint[2] = q[2];
        return true;
    }

    // The squared radius boxes are culled with: they are measured in single
    // precision, from the query point rounded to it, so the radius is
    // widened by more than those errors can take away.  Every triangle as
    // near as the best is then still met, ties included.
    float Bound2() const
    {
        constexpr float kInf = std::numeric_limits<float>::infinity();
        if (!std::isfinite(best2) || !std::isfinite(slack)) return kInf;
        const double r = std::sqrt(best2) * (1 + 1e-5) + slack;
        // One part in a million more than r squared: the rounding to single
        // precision (a part in sixteen million) cannot take it below.
        const double r2 = r * r * (1 + 1e-6);
        return r2 < 1e38 ? static_cast<float>(r2) : kInf;
    }
};

ReClosestOnMesh ReTriangleTree::Closest(const double p[3], double maxDistance, int nHint) const
{
    ReClosestOnMesh best;
    if (!m_data || !(maxDistance >= 0)) return best;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(p[k])) return best;
    Search s{this, {p[0], p[1], p[2]},
             std::isfinite(maxDistance) ? maxDistance * maxDistance : std::numeric_limits<double>::infinity(),
             1e-6 * std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2]), 1e-12})};
    // A hint's triangle is a true candidate: its distance bounds the search.
    if (nHint >= 0 && static_cast<std::size_t>(nHint) < m_count) s.Consider(nHint);

    // Beyond single precision's range the point is clamped and nothing culled.
    constexpr double kFar = 1e37;
    if (std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2])}) > kFar)
        s.slack = std::numeric_limits<double>::infinity();
    const float q[3] = {static_cast<float>(std::clamp(p[0], -kFar, kFar)), static_cast<float>(std::clamp(p[1], -kFar, kFar)),
                        static_cast<float>(std::clamp(p[2], -kFar, kFar))};

    // Depth first, the nearest child first.  A path splits at most 61 times
    // (30 code bits, then halves of at most 2^31 slots) and leaves at most
    // seven siblings on the stack at each node.
    struct Entry {
        float d2;
        std::int32_t child;
        std::uint32_t count;
    };
    Entry stack[512];
    int top = 0;
    float bound2 = s.Bound2();
    const Node* nodes = m_data->nodes.data();
    const QueryPoint at3(q);
    const auto leaf = [&](std::int32_t first, std::uint32_t count) __attribute__((always_inline)) {
        for (std::int32_t slot = first; slot < first + static_cast<std::int32_t>(count); ++slot)
            if (s.Consider(slot)) bound2 = s.Bound2();
    };
    std::int32_t at = 0;  // the node being opened, -1 for none
    for (;;) {
        if (at < 0) {
            if (top == 0) break;
            const Entry e = stack[--top];
            if (e.d2 > bound2) continue;
            if (e.count != 0) {
                leaf(e.child, e.count);
                continue;
            }
            at = e.child;
        }
        const Node& n = nodes[at];
        alignas(16) float d2[kWidth];
        const unsigned hits = NearChildren(n, at3, bound2, d2);
        if (hits == 0) {
            at = -1;
            continue;
        }
        if ((hits & (hits - 1)) == 0) {  // one child: straight down
            const int j = __builtin_ctz(hits);
            if (n.count[j] != 0) {
                leaf(n.child[j], n.count[j]);
                at = -1;
            } else {
                at = n.child[j];
            }
            continue;
        }
        // Several: the farther ones wait on the stack, farthest deepest.
        Entry near[kWidth];
        int m = 0;
        for (unsigned rest = hits; rest != 0; rest &= rest - 1) {
            const int j = __builtin_ctz(rest);
            int k = m++;
            while (k > 0 && near[k - 1].d2 < d2[j]) near[k] = near[k - 1], --k;
            near[k] = {d2[j], n.child[j], n.count[j]};
        }
        for (int k = 0; k + 1 < m; ++k) stack[top++] = near[k];
        const Entry& first = near[m - 1];
        if (first.count != 0) {
            leaf(first.child, first.count);
            at = -1;
        } else {
            at = first.child;
        }
    }

    if (s.bestSlot < 0) return best;
    best.bFound = true;
    best.point = {s.bestPoint[0], s.bestPoint[1], s.bestPoint[2]};
    best.dDistance = std::sqrt(s.best2);
    best.nFace = s.bestFace;
    best.feature = s.bestFeature;
    best.nCorner = s.bestCorner;
    best.nSlot = s.bestSlot;
    return best;
}

// --- Lines and rays ---------------------------------------------------------------
//
// The line is carried into a frame where it is the z axis (Woop, Benthin and
// Wald, "Watertight ray/triangle intersection", 2013): each corner is moved
// by the same translation and shear, and the three edge tests are 2D cross
// products of those corners.  The corners of a shared edge give both
// triangles the same products, so the tests on either side of it are exact
// negatives and no line slips between them.

namespace {

struct LineFrame {
    double o[3];
    int kx = 0, ky = 1, kz = 2;
    double sx = 0, sy = 0, sz = 1;

    // False for a zero or non-finite direction or origin.
    bool Set(const double origin[3], const double dir[3])
    {
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(origin[k]) || !std::isfinite(dir[k])) return false;
            o[k] = origin[k];
        }
        kz = 0;
        for (int k = 1; k < 3; ++k)
            if (std::abs(dir[k]) > std::abs(dir[kz])) kz = k;
        if (dir[kz] == 0) return false;
        kx = (kz + 1) % 3;
        ky = (kx + 1) % 3;
        if (dir[kz] < 0) std::swap(kx, ky);  // keeps the frame right-handed
        sx = dir[kx] / dir[kz];
        sy = dir[ky] / dir[kz];
        sz = 1.0 / dir[kz];
        return true;
    }

    // t along the direction given, or false when the line misses.
    [[gnu::always_inline]] bool Hit(const double a[3], const double b[3], const double c[3], double& t) const
    {
        const double az = a[kz] - o[kz], bz = b[kz] - o[kz], cz = c[kz] - o[kz];
        const double ax = a[kx] - o[kx] - sx * az, ay = a[ky] - o[ky] - sy * az;
        const double bx = b[kx] - o[kx] - sx * bz, by = b[ky] - o[ky] - sy * bz;
        const double cx = c[kx] - o[kx] - sx * cz, cy = c[ky] - o[ky] - sy * cz;
        const double u = cx * by - cy * bx;
        const double v = ax * cy - ay * cx;
        const double w = bx * ay - by * ax;
        if ((u < 0 || v < 0 || w < 0) && (u > 0 || v > 0 || w > 0)) return false;
        const double det = u + v + w;
        if (det == 0 || !std::isfinite(det)) return false;
        t = (u * az + v * bz + w * cz) * sz / det;
        return std::isfinite(t);
    }
};

}  // namespace

bool ReIntersectLineTriangle(const double origin[3], const double dir[3], const double a[3], const double b[3],
                             const double c[3], double& t)
{
    LineFrame f;
    return f.Set(origin, dir) && f.Hit(a, b, c, t);
}

struct ReTriangleTree::LineSearch {
    const ReTriangleTree* tree;
    LineFrame frame;
    double len;       // length of the direction given
    double lo, hi;    // the reach, as distances along the line
    double bestAbs = std::numeric_limits<double>::infinity();
    double bestT = 0;
    int bestSlot = -1, bestFace = std::numeric_limits<int>::max();

    void Consider(int slot)
    {
        const std::uint32_t* id = tree->m_ids + 3 * static_cast<std::size_t>(slot);
        const float* a = tree->m_points + 3 * std::size_t{id[0]};
        const float* b = tree->m_points + 3 * std::size_t{id[1]};
        const float* c = tree->m_points + 3 * std::size_t{id[2]};
        const double da[3] = {a[0], a[1], a[2]}, db[3] = {b[0], b[1], b[2]}, dc[3] = {c[0], c[1], c[2]};
        double t;
        if (!frame.Hit(da, db, dc, t)) return;
        t *= len;  // to a distance
        if (t < lo || t > hi) return;
        const double at = std::abs(t);
        const int face = tree->m_faceIds[static_cast<std::size_t>(slot)];
        if (!(at < bestAbs || (at == bestAbs && face < bestFace))) return;
        bestAbs = at;
        bestT = t;
        bestSlot = slot;
        bestFace = face;
    }
};

ReLineHitOnMesh ReTriangleTree::IntersectLine(const double origin[3], const double dir[3], ReLineReach reach,
                                              double maxDistance) const
{
    ReLineHitOnMesh best;
    if (!m_data || !(maxDistance >= 0)) return best;
    LineSearch s{this, {}, 0, 0, 0};
    if (!s.frame.Set(origin, dir)) return best;
    s.len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (!(s.len > 0) || !std::isfinite(s.len)) return best;
    const double u[3] = {dir[0] / s.len, dir[1] / s.len, dir[2] / s.len};
    s.hi = maxDistance;
    s.lo = reach == ReLineReach::Ray ? 0.0 : -maxDistance;

    // Boxes are widened by more than the rounding of a hit's position, and
    // a box is passed over only when even its nearest point along the line
    // is farther than the best hit by more than that: every triangle a full
    // search would answer is still met.
    const Node* nodes = m_data->nodes.data();
    double scale = std::max({std::abs(origin[0]), std::abs(origin[1]), std::abs(origin[2])});
    {
        const Box root = NodeBox(nodes[0]);
        for (int k = 0; k < 3; ++k) scale = std::max({scale, std::abs(double(root.lo[k])), std::abs(double(root.hi[k]))});
    }
    const double widen = 1e-7 * std::max(scale, 1e-30);
    const double slack = 4 * widen;

    // The span of the line (as distances from the origin) inside child j's
    // widened box, clipped to the reach; its nearest |t| in key.
    const auto span = [&](const Node& n, int j, double& key) {
        double t0 = s.lo - slack, t1 = s.hi + slack;
        for (int k = 0; k < 3; ++k) {
            const double blo = double(n.lo[k][j]) - widen, bhi = double(n.hi[k][j]) + widen;
            if (u[k] == 0) {
                if (origin[k] < blo || origin[k] > bhi) return false;
                continue;
            }
            double a = (blo - origin[k]) / u[k], b = (bhi - origin[k]) / u[k];
            if (a > b) std::swap(a, b);
            t0 = std::max(t0, a);
            t1 = std::min(t1, b);
            if (t0 > t1) return false;
        }
        key = t0 > 0 ? t0 : (t1 < 0 ? -t1 : 0.0);
        return true;
    };

    struct Entry {
        double key;
        std::int32_t child;
        std::uint32_t count;
    };
    // The thread's stack of boxes to open, kept from one line to the next
    // (a mesh's rays come by the thousand).
    thread_local std::vector<Entry> stack;
    stack.clear();
    const auto leaf = [&](std::int32_t first, std::uint32_t count) {
        for (std::int32_t slot = first; slot < first + static_cast<std::int32_t>(count); ++slot) s.Consider(slot);
    };
    const auto open = [&](std::int32_t at) {
        const Node& n = nodes[at];
        Entry near[kWidth];
        int m = 0;
        for (int j = 0; j < kWidth; ++j) {
            double key;
            if (n.child[j] < 0 || !span(n, j, key) || key > s.bestAbs + slack) continue;
            int k = m++;
            while (k > 0 && near[k - 1].key < key) near[k] = near[k - 1], --k;  // farthest first
            near[k] = {key, n.child[j], n.count[j]};
        }
        for (int k = 0; k < m; ++k) stack.push_back(near[k]);
    };
    open(0);
    while (!stack.empty()) {
        const Entry e = stack.back();
        stack.pop_back();
        if (e.key > s.bestAbs + slack) continue;
        if (e.count != 0)
            leaf(e.child, e.count);
        else
            open(e.child);
    }

    if (s.bestSlot < 0) return best;
    best.bFound = true;
    best.dParam = s.bestT;
    for (int k = 0; k < 3; ++k) best.point[static_cast<std::size_t>(k)] = origin[k] + s.bestT * u[k];
    best.nFace = s.bestFace;
    best.nSlot = s.bestSlot;
    return best;
}
