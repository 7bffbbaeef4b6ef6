// Spike removal: corner angles summed per vertex, boundary vertices found
// from the edges of one live face, the faces of every apex removed; rounds
// repeat while new apexes appear.
#include "kernel/algo/MeshSpikes.h"

#include "kernel/ReEdgeIndex.h"
#include "kernel/ReMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

// Removes faces around vertices whose corner angles add up to too little, as at the tip of a
// needle: around a flat inner vertex they add up to 360 degrees. RemoveMeshSpikes measures all
// vertices, marks the apexes, deletes their faces and measures again, since each removal changes
// the sums and opens new boundaries. Vertices left without faces, edges and the box are dealt with
// once, after the last round.
double CornerAngle(const ReVertex& at, const ReVertex& a, const ReVertex& b)
{
    const double u[3] = {a.X() - at.X(), a.Y() - at.Y(), a.Z() - at.Z()};
    const double v[3] = {b.X() - at.X(), b.Y() - at.Y(), b.Z() - at.Z()};
    const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double sine = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    const double cosine = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    return std::atan2(sine, cosine);  // 0 for a collapsed corner
}

bool Live(const ReTriangle& t) { return !t.IsDeleted(); }

}  // namespace

// Bad parameters or vertex ids return a reason before anything is changed. The ids of removed
// faces and vertices come back in ascending order.
ReSpikeResult RemoveMeshSpikes(ReMesh& mesh, const ReSpikeParams& params)
{
    ReSpikeResult result;
    if (!(params.dMaxApexAngle > 0 && params.dMaxApexAngle < 360)) {
        result.reason = "the apex angle is not within (0, 360) degrees";
        return result;
    }
    if (params.nRounds < 1) {
        result.reason = "no removal round";
        return result;
    }
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    for (int f = 0; f < nf; ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        // Deleted faces are not checked, as the loops below pass over them before using their ids
        // as indices.
        if (Live(t) && (std::min({t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]}) < 0 ||
                        std::max({t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]}) >= nv)) {
            result.reason = "a face names a vertex out of range";
            return result;
        }
    }
    // The angle sums are in radians: a limit of 90 degrees becomes about 1.571.
    const double interior = params.dMaxApexAngle * std::numbers::pi / 180;
    auto length = [&](int a, int b) {
        const ReVertex &p = mesh.GetVertexAt(a), &q = mesh.GetVertexAt(b);
        return std::hypot(double(p.X()) - q.X(), double(p.Y()) - q.Y(), double(p.Z()) - q.Z());
    };
    // The mean edge length (each face's edges once) before any removal.
    double edgeSum = 0.0;
    std::int64_t edgeCount = 0;
    for (int f = 0; f < nf; ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (!Live(t))
            continue;
        for (int k = 0; k < 3; ++k)
            edgeSum += length(t.m_nVertexID[k], t.m_nVertexID[(k + 1) % 3]);
        edgeCount += 3;
    }
    // Fixed before the first round, so that removals do not shift the threshold. With a mean edge
    // of 2 and dBoundaryReach 1.5, a boundary apex needs an edge longer than 3. An edge shared by
    // two faces enters the mean twice.
    const double reach = edgeCount ? params.dBoundaryReach * edgeSum / double(edgeCount) : 0.0;
    std::vector<double> total(static_cast<std::size_t>(nv)), longest(static_cast<std::size_t>(nv));
    std::vector<char> boundary(static_cast<std::size_t>(nv)), apex(static_cast<std::size_t>(nv)),
        used(static_cast<std::size_t>(nv));
    std::vector<std::uint64_t> edges;
    std::vector<char> hadFace;
    // Every round measures afresh from the faces still live; nothing but hadFace and the removed
    // list carries over.
    for (int round = 0; round < params.nRounds; ++round) {
        std::fill(total.begin(), total.end(), 0.0);
        std::fill(boundary.begin(), boundary.end(), 0);
        std::fill(used.begin(), used.end(), 0);
        std::fill(longest.begin(), longest.end(), 0.0);
        edges.clear();
        for (int f = 0; f < nf; ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            if (!Live(t))
                continue;
            const int* id = t.m_nVertexID;
            for (int k = 0; k < 3; ++k) {
                const int a = id[k], b = id[(k + 1) % 3], c = id[(k + 2) % 3];
                total[static_cast<std::size_t>(a)] += CornerAngle(mesh.GetVertexAt(a), mesh.GetVertexAt(b), mesh.GetVertexAt(c));
                used[static_cast<std::size_t>(a)] = 1;
                const double e = length(a, b);
                // Both ends are updated, because a corner starts only one of its two edges in a
                // face and ends the other.
                longest[static_cast<std::size_t>(a)] = std::max(longest[static_cast<std::size_t>(a)], e);
                longest[static_cast<std::size_t>(b)] = std::max(longest[static_cast<std::size_t>(b)], e);
                // One key per face and edge, whichever way the face walks it, so that sorting puts
                // the faces of an edge side by side.
                edges.push_back(ReEdgeKey(a, b));
            }
        }
        // An edge of one live face makes both its ends boundary vertices.
        std::sort(edges.begin(), edges.end());
        for (std::size_t i = 0; i < edges.size();) {
            std::size_t j = i + 1;
            while (j < edges.size() && edges[j] == edges[i])
                ++j;
            // A run of one is an open edge; runs of two, three or more mark nothing.
            if (j - i == 1) {
                boundary[static_cast<std::size_t>(ReEdgeKeyLow(edges[i]))] = 1;
                boundary[static_cast<std::size_t>(ReEdgeKeyHigh(edges[i]))] = 1;
            }
            i = j;
        }
        // Remembers which vertices had a face at the start, so that points already loose before
        // the call are not deleted at the end.
        if (round == 0)
            hadFace = used;
        bool any = false;
        for (int v = 0; v < nv; ++v) {
            const std::size_t i = static_cast<std::size_t>(v);
            // A boundary vertex has only part of a full turn around it, so a small sum is ordinary
            // there. It must fall below a quarter of the limit, 15 degrees for a limit of 60, and
            // also have an edge longer than reach.
            apex[i] = used[i] && (boundary[i] ? total[i] < interior / 4 && longest[i] > reach : total[i] < interior)
                          ? 1
                          : 0;
            any = any || apex[i];
        }
        if (!any)
            break;
        // All apexes are chosen before any face goes, so the outcome of a round does not depend on
        // vertex order. The Live test keeps a face with two apexes from being listed twice.
        for (int f = 0; f < nf; ++f) {
            ReTriangle& t = mesh.GetFaceAt(f);
            const int* id = t.m_nVertexID;
            if (Live(t) && (apex[static_cast<std::size_t>(id[0])] || apex[static_cast<std::size_t>(id[1])] ||
                            apex[static_cast<std::size_t>(id[2])])) {
                t.SetDeleted(1);
                result.removedFaces.push_back(f);
            }
        }
    }
    // Each round appends in ascending order, but the rounds follow one another, so the whole list
    // needs sorting.
    std::sort(result.removedFaces.begin(), result.removedFaces.end());
    if (!result.removedFaces.empty()) {
        // The flags still describe the last measurement, which may predate the last removal, so
        // they are made again from the surviving faces.
        std::fill(used.begin(), used.end(), 0);
        for (int f = 0; f < nf; ++f)
            if (const ReTriangle& t = mesh.GetFaceAt(f); Live(t))
                for (int v : t.m_nVertexID)
                    used[static_cast<std::size_t>(v)] = 1;
        for (int v = 0; v < nv; ++v)
            if (hadFace[static_cast<std::size_t>(v)] && !used[static_cast<std::size_t>(v)] &&
                !mesh.GetVertexAt(v).IsDeleted()) {
                mesh.GetVertexAt(v).SetDeleted(1);
                result.removedVertices.push_back(v);
            }
        mesh.DeleteEdgeAndVertex();  // the edges of the removed faces
        mesh.CalculateBox();
    }
    // Also reached when no apex was found, with both lists empty.
    result.status = ReSpikeResult::Status::Done;
    return result;
}

// Runs with the default parameters and returns the number of faces removed; 0 can also mean that
// the mesh was refused, as the reason is dropped.
int ReMesh::RemoveSpikeFaces()
{
    return static_cast<int>(RemoveMeshSpikes(*this, ReSpikeParams{}).removedFaces.size());
}
