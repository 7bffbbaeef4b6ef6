// Triangle soup -> indexed mesh with coincident corners welded.
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "io/ioFileReadWrite.h"
#include "io/ioImportContext.h"
#include "kernel/algo/MeshWeld.h"
#include "kernel/ReMesh.h"
#include "kernel/ReProgress.h"

namespace {

// Records (u, v) of texture t on a vertex that already has a texture record;
// counts a conflict when t is known with other coordinates.
void MergeTexCoord(VertexTexCoord_s& tc, float u, float v, SHORT t, int& conflicts)
{
    // The tolerance is absolute, in texture coordinates: 0.5 and 0.500005 agree, 0.5 and 0.51
    // conflict.
    const float eps = 1e-5f;
    bool known = false;
    if (tc.texture == t) {
        known = true;
        if (std::abs(tc.u - u) > eps || std::abs(tc.v - v) > eps) ++conflicts;
    }
    // Extra records lie in two parallel arrays: entry k has its u at 2k and its v at 2k + 1, so
    // the three Add calls below must stay together.
    for (int k = 0; k < tc.extraTextures.GetSize(); ++k) {
        if (tc.extraTextures[k] != t) continue;
        known = true;
        const int c = 2 * k;
        if (c + 1 < tc.extraCoords.GetSize() &&
            (std::abs(tc.extraCoords[c] - u) > eps || std::abs(tc.extraCoords[c + 1] - v) > eps))
            ++conflicts;
    }
    if (known) return;
    // A record with texture -1 is still empty and takes the new texture as its first one.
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

// Wraps the overload below, which may clear the flag while it runs. The caller reads back through
// keepTextures, as 0 or 1, whether the texture assignment held; a null pointer asks for a mesh
// without textures.
ReMesh* ioFileReadWrite_c::BuildWeldedMesh(const std::list<TriangleRecord>& soup, int* keepTextures, int)
{
    BYTE flag = (keepTextures != nullptr && *keepTextures != 0) ? 1 : 0;
    ReMesh* mesh = BuildWeldedMesh(soup, flag);
    if (keepTextures != nullptr) *keepTextures = flag;
    return mesh;
}

// Welds the soup first, then walks the kept triangles to fill vertices and faces, and builds the
// edges last. The result belongs to the caller. Null comes back for an empty soup, an unfinished
// weld, fewer than three vertices or no face.
ReMesh* ioFileReadWrite_c::BuildWeldedMesh(const std::list<TriangleRecord>& soup, BYTE& textureFlag)
{
    const long long n = static_cast<long long>(soup.size());
    if (n == 0) return nullptr;
    const ReProgress progress(m_nProgress);  // the weld to 40, the faces to 85, the edges to 100
    progress.Report(0);

    // The weld of textured soups: corners equal after per-axis normalisation
    // are one vertex; triangles with a corner that is not a finite number are
    // left out, and so are those collapsed into one vertex.
    // The triangles are read where they lie in the soup.
    std::vector<const float*> first;
    first.reserve(soup.size());
    for (const TriangleRecord& t : soup) first.push_back(t.m_Corner[0].Array());
    const TriangleRecord& any = soup.front();
    // The weld gets one pointer per triangle and finds the other corners by this byte distance, so
    // the three corners must lie evenly spaced within a record.
    const auto cornerStride = static_cast<std::size_t>(reinterpret_cast<const char*>(any.m_Corner[1].Array()) -
                                                       reinterpret_cast<const char*>(any.m_Corner[0].Array()));
    MeshWeldParams params = MeshWeldParams::NormalisedExact(m_dUnitFactor);
    params.listSources = true;
    params.threads = m_nReadThreads;
    params.progress = progress.Sub(0, 40);
    MeshWeldResult weld = WeldMesh(MeshWeldInput::Scattered(first.data(), first.size(), cornerStride), params);
    std::vector<const float*>().swap(first);
    if (weld.status != ReAlgoStatus::Done) return nullptr;
    // Reported before the size check below, so the user learns of the skipped triangles even when
    // too few vertices remain for a mesh.
    if (weld.droppedNonFinite > 0) {
        if (m_bHasMessage && !m_strMessage.empty()) m_strMessage += L"\n";
        m_strMessage += ioFarTrianglesText(weld.droppedNonFinite);
        m_bHasMessage = 1;
    }
    const int m = static_cast<int>(weld.positions.size() / 3);
    if (m <= 2) return nullptr;
    std::vector<float>().swap(weld.positions);  // the corners give the positions below

    std::unique_ptr<ReMesh> mesh(new ReMesh);
    // Sized for the whole soup, since faces are filled in place; the count is cut to the faces
    // that were set after the loop.
    mesh->SetFaceArraySize(static_cast<int>(n));
    mesh->SetVertexArraySize(m);
    for (int v = 0; v < m; ++v) {
        mesh->GetVertexAt(v).SetID(v);
        mesh->GetVertexAt(v).SetParentMesh(mesh.get());
    }
    std::vector<char> vertexSet(m, 0);
    int conflicts = 0;
    const double uf = m_dUnitFactor;

    // Vertices and faces, kept triangle by kept triangle.
    const ReProgress facePhase = progress.Sub(40, 85);
    int faceNo = 0;
    auto it = soup.begin();
    std::size_t at = 0;
    for (std::size_t kept = 0; kept < weld.sources.size(); ++kept) {
        const std::size_t source = static_cast<std::size_t>(weld.sources[kept]);
        // A list has no random access, so the iterator moves on by the gap from the previous kept
        // triangle: sources 0, 1, 4 step by 0, 1 and 3.
        std::advance(it, static_cast<long>(source - at));
        at = source;
        const TriangleRecord& t = *it;
        const int* id = &weld.faces[3 * kept];

        float pos[3][3];
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) pos[k][a] = static_cast<float>(t.m_Corner[k][a] * uf);

        // Without textures a vertex is written again for each triangle that uses it, so the last
        // one gives the position; the textured branch below keeps the first.
        if (!textureFlag) {
            for (int k = 0; k < 3; ++k) {
                ReVertex& v = mesh->GetVertexAt(id[k]);
                v.Set(pos[k][0], pos[k][1], pos[k][2]);
                vertexSet[id[k]] = 1;
            }
        } else {
            // Integer division sets the tolerance: 3000 vertices allow 10 conflicts and the 11th
            // ends texturing for the triangles that follow, while below 300 vertices the first
            // conflict does. Records already written stay on their vertices.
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
        // -1 marks edges not yet known; they are worked out from the faces after the loop.
        f.SetThreeEdgesID(-1, -1, -1);
        f.m_nID = faceNo;
        const ReVertex& a = mesh->GetVertexAt(id[0]);
        const ReVertex& b = mesh->GetVertexAt(id[1]);
        const ReVertex& c = mesh->GetVertexAt(id[2]);
        const ReVector<float> ab(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        const ReVector<float> ac(c[0] - a[0], c[1] - a[1], c[2] - a[2]);
        // Taken from the stored float positions, so the three corners must be set before this; the
        // direction follows the corner order by the right-hand rule.
        f.SetNormal(ab.Cross(ac).Normalize());
        ++faceNo;
        facePhase.Tick(faceNo, n);
    }

    // Only the faces that were set make the mesh; the slots of skipped
    // triangles must not reach the edge builder.
    mesh->SetFaceArraySize(faceNo);
    if (faceNo > 0) mesh->CalculateEdgesFromFacesAndVertices(nullptr, true);
    progress.Done();
    if (faceNo == 0) return nullptr;
    return mesh.release();
}
