// Quadric-error edge collapse in passes: each pass ranks every edge once
// and collapses the cheapest, no vertex twice.  The faces around each
// vertex are kept as one flat list, rebuilt from the live faces at the
// start of each pass: a collapse only renames and kills faces, and the
// lists of the vertices it touched are not read again until the next pass.
// Fresh memory is costly to touch on large meshes: the large arrays are
// written once, not zeroed first, on huge pages where the system gives
// them, and kept from pass to pass.
//
// The quadric ranks the collapses but misses a few spots where a vertex
// stands for original vertices far from the faces it is left with.  Each
// live vertex keeps a few of the original vertices merged into it, those
// farthest from the surface at their last measure; a collapse is also
// weighed by how far those of its two ends lie from the faces around the
// new vertex, and waits while that is dearer than the pass's cheapest edges.
//
// A few spots still end far from the original, where the reduction left an
// edge too long for the surface's bend.  The passes therefore go a little
// below the target, and the last step measures both ways, every original
// vertex against the faces around the vertex it was merged into and points
// of every face of the result against the original faces merged into its
// corners, and splits an edge at the farthest spots of either kind until
// the target is reached again (at a spike's tip, where an edge split would
// fold a face, it splits the face under the spot or moves a corner out).
#include "kernel/algo/MeshDecimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <atomic>
#include <new>
#include <type_traits>

#include <Eigen/Dense>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "MeshMemory.h"
#include "kernel/ReMesh.h"
#include "kernel/ReLargeBlocks.h"
#include "kernel/ReParallel.h"
#include "kernel/algo/TriangleTree.h"

namespace {

using Vec = Eigen::Vector3d;

// One block for a small mesh's working arrays, taken at once in whole
// 2 MB units that the system gives as huge pages.  Fresh memory in 4 KB
// pages costs a fault each (in a virtual machine some 15 us, the time of
// some thirty collapses), and a small mesh's arrays are mostly below the
// size where they would get huge pages of their own.  Storage is
// handed out from the front and given back with the block; an array that
// does not fit takes storage of its own.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena()
    {
        if (m_block) ReGiveLargeBlock(m_block, m_size);
    }

    static constexpr std::size_t kUnit = std::size_t(2) << 20;
    // Takes the block (nothing when the system has none: the arrays then
    // take their own storage).
    void Take(std::size_t bytes)
    {
        const std::size_t size = (bytes + kUnit - 1) / kUnit * kUnit;
        try {
            m_block = static_cast<char*>(ReTakeLargeBlock(size, size));
            m_size = size;
        } catch (const std::bad_alloc&) {
        }
    }
    // Room for `bytes` (on a cache line), or nullptr.
    void* Allocate(std::size_t bytes)
    {
        if (!m_block) return nullptr;
        const std::size_t need = (bytes + 63) / 64 * 64;
        std::size_t at = m_used.load(std::memory_order_relaxed);
        do {
            if (need > m_size - at) return nullptr;
        } while (!m_used.compare_exchange_weak(at, at + need, std::memory_order_relaxed));
        return m_block + at;
    }
    bool Holds(const void* p) const
    {
        const char* c = static_cast<const char*>(p);
        return m_block && c >= m_block && c < m_block + m_size;
    }

private:
    char* m_block = nullptr;
    std::size_t m_size = 0;
    std::atomic<std::size_t> m_used{0};
};

// The working arrays' allocator: their elements are left unset until
// written, and their storage comes from the decimation's arena where it has
// room.
template <class T>
struct WorkAllocator : ReMeshCore::ScratchAllocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = WorkAllocator<U>;
    };
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    WorkAllocator() = default;
    explicit WorkAllocator(Arena* a) noexcept : arena(a) {}
    template <class U>
    WorkAllocator(const WorkAllocator<U>& o) noexcept : arena(o.arena)
    {
    }
    T* allocate(std::size_t n)
    {
        if (arena && n <= SIZE_MAX / sizeof(T))
            if (void* p = arena->Allocate(n * sizeof(T))) return static_cast<T*>(p);
        return ReMeshCore::ScratchAllocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (arena && arena->Holds(p)) return;
        ReMeshCore::ScratchAllocator<T>::deallocate(p, n);
    }
    friend bool operator==(const WorkAllocator& a, const WorkAllocator& b) { return a.arena == b.arena; }

    Arena* arena = nullptr;
};

// Large arrays whose elements are left unset until written.
template <class T>
using Big = std::vector<T, WorkAllocator<T>>;

// Frees a large array's storage.
template <class T>
void Release(Big<T>& v)
{
    Big<T>(v.get_allocator()).swap(v);
}

// Sizes a large array for n elements, reusing its storage.
template <class T>
void Size(Big<T>& v, std::size_t n)
{
    ReMeshCore::ResizeLarge(v, n);
}

// Symmetric 4x4 quadric: x^T A x + 2 b.x + c.  Plain data: `Quadric q{}`
// is the zero quadric.
struct Quadric {
    double a[6];  // xx xy xz yy yz zz
    double b[3];
    double c;

    void AddPlane(const Vec& n, double d, double w)
    {
        a[0] += w * n.x() * n.x();
        a[1] += w * n.x() * n.y();
        a[2] += w * n.x() * n.z();
        a[3] += w * n.y() * n.y();
        a[4] += w * n.y() * n.z();
        a[5] += w * n.z() * n.z();
        b[0] += w * n.x() * d;
        b[1] += w * n.y() * d;
        b[2] += w * n.z() * d;
        c += w * d * d;
    }
    Quadric& operator+=(const Quadric& o)
    {
        for (int i = 0; i < 6; ++i) a[i] += o.a[i];
        for (int i = 0; i < 3; ++i) b[i] += o.b[i];
        c += o.c;
        return *this;
    }
    double Eval(const Vec& p) const
    {
        const double x = p.x(), y = p.y(), z = p.z();
        return a[0] * x * x + 2 * a[1] * x * y + 2 * a[2] * x * z + a[3] * y * y + 2 * a[4] * y * z + a[5] * z * z +
               2 * (b[0] * x + b[1] * y + b[2] * z) + c;
    }
    // The minimiser, when the system is well conditioned.
    // The matrix is symmetric: its inverse from the cofactors.
    __attribute__((always_inline)) bool Optimum(Vec& p) const
    {
        const double c00 = a[3] * a[5] - a[4] * a[4], c01 = a[2] * a[4] - a[1] * a[5], c02 = a[1] * a[4] - a[2] * a[3];
        const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
        // The largest magnitude of the six, two at a time (a NaN among them
        // makes the determinant NaN, refused below whatever the scale).
#ifdef __SSE2__
        const __m128d sign = _mm_set1_pd(-0.0);
        const __m128d m = _mm_max_pd(_mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(a)), _mm_andnot_pd(sign, _mm_loadu_pd(a + 2))),
                                     _mm_andnot_pd(sign, _mm_loadu_pd(a + 4)));
        const double scale = std::max(_mm_cvtsd_f64(m), _mm_cvtsd_f64(_mm_unpackhi_pd(m, m)));
#else
        double scale = 0;
        for (double x : a) scale = std::max(scale, std::abs(x));
#endif
        if (!(std::abs(det) > 1e-12 * scale * scale * scale)) return false;
        const double c11 = a[0] * a[5] - a[2] * a[2], c12 = a[1] * a[2] - a[0] * a[4], c22 = a[0] * a[3] - a[1] * a[1];
        const double k = -1.0 / det;
        p = Vec(k * (c00 * b[0] + c01 * b[1] + c02 * b[2]), k * (c01 * b[0] + c11 * b[1] + c12 * b[2]),
                k * (c02 * b[0] + c12 * b[1] + c22 * b[2]));
        return p.allFinite();
    }
};

// Squared distance from p to the triangle abc (its closest point found by
// the region of the triangle's plane that p projects into).
double SquaredDistanceToTriangle(const Vec& p, const Vec& a, const Vec& b, const Vec& c)
{
    const Vec ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return ap.squaredNorm();
    const Vec bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return bp.squaredNorm();
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return (ap - (d1 / (d1 - d3)) * ab).squaredNorm();
    const Vec cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return cp.squaredNorm();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return (ap - (d2 / (d2 - d6)) * ac).squaredNorm();
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return (bp - ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b)).squaredNorm();
    const double den = va + vb + vc;
    if (!(den > 0)) return std::min({ap.squaredNorm(), bp.squaredNorm(), cp.squaredNorm()});
    return (ap - (vb / den) * ab - (vc / den) * ac).squaredNorm();
}

// A collapse's deviation weighs as much as its quadric cost when the
// deviation's square times the quadric's total plane weight is this many
// times the cost: a plane quadric sums the squared distances, so on a
// smooth stretch the largest one is a few times their mean.
constexpr double kDeviationShare = 3.0;
constexpr double kNear = 1.0 / 16;
// Collapses whose quadric cost is at least this share of the pass's ceiling
// measure their kept vertices finely (the nearest face within kNear).
constexpr double kMeasuredFrom = 0.7;
// Working arrays up to this size share one block (see Arena); larger ones
// are mostly whole huge pages of their own.
constexpr std::size_t kArenaMost = std::size_t(64) << 20;
// Faces from which a step runs on several threads: below, waking them
// costs more than they save.
constexpr std::int64_t kThreadsFrom = 20000;
// Faces from which the edges are ranked through cost buckets.
constexpr std::size_t kBucketsFrom = 200000;
// Vertices from which the passes fetch the fans of the collapses ahead.
constexpr int kFetchFansFrom = 50000;
// The last step splits at most one spot in this many of the target's faces.
constexpr int kSplitShare = 200;
// A split is made only when its new faces stay within this share of the
// distance it mends.
constexpr double kSplitGain = 0.7;

// Weight of the plane upright on a boundary edge, for the edge's squared
// length (a face's own plane weighs its area, some 0.43 of that).  The face
// planes hold a rim vertex only across the surface: along it, where the rim
// would cut into the surface or reach over its hole, the rim's planes alone
// hold it.  A face's weight gives the rim far too little: a merged vertex's
// face weight grows with the area it stands for, its rim weight only with
// the rim's length, so the deeper the reduction the cheaper the rim, and
// hole rims ended the farthest from the original.  As in Garland and
// Heckbert's method the rim's planes take a large penalty, here about a
// hundred times their face's weight.
constexpr double kRimWeight = 40.0;

// The original vertices a live vertex keeps, at most kKept, with their
// squared distances to the surface when last measured (half a cache line;
// an unused place has a negative distance).
constexpr int kKept = 2;
struct Kept {
    float p[kKept][3];
    float d[kKept];
};

struct Candidate {
    float cost;
    int keep, drop;
    bool operator<(const Candidate& o) const
    {
        if (cost != o.cost) return cost < o.cost;
        if (keep != o.keep) return keep < o.keep;
        return drop < o.drop;
    }
};

// The faces around each vertex, one flat array.
struct FaceLists {
    Big<int> start;  // vertex v's faces: list[start[v] .. start[v + 1])
    Big<int> list;

    const int* begin(int v) const { return list.data() + start[v]; }
    const int* end(int v) const { return list.data() + start[v + 1]; }
};

class Decimator {
public:
    Decimator(const ReMesh& source, ReMesh& result, const ReDecimateParams& params)
        : m_mesh(source), m_out(result), m_params(params)
    {
    }

    ReDecimateResult Run();

private:
    bool Setup(ReDecimateResult& r);
    // The spots the last step may split: one in 200 of the target's faces.
    // Below 4000 faces the few last collapses that make room for them cost
    // more than the splits win back (a 1700-face pig ended a third farther
    // out), so none there.
    int Spots() const { return m_params.nTargetFaces >= 4000 ? m_params.nTargetFaces / kSplitShare : 0; }
    // With counted, m_vf.start holds each vertex's count of live faces
    // already (as Compact leaves it).
    void ListFaces(bool counted = false);
    void Compact();
    bool InRegion(int f) const { return m_region.empty() || m_region[static_cast<std::size_t>(f)]; }
    __attribute__((always_inline)) bool Place(int a, int b, Candidate& c, Vec& x) const;
    void Gather();
    void GatherByDigits(int threads);
    // Calls fn with the collapse of each live edge of working faces
    // [b, e), each edge once.
    template <class Fn>
    void EachEdge(std::size_t b, std::size_t e, Fn&& fn) const;
    bool Legal(int keep, int drop, const Vec& x);
    void ListKept(int keep, int drop);
    double Deviation(int keep, int drop, double enough);
    void Collapse(int keep, int drop, const Vec& x);
    void Refine(int target);
    bool Split(int face, const Vec& p, int from, double fixed, bool onRim, unsigned char touchedMark, bool nearSplits = false);
    bool SplitFace(int face, const Vec& p, int from, double fixed, unsigned char touchedMark);
    bool MoveToSpot(int face, const Vec& p, int from, double fixed, unsigned char touchedMark);
    void ListOriginals();
    bool CloseToOriginal(const Vec& q, const int* roots, int nRoots, double limit);
    Vec Original(int v) const
    {
        const auto& p = m_original[static_cast<std::size_t>(v)];
        return Vec(p[0], p[1], p[2]);
    }
    void WriteBack(ReDecimateResult& r);
    Vec Normal(const std::array<int, 3>& t) const
    {
        return (m_pos[t[1]] - m_pos[t[0]]).cross(m_pos[t[2]] - m_pos[t[0]]);
    }
    bool HasCorner(int f, int v) const
    {
        const auto& t = m_tri[f];
        return t[0] == v || t[1] == v || t[2] == v;
    }

    // Before the arrays, which give their storage back to it.
    Arena m_arena;
    template <class T>
    WorkAllocator<T> Work()
    {
        return WorkAllocator<T>(&m_arena);
    }

    const ReMesh& m_mesh;  // the source
    ReMesh& m_out;         // the result: the source itself or a mesh of its own
    const ReDecimateParams& m_params;

    Big<Vec> m_pos{Work<Vec>()};
    Big<std::array<int, 3>> m_tri{Work<std::array<int, 3>>()};  // working faces
    Big<int> m_meshFace{Work<int>()};  // working face -> mesh face, ascending
    std::vector<bool> m_region;     // per mesh face, when not all may collapse
    Big<char> m_faceAlive{Work<char>()};
    FaceLists m_vf{Big<int>(Work<int>()), Big<int>(Work<int>())};  // vertex -> working faces alive at the start of the pass
    Big<Quadric> m_q{Work<Quadric>()};
    Big<char> m_locked{Work<char>()}, m_boundary{Work<char>()};
    Big<char> m_rim{Work<char>()};  // boundary vertices of the source
    // The vertex each vertex was collapsed into (-1: none).
    Big<int> m_into{Work<int>()};
    // Working faces and vertices before the last step's splits; each split
    // vertex's and face's record is copied from an old vertex or face.
    std::size_t m_nWorking = 0;
    int m_nVertices = 0;
    std::vector<int> m_splitVertexFrom, m_splitFaceFrom;
    // For the last step: the original vertices merged into each vertex, and
    // the original faces around each original vertex (the working faces as
    // the source has them).
    FaceLists m_merged{Big<int>(Work<int>()), Big<int>(Work<int>())};
    FaceLists m_originalFaces{Big<int>(Work<int>()), Big<int>(Work<int>())};
    Big<std::array<float, 3>> m_original{Work<std::array<float, 3>>()};  // the original vertices' places
    Big<std::array<int, 3>> m_originalTri{Work<std::array<int, 3>>()};   // the original faces, as m_originalFaces numbers them
    // The pass's ranked edges, cheapest first, and each thread's share
    // before they are moved into their buckets (then its room for sorting).
    Big<Candidate> m_ranked{Work<Candidate>()};
    std::vector<Big<Candidate>> m_parts;
    // Per thread, its count of edges in each cost bucket, then its cursor
    // there; where each bucket starts in the ranking.
    std::vector<std::vector<std::uint32_t>> m_bucketCount;
    std::vector<std::size_t> m_bucketStart;
    // Mark of the last pass in which a vertex took part in a collapse.
    Big<unsigned char> m_pass{Work<unsigned char>()};
    unsigned char m_passMark = 0;
    int m_live = 0;
    int m_threads = 1;
    double m_cosMax = 0.5;
    // Per live vertex, the original vertices it keeps for the deviation.
    Big<Kept> m_kept{Work<Kept>()};
    // The faces the new vertex of the last legal collapse would have
    // (corners by place), and the kept vertices of its two ends with their
    // squared distances to those faces.
    std::vector<std::array<Vec, 3>> m_fan;
    std::vector<int> m_alive;  // Legal's list of the two ends' live faces
    std::size_t m_nFan = 0;
    std::array<std::pair<double, int>, 2 * kKept> m_far{};
    int m_nFar = 0;
    // The weighed deviations of the collapses waiting in this pass.
    std::vector<double> m_waiting;
    // Neighbour marks of the link test: m_mark[v] == m_stamp marks a
    // neighbour of the kept vertex, m_stamp + 1 one already met again.
    Big<std::uint32_t> m_mark{Work<std::uint32_t>()};
    std::uint32_t m_stamp = 0;
};

// The lists of the live faces, each vertex's faces in ascending order:
// counted, each count turned into the end of its list, then filled from
// the last face back, which leaves start[v] at the list's first entry.
void Decimator::ListFaces(bool counted)
{
    const std::size_t nv = m_pos.size(), nt = m_tri.size();
    if (!counted) {
        Size(m_vf.start, nv + 1);
        std::fill(m_vf.start.begin(), m_vf.start.end(), 0);
        for (std::size_t f = 0; f < nt; ++f)
            if (m_faceAlive[f])
                for (int v : m_tri[f]) ++m_vf.start[v];
    }
    for (std::size_t v = 1; v <= nv; ++v) m_vf.start[v] += m_vf.start[v - 1];
    Size(m_vf.list, static_cast<std::size_t>(m_vf.start[nv]));
    for (std::size_t f = nt; f-- > 0;)
        if (m_faceAlive[f])
            for (int v : m_tri[f]) m_vf.list[static_cast<std::size_t>(--m_vf.start[v])] = static_cast<int>(f);
}

// Drops the dead working faces, the others keeping their order (each
// vertex's list then holds its faces in the same order as before), and
// counts each vertex's faces for ListFaces(true).
void Decimator::Compact()
{
    const std::size_t nt = m_tri.size();
    Size(m_vf.start, m_pos.size() + 1);
    std::fill(m_vf.start.begin(), m_vf.start.end(), 0);
    std::size_t to = 0;
    for (std::size_t f = 0; f < nt; ++f) {
        if (!m_faceAlive[f]) continue;
        for (int v : m_tri[f]) ++m_vf.start[v];
        if (to != f) {
            m_tri[to] = m_tri[f];
            m_meshFace[to] = m_meshFace[f];
        }
        ++to;
    }
    m_tri.resize(to);
    m_meshFace.resize(to);
    m_faceAlive.assign(to, 1);
    m_nWorking = to;
}

bool Decimator::Setup(ReDecimateResult& r)
{
    const int nv = m_mesh.GetNumOfVertices(), nf = m_mesh.GetNumOfFaces();
    if (m_params.nTargetFaces < 1) {
        r.reason = "the target triangle count is below 1";
        return false;
    }
    if (!m_params.lockedVertices.empty() && static_cast<int>(m_params.lockedVertices.size()) != nv) {
        r.reason = "the locked-vertex mask does not match the vertex count";
        return false;
    }
    // A small mesh's working arrays in one block (their sizes as sized
    // below; the edges about 1.5 a face, ranked into two arrays).
    {
        const std::size_t room = 2 * static_cast<std::size_t>(Spots()) + 8;
        const std::size_t faces = static_cast<std::size_t>(nf) + 2 * room, vertices = static_cast<std::size_t>(nv) + room;
        const std::size_t edges = 3 * static_cast<std::size_t>(nf) / 2 + 64;
        const std::size_t bytes = faces * (sizeof(std::array<int, 3>) + sizeof(int) + 2) + vertices * sizeof(Vec) +
                                  static_cast<std::size_t>(nv) * (sizeof(Quadric) + sizeof(Kept) + 4 * sizeof(int) + 4) +
                                  3 * static_cast<std::size_t>(nf) * sizeof(int) + 2 * edges * sizeof(Candidate) +
                                  (Spots() > 0 ? static_cast<std::size_t>(nv) * sizeof(std::array<float, 3>) +
                                                     static_cast<std::size_t>(nf) * sizeof(std::array<int, 3>)
                                               : 0) +
                                  32 * 64;
        if (bytes <= kArenaMost) m_arena.Take(bytes);
    }
    if (!m_params.faces.empty()) {
        m_region.assign(static_cast<std::size_t>(nf), false);
        for (int f : m_params.faces)
            if (f >= 0 && f < nf) m_region[f] = true;
    }
    m_locked.assign(static_cast<std::size_t>(nv), 0);
    if (!m_params.lockedVertices.empty())
        for (int v = 0; v < nv; ++v) m_locked[v] = m_params.lockedVertices[v] != 0;
    // The working faces in mesh order, in one read of the face records:
    // each range of faces on its own thread writes its working faces from
    // its own start, and the ranges then move down to close the gaps (none
    // when every face works).
    m_threads = m_params.threads > 0 ? m_params.threads : ReThreadsFor(nf, 8, kThreadsFrom);
    std::vector<int> working(static_cast<std::size_t>(m_threads) + 1, 0), outside(working), bad(working);
    // Room for the last step's splits, so that they do not move the arrays:
    // each adds a vertex and at most two faces, up to 2 spots + 1 of them.
    const std::size_t room = 2 * static_cast<std::size_t>(Spots()) + 8;
    Size(m_tri, static_cast<std::size_t>(nf) + 2 * room);
    Size(m_meshFace, static_cast<std::size_t>(nf) + 2 * room);
    ReRunParts(m_threads, [&](int part) {
        const auto [b, e] = RePartRange(static_cast<std::size_t>(nf), m_threads, part);
        std::size_t at = b;
        for (std::size_t f = b; f < e; ++f) {
            const ReTriangle& t = m_mesh.GetFaceAt(int(f));
            if (t.IsDeleted()) continue;
            bool inRange = true;
            for (int v : t.m_nVertexID) inRange = inRange && v >= 0 && v < nv;
            if (!inRange) {
                bad[part + 1] = 1;
                continue;
            }
            if (!InRegion(int(f))) {
                ++outside[part + 1];
                for (int v : t.m_nVertexID) std::atomic_ref<char>(m_locked[v]).store(1, std::memory_order_relaxed);
                continue;
            }
            m_tri[at] = {t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]};
            m_meshFace[at++] = int(f);
        }
        working[part + 1] = static_cast<int>(at - b);
    });
    if (std::find(bad.begin(), bad.end(), 1) != bad.end()) {
        r.reason = "a face names a vertex out of range";
        return false;
    }
    for (int part = 0; part < m_threads; ++part) {
        const std::size_t from = RePartRange(static_cast<std::size_t>(nf), m_threads, part).first;
        const std::size_t to = static_cast<std::size_t>(working[part]), n = static_cast<std::size_t>(working[part + 1]);
        if (to != from && n > 0) {
            std::memmove(m_tri.data() + to, m_tri.data() + from, n * sizeof(m_tri[0]));
            std::memmove(m_meshFace.data() + to, m_meshFace.data() + from, n * sizeof(m_meshFace[0]));
        }
        working[part + 1] += working[part];
        m_live += outside[part + 1];
    }
    const int nt = working.back();
    m_tri.resize(static_cast<std::size_t>(nt));
    m_meshFace.resize(static_cast<std::size_t>(nt));
    m_live += nt;
    r.nFacesBefore = m_live;

    if (m_params.threads <= 0) m_threads = ReThreadsFor(nt, 8, kThreadsFrom);
    Size(m_pos, static_cast<std::size_t>(nv) + room);
    m_pos.resize(static_cast<std::size_t>(nv));
    // Each vertex's place, and its own original as the first it keeps, in
    // one read of the vertex records.
    Size(m_kept, static_cast<std::size_t>(nv));
    ReRunParts(m_threads, [&](int part) {
        const auto [b, e] = RePartRange(static_cast<std::size_t>(nv), m_threads, part);
        for (std::size_t v = b; v < e; ++v) {
            const ReVertex& o = m_mesh.GetVertexAt(int(v));
            m_pos[v] = Vec(o.X(), o.Y(), o.Z());
            Kept& k = m_kept[v];
            k.p[0][0] = o.X(), k.p[0][1] = o.Y(), k.p[0][2] = o.Z();
            k.d[0] = 0;
            for (int i = 1; i < kKept; ++i) k.d[i] = -1;
        }
    });
    m_faceAlive.reserve(static_cast<std::size_t>(nt) + 2 * room);
    m_faceAlive.assign(static_cast<std::size_t>(nt), 1);
    ListFaces();
    // Each vertex sums the planes of its faces, weighted by their area, in
    // face order (so the sums do not depend on the threads).  On one thread
    // each face's plane is found once and added to its corners, face after
    // face; on several each vertex walks its own faces.
    Size(m_q, static_cast<std::size_t>(nv));
    if (m_threads == 1) {
        std::fill(m_q.begin(), m_q.end(), Quadric{});
        for (const auto& t : m_tri) {
            const Vec n2 = Normal(t);
            const double len = n2.norm();
            if (!(len > 0)) continue;
            const Vec n = n2 / len;
            Quadric plane{};
            plane.AddPlane(n, -n.dot(m_pos[t[0]]), 0.5 * len);
            for (const int v : t) m_q[v] += plane;
        }
    } else ReRunParts(m_threads, [&](int part) {
        const auto [b, e] = RePartRange(static_cast<std::size_t>(nv), m_threads, part);
        for (std::size_t v = b; v < e; ++v) {
            Quadric sum{};
            for (const int* f = m_vf.begin(int(v)); f != m_vf.end(int(v)); ++f) {
                const auto& t = m_tri[*f];
                const Vec n2 = Normal(t);
                const double len = n2.norm();
                if (!(len > 0)) continue;
                const Vec n = n2 / len;
                sum.AddPlane(n, -n.dot(m_pos[t[0]]), 0.5 * len);
            }
            m_q[v] = sum;
        }
    });

    // Boundary edges: edges of a working face met once among the faces of
    // their first vertex (found on all threads, one bit per face corner).
    // Each gets a plane through it, upright on its face, with a large
    // weight (see kRimWeight).
    Big<unsigned char> open(static_cast<std::size_t>(nt), 0, Work<unsigned char>());
    // Vertex by vertex, each thread a range of vertices: its faces read
    // once, then each of its corners' edges counted among them (a face
    // twice in the list when the vertex is twice its corner, the two next
    // to each other).  A face's bits may come from two threads: set
    // atomically (rarely: only on boundary edges).
    ReRunParts(m_threads, [&](int part) {
        const auto [vb, ve] = RePartRange(static_cast<std::size_t>(nv), m_threads, part);
        std::array<std::array<int, 3>, 16> ring;
        for (int a = static_cast<int>(vb); a < static_cast<int>(ve); ++a) {
            const int* const first = m_vf.begin(a);
            const std::size_t n = static_cast<std::size_t>(m_vf.end(a) - first);
            const bool near = n <= ring.size();
            if (near) {
                for (std::size_t i = 0; i < n; ++i) ring[i] = m_tri[first[i]];
                // Most vertices are inside a closed fan: each face's next
                // corner after the vertex is another face's corner before
                // it.  When the two lists hold the same vertices as often
                // (and no face has the vertex twice), every edge from the
                // vertex has two faces.
                std::array<int, 16> after, before;
                bool plain = true;
                for (std::size_t i = 0; i < n && plain; ++i) {
                    const auto& t = ring[i];
                    const int j = t[0] == a ? 0 : t[1] == a ? 1 : 2;
                    after[i] = t[(j + 1) % 3];
                    before[i] = t[(j + 2) % 3];
                    plain = after[i] != a && before[i] != a;
                }
                if (plain) {
                    // Each corner after it is paired with an equal corner
                    // before it not paired yet (compared four at a time,
                    // the last four filled up with no vertex).
                    const std::size_t quads = (n + 3) / 4;
                    for (std::size_t j = n; j < 4 * quads; ++j) before[j] = -1;
                    std::uint32_t unpaired = (1u << n) - 1;
                    for (std::size_t i = 0; i < n && unpaired != 0; ++i) {
                        std::uint32_t equal = 0;
#ifdef __SSE2__
                        const __m128i corner = _mm_set1_epi32(after[i]);
                        for (std::size_t q = 0; q < quads; ++q) {
                            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before.data() + 4 * q));
                            equal |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(corner, four)))) << (4 * q);
                        }
#else
                        for (std::size_t j = 0; j < n; ++j) equal |= static_cast<std::uint32_t>(before[j] == after[i]) << j;
#endif
                        equal &= unpaired;
                        if (equal == 0) break;
                        unpaired &= ~(equal & (0u - equal));  // its lowest
                    }
                    if (unpaired == 0) continue;
                }
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (i > 0 && first[i] == first[i - 1]) continue;
                const auto& t = m_tri[first[i]];
                for (int k = 0; k < 3; ++k) {
                    if (t[k] != a) continue;
                    const int c = t[(k + 1) % 3];
                    int uses = 0;
                    if (near)
                        for (std::size_t j = 0; j < n; ++j) uses += ring[j][0] == c || ring[j][1] == c || ring[j][2] == c;
                    else
                        for (const int* g = first; g != first + n; ++g) uses += HasCorner(*g, c) ? 1 : 0;
                    if (uses == 1)
                        std::atomic_ref<unsigned char>(open[first[i]]).fetch_or(static_cast<unsigned char>(1u << k), std::memory_order_relaxed);
                }
            }
        }
    });
    m_boundary.assign(static_cast<std::size_t>(nv), 0);
    for (int f = 0; f < nt; ++f) {
        if (!open[f]) continue;
        const auto& t = m_tri[f];
        for (int k = 0; k < 3; ++k) {
            if (!(open[f] & (1u << k))) continue;
            const int a = t[k], b = t[(k + 1) % 3];
            m_boundary[a] = m_boundary[b] = 1;
            const Vec e = m_pos[b] - m_pos[a];
            Vec n = e.cross(Normal(t));
            const double len = n.norm();
            if (!(len > 0)) continue;
            n /= len;
            Quadric q{};
            q.AddPlane(n, -n.dot(m_pos[a]), kRimWeight * e.squaredNorm());
            m_q[a] += q;
            m_q[b] += q;
        }
    }
    if (m_params.bKeepBoundary)
        for (int v = 0; v < nv; ++v)
            if (m_boundary[v]) m_locked[v] = 1;
    m_rim = m_boundary;
    m_into.assign(static_cast<std::size_t>(nv), -1);
    m_nWorking = static_cast<std::size_t>(nt);
    m_nVertices = nv;
    m_pass.assign(static_cast<std::size_t>(nv), 0);
    m_parts.assign(static_cast<std::size_t>(m_threads), Big<Candidate>(Work<Candidate>()));
    m_mark.assign(static_cast<std::size_t>(nv), 0);
    m_cosMax = std::cos(std::clamp(m_params.dMaxNormalTurnDeg, 0.0, 180.0) * 3.14159265358979323846 / 180.0);
    return true;
}

// The collapse of edge a-b: which end stays, where it goes and at what cost.
// False when both ends are locked.
inline bool Decimator::Place(int a, int b, Candidate& c, Vec& x) const
{
    if (m_locked[a] && m_locked[b]) return false;
    int keep = std::min(a, b), drop = std::max(a, b);
    if (m_locked[drop]) std::swap(keep, drop);
    const Quadric &qk = m_q[keep], &qd = m_q[drop];
    Quadric q;
    for (int i = 0; i < 6; ++i) q.a[i] = qk.a[i] + qd.a[i];
    for (int i = 0; i < 3; ++i) q.b[i] = qk.b[i] + qd.b[i];
    q.c = qk.c + qd.c;
    if (m_locked[keep]) {
        x = m_pos[keep];
    } else if (!q.Optimum(x)) {
        x = 0.5 * (m_pos[a] + m_pos[b]);
        double best = q.Eval(x);
        for (const Vec& p : {m_pos[a], m_pos[b]}) {
            const double e = q.Eval(p);
            if (e < best) best = e, x = p;
        }
    }
    c = {static_cast<float>(std::max(q.Eval(x), 0.0)), keep, drop};
    return true;
}

// The rank of a cost among costs: non-negative floats order as their bits
// (a negative zero counts as zero).
inline std::uint32_t CostBits(float cost)
{
    std::uint32_t bits;
    std::memcpy(&bits, &cost, sizeof bits);
    return bits == 0x80000000u ? 0 : bits;
}
// An edge's bucket in the ranking: the high bits of its cost, after the
// buckets of the edges of no cost (flat regions can hold most edges),
// which split them by their kept vertex.
constexpr int kBucketShift = 16;
constexpr std::size_t kFlatBuckets = 4096;
constexpr std::size_t kBuckets = kFlatBuckets + (std::size_t(1) << (32 - kBucketShift));
inline std::size_t Bucket(const Candidate& c, std::size_t vertices)
{
    const std::uint32_t bits = CostBits(c.cost);
    if (bits == 0) return static_cast<std::size_t>(c.keep) * kFlatBuckets / vertices;
    return kFlatBuckets + (bits >> kBucketShift);
}

// Each live edge is met once: in the face where it runs from the lower
// vertex to the higher, or, for a boundary edge running the other way, in
// its only face.
template <class Fn>
void Decimator::EachEdge(std::size_t b, std::size_t e, Fn&& fn) const
{
    Vec x;
    Candidate c;
    for (std::size_t f = b; f < e; ++f) {
        if (!m_faceAlive[f]) continue;
        const auto& t = m_tri[f];
        for (int k = 0; k < 3; ++k) {
            const int a = t[k], v = t[(k + 1) % 3];
            if (a > v) {
                if (!m_boundary[a] || !m_boundary[v]) continue;
                bool twin = false;
                for (const int* g = m_vf.begin(a); g != m_vf.end(a); ++g) {
                    const auto& s = m_tri[*g];
                    for (int j = 0; j < 3; ++j) twin |= s[j] == v && s[(j + 1) % 3] == a;
                }
                if (twin) continue;
            }
            if (Place(a, v, c, x)) fn(c);
        }
    }
}

// The edges ranked by the bits of their costs in three stable counting
// passes of 11 bits each, then each run of equal costs sorted by its
// vertices.  Each of T threads ranks the edges of its range of faces and
// counts their first digits; each pass then moves every thread's share of
// the list to its places (within a digit the threads in list order), the
// later passes counting their digit in each share first.  No fixed cost
// per bucket, which on small meshes outweighed the edges; the order is the
// same for any T.
void Decimator::GatherByDigits(int T)
{
    constexpr int kDigit = 11;
    constexpr std::uint32_t kMask = (1u << kDigit) - 1;
    using Counts = std::array<std::uint32_t, kMask + 1>;
    std::vector<Counts> count(static_cast<std::size_t>(T));
    ReRunParts(T, [&](int part) {
        const auto [b, e] = RePartRange(m_tri.size(), T, part);
        Big<Candidate>& mine = m_parts[static_cast<std::size_t>(part)];
        Counts& at = count[static_cast<std::size_t>(part)];
        at.fill(0);
        mine.clear();
        mine.reserve(3 * (e - b) / 2 + 64);  // about 1.5 edges per face
        EachEdge(b, e, [&](const Candidate& c) {
            mine.push_back(c);
            ++at[CostBits(c.cost) & kMask];
        });
    });
    // Each thread's cursor into every digit: the digits in order, within a
    // digit the threads in order.
    const auto cursors = [&] {
        std::uint32_t n = 0;
        for (std::uint32_t d = 0; d <= kMask; ++d)
            for (Counts& at : count) {
                const std::uint32_t here = at[d];
                at[d] = n;
                n += here;
            }
        return static_cast<std::size_t>(n);
    };
    const std::size_t n = cursors();
    Size(m_ranked, n);
    ReRunParts(T, [&](int part) {
        std::uint32_t* const at = count[static_cast<std::size_t>(part)].data();
        for (const Candidate& c : m_parts[static_cast<std::size_t>(part)]) m_ranked[at[CostBits(c.cost) & kMask]++] = c;
    });
    // ranked -> spare -> ranked, each thread a range of the list.
    Big<Candidate>& spare = m_parts[0];
    Size(spare, n);
    for (int digit = 1; digit < 3; ++digit) {
        const Candidate* const from = digit == 1 ? m_ranked.data() : spare.data();
        Candidate* const to = digit == 1 ? spare.data() : m_ranked.data();
        const int shift = digit * kDigit;
        ReRunParts(T, [&](int part) {
            const auto [b, e] = RePartRange(n, T, part);
            Counts& at = count[static_cast<std::size_t>(part)];
            at.fill(0);
            for (std::size_t i = b; i < e; ++i) ++at[(CostBits(from[i].cost) >> shift) & kMask];
        });
        cursors();
        ReRunParts(T, [&](int part) {
            const auto [b, e] = RePartRange(n, T, part);
            std::uint32_t* const at = count[static_cast<std::size_t>(part)].data();
            for (std::size_t i = b; i < e; ++i) to[at[(CostBits(from[i].cost) >> shift) & kMask]++] = from[i];
        });
    }
    // Each thread sorts the runs of equal costs from the first run that
    // starts in its range up to the next thread's first (found before any
    // sorting, so that no thread reads what another moves).
    Candidate* const first = m_ranked.data();
    std::vector<std::size_t> runsFrom(static_cast<std::size_t>(T) + 1, n);
    ReRunParts(T, [&](int part) {
        std::size_t i = RePartRange(n, T, part).first;
        while (i > 0 && i < n && CostBits(first[i].cost) == CostBits(first[i - 1].cost)) ++i;
        runsFrom[static_cast<std::size_t>(part)] = i;
    });
    ReRunParts(T, [&](int part) {
        const std::size_t e = runsFrom[static_cast<std::size_t>(part) + 1];
        for (std::size_t i = runsFrom[static_cast<std::size_t>(part)]; i < e;) {
            const std::uint32_t bits = CostBits(first[i].cost);
            std::size_t j = i + 1;
            while (j < e && CostBits(first[j].cost) == bits) ++j;
            if (j - i > 1) std::sort(first + i, first + j);
            i = j;
        }
    });
}

// Every live edge once, cheapest first.
void Decimator::Gather()
{
    // Each thread ranks the edges of its range of faces and counts them by
    // cost bucket; the shares are then moved into their buckets, thread
    // after thread, and the buckets sorted on all threads.  The order is
    // total (no edge twice), so the result depends neither on the threads
    // nor on the buckets.
    // Below kBucketsFrom faces the buckets' fixed cost (every bucket on
    // every thread) outweighs the edges: ranked by digits.
    const int T = m_params.threads > 0
                      ? m_threads
                      : std::min(m_threads, ReThreadsFor(static_cast<std::int64_t>(m_tri.size()), m_threads, kThreadsFrom));
    if (T == 1 || m_tri.size() < kBucketsFrom) {
        GatherByDigits(T);
        return;
    }
    m_bucketCount.resize(static_cast<std::size_t>(T));
    ReRunParts(T, [&](int part) {
        const auto [b, e] = RePartRange(m_tri.size(), T, part);
        Big<Candidate>& mine = m_parts[static_cast<std::size_t>(part)];
        std::vector<std::uint32_t>& count = m_bucketCount[static_cast<std::size_t>(part)];
        count.assign(kBuckets, 0);
        mine.clear();
        mine.reserve(3 * (e - b) / 2 + 64);  // about 1.5 edges per face
        EachEdge(b, e, [&](const Candidate& c) {
            mine.push_back(c);
            ++count[Bucket(c, m_pos.size())];
        });
    });
    // Each thread's cursor into every bucket: the buckets in cost order,
    // within a bucket the threads in face order.
    std::size_t total = 0;
    m_bucketStart.resize(kBuckets + 1);
    for (std::size_t k = 0; k < kBuckets; ++k) {
        m_bucketStart[k] = total;
        for (int part = 0; part < T; ++part) {
            std::uint32_t& n = m_bucketCount[static_cast<std::size_t>(part)][k];
            const std::uint32_t here = n;
            n = static_cast<std::uint32_t>(total);
            total += here;
        }
    }
    m_bucketStart[kBuckets] = total;
    Size(m_ranked, total);
    ReRunParts(T, [&](int part) {
        std::vector<std::uint32_t>& at = m_bucketCount[static_cast<std::size_t>(part)];
        for (const Candidate& c : m_parts[static_cast<std::size_t>(part)])
            m_ranked[at[Bucket(c, m_pos.size())]++] = c;
    });
    // The buckets are sorted in T runs of about equal size, each a range of
    // whole buckets.  A bucket's costs share their high bits: the larger
    // buckets are ordered by the low bits in two stable counting passes
    // (through the thread's share, moved out already), then each run of
    // equal costs by its vertices.
    std::vector<std::size_t> cut(static_cast<std::size_t>(T) + 1, kBuckets);
    cut[0] = 0;
    for (std::size_t k = 0, t = 1; k < kBuckets && t < static_cast<std::size_t>(T); ++k)
        while (t < static_cast<std::size_t>(T) && m_bucketStart[k] >= total * t / static_cast<std::size_t>(T))
            cut[t++] = k;
    ReRunParts(T, [&](int part) {
        Big<Candidate>& spare = m_parts[static_cast<std::size_t>(part)];
        for (std::size_t k = cut[part]; k < cut[part + 1]; ++k) {
            Candidate* const first = m_ranked.data() + m_bucketStart[k];
            const std::size_t n = m_bucketStart[k + 1] - m_bucketStart[k];
            if (n < 2) continue;
            if (n <= 64 || k < kFlatBuckets) {
                std::sort(first, first + n);
                continue;
            }
            Size(spare, n);
            for (int shift : {0, 8}) {
                Candidate* const from = shift == 0 ? first : spare.data();
                Candidate* const to = shift == 0 ? spare.data() : first;
                std::uint32_t at[256] = {};
                for (std::size_t i = 0; i < n; ++i) ++at[(CostBits(from[i].cost) >> shift) & 0xff];
                for (std::uint32_t d = 0, sum = 0; d < 256; ++d) {
                    const std::uint32_t here = at[d];
                    at[d] = sum;
                    sum += here;
                }
                for (std::size_t i = 0; i < n; ++i) to[at[(CostBits(from[i].cost) >> shift) & 0xff]++] = from[i];
            }
            for (std::size_t i = 0; i < n;) {
                std::size_t j = i + 1;
                while (j < n && CostBits(first[j].cost) == CostBits(first[i].cost)) ++j;
                if (j - i > 1) std::sort(first + i, first + j);
                i = j;
            }
        }
    });
}

bool Decimator::Legal(int keep, int drop, const Vec& x)
{
    // First the topology, from the vertices of the two ends' faces alone:
    // the faces on the edge (one on a boundary, else two) and the link
    // condition (the common neighbours are exactly the vertices opposite the
    // edge).  On a thin part most refusals are of this kind, found without
    // measuring a face.  Then, for every face off the edge, no normal turned
    // beyond the limit and no face made degenerate.
    if (m_stamp >= 0xfffffff0u) {
        std::fill(m_mark.begin(), m_mark.end(), 0u);
        m_stamp = 0;
    }
    m_stamp += 2;
    const std::uint32_t near = m_stamp, met = m_stamp + 1;
    // The live faces of the two ends, listed once for both tests: keep's
    // first, then drop's.
    const std::size_t most = static_cast<std::size_t>((m_vf.end(keep) - m_vf.begin(keep)) + (m_vf.end(drop) - m_vf.begin(drop)));
    if (m_alive.size() < most) m_alive.resize(2 * most);
    if (m_fan.size() < most) m_fan.resize(2 * most);
    int* const alive = m_alive.data();
    std::size_t nKeep = 0;
    for (const int* it = m_vf.begin(keep); it != m_vf.end(keep); ++it) {
        if (!m_faceAlive[*it]) continue;
        alive[nKeep++] = *it;
        for (int w : m_tri[*it])
            if (w != keep) m_mark[w] = near;
    }
    std::size_t nAlive = nKeep;
    int shared = 0, common = 0;
    for (const int* it = m_vf.begin(drop); it != m_vf.end(drop); ++it) {
        if (!m_faceAlive[*it]) continue;
        alive[nAlive++] = *it;
        const auto& t = m_tri[*it];
        if ((t[0] == keep || t[1] == keep || t[2] == keep) && ++shared > 2) return false;  // not manifold here
        for (int w : t) {
            if (w == drop || w == keep || m_mark[w] != near) continue;
            m_mark[w] = met;
            ++common;
        }
    }
    // The vertices opposite the edge are always common neighbours: as many
    // common neighbours as faces on the edge means no other.
    if (shared == 0 || common != shared) return false;
    // An inner edge between two boundary vertices would pinch the surface.
    if (shared == 2 && m_boundary[keep] && m_boundary[drop]) return false;

    m_nFan = 0;
    std::array<Vec, 3>* const fan = m_fan.data();
    // A face off the edge has one of the two ends, `moved`, which goes to x.
    const auto turnsTooFar = [&](const std::array<int, 3>& t, int moved) __attribute__((always_inline)) {
        // The side vectors from the first corner, now and with `moved` at x
        // (only the sides it ends are new).
        const Vec &p0 = m_pos[t[0]], &p1 = m_pos[t[1]], &p2 = m_pos[t[2]];
        const Vec e1 = p1 - p0, e2 = p2 - p0;
        const Vec n0 = e1.cross(e2);
        Vec n1;
        if (t[0] == moved)
            n1 = (p1 - x).cross(p2 - x);
        else if (t[1] == moved)
            n1 = (x - p0).cross(e2);
        else
            n1 = e1.cross(x - p0);
        fan[m_nFan++] = {t[0] == moved ? x : p0, t[1] == moved ? x : p1, t[2] == moved ? x : p2};
        const double l1 = n1.squaredNorm();
        if (!(l1 > 0)) return true;
        const double l0 = n0.squaredNorm(), d = n0.dot(n1);
        return l0 > 0 && d < m_cosMax * std::sqrt(l0 * l1);
    };
    for (std::size_t i = 0; i < nKeep; ++i) {
        const auto& t = m_tri[alive[i]];
        if (t[0] != drop && t[1] != drop && t[2] != drop && turnsTooFar(t, keep)) return false;
    }
    for (std::size_t i = nKeep; i < nAlive; ++i) {
        const auto& t = m_tri[alive[i]];
        if (t[0] != keep && t[1] != keep && t[2] != keep && turnsTooFar(t, drop)) return false;
    }
    return true;
}

// The squared deviation of a legal collapse: the largest distance from the
// original vertices kept by either end to the faces the new vertex would
// have (gathered by Legal).  Those faces are part of the result, so each
// distance bounds that vertex's distance to the result from above.
double Decimator::Deviation(int keep, int drop, double enough)
{
    double worst = 0;
    for (int i = 0; i < m_nFar; ++i) {
        const int at = m_far[i].second;
        const float* q = (at < kKept ? m_kept[keep] : m_kept[drop]).p[at % kKept];
        const Vec p(q[0], q[1], q[2]);
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < m_nFan; ++j) {
            const auto& f = m_fan[j];
            nearest = std::min(nearest, SquaredDistanceToTriangle(p, f[0], f[1], f[2]));
            if (nearest <= enough) break;
        }
        if (!std::isfinite(nearest)) nearest = 0;
        m_far[i].first = nearest;
        worst = std::max(worst, nearest);
    }
    return worst;
}

// The originals kept by both ends of a collapse, with their last measures.
void Decimator::ListKept(int keep, int drop)
{
    m_nFar = 0;
    for (const int end : {keep, drop}) {
        const Kept& k = m_kept[end];
        for (int i = 0; i < kKept; ++i)
            if (k.d[i] >= 0) m_far[m_nFar++] = {k.d[i], (end == keep ? 0 : kKept) + i};
    }
}

// The dropped vertex's faces on the edge die, the others take the kept
// vertex.  Neither vertex's face list is read again in this pass.  The
// kept vertex keeps the originals of both ends that lie farthest from its
// new faces (as measured just before).
void Decimator::Collapse(int keep, int drop, const Vec& x)
{
    {
        // Farthest first, by insertion (at most 2 kKept entries).
        for (int i = 1; i < m_nFar; ++i)
            for (int j = i; j > 0 && m_far[j - 1].first < m_far[j].first; --j) std::swap(m_far[j - 1], m_far[j]);
        const int n = std::min(m_nFar, kKept);
        Kept merged;
        for (int i = 0; i < kKept; ++i) {
            merged.d[i] = -1;
            if (i >= n) continue;
            const int at = m_far[i].second;
            const Kept& from = at < kKept ? m_kept[keep] : m_kept[drop];
            std::memcpy(merged.p[i], from.p[at % kKept], sizeof merged.p[i]);
            merged.d[i] = static_cast<float>(m_far[i].first);
        }
        m_kept[keep] = merged;
    }
    for (const int* it = m_vf.begin(drop); it != m_vf.end(drop); ++it) {
        const int f = *it;
        if (!m_faceAlive[f]) continue;
        auto& t = m_tri[f];
        if (t[0] == keep || t[1] == keep || t[2] == keep) {
            m_faceAlive[f] = 0;
            --m_live;
            continue;
        }
        for (int& w : t)
            if (w == drop) w = keep;
    }
    m_into[drop] = keep;
    m_pos[keep] = x;
    m_q[keep] += m_q[drop];
    m_boundary[keep] = m_boundary[keep] || m_boundary[drop];
}

// The last step: every original vertex of the working faces is measured
// against the live faces around the vertex it was merged into, and the
// farthest are measured again against the faces around those faces'
// corners as well (an original can lie over a neighbour's faces, so the
// first measure is only an upper bound).  The nearest face of each of the
// farthest originals, farthest first, gets an edge split at that
// original's place while a split keeps the count at or below the target.
// Spots are split at most once and never next to each other, so each
// measure holds until its split.  The points of the result far from the
// original (see below) join them, farthest first among both kinds.
//
// Only the farthest few thousand originals are kept from the measure (each
// thread keeps its farthest, then the threads' lists are merged): the step
// splits about one spot in 200 faces.  The list is taken farthest first
// while its farthest is farther than every original left out; past that,
// the originals not yet taken are measured again (on the faces as split
// by then) for a new list.  Until a new list is needed (rare) the splits
// are the ones a list of every original gives.
void Decimator::Refine(int target)
{
    const int nv = m_nVertices;
    Compact();
    ListFaces(true);
    const auto original = [&](int v) { return Original(v); };
    // The vertex an original was merged into: each pass links a vertex at
    // most once, so the chains are short.
    const auto rootOf = [&](int v) {
        while (m_into[v] >= 0) v = m_into[v];
        return v;
    };
    // The nearest of the live faces around vertex r to p (the faces listed
    // before the splits).
    const auto nearestAround = [&](int r, const Vec& p, double& best, int& face) {
        if (r >= nv) return;  // a split's vertex: no list
        for (const int* f = m_vf.begin(r); f != m_vf.end(r); ++f) {
            const auto& t = m_tri[*f];
            const double d = SquaredDistanceToTriangle(p, m_pos[t[0]], m_pos[t[1]], m_pos[t[2]]);
            if (d < best) best = d, face = *f;
        }
    };
    struct Spot {
        float d;
        int v;
        int face;  // -1: measured on the faces around its vertex only
        bool operator<(const Spot& o) const { return d != o.d ? d < o.d : v > o.v; }
    };
    const auto farther = [](const Spot& a, const Spot& b) { return b < a; };
    // A vertex takes part in a split when its m_pass mark is `touchedMark`
    // (a split's own vertex always does).
    if (m_passMark == 0xff) {
        std::fill(m_pass.begin(), m_pass.end(), 0);
        m_passMark = 0;
    }
    const unsigned char touchedMark = ++m_passMark;
    // Originals whose spot was used up (split, refused or at no distance),
    // in ascending order at each new list.
    std::vector<int> taken;
    // Each face of room takes about six spots from the list (most are
    // nearer once measured against the neighbours' faces too, or refused).
    const std::size_t keep = static_cast<std::size_t>(8 * std::max(0, target - m_live)) + 256;
    std::vector<std::vector<Spot>> farthest(static_cast<std::size_t>(m_threads));
    std::vector<Spot> spots;
    Spot cut{};
    bool cutAt = false;  // originals were left out of the list, none farther than `cut`
    std::vector<int> skip;  // taken, and those on the list
    // Each face's plane (a unit normal and its offset) and the three planes
    // upright on its sides, facing in; for a face of no area, a plane no
    // point is near.  Found again for each list: the splits move corners.
    struct Planes {
        double n[4][4];  // normal and offset: the face's, then its sides'
    };
    Big<Planes> planes(Work<Planes>());
    // Far above the rounding of a distance measured among these coordinates.
    double noise = 0;
    for (const Vec& p : m_pos) noise = std::max(noise, p.cwiseAbs().maxCoeff());
    noise *= 1e-12;
    // Whether the original at p lies over face f at a squared distance
    // clearly below `below` (all four planes measured, no branch).  Then
    // the face's exact measure is below it too: the margins are far above
    // the rounding of either measure.
    const auto clearlyNearer = [&](const Vec& p, int f, double below) {
        const Planes& pl = planes[static_cast<std::size_t>(f)];
        const auto height = [&](int k) { return pl.n[k][0] * p.x() + pl.n[k][1] * p.y() + pl.n[k][2] * p.z() - pl.n[k][3]; };
        const double far = std::abs(height(0)) + 2 * noise;
        const int met = int(far * far < below * (1 - 1e-6)) + int(height(1) >= 0) + int(height(2) >= 0) + int(height(3) >= 0);
        return met == 4;
    };
    const auto list = [&] {
        Size(planes, m_tri.size());
        for (std::size_t f = 0; f < m_tri.size(); ++f) {
            const auto& t = m_tri[f];
            const Vec n2 = Normal(t);
            const double len = n2.norm();
            Planes& pl = planes[f];
            if (!(len > 0)) {
                pl = {};
                pl.n[0][3] = std::numeric_limits<double>::infinity();
                continue;
            }
            const Vec n = n2 / len;
            pl.n[0][0] = n.x(), pl.n[0][1] = n.y(), pl.n[0][2] = n.z(), pl.n[0][3] = n.dot(m_pos[t[0]]);
            for (int k = 0; k < 3; ++k) {
                const Vec& u = m_pos[t[k]];
                const Vec side = n.cross(m_pos[t[(k + 1) % 3]] - u);
                pl.n[k + 1][0] = side.x(), pl.n[k + 1][1] = side.y(), pl.n[k + 1][2] = side.z(), pl.n[k + 1][3] = side.dot(u);
            }
        }
        skip = taken;
        for (const Spot& s : spots) skip.push_back(s.v);
        std::sort(skip.begin(), skip.end());
        ReRunParts(m_threads, [&](int part) {
            const auto [b, e] = RePartRange(static_cast<std::size_t>(nv), m_threads, part);
            std::vector<Spot>& mine = farthest[static_cast<std::size_t>(part)];
            mine.clear();
            mine.reserve(keep + 1);
            auto next = std::lower_bound(skip.begin(), skip.end(), static_cast<int>(b));
            for (std::size_t v = b; v < e; ++v) {
                if (next != skip.end() && *next == int(v)) {
                    ++next;
                    continue;
                }
                // Once the list is full, a measure that falls below its
                // nearest cannot end on it: the faces left are not read.
                const bool full = mine.size() == keep + 1;
                const float below = full ? mine.front().d : -1.0f;
                double best = std::numeric_limits<double>::infinity();
                int face = -1;
                const int r = rootOf(int(v));
                if (r < nv) {
                    const Vec p = original(int(v));
                    // Most originals lie over a face of their fan far nearer
                    // than the list's nearest: found by the faces' planes.
                    if (full) {
                        bool nearer = false;
                        for (const int* f = m_vf.begin(r); f != m_vf.end(r); ++f) nearer |= clearlyNearer(p, *f, below);
                        if (nearer) continue;
                    }
                    for (const int* f = m_vf.begin(r); f != m_vf.end(r); ++f) {
                        const auto& t = m_tri[*f];
                        const double d = SquaredDistanceToTriangle(p, m_pos[t[0]], m_pos[t[1]], m_pos[t[2]]);
                        if (d < best) {
                            best = d, face = *f;
                            if (static_cast<float>(best) < below) break;
                        }
                    }
                }
                const Spot s{static_cast<float>(best), int(v), -1};
                if (full && static_cast<float>(best) < below) continue;
                if (face < 0 || !(s.d > 0)) continue;
                if (mine.size() < keep + 1) {
                    mine.push_back(s);
                    std::push_heap(mine.begin(), mine.end(), farther);
                } else if (mine.front() < s) {
                    std::pop_heap(mine.begin(), mine.end(), farther);
                    mine.back() = s;
                    std::push_heap(mine.begin(), mine.end(), farther);
                }
            }
        });
        for (const auto& mine : farthest) spots.insert(spots.end(), mine.begin(), mine.end());
        // The farthest `keep` stay, and so do those measured against the
        // neighbours' faces already (dropping them could measure the same
        // originals again and again); the cut is the farthest left out.
        cutAt = false;
        if (spots.size() > keep) {
            const auto tail = spots.begin() + static_cast<std::ptrdiff_t>(keep);
            std::nth_element(spots.begin(), tail, spots.end(), farther);
            const auto out = std::partition(tail, spots.end(), [](const Spot& s) { return s.face >= 0; });
            for (auto it = out; it != spots.end(); ++it)
                if (!cutAt || cut < *it) cut = *it, cutAt = true;
            spots.erase(out, spots.end());
        }
        std::make_heap(spots.begin(), spots.end());
    };
    ListOriginals();
    list();
    // The other way: points of the result far from the original.  Each
    // face's centre and the middles of its sides are measured against the
    // original faces around the originals merged into its corners (an upper
    // bound of their distance to the whole original); the farthest are
    // split like the originals' spots, farthest first among both kinds, at
    // the original's point nearest to them.  Measured once, on the faces
    // before the splits: a face's measure holds while no split has changed
    // it (the original does not change), so only a face split already is
    // passed over, not one next to a split.
    struct Reaching {
        float d;
        int face, sample;  // sample 0: the centre; k + 1: the side from corner k
        Vec p;             // the original's nearest point
        bool rim;          // on a boundary side
        bool operator<(const Reaching& o) const
        {
            if (d != o.d) return d > o.d;
            return face != o.face ? face < o.face : sample < o.sample;
        }
    };
    std::vector<Reaching> reaching;
    {
        std::vector<std::vector<Reaching>> mine(static_cast<std::size_t>(m_threads));
        const auto originalAt = [&](int v) { return Original(v); };
        // A point nearer than every original on the list would come after
        // all of them: not listed.
        float floor = -1.0f;
        for (const Spot& s : spots) floor = floor < 0 ? s.d : std::min(floor, s.d);
        ReRunParts(m_threads, [&](int part) {
            const auto [b, e] = RePartRange(m_tri.size(), m_threads, part);
            std::vector<Reaching>& heap = mine[static_cast<std::size_t>(part)];
            heap.reserve(keep + 1);
            std::vector<std::pair<double, int>> around;
            for (std::size_t f = b; f < e; ++f) {
                const auto t = m_tri[f];
                for (int sample = 0; sample < 4; ++sample) {
                    Vec q;
                    bool rim = false;
                    if (sample == 0) {
                        q = (m_pos[t[0]] + m_pos[t[1]] + m_pos[t[2]]) / 3;
                    } else {
                        const int a = t[sample - 1], c = t[sample % 3];
                        if (m_boundary[a] && m_boundary[c]) {
                            int uses = 0;
                            for (const int* g = m_vf.begin(a); g != m_vf.end(a); ++g) uses += HasCorner(*g, c) ? 1 : 0;
                            rim = uses == 1;
                        }
                        if (!rim && a > c) continue;  // an inner side once
                        q = 0.5 * (m_pos[a] + m_pos[c]);
                    }
                    const bool full = heap.size() == keep;
                    const float below = std::max(floor, full ? heap.front().d : -1.0f);
                    // The originals nearest to q first: their faces are the
                    // likeliest to end the search.
                    const bool bounded = below >= 0;
                    double best = std::numeric_limits<double>::infinity();
                    int nearest = -1;
                    // Mostly the nearest original's faces end it: those
                    // first, found without listing the others.
                    if (bounded) {
                        // (The first of the least, as the search below picks it.)
                        std::pair<double, int> first{0.0, -1};
                        for (int k = 0; k < 3; ++k)
                            for (const int* o = m_merged.begin(t[k]); o != m_merged.end(t[k]); ++o) {
                                const std::pair<double, int> here{(originalAt(*o) - q).squaredNorm(), *o};
                                if (first.second < 0 || here < first) first = here;
                            }
                        if (first.second >= 0) {
                            for (const int* g = m_originalFaces.begin(first.second); g != m_originalFaces.end(first.second); ++g) {
                                const auto& c = m_originalTri[static_cast<std::size_t>(*g)];
                                const double d = SquaredDistanceToTriangle(q, originalAt(c[0]), originalAt(c[1]), originalAt(c[2]));
                                if (d < best) {
                                    best = d, nearest = *g;
                                    if (static_cast<float>(best) < below) break;
                                }
                            }
                            if (static_cast<float>(best) < below) continue;
                            best = std::numeric_limits<double>::infinity(), nearest = -1;
                        }
                    }
                    around.clear();
                    for (int k = 0; k < 3; ++k)
                        for (const int* o = m_merged.begin(t[k]); o != m_merged.end(t[k]); ++o)
                            around.push_back({(originalAt(*o) - q).squaredNorm(), *o});
                    // Sorted only as far as read: the search mostly ends
                    // at the first or second (unless nothing bounds it).
                    if (!bounded) std::sort(around.begin(), around.end());
                    for (std::size_t i = 0; i < around.size() && !(static_cast<float>(best) < below); ++i) {
                        if (bounded) std::swap(around[i], *std::min_element(around.begin() + static_cast<std::ptrdiff_t>(i), around.end()));
                        for (const int* g = m_originalFaces.begin(around[i].second); g != m_originalFaces.end(around[i].second); ++g) {
                            const auto& c = m_originalTri[static_cast<std::size_t>(*g)];
                            const double d = SquaredDistanceToTriangle(q, originalAt(c[0]), originalAt(c[1]), originalAt(c[2]));
                            if (d < best) {
                                best = d, nearest = *g;
                                if (static_cast<float>(best) < below) break;
                            }
                        }
                    }
                    if (nearest < 0 || !(static_cast<float>(best) > 0) || static_cast<float>(best) < below) continue;
                    const auto& c = m_originalTri[static_cast<std::size_t>(nearest)];
                    const Vec c0 = originalAt(c[0]), c1 = originalAt(c[1]), c2 = originalAt(c[2]);
                    const auto on = ReClosestOnTriangle(q.data(), c0.data(), c1.data(), c2.data()).point;
                    const Reaching r{static_cast<float>(best), static_cast<int>(f), sample, Vec(on[0], on[1], on[2]), rim};
                    if (!full) {
                        heap.push_back(r);
                        std::push_heap(heap.begin(), heap.end());
                    } else if (r < heap.front()) {
                        std::pop_heap(heap.begin(), heap.end());
                        heap.back() = r;
                        std::push_heap(heap.begin(), heap.end());
                    }
                }
            }
        });
        for (const auto& m : mine) reaching.insert(reaching.end(), m.begin(), m.end());
        std::sort(reaching.begin(), reaching.end());
        if (reaching.size() > keep) reaching.resize(keep);
    }
    std::size_t nextReaching = 0;
    while (m_live + 2 <= target) {
        if (nextReaching < reaching.size() && (spots.empty() || reaching[nextReaching].d > spots.front().d)) {
            const Reaching& s = reaching[nextReaching++];
            Split(s.face, s.p, m_tri[s.face][0], s.d, s.rim, touchedMark, true);
            continue;
        }
        if (spots.empty() || (cutAt && spots.front() < cut)) {
            if (!cutAt) break;
            list();
            continue;
        }
        std::pop_heap(spots.begin(), spots.end());
        Spot s = spots.back();
        spots.pop_back();
        const Vec p = original(s.v);
        if (s.face < 0) {
            // Each corner once (the ring's vertices are met twice).
            double best = std::numeric_limits<double>::infinity();
            const int r = rootOf(s.v);
            if (m_stamp >= 0xfffffff0u) {
                std::fill(m_mark.begin(), m_mark.end(), 0u);
                m_stamp = 0;
            }
            m_stamp += 2;
            nearestAround(r, p, best, s.face);
            for (const int* f = m_vf.begin(r); f != m_vf.end(r); ++f)
                for (const int w : m_tri[*f])
                    if (w != r && w < nv && m_mark[w] != m_stamp) {
                        m_mark[w] = m_stamp;
                        nearestAround(w, p, best, s.face);
                    }
            s.d = static_cast<float>(best);
            if (s.d > 0) {
                spots.push_back(s);
                std::push_heap(spots.begin(), spots.end());
            } else {
                taken.push_back(s.v);
            }
            continue;
        }
        taken.push_back(s.v);
        Split(s.face, p, s.v, s.d, m_rim[s.v] != 0, touchedMark);
    }
}

// The lists CloseToOriginal reads, once the passes are over, and the
// originals' places and faces in arrays of their own (the last step reads
// them in no order, and the records are several times their size).
void Decimator::ListOriginals()
{
    const int nv = m_nVertices;
    const auto rootOf = [&](int v) {
        while (m_into[v] >= 0) v = m_into[v];
        return v;
    };
    Size(m_merged.start, static_cast<std::size_t>(nv) + 1);
    std::fill(m_merged.start.begin(), m_merged.start.end(), 0);
    Big<int> root(static_cast<std::size_t>(nv), 0, Work<int>());
    Size(m_original, static_cast<std::size_t>(nv));
    for (int v = 0; v < nv; ++v) {
        ++m_merged.start[root[v] = rootOf(v)];
        const ReVertex& o = m_mesh.GetVertexAt(v);
        m_original[static_cast<std::size_t>(v)] = {o.X(), o.Y(), o.Z()};
    }
    for (int v = 1; v <= nv; ++v) m_merged.start[v] += m_merged.start[v - 1];
    Size(m_merged.list, static_cast<std::size_t>(nv));
    for (int v = nv; v-- > 0;) m_merged.list[static_cast<std::size_t>(--m_merged.start[root[v]])] = v;
    // The working faces as they were read: the faces of the mesh not
    // deleted and in the region, in mesh order (the dead ones included),
    // numbered in that order.
    const std::size_t nf = static_cast<std::size_t>(m_mesh.GetNumOfFaces());
    Size(m_originalFaces.start, static_cast<std::size_t>(nv) + 1);
    std::fill(m_originalFaces.start.begin(), m_originalFaces.start.end(), 0);
    Size(m_originalTri, nf);
    std::size_t nt = 0;
    for (std::size_t f = 0; f < nf; ++f) {
        const ReTriangle& t = m_mesh.GetFaceAt(int(f));
        if (t.IsDeleted() || !InRegion(int(f))) continue;
        m_originalTri[nt++] = {t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]};
        for (const int v : t.m_nVertexID) ++m_originalFaces.start[v];
    }
    m_originalTri.resize(nt);
    for (int v = 1; v <= nv; ++v) m_originalFaces.start[v] += m_originalFaces.start[v - 1];
    Size(m_originalFaces.list, static_cast<std::size_t>(m_originalFaces.start[nv]));
    for (std::size_t f = nt; f-- > 0;)
        for (const int v : m_originalTri[f]) m_originalFaces.list[static_cast<std::size_t>(--m_originalFaces.start[v])] = int(f);
}

// Whether q lies within sqrt(limit) of an original face around an original
// vertex merged into one of the roots (an upper bound of its distance to
// the whole original surface: false may refuse a split that was good).
bool Decimator::CloseToOriginal(const Vec& q, const int* roots, int nRoots, double limit)
{
    for (int i = 0; i < nRoots; ++i) {
        const int r = roots[i];
        if (r >= m_nVertices) continue;  // a split's vertex: none merged
        for (const int* o = m_merged.begin(r); o != m_merged.end(r); ++o)
            for (const int* f = m_originalFaces.begin(*o); f != m_originalFaces.end(*o); ++f) {
                const auto& c = m_originalTri[static_cast<std::size_t>(*f)];
                if (SquaredDistanceToTriangle(q, Original(c[0]), Original(c[1]), Original(c[2])) <= limit) return true;
            }
    }
    return false;
}

// Splits the edge of `face` nearest to p, putting the new vertex at p: two faces more (one on a
// boundary edge, which only an original of the boundary splits).  Refused
// when a corner of the faces was touched by an earlier split (with
// nearSplits: when `face` itself was split already), both ends are locked
// (the edge is kept as it is), or a new face would turn too far.
bool Decimator::Split(int face, const Vec& p, int from, double fixed, bool onRim, unsigned char touchedMark, bool nearSplits)
{
    // A split's own vertex is always touched; with nearSplits only those are.
    const auto touched = [&](int w) { return w >= m_nVertices || (!nearSplits && m_pass[w] == touchedMark); };
    double best;
    const std::array<int, 3> t = m_tri[face];
    for (const int w : t)
        if (touched(w)) return false;
    // The other face on edge t[k]-t[k+1] (-1: a boundary edge).
    // (-2: more than one, an edge left as it is).  The lists hold the faces
    // before the splits: a face split since may have lost the corner, and
    // the faces the splits made are looked through besides.
    const auto twin = [&](int k) {
        const int a = t[k], b = t[(k + 1) % 3];
        int found = -1;
        for (const int* g = m_vf.begin(a); g != m_vf.end(a); ++g)
            if (*g != face && HasCorner(*g, a) && HasCorner(*g, b)) found = found == -1 ? *g : -2;
        for (std::size_t g = m_nWorking; g < m_tri.size(); ++g)
            if (static_cast<int>(g) != face && HasCorner(int(g), a) && HasCorner(int(g), b)) found = found == -1 ? int(g) : -2;
        return found;
    };
    int edge = -1, other = -1;
    best = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        const int a = t[k], b = t[(k + 1) % 3];
        if (m_locked[a] && m_locked[b]) continue;
        const int g = twin(k);
        if (g == -2 || (g < 0 && !onRim)) continue;
        const Vec ab = m_pos[b] - m_pos[a];
        const double s = std::clamp((p - m_pos[a]).dot(ab) / std::max(ab.squaredNorm(), 1e-300), 0.0, 1.0);
        const double d = (m_pos[a] + s * ab - p).squaredNorm();
        if (d < best) best = d, edge = k, other = g;
    }
    if (edge < 0) return false;
    const int a = t[edge], b = t[(edge + 1) % 3];
    if (other >= 0 && !nearSplits)
        for (const int w : m_tri[other])
            if (touched(w)) return false;
    // Each split face becomes two: its corner b moved to p, and its corner a.
    const auto turnsTooFar = [&](const std::array<int, 3>& f) {
        const Vec n0 = Normal(f);
        for (const int moved : {a, b}) {
            Vec q[3];
            for (int k = 0; k < 3; ++k) q[k] = f[k] == moved ? p : m_pos[f[k]];
            const Vec n1 = (q[1] - q[0]).cross(q[2] - q[0]);
            const double l1 = n1.squaredNorm(), l0 = n0.squaredNorm();
            if (!(l1 > 0) || !(l0 > 0) || n0.dot(n1) < m_cosMax * std::sqrt(l0 * l1)) return true;
        }
        return false;
    };
    if (turnsTooFar(t) || (other >= 0 && turnsTooFar(m_tri[other])))
        return !nearSplits && (MoveToSpot(face, p, from, fixed, touchedMark) || SplitFace(face, p, from, fixed, touchedMark));
    // The new faces run from p to the corners of the split faces; across a
    // crease or a bend they can leave the original surface farther than p
    // was from it.  Points of the new faces near p and halfway to each
    // corner are measured against the original faces merged into those
    // corners: the split is made only when all lie well within the
    // distance it mends.
    {
        std::array<int, 5> roots{a, b, t[(edge + 2) % 3], -1, -1};
        int nRoots = 3;
        if (other >= 0)
            for (const int w : m_tri[other])
                if (w != a && w != b) roots[nRoots++] = w;
        const int corners = nRoots;
        int r = from;
        while (m_into[r] >= 0) r = m_into[r];
        if (std::find(roots.begin(), roots.begin() + nRoots, r) == roots.begin() + nRoots) roots[nRoots++] = r;
        const double limit = kSplitGain * kSplitGain * fixed;
        for (int i = 0; i < corners; ++i)
            for (const double share : {0.25, 0.5})
                if (!CloseToOriginal(p + share * (m_pos[roots[i]] - p), roots.data(), nRoots, limit)) return false;
        // and the centre of each new face (p, an end of the edge, the
        // corner opposite it)
        for (int i = 2; i < corners; ++i)
            for (const int end : {a, b})
                if (!CloseToOriginal((p + m_pos[end] + m_pos[roots[i]]) / 3, roots.data(), nRoots, limit)) return false;
    }
    const int s = static_cast<int>(m_pos.size());
    m_pos.push_back(p);
    m_splitVertexFrom.push_back(a);
    for (const int f : {face, other}) {
        if (f < 0) continue;
        std::array<int, 3> second = m_tri[f];
        for (int k = 0; k < 3; ++k) {
            if (m_tri[f][k] == b) m_tri[f][k] = s;
            if (second[k] == a) second[k] = s;
        }
        for (const int w : second)
            if (w < m_nVertices) m_pass[w] = touchedMark;
        m_tri.push_back(second);
        m_meshFace.push_back(m_meshFace[f]);
        m_faceAlive.push_back(1);
        // (A face made by a split names the face it came from.)
        m_splitFaceFrom.push_back(static_cast<std::size_t>(f) < m_nWorking ? f : m_splitFaceFrom[static_cast<std::size_t>(f) - m_nWorking]);
        ++m_live;
    }
    for (const int w : {a, b})
        if (w < m_nVertices) m_pass[w] = touchedMark;
    return true;
}

// The split of a spot whose edge split would turn a face too far: the tip
// of a spike, far above the face its faces were merged into.  When the spot
// lies over the face (inside its three sides) the face becomes three around
// a new vertex at p, which fold none of them however far p lies out; its
// corners do not move.  The new faces are held to the original as an edge
// split's are.  The corners must not be touched by an earlier split.
bool Decimator::SplitFace(int face, const Vec& p, int from, double fixed, unsigned char touchedMark)
{
    const std::array<int, 3> t = m_tri[face];
    if (m_locked[t[0]] && m_locked[t[1]] && m_locked[t[2]]) return false;
    const Vec n = Normal(t);
    for (int k = 0; k < 3; ++k) {
        const Vec& u = m_pos[t[k]];
        if (!(n.cross(m_pos[t[(k + 1) % 3]] - u).dot(p - u) > 0)) return false;
    }
    std::array<int, 4> roots{t[0], t[1], t[2], -1};
    int nRoots = 3;
    int r = from;
    while (m_into[r] >= 0) r = m_into[r];
    if (std::find(roots.begin(), roots.begin() + nRoots, r) == roots.begin() + nRoots) roots[nRoots++] = r;
    const double limit = kSplitGain * kSplitGain * fixed;
    for (int i = 0; i < 3; ++i) {
        for (const double share : {0.25, 0.5})
            if (!CloseToOriginal(p + share * (m_pos[t[i]] - p), roots.data(), nRoots, limit)) return false;
        // and each new face's centre
        if (!CloseToOriginal((p + m_pos[t[i]] + m_pos[t[(i + 1) % 3]]) / 3, roots.data(), nRoots, limit)) return false;
    }
    const int s = static_cast<int>(m_pos.size());
    m_pos.push_back(p);
    m_splitVertexFrom.push_back(t[0]);
    const int origin = static_cast<std::size_t>(face) < m_nWorking ? face : m_splitFaceFrom[static_cast<std::size_t>(face) - m_nWorking];
    m_tri[face] = {t[0], t[1], s};
    for (const std::array<int, 3>& f : {std::array<int, 3>{t[1], t[2], s}, std::array<int, 3>{t[2], t[0], s}}) {
        m_tri.push_back(f);
        m_meshFace.push_back(m_meshFace[face]);
        m_faceAlive.push_back(1);
        m_splitFaceFrom.push_back(origin);
        ++m_live;
    }
    for (const int w : t)
        if (w < m_nVertices) m_pass[w] = touchedMark;
    return true;
}

// A spot beyond a corner of its face (the tip of a spike cut short, every
// split there folding a face): the corner moves to p when none of its faces
// folds, points of its faces between p and their corners stay near the
// original as a split's do, and each original merged into it stays as near
// its faces as the split's margin or as it was.  The count is unchanged.
bool Decimator::MoveToSpot(int face, const Vec& p, int from, double fixed, unsigned char touchedMark)
{
    const std::array<int, 3> t = m_tri[face];
    int v = t[0];
    for (const int w : t)
        if ((m_pos[w] - p).squaredNorm() < (m_pos[v] - p).squaredNorm()) v = w;
    if (v >= m_nVertices || m_locked[v] || m_boundary[v]) return false;
    // Its faces (none made by a split: their corners are touched).
    std::array<int, 32> ring;
    int n = 0;
    for (const int* f = m_vf.begin(v); f != m_vf.end(v); ++f) {
        if (!m_faceAlive[*f] || !HasCorner(*f, v)) continue;
        if (n == static_cast<int>(ring.size())) return false;
        ring[n++] = *f;
    }
    std::array<int, 34> roots;
    int nRoots = 0;
    const auto addRoot = [&](int w) {
        if (std::find(roots.begin(), roots.begin() + nRoots, w) == roots.begin() + nRoots && nRoots < static_cast<int>(roots.size())) roots[nRoots++] = w;
    };
    for (int i = 0; i < n; ++i)
        for (const int w : m_tri[ring[i]]) {
            if (m_pass[w] == touchedMark || w >= m_nVertices) return false;
            addRoot(w);
        }
    int r = from;
    while (m_into[r] >= 0) r = m_into[r];
    addRoot(r);
    const auto moved = [&](const std::array<int, 3>& f, int k) { return f[k] == v ? p : m_pos[f[k]]; };
    for (int i = 0; i < n; ++i) {
        const auto& f = m_tri[ring[i]];
        const Vec n0 = Normal(f);
        const Vec q0 = moved(f, 0), q1 = moved(f, 1), q2 = moved(f, 2);
        if (!(n0.dot((q1 - q0).cross(q2 - q0)) > 0)) return false;
    }
    const double limit = kSplitGain * kSplitGain * fixed;
    for (int i = 0; i < n; ++i) {
        const auto& f = m_tri[ring[i]];
        for (const int w : f) {
            if (w == v) continue;
            for (const double share : {0.25, 0.5})
                if (!CloseToOriginal(p + share * (m_pos[w] - p), roots.data(), nRoots, limit)) return false;
        }
        if (!CloseToOriginal((moved(f, 0) + moved(f, 1) + moved(f, 2)) / 3, roots.data(), nRoots, limit)) return false;
    }
    for (const int* o = m_merged.begin(v); o != m_merged.end(v); ++o) {
        const Vec q = Original(*o);
        double before = std::numeric_limits<double>::infinity(), after = before;
        for (int i = 0; i < n; ++i) {
            const auto& f = m_tri[ring[i]];
            before = std::min(before, SquaredDistanceToTriangle(q, m_pos[f[0]], m_pos[f[1]], m_pos[f[2]]));
            after = std::min(after, SquaredDistanceToTriangle(q, moved(f, 0), moved(f, 1), moved(f, 2)));
        }
        if (after > std::max(limit, before)) return false;
    }
    m_pos[v] = p;
    for (int i = 0; i < n; ++i)
        for (const int w : m_tri[ring[i]]) m_pass[w] = touchedMark;
    return true;
}

// The result goes into the mesh compacted: the vertices still used move
// down in order, taking their new places, and so do the live faces with
// their corners renumbered; only what stays is touched.  The edges are then
// built again.  A result mesh of its own takes copies of the records that
// stay, the source being left as it was.
void Decimator::WriteBack(ReDecimateResult& r)
{
    const int nv = m_mesh.GetNumOfVertices(), nf = m_mesh.GetNumOfFaces();
    const int nAll = static_cast<int>(m_pos.size());  // with the split vertices
    const std::size_t nt = m_nWorking;
    const bool inPlace = &m_mesh == &m_out;
    // Mesh faces in order: working face j when m_meshFace[j] == f (the dead
    // ones are dropped already or skipped), else a face outside the region,
    // unchanged; then the faces of the
    // splits, each after the face it was split from (the places in the
    // result of the faces split from, in `placed`, by `splitFrom`).
    std::vector<int> splitFrom(m_splitFaceFrom.begin(), m_splitFaceFrom.end());
    std::sort(splitFrom.begin(), splitFrom.end());
    splitFrom.erase(std::unique(splitFrom.begin(), splitFrom.end()), splitFrom.end());
    std::vector<int> placed(splitFrom.size(), -1);
    const auto placeOf = [&](int j) {
        return placed[static_cast<std::size_t>(std::lower_bound(splitFrom.begin(), splitFrom.end(), j) - splitFrom.begin())];
    };
    const auto eachLiveFace = [&](auto&& fn) {
        int at = 0;
        std::size_t next = 0;  // the next face split from, in splitFrom
        const auto working = [&](std::size_t j) {
            // Its mesh face's record is read a few faces ahead.
            if (j + 8 < nt) __builtin_prefetch(&m_mesh.GetFaceAt(m_meshFace[j + 8]));
            if (!m_faceAlive[j]) return;
            if (next < splitFrom.size() && splitFrom[next] == static_cast<int>(j)) placed[next++] = at;
            fn(m_meshFace[j], m_tri[j].data(), -1), ++at;
        };
        if (m_region.empty()) {
            // Every face works: the faces not among them are deleted.
            for (std::size_t j = 0; j < nt; ++j) working(j);
        } else {
            for (int f = 0, j = 0; f < nf; ++f) {
                if (static_cast<std::size_t>(j) < nt && m_meshFace[j] == f) {
                    working(static_cast<std::size_t>(j++));
                } else if (!InRegion(f)) {
                    if (const ReTriangle& t = m_mesh.GetFaceAt(f); !t.IsDeleted()) fn(f, t.m_nVertexID, -1), ++at;
                }
            }
        }
        for (std::size_t j = nt; j < m_tri.size(); ++j) {
            if (!m_faceAlive[j]) continue;
            fn(m_meshFace[j], m_tri[j].data(), placeOf(m_splitFaceFrom[j - nt])), ++at;
        }
    };
    std::vector<int>& newIndex = r.vertexMap;
    newIndex.assign(static_cast<std::size_t>(nAll), -1);
    int kept = 0;
    int faces = 0;
    eachLiveFace([&](int, const int* corners, int) {
        for (int k = 0; k < 3; ++k) newIndex[corners[k]] = 0;
        ++faces;
    });
    for (int v = 0; v < nAll; ++v)
        if (newIndex[v] >= 0) newIndex[v] = kept++;
    if (inPlace) {
        if (kept > nv) m_out.SetVertexArraySize(kept);
        if (faces > nf) m_out.SetFaceArraySize(faces);
        for (int v = 0; v < nv; ++v) {
            if (newIndex[v] < 0 || newIndex[v] == v) continue;
            m_out.GetVertexAt(newIndex[v]) = std::move(m_out.GetVertexAt(v));
        }
        // A split vertex's record is a copy of its first edge end's (all
        // old vertices stay put now, theirs at their new places).
        for (int v = nv; v < nAll; ++v) {
            const int from = m_splitVertexFrom[static_cast<std::size_t>(v - nv)];
            if (newIndex[v] >= 0) m_out.GetVertexAt(newIndex[v]) = m_out.GetVertexAt(newIndex[from]);
        }
    } else {
        m_out.SetFaceArraySize(0);
        m_out.SetVertexArraySize(0);
        m_out.ResizeEdgeArray(0);
        m_out.SetVertexArraySize(kept);
        m_out.SetFaceArraySize(faces);
        for (int v = 0; v < nAll; ++v)
            if (newIndex[v] >= 0)
                m_out.SetVertexAt(newIndex[v], m_mesh.GetVertexAt(v < nv ? v : m_splitVertexFrom[static_cast<std::size_t>(v - nv)]));
    }
    for (int v = 0; v < nAll; ++v) {
        if (newIndex[v] < 0) continue;
        ReVertex& to = m_out.GetVertexAt(newIndex[v]);
        to.Set(static_cast<float>(m_pos[v].x()), static_cast<float>(m_pos[v].y()), static_cast<float>(m_pos[v].z()));
        to.m_nID = newIndex[v];
        to.SetDeleted(0);
    }
    if (inPlace) m_out.SetVertexArraySize(kept);
    int at = 0;
    eachLiveFace([&](int f, const int* corners, int splitFrom) {
        const int a = newIndex[corners[0]], b = newIndex[corners[1]], c = newIndex[corners[2]];
        if (!inPlace)
            m_out.SetFaceAt(at, m_mesh.GetFaceAt(f));
        else if (splitFrom >= 0)
            m_out.GetFaceAt(at) = m_out.GetFaceAt(splitFrom);
        else if (at != f)
            m_out.GetFaceAt(at) = m_out.GetFaceAt(f);
        ReTriangle& to = m_out.GetFaceAt(at);
        to.SetThreeVerticesID(a, b, c);
        to.m_nID = at++;
    });
    m_out.SetFaceArraySize(faces);
    m_out.ResizeEdgeArray(0);
    m_out.CalculateBox();
    m_out.CalculateEdgesFromFacesAndVertices(nullptr, true);
    newIndex.resize(static_cast<std::size_t>(nv));
}

ReDecimateResult Decimator::Run()
{
    ReDecimateResult r;
    if (!Setup(r)) return r;
    const std::vector<ReProgress> phases = m_params.progress.Phases({15, 75, 10});
    phases[0].Done();
    const int start = m_live, target = m_params.nTargetFaces;
    // The passes go below the target by two faces for each spot the last
    // step may split.
    const int spots = Spots();
    const int low = target - 2 * spots;
    int reported = -1;
    bool stopped = phases[0].Stopped();
    const bool fetchFans = m_nVertices >= kFetchFansFrom;
    // Passes: all edges ranked by cost, then collapsed cheapest first, each
    // vertex in at most one collapse per pass (its neighbours' costs are
    // unchanged by a collapse, its own are ranked again next pass).  A
    // collapse removes about two faces, so a pass aims at half the faces
    // still to go.  A pass takes its collapses from the cheapest edges only,
    // those ranked within twice its aim: going on down the ranking would
    // collapse edges far dearer than those skipped for an end already taken
    // this pass (a hole's rim, a crease) while the cheap ones wait for the
    // next.  Only when none of those is legal does the pass look further.
    for (unsigned pass = 1; !stopped && m_live > low; ++pass) {
        if (pass > 1) {
            Compact();
            ListFaces(true);
        }
        Gather();
        if (m_passMark == 0xff) {
            std::fill(m_pass.begin(), m_pass.end(), 0);
            m_passMark = 0;
        }
        const unsigned char mark = ++m_passMark;
        const int goal = std::max(1, (m_live - low + 1) / 2);
        int done = 0;
        // The edges are met in cost order, so their vertices' records lie
        // anywhere: those a few edges ahead are fetched while this one is
        // checked.
        const std::size_t nRanked = m_ranked.size();
        std::size_t reach = std::min(nRanked, 2 * static_cast<std::size_t>(goal));
        // A collapse whose deviation, weighed as a cost, is dearer than the
        // last edge in reach waits; when that held back most of the pass's
        // aim, a second round takes the cheapest of those by their weighed
        // cost, as many as are still wanted.
        double ceiling = reach > 0 ? m_ranked[reach - 1].cost : 0.0;
        bool beyond = false;  // looking past the reach: each edge's own cost is the ceiling
        m_waiting.clear();
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < nRanked; ++i) {
                if (done >= goal || m_live <= low) break;
                if (i == reach) {
                    if (done > 0) break;
                    reach = nRanked;
                    beyond = true;
                }
                // Staged: each stage's addresses come from what an earlier stage
                // fetched, so no stage waits on memory itself.  The fans' faces
                // and corners are fetched only on large meshes: on a small one
                // they are mostly at hand, and fetching them costs more than
                // it saves.
                if (i + 32 < nRanked) {
                    const Candidate& ahead = m_ranked[i + 32];
                    __builtin_prefetch(&m_pass[ahead.keep]);
                    __builtin_prefetch(&m_pass[ahead.drop]);
                }
                if (i + 16 < nRanked) {
                    const Candidate& ahead = m_ranked[i + 16];
                    if (m_pass[ahead.keep] != mark && m_pass[ahead.drop] != mark)
                        for (const int v : {ahead.keep, ahead.drop}) {
                            __builtin_prefetch(&m_q[v]);
                            __builtin_prefetch(reinterpret_cast<const char*>(&m_q[v]) + 64);
                            __builtin_prefetch(&m_pos[v]);
                            __builtin_prefetch(&m_vf.start[v]);
                            __builtin_prefetch(&m_kept[v]);
                        }
                }
                if (i + 8 < nRanked) {
                    const Candidate& ahead = m_ranked[i + 8];
                    if (m_pass[ahead.keep] != mark && m_pass[ahead.drop] != mark)
                        for (const int v : {ahead.keep, ahead.drop}) __builtin_prefetch(m_vf.list.data() + m_vf.start[v]);
                }
                if (fetchFans && i + 4 < nRanked) {
                    const Candidate& ahead = m_ranked[i + 4];
                    if (m_pass[ahead.keep] != mark && m_pass[ahead.drop] != mark)
                        for (const int v : {ahead.keep, ahead.drop})
                            for (const int* f = m_vf.begin(v); f != m_vf.end(v); ++f) {
                                __builtin_prefetch(&m_tri[*f]);
                                __builtin_prefetch(&m_faceAlive[*f]);
                            }
                }
                if (fetchFans && i + 2 < nRanked) {
                    const Candidate& ahead = m_ranked[i + 2];
                    if (m_pass[ahead.keep] != mark && m_pass[ahead.drop] != mark)
                        for (const int v : {ahead.keep, ahead.drop})
                            for (const int* f = m_vf.begin(v); f != m_vf.end(v); ++f)
                                for (const int w : m_tri[*f]) {
                                    __builtin_prefetch(&m_pos[w]);
                                    __builtin_prefetch(&m_mark[w]);
                                }
                }
                const Candidate& c = m_ranked[i];
                // A vertex dropped in this pass is marked as taking part in it.
                if (m_pass[c.keep] == mark || m_pass[c.drop] == mark) continue;
                // Neither end has moved since the ranking: the same place.
                Candidate again;
                Vec x;
                Place(c.keep, c.drop, again, x);
                const double limit = beyond ? std::max<double>(ceiling, c.cost) : ceiling;
                if (!Legal(c.keep, c.drop, x)) continue;
                // Every collapse is measured against the originals its ends
                // keep, the cheap ones too: a thin spike of small faces is
                // cheap to fold for its quadric.
                ListKept(c.keep, c.drop);
                const Quadric &qk = m_q[c.keep], &qd = m_q[c.drop];
                const double weight = qk.a[0] + qk.a[3] + qk.a[5] + qd.a[0] + qd.a[3] + qd.a[5];
                // A kept vertex this close to a face cannot make the
                // collapse wait: its search ends there.  A collapse far
                // cheaper than the ceiling only needs to know whether one
                // of them could (its kept vertices' measures are rougher).
                const double near = c.cost >= kMeasuredFrom * ceiling ? kNear : 1.0;
                const double deviation = Deviation(c.keep, c.drop, weight > 0 ? near * limit * kDeviationShare / weight : 0.0);
                const double weighed = weight * deviation / kDeviationShare;
                // (Deviations at rounding level never wait.)
                if (weighed > limit && deviation > 1e-12 * (m_pos[c.keep] - m_pos[c.drop]).squaredNorm()) {
                    m_waiting.push_back(weighed);
                    continue;
                }
                Collapse(c.keep, c.drop, x);
                m_pass[c.keep] = m_pass[c.drop] = mark;
                ++done;
                ++r.nCollapses;
                // The stop is tested often, the host told only of a new percent.
                if ((r.nCollapses & 255) == 0) {
                    const int share = static_cast<int>(100.0 * (start - m_live) / std::max(start - low, 1));
                    if (share != reported ? !phases[1].ReportShare(share) : phases[1].Stopped()) {
                        stopped = true;
                        break;
                    }
                    reported = share;
                }
            }
            if (stopped || m_waiting.empty() || 4 * done >= goal || m_live <= low) break;
            const std::size_t k = std::min(m_waiting.size(), static_cast<std::size_t>(goal - done)) - 1;
            std::nth_element(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(k), m_waiting.end());
            ceiling = std::max(ceiling, m_waiting[k]);
            m_waiting.clear();
        }
        if (done == 0) break;  // no legal collapse left
    }
    r.status = stopped ? ReDecimateResult::Status::Stopped : ReDecimateResult::Status::Done;
    if (r.nCollapses == 0) {
        r.nFacesAfter = r.nFacesBefore;
        return r;
    }

    // The working arrays the rest does not need give their pages to the last
    // step's lists and then to the result's records and edges, which would
    // otherwise take fresh ones.
    ReLargeBlockReuse reuse;
    Release(m_q);
    Release(m_kept);
    Release(m_ranked);
    for (auto& part : m_parts) Release(part);
    if (!stopped && spots > 0) Refine(target);
    Release(m_vf.start);
    Release(m_vf.list);
    Release(m_original);
    Release(m_originalTri);
    WriteBack(r);
    m_out.ReCalculateFaceNormal();
    m_out.CalculateBox();
    phases[2].Done();
    r.nFacesAfter = m_out.GetNumOfFaces();
    return r;
}

}  // namespace

ReDecimateResult DecimateMesh(ReMesh& mesh, const ReDecimateParams& params)
{
    return Decimator(mesh, mesh, params).Run();
}

ReDecimateResult DecimateMesh(const ReMesh& source, ReMesh& result, const ReDecimateParams& params)
{
    return Decimator(source, result, params).Run();
}
