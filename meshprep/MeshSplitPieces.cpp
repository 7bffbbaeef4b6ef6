#include "meshprep/MeshSplitPieces.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "kernel/ReMesh.h"
#include "kernel/algo/MeshSplit.h"
#include "meshprep/MeshSplitColours.h"

namespace {

int Root(std::vector<int>& parent, int x)
{
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

}  // namespace

SplitPiecesResult SplitMeshWithPlanes(ReMesh& mesh, const std::vector<RePlane>& planes, std::vector<int> region,
                                      std::vector<std::vector<int>>& others, const std::vector<int>& otherColours)
{
    SplitPiecesResult out;
    if (region.empty()) {
        region.resize(static_cast<std::size_t>(mesh.GetNumOfFaces()));
        std::iota(region.begin(), region.end(), 0);
    }
    // Owner of each face: -2 the region, j the other list j, -1 none.
    std::vector<int> owner(static_cast<std::size_t>(mesh.GetNumOfFaces()), -1);
    for (std::size_t j = 0; j < others.size(); ++j)
        for (int f : others[j])
            if (f >= 0 && f < mesh.GetNumOfFaces()) owner[f] = static_cast<int>(j);
    for (int f : region)
        if (f >= 0 && f < mesh.GetNumOfFaces()) owner[f] = -2;

    // A region of every face is passed as no list (the kernel's "every live
    // face"): a list as long as the mesh costs more than the cut.
    const bool everyFace = std::all_of(owner.begin(), owner.end(), [](int o) { return o == -2; });
    for (const RePlane& plane : planes) {
        ReMeshSplitParams params;
        if (!everyFace)
            for (int f = 0; f < static_cast<int>(owner.size()); ++f)
                if (owner[f] == -2) params.faces.push_back(f);
        const ReMeshSplitResult r = SplitMeshByPlane(mesh, plane, params);
        if (r.status != ReMeshSplitResult::Status::Done) continue;
        out.nCutFaces += r.nCutFaces;
        // A new face belongs where the face it was cut from belonged.
        for (int from : r.faceOrigin) owner.push_back(owner[static_cast<std::size_t>(from)]);
    }
    for (auto& list : others) list.clear();
    region.clear();
    for (int f = 0; f < static_cast<int>(owner.size()); ++f) {
        if (mesh.GetFaceAt(f).IsDeleted()) continue;
        if (owner[f] == -2)
            region.push_back(f);
        else if (owner[f] >= 0)
            others[static_cast<std::size_t>(owner[f])].push_back(f);
    }

    // Side word of each region face (bit p: on the positive side of plane
    // p, judged at the face's centre), then pieces by connection.
    const int nf = mesh.GetNumOfFaces();
    std::vector<unsigned> word(static_cast<std::size_t>(nf), 0);
    for (int f : region) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        double c[3] = {0, 0, 0};
        for (int v : t.m_nVertexID) {
            const ReVertex& p = mesh.GetVertexAt(v);
            c[0] += p.X() / 3.0, c[1] += p.Y() / 3.0, c[2] += p.Z() / 3.0;
        }
        for (std::size_t p = 0; p < planes.size() && p < 32; ++p)
            if (planes[p].SignedDistance(RePoint<double>(c[0], c[1], c[2])) > 0) word[f] |= 1u << p;
    }
    std::vector<int> parent(static_cast<std::size_t>(nf));
    std::iota(parent.begin(), parent.end(), 0);
    for (int e = 0; e < mesh.GetNumOfEdges(); ++e) {
        const ReEdge& ed = mesh.GetEdgeAt(e);
        const int f = ed.m_nFaceID[0], g = ed.m_nFaceID[1];
        if (f < 0 || g < 0 || f >= nf || g >= nf || owner[f] != -2 || owner[g] != -2 || word[f] != word[g]) continue;
        const int a = Root(parent, f), b = Root(parent, g);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
    // Pieces ordered by (side word, first face); the map is met once a
    // piece, each face then goes to its root's piece.
    std::map<std::pair<unsigned, int>, int> byWord;  // (side word, first face) -> root
    std::vector<int> pieceOf(static_cast<std::size_t>(nf), -1);
    for (int f : region) {
        const int root = Root(parent, f);
        if (pieceOf[root] < 0) {
            pieceOf[root] = 0;
            byWord.emplace(std::make_pair(word[f], f), root);
        }
    }
    std::vector<unsigned> pieceWord;
    for (const auto& [key, root] : byWord) {
        pieceOf[root] = static_cast<int>(pieceWord.size());
        pieceWord.push_back(key.first);
    }
    std::vector<std::size_t> sizes(pieceWord.size(), 0);
    for (int f : region) ++sizes[static_cast<std::size_t>(pieceOf[Root(parent, f)])];
    out.pieces.resize(pieceWord.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) out.pieces[i].reserve(sizes[i]);
    for (int f : region) out.pieces[static_cast<std::size_t>(pieceOf[Root(parent, f)])].push_back(f);

    const int n = static_cast<int>(out.pieces.size());
    std::vector<int> colours(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) colours[i] = n == 2 ? (pieceWord[i] & 1u ? 0 : 1) : i % 16;
    // The lists are lent to the colouring and taken back, not copied.
    std::vector<std::vector<int>> regions = std::move(out.pieces);
    for (std::size_t j = 0; j < others.size(); ++j) {
        regions.push_back(std::move(others[j]));
        colours.push_back(j < otherColours.size() ? otherColours[j] : -1);
    }
    colours = ColourSplitRegions(mesh, regions, n, colours);
    for (std::size_t j = 0; j < others.size(); ++j) others[j] = std::move(regions[static_cast<std::size_t>(n) + j]);
    regions.resize(static_cast<std::size_t>(n));
    out.pieces = std::move(regions);
    out.colours.assign(colours.begin(), colours.begin() + n);
    return out;
}
