#include "kernel/algo/MeshDisplayCopy.h"

#include "kernel/ReMesh.h"
#include "MixBits.h"

#include <algorithm>
#include <cmath>

namespace {

using ReMeshCore::MixBits;

// The copy under construction: the kept faces as triples of representative
// vertices, and each vertex's representative.
class DisplayCopyBuilder {
public:
    DisplayCopyBuilder(const ReMesh& mesh, const ReDisplayCopyParams& params) : m_Mesh(mesh), m_Params(params) {}

    void Run(ReDisplayCopyResult& result)
    {
        GatherLiveFaces();
        result.nLiveFaces = static_cast<int>(m_Faces.size() / 3);
        const std::size_t target =
            static_cast<std::size_t>(std::ceil(m_Params.dKeepShare * static_cast<double>(result.nLiveFaces)));
        // The share of faces one round takes away depends on the mesh (a
        // closed surface loses about 43 % of its faces to a full round, a
        // sparse one more): the first round takes at most 60 % of a full
        // one, and each round after it is sized by what the last one did.
        double removedPerShare = 0.43;
        for (int round = 1; round <= m_Params.nMaxRounds; ++round) {
            const std::size_t kept = m_Faces.size() / 3;
            if (kept <= target)
                break;
            const double want = static_cast<double>(kept - target) / static_cast<double>(kept);
            const double share = std::min(round == 1 ? 0.6 : 1.0, 0.95 * want / removedPerShare);
            if (!MatchRound(round, share))
                break;
            const double removed = 1.0 - static_cast<double>(m_Faces.size() / 3) / static_cast<double>(kept);
            if (removed > 0)
                removedPerShare = removed / share;
        }
        // Merges only ever point to a lower id: one ascending pass settles
        // every chain.
        for (std::size_t v = 0; v < m_Rep.size(); ++v)
            m_Rep[v] = m_Rep[static_cast<std::size_t>(m_Rep[v])];
        ComputeDisplayCopyNormals(m_Mesh, m_Faces, result.normals);
        // Faces merged flat (three corners on a line) draw nothing: out.
        std::size_t out = 0;
        for (std::size_t i = 0; i < m_Faces.size(); i += 3) {
            const float* n = &result.normals[i];
            if (n[0] == 0 && n[1] == 0 && n[2] == 0)
                continue;
            for (std::size_t k = 0; k < 3; ++k) {
                m_Faces[out + k] = m_Faces[i + k];
                result.normals[out + k] = n[k];
            }
            out += 3;
        }
        m_Faces.resize(out);
        result.normals.resize(out);
        CollectEdges(result.edges);
        result.faces = std::move(m_Faces);
        result.representative = std::move(m_Rep);
        result.status = ReDisplayCopyResult::Status::Done;
    }

private:
    void GatherLiveFaces()
    {
        const int nv = m_Mesh.GetNumOfVertices(), nf = m_Mesh.GetNumOfFaces();
        m_Rep.resize(static_cast<std::size_t>(nv));
        for (int v = 0; v < nv; ++v)
            m_Rep[static_cast<std::size_t>(v)] = v;
        m_Faces.resize(static_cast<std::size_t>(nf) * 3);
        std::size_t out = 0;
        for (int f = 0; f < nf; ++f) {
            const ReTriangle& t = m_Mesh.GetFaceAt(f);
            if (t.m_dwFlag & RE_FLAG_DELETED)
                continue;
            const int a = t.m_nVertexID[0], b = t.m_nVertexID[1], c = t.m_nVertexID[2];
            if (a < 0 || b < 0 || c < 0 || a >= nv || b >= nv || c >= nv || a == b || b == c || a == c)
                continue;
            m_Faces[out] = a, m_Faces[out + 1] = b, m_Faces[out + 2] = c;
            out += 3;
        }
        m_Faces.resize(out);
    }

    // One matching round over the kept faces' sides, visiting the given
    // share of the faces (spread evenly by a hash of their place); false
    // when nothing merged.
    bool MatchRound(int round, double share)
    {
        const std::size_t kept = m_Faces.size() / 3;
        const std::uint64_t threshold = share >= 1.0 ? ~0ULL : static_cast<std::uint64_t>(share * 18446744073709551615.0);
        if (m_Stamp.empty())
            m_Stamp.assign(m_Rep.size(), 0);
        std::size_t merged = 0;
        for (std::size_t i = 0; i < kept; ++i) {
            if (threshold != ~0ULL && MixBits(i * 0x9e3779b97f4a7c15ULL + static_cast<std::uint64_t>(round)) > threshold)
                continue;
            const int* t = &m_Faces[3 * i];
            for (int k = 0; k < 3; ++k) {
                const int a = t[k], b = t[(k + 1) % 3];
                int& sa = m_Stamp[static_cast<std::size_t>(a)];
                int& sb = m_Stamp[static_cast<std::size_t>(b)];
                if (sa == round || sb == round)
                    continue;
                sa = sb = round;
                m_Rep[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
                ++merged;
                break;
            }
        }
        if (merged == 0)
            return false;
        // Only this round's representatives were merged, each into one that
        // stays: one look-up maps every corner.
        std::size_t out = 0;
        for (std::size_t i = 0; i < kept; ++i) {
            const int a = m_Rep[static_cast<std::size_t>(m_Faces[3 * i])];
            const int b = m_Rep[static_cast<std::size_t>(m_Faces[3 * i + 1])];
            const int c = m_Rep[static_cast<std::size_t>(m_Faces[3 * i + 2])];
            if (a == b || b == c || a == c)
                continue;
            m_Faces[out++] = a;
            m_Faces[out++] = b;
            m_Faces[out++] = c;
        }
        m_Faces.resize(out);
        return true;
    }

    // Each distinct side once, ordered by its lower vertex: the sides are
    // bucketed by their lower vertex (a counting sort over the vertices), and
    // each bucket, a handful of entries, is cleared of repeats.
    void CollectEdges(std::vector<int>& edges) const
    {
        const std::size_t nv = m_Rep.size(), corners = m_Faces.size();
        std::vector<int> start(nv + 1, 0);
        for (std::size_t i = 0; i < corners; i += 3)
            for (std::size_t k = 0; k < 3; ++k)
                ++start[static_cast<std::size_t>(std::min(m_Faces[i + k], m_Faces[i + (k + 1) % 3])) + 1];
        for (std::size_t v = 0; v < nv; ++v)
            start[v + 1] += start[v];
        std::vector<int> upper(corners), fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < corners; i += 3)
            for (std::size_t k = 0; k < 3; ++k) {
                const int a = m_Faces[i + k], b = m_Faces[i + (k + 1) % 3];
                upper[static_cast<std::size_t>(fill[static_cast<std::size_t>(std::min(a, b))]++)] = std::max(a, b);
            }
        edges.clear();
        edges.reserve(corners);  // about 1.5 sides a face, two ids each
        for (std::size_t v = 0; v < nv; ++v) {
            int* first = upper.data() + start[v];
            int* last = upper.data() + start[v + 1];
            std::sort(first, last);
            for (int* p = first; p != last; ++p)
                if (p == first || *p != p[-1]) {
                    edges.push_back(static_cast<int>(v));
                    edges.push_back(*p);
                }
        }
    }

    const ReMesh& m_Mesh;
    const ReDisplayCopyParams& m_Params;
    std::vector<int> m_Faces;
    std::vector<int> m_Rep;
    std::vector<int> m_Stamp;
};

}  // namespace

ReDisplayCopyResult BuildMeshDisplayCopy(const ReMesh& mesh, const ReDisplayCopyParams& params)
{
    ReDisplayCopyResult result;
    if (!(params.dKeepShare > 0.0 && params.dKeepShare <= 1.0)) {
        result.reason = "the share of faces kept must lie in (0, 1]";
        return result;
    }
    if (params.nMaxRounds < 1) {
        result.reason = "at least one matching round is needed";
        return result;
    }
    DisplayCopyBuilder(mesh, params).Run(result);
    return result;
}

void ComputeDisplayCopyNormals(const ReMesh& mesh, const std::vector<int>& faces, std::vector<float>& normals)
{
    normals.assign(faces.size(), 0.0f);
    for (std::size_t i = 0; i + 2 < faces.size(); i += 3) {
        const ReVertex& a = mesh.GetVertexAt(faces[i]);
        const ReVertex& b = mesh.GetVertexAt(faces[i + 1]);
        const ReVertex& c = mesh.GetVertexAt(faces[i + 2]);
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 0 && std::isfinite(len))
            for (int k = 0; k < 3; ++k)
                normals[i + static_cast<std::size_t>(k)] = static_cast<float>(n[k] / len);
    }
}

std::uint64_t MeshConnectivityDigest(const ReMesh& mesh)
{
    const int nf = mesh.GetNumOfFaces();
    std::uint64_t h = MixBits(0x243f6a8885a308d3ULL ^ static_cast<std::uint64_t>(nf));
    for (int f = 0; f < nf; ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        const std::uint64_t ab = static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.m_nVertexID[0])) << 32 |
                                 static_cast<std::uint32_t>(t.m_nVertexID[1]);
        const std::uint64_t c = static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.m_nVertexID[2])) << 1 |
                                ((t.m_dwFlag & RE_FLAG_DELETED) ? 1 : 0);
        h = MixBits(h ^ ab) + c * 0x9e3779b97f4a7c15ULL;
    }
    return h;
}
