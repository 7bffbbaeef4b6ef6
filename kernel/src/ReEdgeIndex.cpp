// The edge index: the edge builder's buckets of half-edges, each vertex
// pair kept whole, copied into flat arrays.
#include "kernel/ReEdgeIndex.h"

#include <algorithm>

#include "../algo/MeshEdgeCore.h"
#include "kernel/ReMesh.h"

// Takes the builder's groups of half-edges (one per vertex pair) into the
// index's arrays.  Groups come from several threads at once; each writes
// only its own edge's slots.
struct ReEdgeIndexSink {
    // Owns every buffer; the raw pointers below only alias its arrays, so that concurrent Group
    // calls write through plain pointers fixed once in Begin.
    ReEdgeIndex& x;
    int* ends = nullptr;
    int* halfStart = nullptr;
    int* halves = nullptr;
    int* edgeOf = nullptr;
    unsigned char* fromHigh = nullptr;

    // Runs before the first Group, since Group writes through the pointers set here. The arrays
    // start uninitialised, so the groups together must fill every slot. Two triangles sharing an
    // edge give 5 edges and 6 half-edges: 10 ends, 6 starts, 6 halves.
    template <class Valence>
    void Begin(int nEdges, int nHalves, Valence&, bool)
    {
        x.m_nEdges = nEdges;
        x.m_nHalves = nHalves;
        x.m_ends = std::make_unique_for_overwrite<int[]>(2 * static_cast<std::size_t>(nEdges));
        // One entry more than there are edges, so that the last edge's run of halves also has an
        // end; End writes that entry.
        x.m_halfStart = std::make_unique_for_overwrite<int[]>(static_cast<std::size_t>(nEdges) + 1);
        x.m_halves = std::make_unique_for_overwrite<int[]>(static_cast<std::size_t>(nHalves));
        ends = x.m_ends.get();
        halfStart = x.m_halfStart.get();
        halves = x.m_halves.get();
        x.m_fromHigh = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(nHalves));
        fromHigh = x.m_fromHigh.get();
        // Allocated and filled with -1 by BuildWith before the sink exists, because half-edges
        // that reach no group must still read as having no edge.
        edgeOf = x.m_edgeOf.get();
    }
    // Stores edge id, whose n half-edges go to halves[slot] onwards. The half-edges of a group
    // share both ends, so the first one supplies the larger vertex for all; n must be at least 1.
    void Group(int id, int lo, int slot, const ReMeshCore::BucketHalf* b, int n)
    {
        ends[2 * static_cast<std::size_t>(id)] = lo;
        ends[2 * static_cast<std::size_t>(id) + 1] = b[0].hi;
        halfStart[id] = slot;
        for (int i = 0; i < n; ++i) {
            // The code carries the half-edge number above one direction bit. Code 15 gives
            // half-edge 7 with bit 1, and 7 = 3 * 2 + 1 is corner 1 of face 2.
            const int h = static_cast<int>(b[i].code >> 1);
            halves[slot + i] = h;
            fromHigh[slot + i] = static_cast<unsigned char>(b[i].code & 1);
            edgeOf[h] = id;
        }
    }
    // Needs all groups stored, as it reads the smaller ends of neighbouring edges, and needs edges
    // numbered in ascending order of that end.
    void End(int threads)
    {
        const int nE = x.m_nEdges, nV = x.m_nVertices;
        halfStart[nE] = x.m_nHalves;
        // The first edge of each smaller vertex: edge e is the first of every
        // vertex after the previous edge's smaller end up to its own.
        x.m_first = std::make_unique_for_overwrite<int[]>(static_cast<std::size_t>(nV) + 1);
        int* first = x.m_first.get();
        const int* en = ends;
        // The vertex spans of different edges never overlap, so the ranges can run in parallel.
        // With smaller ends 0, 0, 2, edge 0 sets first[0] = 0, edge 1 sets nothing, and edge 2
        // sets first[1] = first[2] = 2; vertex 1 thus gets the empty range 2 to 2.
        ReMeshCore::RunRanges(threads, nE, [first, en](int, int b, int e) {
            for (int i = b; i < e; ++i) {
                const int before = i > 0 ? en[2 * static_cast<std::size_t>(i) - 2] : -1;
                for (int v = before + 1; v <= en[2 * static_cast<std::size_t>(i)]; ++v) first[v] = i;
            }
        });
        // Vertices past the last smaller end own no edges and get an empty range at nE. The loop
        // includes nV, the closing entry; without edges it fills the whole array with 0.
        for (int v = nE > 0 ? en[2 * static_cast<std::size_t>(nE) - 2] + 1 : 0; v <= nV; ++v) first[v] = nE;
    }
};

void ReEdgeIndex::Clear()
{
    *this = ReEdgeIndex();
}

// Common path of both Build calls: tri(f, k) gives the vertex at corner k of face f, live(f) tells
// whether the face takes part. The old index is dropped first, and any result but Done leaves the
// index empty.
template <class TriFn, class LiveFn>
ReAlgoResult ReEdgeIndex::BuildWith(int nVertices, int nFaces, TriFn tri, LiveFn live, const ReEdgeIndexParams& params)
{
    ReAlgoResult r;
    Clear();
    // Half-edges are numbered 3 * f + k in an int: 2^29 faces make 1610612736 of them, still under
    // the limit of 2147483647.
    if (nVertices < 0 || nFaces < 0 || nFaces > (1 << 29)) {
        r.Refuse("the face list is too large for an edge index");
        return r;
    }
    const int threads = params.threads > 0 ? params.threads : ReMeshCore::ThreadsFor(nFaces);
    m_nVertices = nVertices;
    m_nFaces = nFaces;
    const std::size_t slots = 3 * static_cast<std::size_t>(nFaces);
    m_edgeOf = std::make_unique_for_overwrite<int[]>(slots);
    int* edgeOf = m_edgeOf.get();
    // Half-edges of faces that are not live keep this -1, which Across takes as no neighbour.
    ReMeshCore::RunRanges(threads, static_cast<std::int64_t>(slots),
                          [edgeOf](int, int b, int e) { std::fill(edgeOf + b, edgeOf + e, -1); });
    ReEdgeIndexSink sink{*this};
    ReProgress progress = params.progress;
    switch (ReMeshCore::BuildEdges(nVertices, nFaces, tri, live, sink, progress, threads)) {
    case ReMeshCore::BuildStatus::Ok:
        r.status = ReAlgoStatus::Done;
        return r;
    case ReMeshCore::BuildStatus::BadIndex:
        Clear();
        r.Refuse("a face names a vertex out of range");
        return r;
    case ReMeshCore::BuildStatus::Stopped:
        break;
    }
    // A stopped build may have filled only part of the arrays, so they are all discarded.
    Clear();
    r.Stop();
    return r;
}

// Reads three vertex numbers per face from a flat array. A face whose first corner is negative is
// skipped; the other two corners are not looked at for this. A null array is accepted when there
// are no faces.
ReAlgoResult ReEdgeIndex::Build(int nVertices, const int* corners, int nFaces, const ReEdgeIndexParams& params)
{
    if (nFaces > 0 && !corners) {
        Clear();
        ReAlgoResult r;
        r.Refuse("no corners were given");
        return r;
    }
    return BuildWith(
        nVertices, nFaces, [corners](int f, int k) { return corners[3 * static_cast<std::size_t>(f) + k]; },
        [corners](int f) { return corners[3 * static_cast<std::size_t>(f)] >= 0; }, params);
}

ReAlgoResult ReEdgeIndex::Build(const ReMesh& mesh, const ReEdgeIndexParams& params, const std::vector<char>* use)
{
    const int nF = mesh.GetNumOfFaces();
    // A longer choice is accepted and its surplus ignored; a shorter one would be read past its
    // end by the live test.
    if (use && use->size() < static_cast<std::size_t>(nF)) {
        Clear();
        ReAlgoResult r;
        r.Refuse("the face choice is shorter than the face list");
        return r;
    }
    // Faces are then reached by offset from the first one, which is only asked for when there is
    // one.
    const ReTriangle* faces = nF > 0 ? &mesh.GetFaceAt(0) : nullptr;
    const char* chosen = use ? use->data() : nullptr;
    // Skipped faces keep their numbers, so half-edge 3 * f + k still refers to face f of the mesh.
    return BuildWith(
        mesh.GetNumOfVertices(), nF, [faces](int f, int k) { return faces[f].m_nVertexID[k]; },
        [faces, chosen](int f) { return !faces[f].IsDeleted() && (!chosen || chosen[f] != 0); }, params);
}

// Finds the edge in either vertex order by binary search, which relies on the edges of one smaller
// vertex lying together in ascending order of the larger. If vertex 0 has edges 0, 1, 2 to
// vertices 1, 4, 7, Edge(7, 0) probes edge 1, sees 4 < 7, then finds edge 2.
int ReEdgeIndex::Edge(int a, int b) const
{
    if (a == b || a < 0 || b < 0 || a >= m_nVertices || b >= m_nVertices) return -1;
    if (a > b) std::swap(a, b);
    int lo = m_first[static_cast<std::size_t>(a)], hi = m_first[static_cast<std::size_t>(a) + 1];
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int v = High(mid);
        if (v == b) return mid;
        if (v < b)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// Gives the face over side k only where exactly two half-edges meet; border edges and edges with
// three or more give -1. If half-edges 7 and 9 share an edge, Across(2, 1) forms 7 and returns 9 /
// 3 = 3.
int ReEdgeIndex::Across(int f, int k) const
{
    const int h = 3 * f + k;
    const int e = EdgeOf(h);
    if (e < 0 || Count(e) != 2) return -1;
    const std::span<const int> hs = Halves(e);
    return (hs[0] == h ? hs[1] : hs[0]) / 3;
}

std::vector<int> ReEdgeIndex::BoundaryEdges() const
{
    std::vector<int> out;
    for (int e = 0; e < m_nEdges; ++e)
        if (IsBoundary(e)) out.push_back(e);
    return out;
}

std::vector<char> ReEdgeIndex::BoundaryVertices() const
{
    std::vector<char> out(static_cast<std::size_t>(m_nVertices), 0);
    for (int e = 0; e < m_nEdges; ++e)
        if (IsBoundary(e)) out[static_cast<std::size_t>(Low(e))] = out[static_cast<std::size_t>(High(e))] = 1;
    return out;
}

std::vector<std::vector<int>> ReEdgeIndex::BoundaryLoops() const
{
    // The boundary half-edges as (from, to), in edge order, filed by their
    // start vertex (a counting sort).
    struct Directed {
        int from, to;
    };
    std::vector<Directed> halves;
    for (int e = 0; e < m_nEdges; ++e)
        if (IsBoundary(e)) {
            // The first half-edge's start fixes the direction, so the loops run the way the faces
            // do.
            const int from = From(e, 0);
            halves.push_back({from, from == Low(e) ? High(e) : Low(e)});
        }
    const std::size_t nV = static_cast<std::size_t>(m_nVertices);
    // Counts go one place to the right so that the running sum turns them into first positions.
    // Starts 2, 0, 2 over three vertices give start = 0, 1, 1, 3 and out = 1, 0, 2.
    std::vector<int> start(nV + 1, 0), out(halves.size());
    for (const Directed& d : halves) ++start[static_cast<std::size_t>(d.from) + 1];
    for (std::size_t v = 0; v < nV; ++v) start[v + 1] += start[v];
    {
        // A moving copy, because start must stay intact as the range limits used by nextFrom.
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < halves.size(); ++i)
            out[static_cast<std::size_t>(fill[static_cast<std::size_t>(halves[i].from)]++)] = static_cast<int>(i);
    }
    // Half-edges of a vertex are taken in order: a cursor per vertex skips
    // the used ones.
    std::vector<char> used(halves.size(), 0);
    std::vector<int> cursor(start.begin(), start.end() - 1);
    // Returns the next unused half-edge leaving v, or -1, without marking it; the walk does that.
    // Cursors only move forward, so all the skipping together stays linear.
    const auto nextFrom = [&](int v) {
        int& c = cursor[static_cast<std::size_t>(v)];
        while (c < start[static_cast<std::size_t>(v) + 1] && used[static_cast<std::size_t>(out[static_cast<std::size_t>(c)])])
            ++c;
        return c < start[static_cast<std::size_t>(v) + 1] ? out[static_cast<std::size_t>(c)] : -1;
    };
    std::vector<std::vector<int>> loops;
    for (std::size_t s = 0; s < halves.size(); ++s) {
        if (used[s]) continue;
        std::vector<int> loop{halves[s].from};
        used[s] = 1;
        int at = halves[s].to;
        // Each step uses up a half-edge, so the walk ends. Half-edges 0 to 1, 1 to 2 and 2 to 0
        // give the loop 0, 1, 2, with the start not repeated. The vertex is pushed before the test
        // for an open chain, so such a chain keeps its last vertex.
        while (at != halves[s].from) {
            const int next = nextFrom(at);
            loop.push_back(at);
            if (next < 0) break;  // an open chain
            used[static_cast<std::size_t>(next)] = 1;
            at = halves[static_cast<std::size_t>(next)].to;
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}
