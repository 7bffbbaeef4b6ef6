// Triangle soup -> indexed mesh with coincident corners welded.
#include <cmath>
#include <memory>

#include "io/ioFileReadWrite.h"
#include "kernel/ReBPlusTree.h"
#include "kernel/ReMesh.h"

namespace {

bool CornerFinite(const RePoint<float>& p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

bool TriangleFinite(const TriangleRecord& t)
{
    return CornerFinite(t.m_Corner[0]) && CornerFinite(t.m_Corner[1]) && CornerFinite(t.m_Corner[2]);
}

int Percent(long long scale, long long done, long long total, int base)
{
    return static_cast<int>(scale * done / total) + base;
}

// Records (u, v) of texture t on a vertex that already has a texture record;
// counts a conflict when t is known with other coordinates.
void MergeTexCoord(VertexTexCoord_s& tc, float u, float v, SHORT t, int& conflicts)
{
    const float eps = 1e-5f;
    bool known = false;
    if (tc.texture == t) {
        known = true;
        if (std::abs(tc.u - u) > eps || std::abs(tc.v - v) > eps) ++conflicts;
    }
    for (int k = 0; k < tc.extraTextures.GetSize(); ++k) {
        if (tc.extraTextures[k] != t) continue;
        known = true;
        const int c = 2 * k;
        if (c + 1 < tc.extraCoords.GetSize() &&
            (std::abs(tc.extraCoords[c] - u) > eps || std::abs(tc.extraCoords[c + 1] - v) > eps))
            ++conflicts;
    }
    if (known) return;
    if (tc.texture == -1) {
        tc.texture = t;
        tc.u = u;
        tc.v = v;
    } else {
        tc.extraTextures.Add(t);
        tc.extraCoords.Add(u);
        tc.extraCoords.Add(v);
    }
}

} // namespace

ReMesh* ioFileReadWrite_c::BuildWeldedMesh(const std::list<TriangleRecord>& soup, int* keepTextures, int)
{
    BYTE flag = (keepTextures != nullptr && *keepTextures != 0) ? 1 : 0;
    ReMesh* mesh = BuildWeldedMesh(soup, flag);
    if (keepTextures != nullptr) *keepTextures = flag;
    return mesh;
}

ReMesh* ioFileReadWrite_c::BuildWeldedMesh(const std::list<TriangleRecord>& soup, BYTE& textureFlag)
{
    const long long n = static_cast<long long>(soup.size());
    if (n == 0) return nullptr;
    m_nProgress = 0;

    // Pass 1: largest magnitude per axis.  Corners that are not finite numbers
    // cannot be welded; their triangles are left out of the mesh.
    float maxAbs[3] = {0.0f, 0.0f, 0.0f};
    long long i = 0;
    for (const TriangleRecord& t : soup) {
        if (TriangleFinite(t))
            for (const RePoint<float>& p : t.m_Corner)
                for (int a = 0; a < 3; ++a) maxAbs[a] = std::max(maxAbs[a], std::abs(p[a]));
        m_nProgress = Percent(10, ++i, n, 0);
    }

    // Pass 2: insert the normalised corners.  The number each insertion
    // answers is the one a search would give, so it is kept per corner.
    delete m_pVertexTree;
    m_pVertexTree = new ReBPlusTree(static_cast<int>(std::min<long long>(n, 1 << 26)));
    std::vector<int> corner(static_cast<std::size_t>(3 * n), -1);
    i = 0;
    for (const TriangleRecord& t : soup) {
        if (TriangleFinite(t)) {
            for (int k = 0; k < 3; ++k) {
                float q[3];
                for (int a = 0; a < 3; ++a) q[a] = maxAbs[a] > 0.0f ? t.m_Corner[k][a] / maxAbs[a] : 0.0f;
                corner[3 * i + k] = m_pVertexTree->InsertVertex(q);
            }
        }
        ++i;
        m_nProgress = Percent(30, i, n, 10);
    }

    const int m = m_pVertexTree->GetNumOfDistinctVertices();
    if (m <= 2) {
        delete m_pVertexTree;
        m_pVertexTree = nullptr;
        return nullptr;
    }

    std::unique_ptr<ReMesh> mesh(new ReMesh);
    mesh->SetFaceArraySize(static_cast<int>(n));
    mesh->SetVertexArraySize(m);
    for (int v = 0; v < m; ++v) {
        mesh->GetVertexAt(v).SetID(v);
        mesh->GetVertexAt(v).SetParentMesh(mesh.get());
    }
    std::vector<char> vertexSet(m, 0);
    int conflicts = 0;
    const double uf = m_dUnitFactor;

    // Pass 3: vertices and faces.
    int faceNo = 0;
    i = 0;
    for (const TriangleRecord& t : soup) {
        const int* id = &corner[3 * i];
        ++i;
        bool skip = false;
        for (int k = 0; k < 3; ++k)
            if (id[k] < 0 || id[k] >= m) skip = true;
        if (skip || (id[0] == id[1] && id[1] == id[2])) continue;

        float pos[3][3];
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) pos[k][a] = static_cast<float>(t.m_Corner[k][a] * uf);

        if (!textureFlag) {
            for (int k = 0; k < 3; ++k) {
                ReVertex& v = mesh->GetVertexAt(id[k]);
                v.Set(pos[k][0], pos[k][1], pos[k][2]);
                vertexSet[id[k]] = 1;
            }
        } else {
            if (conflicts > m / 300) textureFlag = 0;  // this triangle still carries its texture
            const TriangleTexture* tex = t.m_pTexture;
            for (int k = 0; k < 3; ++k) {
                ReVertex& v = mesh->GetVertexAt(id[k]);
                const float u = tex ? tex->m_Tex[k][0] : 0.0f;
                const float vv = tex ? tex->m_Tex[k][1] : 0.0f;
                const SHORT tn = tex ? static_cast<SHORT>(tex->m_nTexture[k]) : SHORT(-1);
                if (!vertexSet[id[k]]) {
                    v.Set(pos[k][0], pos[k][1], pos[k][2]);
                    vertexSet[id[k]] = 1;
                    if (tex == nullptr) continue;
                    if (v.GetTexCoord() == nullptr) {
                        VertexTexCoord_s* tc = v.GetOrCreateTexCoord();
                        tc->u = u;
                        tc->v = vv;
                        tc->texture = tn;
                    } else {
                        VertexTexCoord_s* tc = v.GetTexCoord();
                        tc->extraTextures.Add(tn);
                        tc->extraCoords.Add(u);
                        tc->extraCoords.Add(vv);
                    }
                } else if (tex != nullptr) {
                    if (v.GetTexCoord() != nullptr) {
                        MergeTexCoord(*v.GetTexCoord(), u, vv, tn, conflicts);
                    } else {
                        VertexTexCoord_s* tc = v.GetOrCreateTexCoord();
                        tc->u = u;
                        tc->v = vv;
                        tc->texture = tn;
                    }
                }
            }
        }

        ReTriangle& f = mesh->GetFaceAt(faceNo);
        f.SetParentMesh(mesh.get());
        f.SetThreeVerticesID(id[0], id[1], id[2]);
        f.SetThreeEdgesID(-1, -1, -1);
        f.m_nID = faceNo;
        const ReVertex& a = mesh->GetVertexAt(id[0]);
        const ReVertex& b = mesh->GetVertexAt(id[1]);
        const ReVertex& c = mesh->GetVertexAt(id[2]);
        const ReVector<float> ab(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        const ReVector<float> ac(c[0] - a[0], c[1] - a[1], c[2] - a[2]);
        f.SetNormal(ab.Cross(ac).Normalize());
        ++faceNo;
        m_nProgress = Percent(45, faceNo, n, 40);
    }

    delete m_pVertexTree;
    m_pVertexTree = nullptr;
    // Only the faces that were set make the mesh; the slots of skipped
    // triangles must not reach the edge builder.
    mesh->SetFaceArraySize(faceNo);
    if (faceNo > 0) mesh->CalculateEdgesFromFacesAndVertices(nullptr, true);
    m_nProgress = 100;
    if (faceNo == 0) return nullptr;
    return mesh.release();
}
