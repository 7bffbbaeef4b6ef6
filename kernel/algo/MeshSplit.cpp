// Plane split: one read of the vertices and one of the faces (on threads)
// judge the corners and find the faces the plane crosses; only they (and
// the faces beyond their cut edges) are edited, and the edges are brought up
// to date around them; one read of the edges (on threads) joins the pieces.
// The topology is not rebuilt and no scratch array of small pages as long as
// the mesh is made.
#include "kernel/algo/MeshSplit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <unordered_map>

#include <sys/mman.h>

#include "MeshTopologyAccess.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReHugePages.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"

namespace {

// A new vertex at parameter t from a to b takes the colour between theirs,
// and texture coordinates between theirs when both lie in the same texture.
void InterpolateAttributes(ReMesh& mesh, int a, int b, double t, int m)
{
    const ReVertex& va = mesh.GetVertexAt(a);
    const ReVertex& vb = mesh.GetVertexAt(b);
    const ReColor& ca = va.GetColor();
    const ReColor& cb = vb.GetColor();
    const auto mix = [t](BYTE x, BYTE y) { return static_cast<BYTE>(std::lround(x + t * (double(y) - double(x)))); };
    ReVertex& vm = mesh.GetVertexAt(m);
    vm.SetColor(mix(ca.GetRed(), cb.GetRed()), mix(ca.GetGreen(), cb.GetGreen()), mix(ca.GetBlue(), cb.GetBlue()));
    vm.SetColored(va.IsColored() && vb.IsColored());
    const VertexTexCoord_s* ta = va.GetTexCoord();
    const VertexTexCoord_s* tb = vb.GetTexCoord();
    if (ta && tb && ta->texture == tb->texture && ta->texture >= 0) {
        VertexTexCoord_s* tm = vm.GetOrCreateTexCoord();
        tm->texture = ta->texture;
        tm->u = static_cast<float>(ta->u + t * (double(tb->u) - ta->u));
        tm->v = static_cast<float>(ta->v + t * (double(tb->v) - ta->v));
    }
}

// Brings the edges up to date after a cut without rebuilding them: each
// crossed edge becomes two halves, and every rewritten or new face is
// linked to its three edges, making the edges inside cut faces.  False
// (nothing to undo: the caller rebuilds everything) where an edge would get
// a third face or a face's edge is missing.
bool RelinkCutFaces(ReMesh& mesh, int nOldFaces, const std::vector<int>& splitEdges,
                    const std::unordered_map<int, int>& edgeVertex, const std::vector<int>& cutFaces)
{
    const int nE = mesh.GetNumOfEdges();
    // Old faces that were rewritten leave the edges they named.
    for (int f : cutFaces) {
        if (f >= nOldFaces) continue;
        ReTriangle& t = mesh.GetFaceAt(f);
        for (int k = 0; k < 3; ++k) {
            const int e = t.m_nEdgeID[k];
            if (e < 0 || e >= nE) continue;
            ReEdge& ed = mesh.GetEdgeAt(e);
            if (ed.TestFlag(RE_EDGE_NONMANIFOLD)) return false;
            for (int& s : ed.m_nFaceID)
                if (s == f) s = -1;
            t.m_nEdgeID[k] = -1;
        }
    }
    // Each cut face adds at most two edges inside it, each split one more.
    mesh.ResizeEdgeArray(nE + static_cast<int>(splitEdges.size() + 2 * cutFaces.size()));
    int next = nE;
    const auto newEdge = [&](int a, int b, DWORD flags) {
        ReEdge& ed = mesh.GetEdgeAt(next);
        ed = ReEdge();
        ed.m_dwFlag = flags;
        ed.m_nID = next;
        ed.SetTwoVerticesID(a, b);
        mesh.GetVertexAt(a).m_EdgeList.Add(next);
        mesh.GetVertexAt(b).m_EdgeList.Add(next);
        return next++;
    };
    for (int e : splitEdges) {
        ReEdge& ed = mesh.GetEdgeAt(e);
        const int b = ed.m_nVertexID[1], m = edgeVertex.at(e);
        ed.m_nVertexID[1] = m;
        ed.SetAdjacentFacesID(-1, -1);
        mesh.GetVertexAt(b).m_EdgeList.Remove(e);
        mesh.GetVertexAt(m).m_EdgeList.Add(e);
        mesh.GetVertexAt(m).SetFlag(RE_VERTEX_MANIFOLD, ed.TestFlag(RE_EDGE_MANIFOLD));
        const int h = newEdge(m, b, ed.m_dwFlag);
        mesh.GetEdgeAt(h).SetAdjacentFacesID(-1, -1);
    }
    for (int f : cutFaces) {
        ReTriangle& t = mesh.GetFaceAt(f);
        for (int k = 0; k < 3; ++k) {
            const int a = t.m_nVertexID[k], b = t.m_nVertexID[(k + 1) % 3];
            int e = mesh.GetEdgeIDFromVertices(a, b);
            if (e < 0) e = newEdge(a, b, RE_EDGE_MANIFOLD);
            ReEdge& ed = mesh.GetEdgeAt(e);
            if (ed.m_nFaceID[0] < 0)
                ed.m_nFaceID[0] = f;
            else if (ed.m_nFaceID[1] < 0)
                ed.m_nFaceID[1] = f;
            else
                return false;
            t.m_nEdgeID[k] = e;
        }
    }
    mesh.ResizeEdgeArray(next);
    ReMeshTopologyAccess::MarkTopologyValid(mesh);
    return true;
}

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Fresh arrays of a million faces take hundreds of page faults when backed
// by small pages, which cost more than the passes that fill them: large
// arrays here ask for huge pages before they are first written.

// Reserves a large output list: huge pages behind the whole 2 MB pages it
// covers (the reserve reaches to the end of its last one), and the small
// pages before the first of them mapped in one call rather than one fault
// each.  With threads, the pages of a list of many megabytes are mapped
// on threads before it is first written.
void ReserveLarge(std::vector<int>& list, std::size_t n, int threads = 1)
{
    constexpr std::size_t kLarge = std::size_t(256) << 10;
    const std::size_t bytes = n * sizeof(int);
    if (bytes < kLarge) {
        list.reserve(n);
        return;
    }
    list.reserve(n + kHugePage / sizeof(int));
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kPage = 4096;
    const auto at = reinterpret_cast<std::uintptr_t>(list.data());
    const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (at + bytes + kHugePage - 1) & ~(kHugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    const std::uintptr_t head = (at + kPage - 1) & ~(kPage - 1), headEnd = std::min<std::uintptr_t>(begin, at + bytes);
#ifdef MADV_POPULATE_WRITE
    if (headEnd > head) ::madvise(reinterpret_cast<void*>(head), headEnd - head, MADV_POPULATE_WRITE);
    const std::size_t hugePages = end > begin ? (std::min<std::uintptr_t>(end, at + bytes) > begin ? (end - begin) / kHugePage : 0) : 0;
    const int parts = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), hugePages));
    if (parts > 1)
        ReRunParts(parts, [&](int part) {
            const auto [first, last] = RePartRange(hugePages, parts, part);
            ::madvise(reinterpret_cast<void*>(begin + first * kHugePage), (last - first) * kHugePage, MADV_POPULATE_WRITE);
        });
#endif
#endif
}

// Scratch of n elements (indeterminate until written); from 1 MB on, in
// whole huge pages.
template <class T>
class HugeScratch {
public:
    explicit HugeScratch(std::size_t n) : m_nBytes(std::max<std::size_t>(n, 1) * sizeof(T))
    {
        if (m_nBytes < kHugePage / 2) {
            m_pData = static_cast<T*>(::operator new(m_nBytes));
            return;
        }
        m_bHuge = true;
        m_nBytes = (m_nBytes + kHugePage - 1) & ~(kHugePage - 1);
        m_pData = static_cast<T*>(::operator new(m_nBytes, std::align_val_t(kHugePage)));
        ReAdviseHugePages(m_pData, m_nBytes, 0);
    }
    ~HugeScratch()
    {
        if (m_bHuge)
            ::operator delete(m_pData, std::align_val_t(kHugePage));
        else
            ::operator delete(m_pData);
    }
    HugeScratch(const HugeScratch&) = delete;
    HugeScratch& operator=(const HugeScratch&) = delete;
    T& operator[](std::size_t i) { return m_pData[i]; }
    const T& operator[](std::size_t i) const { return m_pData[i]; }

private:
    std::size_t m_nBytes;
    bool m_bHuge = false;
    T* m_pData;
};

// Sets of faces as links to a lower face of the same set: a root links to
// itself and is the lowest face of its set.  Joins f's set and g's by Rem's
// method, splicing the links of the two paths into each other on the way up.
void Join(int* parent, int f, int g)
{
    while (parent[f] != parent[g]) {
        if (parent[f] < parent[g]) std::swap(f, g);
        const int up = parent[f];
        parent[f] = parent[g];
        if (up == f) return;
        f = up;
    }
}

// The root of x's set, read on a thread while others write links of theirs
// (each link written is still an ancestor).
int SharedRootOf(int* parent, int x)
{
    for (;;) {
        const int p = std::atomic_ref<int>(parent[x]).load(std::memory_order_relaxed);
        if (p == x) return x;
        x = p;
    }
}

// Pieces: the region faces of one side joined through their edges (one
// read of the edges), each side's pieces in the order of their lowest face,
// the normal's side first.  parent holds f for each face f below total.
// The sets come out the same whatever the threads' order, and the lists
// are written in face order on each thread's range, so the result does not
// depend on the number of threads.
void CollectPieces(const ReMesh& mesh, const HugeScratch<signed char>& faceSide, HugeScratch<int>& parent, int total,
                   int threads, ReMeshSplitResult& r)
{
    int* link = &parent[0];
    const signed char* side = &faceSide[0];
    const int ne = mesh.GetNumOfEdges();
    // An edge joins its two faces when both are region faces of one side
    // (a missing face, -1, reads as a large unsigned number).
    const unsigned faces = static_cast<unsigned>(total);
    const auto joins = [&](const ReEdge& ed, int& f, int& g) {
        const unsigned a = static_cast<unsigned>(ed.m_nFaceID[0]), b = static_cast<unsigned>(ed.m_nFaceID[1]);
        f = static_cast<int>(a), g = static_cast<int>(b);
        return a < faces && b < faces && side[a] != 0 && side[a] == side[b];
    };
    // The edges on threads, each thread with a window of faces of its own:
    // the edges are made in the order of their vertices, and the faces of
    // a scan mostly come in a like order, so a range of edges mostly joins
    // faces of one window.  Each thread joins the edges inside its window
    // and keeps the others, joined afterwards on this thread.
    const int edgeParts = std::min(threads, ReThreadsFor(ne, 16));
    std::vector<int> window(static_cast<std::size_t>(edgeParts) + 1, total);
    window[0] = 0;
    for (int part = 1; part < edgeParts; ++part) {
        int e = static_cast<int>(RePartRange(static_cast<std::size_t>(ne), edgeParts, part).first), f = 0, g = 0;
        while (e < ne && !joins(mesh.GetEdgeAt(e), f, g)) ++e;
        window[static_cast<std::size_t>(part)] = std::max(window[static_cast<std::size_t>(part) - 1], e < ne ? std::min(f, g) : total);
    }
    std::vector<std::vector<std::array<int, 2>>> across(static_cast<std::size_t>(edgeParts));
    ReRunParts(edgeParts, [&](int part) {
        const auto [first, last] = RePartRange(static_cast<std::size_t>(ne), edgeParts, part);
        const int lo = window[static_cast<std::size_t>(part)], hi = window[static_cast<std::size_t>(part) + 1];
        std::vector<std::array<int, 2>>& others = across[static_cast<std::size_t>(part)];
        for (int e = static_cast<int>(first); e < static_cast<int>(last); ++e) {
            int f, g;
            if (!joins(mesh.GetEdgeAt(e), f, g)) continue;
            if (f >= lo && f < hi && g >= lo && g < hi)
                Join(link, f, g);
            else
                others.push_back({f, g});
        }
    });
    for (const std::vector<std::array<int, 2>>& others : across)
        for (const auto& [f, g] : others) Join(link, f, g);

    // Every face is pointed straight at its root, and each range notes its
    // roots and its runs of faces of one root (a piece's faces mostly come
    // together); the pieces are then numbered by their roots in face order,
    // a root's link becoming -(1 + piece).
    const int parts = std::min(threads, ReThreadsFor(total, 16));
    std::vector<std::vector<int>> partRoots(static_cast<std::size_t>(parts));
    std::vector<std::vector<std::array<int, 2>>> partRuns(static_cast<std::size_t>(parts));  // root, faces
    ReRunParts(parts, [&](int part) {
        const auto [first, last] = RePartRange(static_cast<std::size_t>(total), parts, part);
        std::vector<int>& roots = partRoots[static_cast<std::size_t>(part)];
        std::vector<std::array<int, 2>>& runs = partRuns[static_cast<std::size_t>(part)];
        for (int f = static_cast<int>(first); f < static_cast<int>(last); ++f) {
            if (side[f] == 0) continue;
            const int root = SharedRootOf(link, f);
            if (root == f)
                roots.push_back(f);
            else if (parts > 1)
                std::atomic_ref<int>(link[f]).store(root, std::memory_order_relaxed);
            else
                link[f] = root;
            if (!runs.empty() && runs.back()[0] == root)
                ++runs.back()[1];
            else
                runs.push_back({root, 1});
        }
    });
    int nPieces[2] = {0, 0};
    for (const std::vector<int>& roots : partRoots)
        for (int f : roots) ++nPieces[side[f] > 0 ? 0 : 1];
    const int pieces = nPieces[0] + nPieces[1];
    {
        int next[2] = {0, nPieces[0]};
        for (const std::vector<int>& roots : partRoots)
            for (int f : roots) link[f] = -(1 + next[side[f] > 0 ? 0 : 1]++);
    }

    // The faces of each piece on each range, from the runs; then the lists
    // are made (the large ones at once on threads) and each range's faces
    // written at their places.  With very many pieces, one range.
    r.pieces.resize(static_cast<std::size_t>(pieces));
    r.pieceSide.assign(static_cast<std::size_t>(pieces), -1);
    std::fill(r.pieceSide.begin(), r.pieceSide.begin() + nPieces[0], 1);
    const int fillParts = static_cast<std::int64_t>(pieces) * parts <= std::max<std::int64_t>(total / 8, 4096) ? parts : 1;
    std::vector<int> counts(static_cast<std::size_t>(fillParts) * static_cast<std::size_t>(pieces), 0);
    for (int part = 0; part < parts; ++part) {
        int* count = counts.data() + static_cast<std::size_t>(fillParts > 1 ? part : 0) * static_cast<std::size_t>(pieces);
        for (const auto& [root, n] : partRuns[static_cast<std::size_t>(part)]) count[-1 - link[root]] += n;
    }
    std::vector<int> sizes(static_cast<std::size_t>(pieces), 0);
    for (int p = 0; p < pieces; ++p)
        for (int part = 0; part < fillParts; ++part) {
            int& c = counts[static_cast<std::size_t>(part) * static_cast<std::size_t>(pieces) + static_cast<std::size_t>(p)];
            const int n = c;
            c = sizes[static_cast<std::size_t>(p)];  // now the range's first place in the piece
            sizes[static_cast<std::size_t>(p)] += n;
        }
    for (int p = 0; p < pieces; ++p) ReserveLarge(r.pieces[static_cast<std::size_t>(p)], static_cast<std::size_t>(sizes[static_cast<std::size_t>(p)]), parts);
    const auto makeList = [&](std::size_t p) { r.pieces[p].resize(static_cast<std::size_t>(sizes[p])); };
    if (parts > 1 && pieces > 1)
        ReForEachPiece(std::min(parts, pieces), static_cast<std::size_t>(pieces), makeList);
    else
        for (std::size_t p = 0; p < static_cast<std::size_t>(pieces); ++p) makeList(p);
    // Each range's runs name the piece of its next faces in turn.
    std::vector<int*> lists(static_cast<std::size_t>(pieces));
    for (std::size_t p = 0; p < lists.size(); ++p) lists[p] = r.pieces[p].data();
    ReRunParts(fillParts, [&](int part) {
        int* at = counts.data() + static_cast<std::size_t>(part) * static_cast<std::size_t>(pieces);
        const int rangeParts = fillParts > 1 ? 1 : parts;
        for (int k = 0; k < rangeParts; ++k) {
            const int range = fillParts > 1 ? part : k;
            int f = static_cast<int>(RePartRange(static_cast<std::size_t>(total), parts, range).first);
            for (const auto& [root, n] : partRuns[static_cast<std::size_t>(range)]) {
                const int p = -1 - link[root];
                int* out = lists[static_cast<std::size_t>(p)] + at[p];
                at[p] += n;
                for (int left = n; left > 0; ++f)
                    if (side[f] != 0) *out++ = f, --left;
            }
        }
    });
}

}  // namespace

ReMeshSplitResult SplitMeshByPlane(ReMesh& mesh, const RePlane& plane, const ReMeshSplitParams& params)
{
    ReMeshSplitResult r;
    const ReVector<double> n = plane.GetNormal();
    const double nx = n[0], ny = n[1], nz = n[2];
    const double nd = plane.SignedDistance(RePoint<double>(0, 0, 0));
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(std::abs(len - 1) < 1e-6)) {
        r.reason = "the plane has no normal";
        return r;
    }
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    const auto distance = [&](const ReVertex& p) { return nx * p.X() + ny * p.Y() + nz * p.Z() + nd; };

    // Faces to cut: the listed ones, or every live face.
    std::vector<char> listed;
    if (!params.faces.empty()) {
        listed.assign(static_cast<std::size_t>(nf), 0);
        for (int f : params.faces)
            if (f >= 0 && f < nf) listed[f] = 1;
    }
    const auto inRegion = [&](int f) {
        return f < nf && (listed.empty() || listed[static_cast<std::size_t>(f)]) && !mesh.GetFaceAt(f).IsDeleted();
    };

    // Four threads at most for the passes over all vertices, faces and
    // edges: they are bound by memory traffic, and more threads only add
    // CPU time.
    const int threads = params.threads > 0 ? params.threads : ReThreadsFor(std::max(nv, nf), 4);

    // Vertices closer to the plane than a millionth of the box diagonal
    // count as on it: a cut so close to a corner would round onto it and
    // leave a face without area.
    const auto tolerance = [nv](const double* lo, const double* hi) {
        return nv && lo[0] <= hi[0] ? 1e-6 * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                                       (hi[2] - lo[2]) * (hi[2] - lo[2]))
                                    : 0.0;
    };
    const auto judge = [](double d, double tol) { return static_cast<signed char>(d > tol ? 1 : d < -tol ? -1 : 0); };
    // One read of the vertices, on threads, for the side of each (+1, -1,
    // or 0 on the plane).  With the mesh's box the sides are judged at
    // once; without, the read notes the distances and the box, and the
    // sides are judged from the distances.
    HugeScratch<signed char> vertexSide(static_cast<std::size_t>(nv));
    // The links of the faces' sets for the pieces (a face is cut into three
    // at most); without the mesh's box the vertices' distances pass through
    // the same array first, so its pages are touched once.
    HugeScratch<int> parent(std::max(3 * static_cast<std::size_t>(nf), 2 * static_cast<std::size_t>(nv)));
    const bool haveBox = !mesh.GetMinMaxBox().IsEmpty();
    double tol = 0;
    const int vertexParts = std::min(threads, ReThreadsFor(nv, 16));
    if (haveBox) {
        RePoint<double> a, b;
        mesh.GetMinMaxBox(a, b);
        const double lo[3] = {a[0], a[1], a[2]}, hi[3] = {b[0], b[1], b[2]};
        tol = tolerance(lo, hi);
        ReRunParts(vertexParts, [&](int part) {
            const auto [first, last] = RePartRange(static_cast<std::size_t>(nv), vertexParts, part);
            for (int v = static_cast<int>(first); v < static_cast<int>(last); ++v)
                vertexSide[static_cast<std::size_t>(v)] = judge(distance(mesh.GetVertexAt(v)), tol);
        });
    } else {
        double* dist = reinterpret_cast<double*>(&parent[0]);
        std::vector<std::array<double, 6>> partBox(static_cast<std::size_t>(vertexParts),
                                                   {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL});
        ReRunParts(vertexParts, [&](int part) {
            const auto [first, last] = RePartRange(static_cast<std::size_t>(nv), vertexParts, part);
            std::array<double, 6> box = partBox[static_cast<std::size_t>(part)];
            for (int v = static_cast<int>(first); v < static_cast<int>(last); ++v) {
                const ReVertex& p = mesh.GetVertexAt(v);
                dist[static_cast<std::size_t>(v)] = distance(p);
                const double c[3] = {p.X(), p.Y(), p.Z()};
                for (int d = 0; d < 3; ++d) box[d] = std::min(box[d], c[d]), box[3 + d] = std::max(box[3 + d], c[d]);
            }
            partBox[static_cast<std::size_t>(part)] = box;
        });
        double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (const std::array<double, 6>& box : partBox)
            for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], box[d]), hi[d] = std::max(hi[d], box[3 + d]);
        tol = tolerance(lo, hi);
        ReRunParts(vertexParts, [&](int part) {
            const auto [first, last] = RePartRange(static_cast<std::size_t>(nv), vertexParts, part);
            for (std::size_t v = first; v < last; ++v) vertexSide[v] = judge(dist[v], tol);
        });
    }
    // New vertices lie on the plane.
    const auto sideAt = [&](int v) { return v < nv ? vertexSide[static_cast<std::size_t>(v)] : static_cast<signed char>(0); };
    const auto crosses = [&](int a, int b) { return sideAt(a) * sideAt(b) < 0; };
    const auto sideOf = [&](const int* v) {
        const int s = sideAt(v[0]) + sideAt(v[1]) + sideAt(v[2]);  // no two opposite strict signs after a cut
        return static_cast<signed char>(s >= 0 ? 1 : -1);
    };

    // One read of the faces, on threads: check them, note the side of each
    // face of the region (0 for the others), start each face in a set of
    // its own for the pieces, and list the faces the plane crosses.
    HugeScratch<signed char> faceSide(3 * static_cast<std::size_t>(nf));
    const int parts = std::min(threads, ReThreadsFor(nf, 16));
    std::vector<std::vector<int>> partCrossing(static_cast<std::size_t>(parts));
    std::vector<char> partBad(static_cast<std::size_t>(parts), 0);
    ReRunParts(parts, [&](int part) {
        const auto [first, last] = RePartRange(static_cast<std::size_t>(nf), parts, part);
        std::vector<int>& crossing = partCrossing[static_cast<std::size_t>(part)];
        signed char* sides = &faceSide[0];
        int* link = &parent[0];
        const signed char* at = &vertexSide[0];
        const char* region = listed.empty() ? nullptr : listed.data();
        const unsigned count = static_cast<unsigned>(nv);
        for (int f = static_cast<int>(first); f < static_cast<int>(last); ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            signed char side = 0;
            link[f] = f;
            const unsigned a = static_cast<unsigned>(t.m_nVertexID[0]), b = static_cast<unsigned>(t.m_nVertexID[1]),
                           c = static_cast<unsigned>(t.m_nVertexID[2]);
            if (!t.IsDeleted()) {
                if ((a >= count) | (b >= count) | (c >= count)) {
                    partBad[static_cast<std::size_t>(part)] = 1;
                    return;
                }
                if (!region || region[f]) {
                    const int sa = at[a], sb = at[b], sc = at[c];
                    side = sa + sb + sc >= 0 ? 1 : -1;
                    // Crossed: a corner on each side, and three corners.
                    if (std::max({sa, sb, sc}) - std::min({sa, sb, sc}) == 2 && a != b && b != c && a != c) crossing.push_back(f);
                }
            }
            sides[f] = side;
        }
    });
    if (std::find(partBad.begin(), partBad.end(), 1) != partBad.end()) {
        r.reason = "a face names a vertex out of range";
        return r;
    }
    std::vector<int> crossing;
    for (int part = 0; part < parts; ++part) {
        const std::vector<int>& c = partCrossing[static_cast<std::size_t>(part)];
        crossing.insert(crossing.end(), c.begin(), c.end());
    }
    if (params.progress.Stopped()) {
        r.status = ReMeshSplitResult::Status::Stopped;
        return r;
    }
    if (!mesh.HasTopology()) mesh.CalculateEdgesFromFacesAndVertices(nullptr, false);

    // New vertex of each crossed edge.
    std::unordered_map<int, int> edgeVertex;
    edgeVertex.reserve(2 * crossing.size() + 16);
    r.nFirstNewVertex = nv;
    std::vector<int> splitEdges;  // crossed edges in the order their vertices were made
    const auto cut = [&](int e, int a, int b) {
        const auto found = edgeVertex.find(e);
        if (found != edgeVertex.end()) return found->second;
        if (a > b) std::swap(a, b);
        const ReVertex& pa = mesh.GetVertexAt(a);
        const ReVertex& pb = mesh.GetVertexAt(b);
        const double da = distance(pa), db = distance(pb);
        const double t = da / (da - db);
        double p[3] = {pa.X() + t * (pb.X() - pa.X()), pa.Y() + t * (pb.Y() - pa.Y()), pa.Z() + t * (pb.Z() - pa.Z())};
        const double d = nx * p[0] + ny * p[1] + nz * p[2] + nd;
        p[0] -= d * nx, p[1] -= d * ny, p[2] -= d * nz;
        const int m = mesh.AddVertex(RePoint<float>(float(p[0]), float(p[1]), float(p[2])));
        InterpolateAttributes(mesh, a, b, t, m);
        edgeVertex.emplace(e, m);
        splitEdges.push_back(e);
        return m;
    };
    const auto vertexOnEdge = [&](int e) {
        const auto found = edgeVertex.find(e);
        return found == edgeVertex.end() ? -1 : found->second;
    };

    std::vector<int> cutFaces;  // faces rewritten in place, then the new ones
    std::vector<std::array<int, 3>> extra;
    const auto rewrite = [&](int f, int a, int b, int c) {
        mesh.GetFaceAt(f).SetThreeVerticesID(a, b, c);
        cutFaces.push_back(f);
        r.addedFaces.push_back({a, b, c});
    };
    const auto append = [&](int a, int b, int c, int from) {
        extra.push_back({a, b, c});
        r.faceOrigin.push_back(from);
        r.addedFaces.push_back({a, b, c});
    };
    // Cuts face f along its edges marked in cutAt (one or two of them).
    const auto cutFace = [&](int f, const bool* cutAt) {
        ReTriangle& t = mesh.GetFaceAt(f);
        const int v[3] = {t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]};
        const int crossed = int(cutAt[0]) + int(cutAt[1]) + int(cutAt[2]);
        if (crossed == 0 || crossed == 3) return;
        ++r.nCutFaces;
        r.removedFaces.push_back({v[0], v[1], v[2]});
        if (crossed == 1) {
            // One cut edge b-c: two faces from the opposite corner a.
            int k = 0;
            while (!cutAt[(k + 1) % 3]) ++k;
            const int a = v[k], b = v[(k + 1) % 3], c = v[(k + 2) % 3];
            const int m = cut(t.m_nEdgeID[(k + 1) % 3], b, c);
            rewrite(f, a, b, m);
            append(a, m, c, f);
            return;
        }
        // Two cut edges: the lone corner a is the one both touch.
        int k = 0;
        while (!(cutAt[k] && cutAt[(k + 2) % 3])) ++k;
        const int a = v[k], b = v[(k + 1) % 3], c = v[(k + 2) % 3];
        const int mab = cut(t.m_nEdgeID[k], a, b), mca = cut(t.m_nEdgeID[(k + 2) % 3], c, a);
        rewrite(f, a, mab, mca);
        append(mab, b, c, f);
        append(mab, c, mca, f);
    };
    // An edge of more than two faces keeps only two of them in its record:
    // the faces beyond the cut are then found by reading all faces, and the
    // edges are rebuilt at the end.
    bool nonManifold = false;
    for (int f : crossing)
        for (int e : mesh.GetFaceAt(f).m_nEdgeID)
            nonManifold = nonManifold || (e >= 0 && mesh.GetEdgeAt(e).TestFlag(RE_EDGE_NONMANIFOLD));
    for (int f : crossing) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        bool cutAt[3];
        for (int k = 0; k < 3; ++k) cutAt[k] = crosses(t.m_nVertexID[k], t.m_nVertexID[(k + 1) % 3]);
        cutFace(f, cutAt);
    }
    // The faces beyond a cut edge that were not cut (outside the region)
    // are split at its new vertex too, so no edge keeps a vertex in its
    // middle.
    std::vector<int> beyond;
    if (!nonManifold) {
        for (int e : splitEdges)
            for (int g : mesh.GetEdgeAt(e).m_nFaceID)
                if (g >= 0 && g < nf && !inRegion(g) && !mesh.GetFaceAt(g).IsDeleted()) beyond.push_back(g);
    } else if (!splitEdges.empty()) {
        for (int g = 0; g < nf; ++g)
            if (!inRegion(g) && !mesh.GetFaceAt(g).IsDeleted()) beyond.push_back(g);
    }
    std::sort(beyond.begin(), beyond.end());
    beyond.erase(std::unique(beyond.begin(), beyond.end()), beyond.end());
    for (int g : beyond) {
        const ReTriangle& t = mesh.GetFaceAt(g);
        bool cutAt[3];
        for (int k = 0; k < 3; ++k) cutAt[k] = t.m_nEdgeID[k] >= 0 && vertexOnEdge(t.m_nEdgeID[k]) >= 0;
        cutFace(g, cutAt);
    }
    r.nFirstNewFace = nf;
    for (const auto& x : extra) {
        const int g = mesh.AddFace(x[0], x[1], x[2]);
        if (g >= 0) cutFaces.push_back(g);
    }
    if (r.nCutFaces > 0) {
        // The new vertices lie on old edges, so the box stays; only the
        // faces made or rewritten need their normals and links.
        for (int f : cutFaces) mesh.GetFaceAt(f).CalculateNormal();
        if (nonManifold || !RelinkCutFaces(mesh, nf, splitEdges, edgeVertex, cutFaces))
            mesh.CalculateEdgesFromFacesAndVertices(nullptr, false);
    }

    // Sides of the faces made or rewritten.
    const int total = mesh.GetNumOfFaces();
    for (int f = nf; f < total; ++f) faceSide[f] = 0, parent[f] = f;
    for (int f : cutFaces) {
        const bool region = f < nf ? inRegion(f) : listed.empty() || listed[static_cast<std::size_t>(r.faceOrigin[f - nf])];
        faceSide[f] = region ? sideOf(mesh.GetFaceAt(f).m_nVertexID) : 0;
    }
    CollectPieces(mesh, faceSide, parent, total, threads, r);
    r.status = ReMeshSplitResult::Status::Done;
    return r;
}
