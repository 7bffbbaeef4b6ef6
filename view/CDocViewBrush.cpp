// The brush: faces painted around the cursor along a stroke, connected to
// the face under it and facing the viewer; at the end of the stroke the
// islands the painted faces enclose are filled.
#include "view/CDocView.h"

#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReParallel.h"
#include "kernel/ReSubMesh.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace {

// Faces with a corner this close to the cursor (pixels) are painted.
constexpr double kBrushRadius = 6.0;

bool LiveFace(const ReMesh& mesh, int f, const std::vector<char>* mask)
{
    if (f < 0 || f >= mesh.GetNumOfFaces())
        return false;
    if (mask && (static_cast<std::size_t>(f) >= mask->size() || !(*mask)[f]))
        return false;
    const ReTriangle& t = mesh.GetFaceAt(f);
    const int nv = mesh.GetNumOfVertices();
    return !t.IsDeleted() && std::min({t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]}) >= 0 &&
           std::max({t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]}) < nv;
}

// Twice the signed area of a window triangle; window y grows downwards, so
// a face whose front is towards the viewer (counter-clockwise in OpenGL)
// has a negative area here.
double WindowArea(const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c)
{
    return (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(c[0]) - a[0]) * (double(b[1]) - a[1]);
}

}  // namespace

void CDocView::UpdateViewVertexCache(const ReMesh& mesh)
{
    const int nv = mesh.GetNumOfVertices();
    m_ViewVertexCache.resize(static_cast<std::size_t>(nv));
    const int parts = ReThreadsFor(nv);
    ReRunParts(parts, [&](int t) {
        const auto [v0, v1] = RePartRange(static_cast<std::size_t>(nv), parts, t);
        for (std::size_t v = v0; v < v1; ++v) {
            const ReVertex& p = mesh.GetVertexAt(static_cast<int>(v));
            const auto w = ModelToWindow(p.X(), p.Y(), p.Z());
            m_ViewVertexCache[v] = {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
        }
    });
    m_pViewVertexCacheMesh = &mesh;
}

int CDocView::FaceUnder(const ReMesh& mesh, double x, double y, float* depth) const
{
    int best = -1;
    float bestDepth = std::numeric_limits<float>::infinity();
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        if (!LiveFace(mesh, f, m_pBrushFaceMask))
            continue;
        const int* id = mesh.GetFaceAt(f).m_nVertexID;
        const auto& a = m_ViewVertexCache[id[0]];
        const auto& b = m_ViewVertexCache[id[1]];
        const auto& c = m_ViewVertexCache[id[2]];
        const double area = WindowArea(a, b, c);
        if (!(area < 0))
            continue;  // seen edge-on or from behind
        if (std::max({a[0], b[0], c[0]}) < x || std::min({a[0], b[0], c[0]}) > x ||
            std::max({a[1], b[1], c[1]}) < y || std::min({a[1], b[1], c[1]}) > y)
            continue;
        const std::array<float, 3> p = {static_cast<float>(x), static_cast<float>(y), 0};
        const double u = WindowArea(p, b, c) / area, v = WindowArea(a, p, c) / area, w = 1 - u - v;
        if (u < 0 || v < 0 || w < 0)
            continue;
        const float d = static_cast<float>(u * a[2] + v * b[2] + w * c[2]);
        if (d < bestDepth) {
            bestDepth = d;
            best = f;
        }
    }
    if (depth)
        *depth = bestDepth;
    return best;
}

int CDocView::BrushSelectAt(ReMesh& mesh, ViewPoint at, int select)
{
    if (m_pViewVertexCacheMesh != &mesh ||
        m_ViewVertexCache.size() != static_cast<std::size_t>(mesh.GetNumOfVertices()))
        UpdateViewVertexCache(mesh);
    const double x = at.x + 0.5, y = at.y + 0.5;
    const int seed = FaceUnder(mesh, x, y, nullptr);
    if (seed < 0)
        return 0;
    auto nearCursor = [&](int f) {
        const int* id = mesh.GetFaceAt(f).m_nVertexID;
        for (int k = 0; k < 3; ++k) {
            const auto& p = m_ViewVertexCache[id[k]];
            if (std::hypot(p[0] - x, p[1] - y) < kBrushRadius)
                return true;
        }
        return false;
    };
    auto facing = [&](int f) {
        const int* id = mesh.GetFaceAt(f).m_nVertexID;
        return WindowArea(m_ViewVertexCache[id[0]], m_ViewVertexCache[id[1]], m_ViewVertexCache[id[2]]) < 0;
    };
    std::vector<int> reached{seed};
    std::vector<char> seen(static_cast<std::size_t>(mesh.GetNumOfFaces()), 0);
    seen[seed] = 1;
    for (std::size_t i = 0; i < reached.size(); ++i) {
        const ReTriangle& t = mesh.GetFaceAt(reached[i]);
        for (int k = 0; k < 3; ++k) {
            const int e = t.m_nEdgeID[k];
            if (e < 0 || e >= mesh.GetNumOfEdges())
                continue;
            const int g = mesh.GetEdgeAt(e).GetAnotherFace(reached[i]);
            if (!LiveFace(mesh, g, m_pBrushFaceMask) || seen[g])
                continue;
            seen[g] = 1;
            if (facing(g) && nearCursor(g))
                reached.push_back(g);
        }
    }
    for (int f : reached)
        mesh.GetFaceAt(f).SetSelected(select);
    return static_cast<int>(reached.size());
}

int CDocView::FillSelectionHoles(ReMesh* mesh)
{
    if (!mesh || mesh->GetNumOfFaces() < 1)
        return 0;
    const int nf = mesh->GetNumOfFaces();
    bool any = false;
    for (int f = 0; f < nf && !any; ++f)
        any = LiveFace(*mesh, f, m_pBrushFaceMask) && mesh->GetFaceAt(f).IsSelected();
    if (!any)
        return 0;
    if (m_pViewVertexCacheMesh != mesh || m_ViewVertexCache.size() != static_cast<std::size_t>(mesh->GetNumOfVertices()))
        UpdateViewVertexCache(*mesh);
    // Islands: pieces of unselected faces joined by edges.  One is a hole
    // when it reaches no open border of the mesh (so the selection closes
    // around it) and all of its faces face the viewer: a piece that runs
    // round the back of the surface is not inside what the stroke painted.
    std::vector<char> seen(static_cast<std::size_t>(nf), 0);
    std::vector<int> island;
    for (int start = 0; start < nf; ++start) {
        if (seen[start] || !LiveFace(*mesh, start, m_pBrushFaceMask) || mesh->GetFaceAt(start).IsSelected())
            continue;
        island.assign(1, start);
        seen[start] = 1;
        bool hole = true;
        for (std::size_t i = 0; i < island.size(); ++i) {
            const int f = island[i];
            const ReTriangle& t = mesh->GetFaceAt(f);
            const int* id = t.m_nVertexID;
            if (!(WindowArea(m_ViewVertexCache[id[0]], m_ViewVertexCache[id[1]], m_ViewVertexCache[id[2]]) < 0))
                hole = false;
            for (int k = 0; k < 3; ++k) {
                const int e = t.m_nEdgeID[k];
                const int g = e >= 0 && e < mesh->GetNumOfEdges() ? mesh->GetEdgeAt(e).GetAnotherFace(f) : -1;
                if (!LiveFace(*mesh, g, m_pBrushFaceMask)) {
                    hole = false;  // the mesh's border
                    continue;
                }
                if (!seen[g] && !mesh->GetFaceAt(g).IsSelected()) {
                    seen[g] = 1;
                    island.push_back(g);
                }
            }
        }
        if (hole)
            for (int f : island)
                mesh->GetFaceAt(f).SetSelected(1);
    }
    return 1;
}

void CDocView::FinishBrushStroke(int combineMode)
{
    if (m_outline.empty())
        return;
    // What the brush can paint: every shown mesh, and a hidden mesh through
    // the faces of its shown sub-meshes (a mesh split into regions shows
    // only them).
    struct Target {
        ReMesh* mesh = nullptr;
        std::vector<char> mask;  // empty: every face
    };
    std::vector<Target> targets;
    const auto paintable = [](const ReEntity* e) {
        return e && e->IsShown() && !e->IsDeleted() && !e->TestFlag(RE_FLAG_SUPPRESSED);
    };
    for (const DocViewModel& m : m_LastModels) {
        if (!m.pModel || m.bPlaced)
            continue;
        const ReModel& model = m.pModel->m_Model;
        for (int i = 0; i < model.GetNumOfMeshes(); ++i)
            if (ReMesh* mesh = model.GetMesh(i); paintable(mesh))
                targets.push_back({mesh, {}});
        for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
            const ReSubMesh* sub = model.GetSubMesh(i);
            ReMesh* mesh = sub ? sub->GetParentMesh() : nullptr;
            if (!paintable(sub) || !mesh || mesh->IsDeleted() || mesh->IsShown())
                continue;
            auto it = std::find_if(targets.begin(), targets.end(), [&](const Target& t) { return t.mesh == mesh; });
            if (it == targets.end()) {
                targets.push_back({mesh, std::vector<char>(static_cast<std::size_t>(mesh->GetNumOfFaces()), 0)});
                it = targets.end() - 1;
            }
            for (int f : sub->GetFaceIDs())
                if (f >= 0 && static_cast<std::size_t>(f) < it->mask.size())
                    it->mask[f] = 1;
        }
    }
    // The active target: the one whose face lies nearest under the first
    // point of the stroke that is over any; a stroke over none paints
    // nothing.
    const Target* active = nullptr;
    std::size_t first = m_outline.size();
    float nearest = std::numeric_limits<float>::infinity();
    for (const Target& t : targets) {
        UpdateViewVertexCache(*t.mesh);
        m_pBrushFaceMask = t.mask.empty() ? nullptr : &t.mask;
        for (std::size_t i = 0; i < m_outline.size() && i <= first; ++i) {
            float depth = 0;
            if (FaceUnder(*t.mesh, m_outline[i].x + 0.5, m_outline[i].y + 0.5, &depth) < 0)
                continue;
            if (i < first || depth < nearest) {
                first = i;
                nearest = depth;
                active = &t;
            }
            break;
        }
    }
    m_pBrushFaceMask = nullptr;
    if (!active)
        return;
    ReMesh* mesh = active->mesh;
    m_pBrushFaceMask = active->mask.empty() ? nullptr : &active->mask;
    UpdateViewVertexCache(*mesh);
    if (combineMode == SCM_REPLACE && !m_bSubtract)
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
            mesh->GetFaceAt(f).SetSelected(0);
    for (std::size_t i = first; i < m_outline.size(); ++i)
        BrushSelectAt(*mesh, m_outline[i], m_bSubtract ? 0 : 1);
    if (!m_bSubtract)
        FillSelectionHoles(mesh);
    m_pBrushFaceMask = nullptr;
    SyncSelectedVertices(*mesh);
}
