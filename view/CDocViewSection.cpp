// Plane sections of the shown meshes, kept by the part for the next
// request with the same plane while the meshes stay as they were.
#include "view/CDocView.h"

#include "common/TalvexModel.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReSubMesh.h"
#include "kestora/section.h"
#include "view/uiGL.h"

#include <platform/atl.h>

#include <bit>
#include <cmath>
#include <map>

namespace {

// FNV-1a over 64-bit words.
void Mix(std::uint64_t& h, std::uint64_t v)
{
    // Always takes eight bytes, lowest first, so a small value such as a face count of 3 still
    // stirs the hash eight times.
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 1099511628211ull;
    }
}

// Feeds the mesh's address, its two counts and the two sums into h. The address tells apart two
// meshes of equal shape.
void MixMesh(std::uint64_t& h, const ReMesh& mesh)
{
    Mix(h, reinterpret_cast<std::uintptr_t>(&mesh));
    Mix(h, static_cast<std::uint64_t>(mesh.GetNumOfVertices()));
    Mix(h, static_cast<std::uint64_t>(mesh.GetNumOfFaces()));
    // Positions and faces folded into two sums: cheap next to the section
    // itself, and any move of a vertex or change of a face shows.
    std::uint64_t positions = 0, faces = 0;
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        const std::uint64_t word = (std::uint64_t(std::bit_cast<std::uint32_t>(p.X())) << 32) ^
                                   (std::uint64_t(std::bit_cast<std::uint32_t>(p.Y())) << 16) ^
                                   std::bit_cast<std::uint32_t>(p.Z());
        // The odd factor ties each term to its index: vertex 0 counts once, vertex 1 three times,
        // so two vertices that swap places change the sum. The added constant lets a vertex at the
        // origin, whose word is 0, count as well.
        positions += (word + 0x9E3779B97F4A7C15ull) * (2 * std::uint64_t(v) + 1);
    }
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        // The deleted flag goes into the top bit, so deleting a face changes the signature
        // although the face count and corners stay.
        const std::uint64_t word = (std::uint64_t(std::uint32_t(t.m_nVertexID[0])) << 40) ^
                                   (std::uint64_t(std::uint32_t(t.m_nVertexID[1])) << 20) ^
                                   std::uint32_t(t.m_nVertexID[2]) ^ (t.IsDeleted() ? 1ull << 63 : 0);
        faces += (word + 0x9E3779B97F4A7C15ull) * (2 * std::uint64_t(f) + 1);
    }
    Mix(h, positions);
    Mix(h, faces);
}

}  // namespace

// Replaces points with the section points of everything cut, one mesh after another. The result is
// 1 even when the plane meets nothing, so callers must look at points.
int CDocView::IntersectModelWithPlane(const RePlane& plane, std::vector<RePoint<double>>& points)
{
    const ReVector<double> n = plane.GetNormal();
    const double coefficients[4] = {n[0], n[1], n[2], plane.SignedDistance(RePoint<double>(0, 0, 0))};
    // What is cut: shown meshes, and shown sub-meshes of hidden meshes.
    std::vector<const ReMesh*> meshes;
    std::vector<const ReSubMesh*> subMeshes;
    for (const DocViewModel& m : m_LastModels) {
        if (!m.pModel)
            continue;
        const ReModel& model = m.pModel->m_Model;
        for (int i = 0; i < model.GetNumOfMeshes(); ++i)
            if (const ReMesh* mesh = model.GetMesh(i); mesh && mesh->IsShown())
                meshes.push_back(mesh);
        // A sub-mesh counts only while its parent is hidden; with the parent shown, the same faces
        // would be cut twice.
        for (int i = 0; i < model.GetNumOfSubMeshes(); ++i)
            if (const ReSubMesh* sub = model.GetSubMesh(i);
                sub && sub->IsShown() && sub->GetParentMesh() && !sub->GetParentMesh()->IsShown())
                subMeshes.push_back(sub);
    }
    std::uint64_t signature = 1469598103934665603ull;
    for (const ReMesh* mesh : meshes)
        MixMesh(signature, *mesh);
    // A sub-mesh names faces of its parent, so both its face list and the parent's geometry must
    // enter the signature.
    for (const ReSubMesh* sub : subMeshes) {
        Mix(signature, reinterpret_cast<std::uintptr_t>(sub));
        for (int id : sub->GetFaceIDs())
            Mix(signature, static_cast<std::uint64_t>(id));
        MixMesh(signature, *sub->GetParentMesh());
    }
    // Null when the document is no part; every call then cuts anew.
    DocViewSectionCache* cache = PartSettings().pSectionCache;
    if (cache && cache->bValid && cache->nSignature == signature) {
        bool same = true;
        // Each coefficient may differ by less than 1e-7: an offset of 5.00000005 matches a kept 5,
        // 5.000001 does not. A NaN fails the test and forces a new cut.
        for (int k = 0; k < 4; ++k)
            same = same && std::fabs(cache->adPlane[k] - coefficients[k]) < 1e-7;
        if (same) {
            points = cache->points;
            return 1;
        }
    }
    points.clear();
    std::vector<RePoint<double>> scratch;
    for (const ReMesh* mesh : meshes)
        if (mesh->IntersectWithPlane(plane, scratch))
            points.insert(points.end(), scratch.begin(), scratch.end());
    for (const ReSubMesh* sub : subMeshes)
        if (sub->IntersectWithPlane(plane, scratch))
            points.insert(points.end(), scratch.begin(), scratch.end());
    // Counts real cuts only; an answer from the cache returns before this.
    ++m_nSectionsComputed;
    // An empty result is kept too, so a plane that misses everything is not cut again.
    if (cache) {
        cache->bValid = true;
        std::copy(std::begin(coefficients), std::end(coefficients), cache->adPlane);
        cache->nSignature = signature;
        cache->points = points;
    }
    return 1;
}

// Filters and reorders points in place: those within 50 pixels of the cursor's pixel centre stay,
// nearest first. The multimap sorts by squared distance and keeps points at equal distance.
// Returns 0 with points empty when none is near.
int CDocView::PickNearestSectionPoint(int x, int y, std::vector<RePoint<double>>& points) const
{
    std::multimap<double, RePoint<double>> near;
    const double cx = x + 0.5, cy = y + 0.5;
    for (const RePoint<double>& p : points) {
        const auto w = ModelToWindow(p[0], p[1], p[2]);
        const double d = (w[0] - cx) * (w[0] - cx) + (w[1] - cy) * (w[1] - cy);
        // Compares squares, 50 * 50 = 2500. An offset of (30, 39) gives 2421 and stays; (30, 40)
        // gives exactly 2500 and is dropped.
        if (d < 2500)
            near.emplace(d, p);
    }
    points.clear();
    for (const auto& [d, p] : near)
        points.push_back(p);
    return points.empty() ? 0 : 1;
}

// The section planes of the host's section view: the first always, the
// second and third when their normals are set (flags[0], flags[1]).  Each
// plane is (n, -n . p) for its point p and normal n.  Takes over the
// reference to the section data and releases it.
void ReadSectionPlanes(IKestoraSectionView* sectionData, double* planes, int* flags)
{
    if (!sectionData)
        return;
    for (long i = 0; i < 3; ++i) {
        double p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
        // A plane that is skipped leaves its slots and flag untouched, so the caller must fill in
        // defaults first.
        if (FAILED(sectionData->QuerySectionPlane(i, p, n)))
            continue;
        bool finite = true;
        for (int k = 0; k < 3; ++k)
            finite = finite && std::isfinite(p[k]) && std::isfinite(n[k]);
        const bool set = finite && (std::fabs(n[0]) > 1e-7 || std::fabs(n[1]) > 1e-7 || std::fabs(n[2]) > 1e-7);
        if (i > 0 && !set)
            continue;
        if (i == 0 && !set)
            continue;  // the first plane stays (1, 0, 0, 0): nothing is cut by it
        double* plane = planes + 4 * i;
        plane[0] = n[0];
        plane[1] = n[1];
        plane[2] = n[2];
        // For n = (0, 0, 1) and p = (0, 0, 5) this gives -5, so the plane's value is positive
        // above z = 5.
        plane[3] = -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2]);
        if (i > 0)
            flags[i - 1] = 1;
    }
    sectionData->Release();
}

void CDocView::ReadSection()
{
    // Cleared first, so each early return below leaves the section off.
    m_bSectionActive = 0;
    CComQIPtr<IKestoraSectionView> section(m_pDoc ? Services().HostDocument(m_pDoc) : nullptr);
    long active = 0;
    if (!section || FAILED(section->QuerySectionActive(&active)) || !active)
        return;
    m_bSectionActive = 1;
    for (int i = 0; i < 12; ++i)
        m_adSectionPlanes[i] = i % 4 == 0 ? 1 : 0;
    m_anSectionFlags[0] = m_anSectionFlags[1] = 0;
    // ReadSectionPlanes releases one reference and the smart pointer releases its own at the end,
    // so one more is needed here.
    section.p->AddRef();
    ReadSectionPlanes(section.p, m_adSectionPlanes, m_anSectionFlags);
}

// OpenGL transforms a clip plane by the model-view matrix current at the call, so the matrix the
// planes belong to must be loaded before this.
void CDocView::SetupSectionClipPlanes()
{
    static const double kNoPlane[4] = {1, 0, 0, 0};
    // All three are reset first, so no plane of an earlier frame stays enabled when the section is
    // switched off or has fewer planes.
    for (GLenum p : {GL_CLIP_PLANE0, GL_CLIP_PLANE1, GL_CLIP_PLANE2}) {
        glClipPlane(p, kNoPlane);
        glDisable(p);
    }
    ReadSection();
    if (!m_bSectionActive)
        return;
    glClipPlane(GL_CLIP_PLANE0, m_adSectionPlanes);
    glEnable(GL_CLIP_PLANE0);
    if (m_anSectionFlags[0]) {
        glClipPlane(GL_CLIP_PLANE1, m_adSectionPlanes + 4);
        glEnable(GL_CLIP_PLANE1);
    }
    if (m_anSectionFlags[1]) {
        glClipPlane(GL_CLIP_PLANE2, m_adSectionPlanes + 8);
        glEnable(GL_CLIP_PLANE2);
    }
}

// Only the OpenGL state ends here; the planes and flags stay for SectionKeeps.
void CDocView::EndSectionClipPlanes()
{
    glDisable(GL_CLIP_PLANE0);
    glDisable(GL_CLIP_PLANE1);
    glDisable(GL_CLIP_PLANE2);
}

// Applies the test of the clip planes to a single point, with the planes last read by ReadSection.
bool CDocView::SectionKeeps(double x, double y, double z) const
{
    if (!m_bSectionActive)
        return true;
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !m_anSectionFlags[i - 1])
            continue;
        const double* p = m_adSectionPlanes + 4 * i;
        // With the plane (0, 0, 1, -5), z = 7 gives 2 and passes, z = 3 gives -2 and is cut. A
        // point on the plane gives 0 and is kept.
        if (p[0] * x + p[1] * y + p[2] * z + p[3] < 0)
            return false;
    }
    return true;
}
