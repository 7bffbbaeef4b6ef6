// Plane split in one pass over the faces, one new vertex per crossed edge.
#include "kernel/algo/MeshSplit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "kernel/ReGeometry.h"
#include "kernel/ReMesh.h"

namespace {

int Find(std::vector<int>& parent, int x)
{
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

}  // namespace

ReMeshSplitResult SplitMeshByPlane(ReMesh& mesh, const RePlane& plane, const ReMeshSplitParams& params)
{
    ReMeshSplitResult r;
    const ReVector<double> n = plane.GetNormal();
    const double nx = n[0], ny = n[1], nz = n[2];
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(std::abs(len - 1) < 1e-6)) {
        r.reason = "the plane has no normal";
        return r;
    }
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    std::vector<char> inRegion(static_cast<std::size_t>(nf), params.faces.empty() ? 1 : 0);
    for (int f : params.faces)
        if (f >= 0 && f < nf) inRegion[f] = 1;
    for (int f = 0; f < nf; ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) {
            inRegion[f] = 0;
            continue;
        }
        for (int v : t.m_nVertexID)
            if (v < 0 || v >= nv) {
                r.reason = "a face names a vertex out of range";
                return r;
            }
    }
    if (params.progress.Stopped()) {
        r.status = ReMeshSplitResult::Status::Stopped;
        return r;
    }
    if (!mesh.HasTopology()) mesh.CalculateEdgesFromFacesAndVertices(nullptr, false);

    // Vertices closer to the plane than a millionth of the box diagonal
    // count as on it: a cut so close to a corner would round onto it and
    // leave a face without area.
    std::vector<double> dist(static_cast<std::size_t>(nv));
    std::vector<signed char> side(static_cast<std::size_t>(nv));
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int v = 0; v < nv; ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        dist[v] = plane.SignedDistance(RePoint<double>(p.X(), p.Y(), p.Z()));
        const double c[3] = {p.X(), p.Y(), p.Z()};
        for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], c[d]), hi[d] = std::max(hi[d], c[d]);
    }
    const double tol = nv ? 1e-6 * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                             (hi[2] - lo[2]) * (hi[2] - lo[2]))
                          : 0.0;
    for (int v = 0; v < nv; ++v) side[v] = dist[v] > tol ? 1 : dist[v] < -tol ? -1 : 0;
    const auto crosses = [&](int a, int b) { return side[a] * side[b] < 0; };

    // New vertex of each crossed edge of a region face.
    std::vector<int> edgeVertex(static_cast<std::size_t>(mesh.GetNumOfEdges()), -1);
    r.nFirstNewVertex = nv;
    const auto cut = [&](int e, int a, int b) {
        if (edgeVertex[e] >= 0) return edgeVertex[e];
        if (a > b) std::swap(a, b);
        const ReVertex& pa = mesh.GetVertexAt(a);
        const ReVertex& pb = mesh.GetVertexAt(b);
        const double t = dist[a] / (dist[a] - dist[b]);
        double p[3] = {pa.X() + t * (pb.X() - pa.X()), pa.Y() + t * (pb.Y() - pa.Y()), pa.Z() + t * (pb.Z() - pa.Z())};
        const double d = plane.SignedDistance(RePoint<double>(p[0], p[1], p[2]));
        p[0] -= d * nx, p[1] -= d * ny, p[2] -= d * nz;
        edgeVertex[e] = mesh.AddVertex(RePoint<float>(float(p[0]), float(p[1]), float(p[2])));
        side[edgeVertex[e]] = 0;
        return edgeVertex[e];
    };

    std::vector<signed char> faceSide(static_cast<std::size_t>(nf), 0);  // per face after the cut
    const auto sideOf = [&](int a, int b, int c) {
        const int s = side[a] + side[b] + side[c];  // no two opposite strict signs here
        return static_cast<signed char>(s >= 0 ? 1 : -1);
    };
    std::vector<std::array<int, 3>> extra;  // faces appended after the loops
    std::vector<signed char> extraSide;
    std::vector<char> extraInRegion;
    const auto rewrite = [&](int f, int a, int b, int c) {
        mesh.GetFaceAt(f).SetThreeVerticesID(a, b, c);
        faceSide[f] = sideOf(a, b, c);
        r.addedFaces.push_back({a, b, c});
    };
    const auto append = [&](int a, int b, int c, bool region) {
        extra.push_back({a, b, c});
        extraSide.push_back(sideOf(a, b, c));
        extraInRegion.push_back(region ? 1 : 0);
        r.addedFaces.push_back({a, b, c});
    };
    side.resize(static_cast<std::size_t>(nv) + static_cast<std::size_t>(mesh.GetNumOfEdges()), 0);

    // Region faces are cut where the plane crosses them; then faces outside
    // the region are split at the new vertices of their edges, so no edge is
    // left with a vertex in its middle.
    for (int pass = 0; pass < 2; ++pass)
        for (int f = 0; f < nf; ++f) {
            ReTriangle& t = mesh.GetFaceAt(f);
            if (t.IsDeleted() || (pass == 0) != (inRegion[f] != 0)) continue;
            const int v[3] = {t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]};
            bool cutAt[3];
            int crossed = 0;
            for (int k = 0; k < 3; ++k) {
                cutAt[k] = pass == 0 ? crosses(v[k], v[(k + 1) % 3]) : edgeVertex[t.m_nEdgeID[k]] >= 0;
                crossed += cutAt[k] ? 1 : 0;
            }
            if (crossed == 0) {
                if (pass == 0) faceSide[f] = sideOf(v[0], v[1], v[2]);
                continue;
            }
            ++r.nCutFaces;
            r.removedFaces.push_back({v[0], v[1], v[2]});
            const bool region = pass == 0;
            if (crossed == 1) {
                // One cut edge b-c: two faces from the opposite corner a.
                int k = 0;
                while (!cutAt[(k + 1) % 3]) ++k;
                const int a = v[k], b = v[(k + 1) % 3], c = v[(k + 2) % 3];
                const int m = cut(t.m_nEdgeID[(k + 1) % 3], b, c);
                rewrite(f, a, b, m);
                append(a, m, c, region);
                continue;
            }
            // Two cut edges: the lone corner a is the one both touch.
            int k = 0;
            while (!(cutAt[k] && cutAt[(k + 2) % 3])) ++k;
            const int a = v[k], b = v[(k + 1) % 3], c = v[(k + 2) % 3];
            const int mab = cut(t.m_nEdgeID[k], a, b), mca = cut(t.m_nEdgeID[(k + 2) % 3], c, a);
            rewrite(f, a, mab, mca);
            append(mab, b, c, region);
            append(mab, c, mca, region);
        }
    for (std::size_t i = 0; i < extra.size(); ++i) {
        mesh.AddFace(extra[i][0], extra[i][1], extra[i][2]);
        faceSide.push_back(extraSide[i]);
        inRegion.push_back(extraInRegion[i]);
    }
    if (r.nCutFaces > 0) {
        mesh.CalculateEdgesFromFacesAndVertices(nullptr, false);
        mesh.ReCalculateFaceNormal();
        mesh.CalculateBox();
    }

    // Pieces: region faces of one side joined through their edges.
    const int total = mesh.GetNumOfFaces();
    std::vector<int> parent(static_cast<std::size_t>(total));
    std::iota(parent.begin(), parent.end(), 0);
    for (int e = 0; e < mesh.GetNumOfEdges(); ++e) {
        const ReEdge& ed = mesh.GetEdgeAt(e);
        const int f = ed.m_nFaceID[0], g = ed.m_nFaceID[1];
        if (f < 0 || g < 0 || f >= total || g >= total || !inRegion[f] || !inRegion[g]) continue;
        if (faceSide[f] != faceSide[g]) continue;
        const int rf = Find(parent, f), rg = Find(parent, g);
        if (rf != rg) parent[std::max(rf, rg)] = std::min(rf, rg);
    }
    std::vector<int> pieceOf(static_cast<std::size_t>(total), -1);
    for (int s : {1, -1})
        for (int f = 0; f < total; ++f) {
            if (!inRegion[f] || faceSide[f] != s || mesh.GetFaceAt(f).IsDeleted()) continue;
            const int root = Find(parent, f);
            if (pieceOf[root] < 0) {
                pieceOf[root] = static_cast<int>(r.pieces.size());
                r.pieces.emplace_back();
                r.pieceSide.push_back(s);
            }
            r.pieces[pieceOf[root]].push_back(f);
        }
    r.status = ReMeshSplitResult::Status::Done;
    return r;
}
