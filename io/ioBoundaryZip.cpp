/*
 * Closes seams by collapsing pairs of nearby boundary vertices, and later squeezes the flagged
 * elements out of the mesh arrays. Both zipping functions gather candidate pairs sorted by
 * distance and hand them to one welding loop, which calls WeldVertexPair for pairs whose loop
 * positions are still free. A weld rewires the triangles and edges around the removed vertex but
 * leaves array lengths and ids alone, so the loops and the lists of deleted ids stay usable
 * between welds. Compaction renumbers elements without touching the loops, so it belongs after the
 * last weld that uses them.
 */
#include "io/ioBoundaryZip.h"

#include <algorithm>

#include "io/ioMeshRecords.h"
#include "kernel/algo/MeshWeld.h"
#include "kernel/ReGeometry.h"

namespace {

// An id in range says nothing about the deleted flag: elements flagged but not yet compacted still
// pass these checks.
bool ValidV(const ReMesh& m, int v) { return v >= 0 && v < m.GetNumOfVertices(); }
bool ValidE(const ReMesh& m, int e) { return e >= 0 && e < m.GetNumOfEdges(); }
bool ValidF(const ReMesh& m, int f) { return f >= 0 && f < m.GetNumOfFaces(); }

// Cuts the edge's links to its vertices and faces, so a caller that still needs an end or a face
// must read it first. The slot stays in the array until CompactDeletedEdge.
void KillEdge(ReEdge& e)
{
    e.SetTwoVerticesID(-1, -1);
    e.SetAdjacentFacesID(-1, -1);
    e.SetDeleted(1);
}

} // namespace

// Pairs up duplicate edges, then retargets the triangles of the larger id, then its edges, and
// flags the vertex and the joining edge last; the early steps read lists and ends that the later
// ones overwrite. A refused pair leaves the mesh and the deleted lists untouched.
bool WeldVertexPair(ReMesh& mesh, int vertexA, int vertexB, int& keptOut, BYTE& noCommonNeighbourOut,
                    std::vector<int>& deletedVertices, std::vector<int>& deletedEdges, std::vector<int>& deletedTriangles)
{
    keptOut = -1;
    if (!ValidV(mesh, vertexA) || !ValidV(mesh, vertexB) || vertexA == vertexB) return false;
    if (mesh.GetVertexAt(vertexA).IsDeleted() || mesh.GetVertexAt(vertexB).IsDeleted()) return false;
    const int S = std::min(vertexA, vertexB), R = std::max(vertexA, vertexB);
    ReVertex& vs = mesh.GetVertexAt(S);
    ReVertex& vr = mesh.GetVertexAt(R);
    const float mid[3] = {(vs[0] + vr[0]) / 2, (vs[1] + vr[1]) / 2, (vs[2] + vr[2]) / 2};

    const int E = mesh.GetEdgeIDFromVertices(S, R);
    // Without a joining edge F and G stay -1, and then no triangle is deleted at the end.
    int F = -1, G = -1;
    if (ValidE(mesh, E)) mesh.GetEdgeAt(E).GetAdjacentFacesID(F, G);

    // Edges of R that reach a neighbour S also reaches: folded together.
    std::vector<std::pair<int, int>> map;
    // With S = 3, R = 8 and both joined to vertex 5, X is the edge 8-5 and Y the edge 3-5. After
    // the weld both would run from 3 to 5, so the pair (X, Y) records that X gives way to Y.
    for (int i = 0; i < vr.GetNumOfEdges(); ++i) {
        const int X = vr.GetEdgeIDAt(i);
        if (!ValidE(mesh, X)) continue;
        const int W = mesh.GetEdgeAt(X).GetAnotherVertex(R);
        if (W < 0) continue;
        for (int j = 0; j < vs.GetNumOfEdges(); ++j) {
            const int Y = vs.GetEdgeIDAt(j);
            if (ValidE(mesh, Y) && mesh.GetEdgeAt(Y).GetAnotherVertex(S) == W) {
                map.emplace_back(X, Y);
                break;
            }
        }
    }
    auto mapped = [&](int X) {
        for (const auto& [k, v] : map)
            if (k == X) return v;
        return -1;
    };
    noCommonNeighbourOut = map.empty() ? 1 : 0;

    std::vector<int> around;
    vr.GetAdjacentFacesID(around);
    // F and G hold both vertices and would name S twice, so they are left for deletion. The other
    // triangles swap R for S and each folded edge for its twin; an edge without a twin keeps its
    // id.
    for (int T : around) {
        if (T == F || T == G || !ValidF(mesh, T)) continue;
        ReTriangle& t = mesh.GetFaceAt(T);
        for (int& id : t.m_nVertexID)
            if (id == R) id = S;
        int e[3];
        t.GetThreeEdgesID(e[0], e[1], e[2]);
        bool changed = false;
        for (int& x : e) {
            const int y = mapped(x);
            if (y >= 0) {
                x = y;
                changed = true;
            }
        }
        if (changed) t.SetThreeEdgesID(e[0], e[1], e[2]);
        t.CalculateNormal();
    }

    const ShortList<int> rEdges = vr.m_EdgeList;  // S's list may grow while walking
    for (int i = 0; i < rEdges.GetSize(); ++i) {
        const int X = rEdges[i];
        if (X == -1 || (E >= 0 && X == E) || !ValidE(mesh, X)) continue;
        ReEdge& x = mesh.GetEdgeAt(X);
        const int Y = mapped(X);
        // No twin: the edge lives on under its own id, with its R end moved to S, and enters S's
        // list.
        if (Y < 0) {
            int a, b;
            x.GetTwoVerticesID(a, b);
            x.SetTwoVerticesID(a == R ? S : a, b == R ? S : b);
            mesh.GetVertexAt(S).m_EdgeList.Add(X);
            continue;
        }
        ReEdge& y = mesh.GetEdgeAt(Y);
        // Gives the first face of an edge that is neither F nor G, or -1. Two boundary edges, Y
        // with face 7 and X with face 9, thus become one inner edge between 7 and 9, which is what
        // closes the seam.
        auto firstOther = [&](const ReEdge& e) {
            int f0, f1;
            e.GetAdjacentFacesID(f0, f1);
            if (f0 == F || f0 == G) f0 = -1;
            if (f1 == F || f1 == G) f1 = -1;
            return f0 != -1 ? f0 : f1;
        };
        const int I = firstOther(y);
        const int L = firstOther(x);
        // A single remaining face goes into the first slot, with -1 in the second.
        if (I != -1)
            y.SetAdjacentFacesID(I, L);
        else
            y.SetAdjacentFacesID(L, -1);
        // W has to be read before KillEdge clears the ends. Its list drops X, or the neighbour
        // would go on naming a dead edge beside Y.
        const int W = x.GetAnotherVertex(R);
        if (ValidV(mesh, W)) {
            ShortList<int>& wl = mesh.GetVertexAt(W).m_EdgeList;
            ShortList<int> kept;
            for (int k = 0; k < wl.GetSize(); ++k)
                if (wl[k] != -1 && wl[k] != X) kept.Add(wl[k]);
            wl = std::move(kept);
        }
        KillEdge(x);
        deletedEdges.push_back(X);
    }

    ReVertex& s = mesh.GetVertexAt(S);
    ReVertex& r = mesh.GetVertexAt(R);
    s.Set(mid[0], mid[1], mid[2]);
    ClearShortIndexList(r.m_EdgeList);
    r.SetDeleted(1);
    deletedVertices.push_back(R);
    if (ValidE(mesh, E)) {
        KillEdge(mesh.GetEdgeAt(E));
        deletedEdges.push_back(E);
    }
    for (int T : {F, G}) {
        if (!ValidF(mesh, T)) continue;
        ReTriangle& t = mesh.GetFaceAt(T);
        t.SetThreeVerticesID(-1, -1, -1);
        t.SetThreeEdgesID(-1, -1, -1);
        t.SetDeleted(1);
        deletedTriangles.push_back(T);
    }
    keptOut = S;
    return true;
}

namespace {

// Positions a and b of two loops (or of one loop twice) whose live-range
// vertices are distinct and at most d apart, nearest first and, at equal
// distances, in order of a, then b.
std::vector<WeldCandidate> CloseCandidates(const ReMesh& mesh, const std::vector<int>& A, const std::vector<int>& B,
                                           double d)
{
    // Packs the coordinates of valid entries and remembers their loop positions, since entries of
    // removed vertices are -1. For the loop {4, -1, 9} the packed point 1 maps back to position 2.
    auto gather = [&mesh](const std::vector<int>& loop, std::vector<float>& xyz, std::vector<int>& at) {
        for (int p = 0; p < static_cast<int>(loop.size()); ++p) {
            if (!ValidV(mesh, loop[p])) continue;
            const ReVertex& v = mesh.GetVertexAt(loop[p]);
            xyz.insert(xyz.end(), {v[0], v[1], v[2]});
            at.push_back(p);
        }
    };
    std::vector<float> a, b;
    std::vector<int> atA, atB;
    gather(A, a, atA);
    gather(B, b, atB);
    std::vector<WeldCandidate> cands;
    for (const MeshWeldPair& pair : FindWeldPairs(a.data(), atA.size(), b.data(), atB.size(), d)) {
        const int p = atA[size_t(pair.first)], q = atB[size_t(pair.second)];
        // The same vertex can stand on both sides, at distance 0, when a loop is compared with
        // itself or two loops share a vertex.
        if (A[p] != B[q]) cands.push_back({pair.distance, p, q, A[p], B[q]});
    }
    return cands;
}

// Shared by both zipping forms: weld the candidates in their order (nearest
// first), each position used once; the removed vertex's entry becomes -1 in its loop.
bool WeldCandidates(ReMesh& mesh, std::vector<WeldCandidate>& cands, std::vector<int>& loopA, std::vector<int>& loopB,
                    std::vector<char>& takenA, std::vector<char>& takenB, std::vector<int>& dV, std::vector<int>& dE,
                    std::vector<int>& dT, std::vector<int>& welded)
{
    bool any = false;
    // The distances date from before the first weld. A survivor has since moved to its midpoint,
    // but its position is marked as taken and that entry is not tried again.
    for (const WeldCandidate& c : cands) {
        if (takenA[c.firstPosition] || takenB[c.secondPosition]) continue;
        // Welding two vertices already joined by an edge would collapse that edge and delete its
        // triangles, so such pairs are passed over.
        if (mesh.GetEdgeIDFromVertices(c.firstVertex, c.secondVertex) != -1) continue;
        int kept = -1;
        BYTE noCommon = 0;
        if (!WeldVertexPair(mesh, c.firstVertex, c.secondVertex, kept, noCommon, dV, dE, dT)) continue;
        any = true;
        welded.push_back(kept);
        takenA[c.firstPosition] = 1;
        takenB[c.secondPosition] = 1;
        // The smaller id survives, whichever loop it is in: for the pair (12, 5) vertex 5 is kept
        // and the entry of 12 in loopA becomes -1.
        if (kept == c.firstVertex)
            loopB[c.secondPosition] = -1;
        else
            loopA[c.firstPosition] = -1;
    }
    return any;
}

} // namespace

bool ZipBoundaryPair(ReMesh& mesh, const std::pair<int, int>& loopPair, std::vector<std::vector<int>>& loops,
                     double tolerance, std::vector<int>& deletedVertices, std::vector<int>& deletedEdges,
                     std::vector<int>& deletedTriangles, std::vector<int>& weldedVertices)
{
    const int ia = loopPair.first, ib = loopPair.second;
    const int n = static_cast<int>(loops.size());
    if (ia == ib || ia < 0 || ib < 0 || ia >= n || ib >= n) return false;
    const double d = tolerance * 2.0 / 3.0;
    std::vector<int>& A = loops[ia];
    std::vector<int>& B = loops[ib];
    ReBox ba, bb;
    if (!LoopBoundingBox(mesh, A, ba, false) || !LoopBoundingBox(mesh, B, bb, false)) return false;
    // The negative amount enlarges the boxes, so loops too far apart to weld are dismissed before
    // the pair search. A tolerance of 0.3 gives d = 0.2 and an amount of -0.4.
    ba.Shrink(-2 * d);
    bb.Shrink(-2 * d);
    if (ba.IsDisjoint(bb)) return false;

    std::vector<WeldCandidate> cands = CloseCandidates(mesh, A, B, d);
    std::vector<char> takenA(A.size(), 0), takenB(B.size(), 0);
    return WeldCandidates(mesh, cands, A, B, takenA, takenB, deletedVertices, deletedEdges, deletedTriangles,
                          weldedVertices);
}

bool ZipBoundaryLoop(ReMesh& mesh, int loopIndex, std::vector<std::vector<int>>& loops, double tolerance,
                     std::vector<int>& deletedVertices, std::vector<int>& deletedEdges,
                     std::vector<int>& deletedTriangles, std::vector<int>& weldedVertices)
{
    if (loopIndex < 0 || loopIndex >= static_cast<int>(loops.size())) return false;
    const double d = tolerance * 2.0 / 3.0;
    std::vector<int>& L = loops[loopIndex];
    std::vector<WeldCandidate> cands = CloseCandidates(mesh, L, L, d);
    // One set of taken flags serves both sides.
    std::vector<char> taken(L.size(), 0);
    // With shared flags a weld of positions p and q blocks both of them on either side, including
    // the mirrored pair (q, p).
    return WeldCandidates(mesh, cands, L, L, taken, taken, deletedVertices, deletedEdges, deletedTriangles,
                          weldedVertices);
}

// With ten triangles of which 3 and 9 are deleted, a call for 3 finds L = 8, moves it into slot 3
// and cuts the array to 8. If 7 to 9 are deleted, a call for 8 finds L = 6 and just cuts to 7. Ids
// cut off with the tail are refused by later calls, so a list of deleted ids can be worked through
// in any order.
bool CompactDeletedTriangle(ReMesh& mesh, int id)
{
    if (!ValidF(mesh, id) || !mesh.GetFaceAt(id).IsDeleted()) return false;
    int L = mesh.GetNumOfFaces() - 1;
    while (L >= 0 && mesh.GetFaceAt(L).IsDeleted()) --L;
    if (L < id) {
        mesh.SetFaceArraySize(L + 1);
        return true;
    }
    ReTriangle& t = mesh.GetFaceAt(id);
    t = mesh.GetFaceAt(L);
    t.m_nID = id;
    // The edges around the moved triangle still name it L; they must be changed before the array
    // is cut, or they would point past its end.
    for (int e : t.m_nEdgeID) {
        if (!ValidE(mesh, e)) continue;
        int* f = mesh.GetEdgeAt(e).m_nFaceID;
        if (f[0] == L)
            f[0] = id;
        else if (f[1] == L)
            f[1] = id;
    }
    mesh.SetFaceArraySize(L);
    return true;
}

bool CompactDeletedEdge(ReMesh& mesh, int id)
{
    if (!ValidE(mesh, id) || !mesh.GetEdgeAt(id).IsDeleted()) return false;
    int L = mesh.GetNumOfEdges() - 1;
    while (L >= 0 && mesh.GetEdgeAt(L).IsDeleted()) --L;
    if (L < id) {
        mesh.ResizeEdgeArray(L + 1);
        return true;
    }
    ReEdge& e = mesh.GetEdgeAt(id);
    e = mesh.GetEdgeAt(L);
    e.m_nID = id;
    // An edge is named from two sides, by its triangles and by the edge lists of its end vertices,
    // and both must follow the move.
    for (int f : e.m_nFaceID) {
        if (!ValidF(mesh, f)) continue;
        ReTriangle& t = mesh.GetFaceAt(f);
        int x[3];
        t.GetThreeEdgesID(x[0], x[1], x[2]);
        for (int& k : x)
            if (k == L) k = id;
        t.SetThreeEdgesID(x[0], x[1], x[2]);
    }
    for (int v : e.m_nVertexID) {
        if (!ValidV(mesh, v)) continue;
        ShortList<int>& list = mesh.GetVertexAt(v).m_EdgeList;
        for (int k = 0; k < list.GetSize(); ++k)
            if (list[k] == L) list[k] = id;
    }
    mesh.ResizeEdgeArray(L);
    return true;
}

bool CompactDeletedVertex(ReMesh& mesh, int id)
{
    if (!ValidV(mesh, id) || !mesh.GetVertexAt(id).IsDeleted()) return false;
    int L = mesh.GetNumOfVertices() - 1;
    while (L >= 0 && mesh.GetVertexAt(L).IsDeleted()) --L;
    if (L < id) {
        mesh.SetVertexArraySize(L + 1);
        return true;
    }
    ReVertex& v = mesh.GetVertexAt(id);
    v = mesh.GetVertexAt(L);
    v.SetID(id);
    // The moved vertex brings its edge list along, so the edges that name it as an end are found
    // from there, and the triangles around it after that.
    for (int k = 0; k < v.GetNumOfEdges(); ++k) {
        const int e = v.GetEdgeIDAt(k);
        if (!ValidE(mesh, e)) continue;
        for (int& x : mesh.GetEdgeAt(e).m_nVertexID)
            if (x == L) x = id;
    }
    std::vector<int> faces;
    v.GetAdjacentFacesID(faces);
    for (int f : faces) {
        if (!ValidF(mesh, f)) continue;
        for (int& x : mesh.GetFaceAt(f).m_nVertexID)
            if (x == L) x = id;
    }
    mesh.SetVertexArraySize(L);
    return true;
}
