// What of the shown scan data lies under a window position: the model point
// there and the mesh vertex or cloud point it belongs to.  In the shaded
// modes the front triangle under the cursor decides (hidden vertices cannot
// be picked); in the line modes the nearest vertex or point near the cursor.
#include "view/CDocView.h"
#include "view/CDocViewPickRules.h"

#include "common/TalvexModel.h"
#include "kernel/algo/ReHEFeatureLineEdit.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Half the side of the square around the cursor in which a vertex or
// point counts, in pixels.
constexpr double kModelPickRadius = 7.0;

// Finds the model vertex or cloud point under the cursor by projecting the scan data to window
// coordinates and comparing depths. PickOnModel does this for the shown models, setting the view's
// model-view matrix to each model's placement in turn and restoring it at the end;
// PickPointOnModel and PickMeshAt only repackage its result. PickFeatureLineVertex is a separate
// search over one half-edge mesh, with a smaller reach and a preference for the vertices of a line
// being edited. Both searches first choose a face by depth and then a corner by distance, except
// that PickOnModel goes by depth alone for clouds and in the line modes.
bool ValidFace(const ReTriangle& t, int nv)
{
    const int* id = t.m_nVertexID;
    return !t.IsDeleted() && std::min({id[0], id[1], id[2]}) >= 0 && std::max({id[0], id[1], id[2]}) < nv;
}

// Window position (pixel centres at +0.5) and depth of every vertex of a
// mesh.
std::vector<std::array<float, 3>> ProjectVertices(const CDocView& view, const ReMesh& mesh)
{
    // The projection uses the view's matrix at the time of the call, so the caller sets the
    // placement first and must not change it while the parts run. Deleted vertices keep their
    // slot, which lets a face's vertex numbers index the result directly.
    const int nv = mesh.GetNumOfVertices();
    std::vector<std::array<float, 3>> at(static_cast<std::size_t>(nv));
    const int parts = ReThreadsFor(nv);
    ReRunParts(parts, [&](int t) {
        const auto [v0, v1] = RePartRange(static_cast<std::size_t>(nv), parts, t);
        for (std::size_t v = v0; v < v1; ++v) {
            const ReVertex& p = mesh.GetVertexAt(static_cast<int>(v));
            const auto w = view.ModelToWindow(p.X(), p.Y(), p.Z());
            at[v] = {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
        }
    });
    return at;
}

// The even-odd test of a point against a window triangle.
bool InTriangle(double x, double y, const std::array<float, 3>* t)
{
    // Counts the edges that cross the row of the point to its right, whichever way the triangle
    // winds. For (0,0), (10,0), (0,10) and the point (2,3) only the slanted edge does, at x = 7,
    // so the point is inside. Each edge takes its lower y but not its upper one, so a corner on
    // the row is not counted twice and a level edge not at all.
    bool inside = false;
    for (int i = 0, j = 2; i < 3; j = i++) {
        const double xi = t[i][0], yi = t[i][1], xj = t[j][0], yj = t[j][1];
        if ((yi <= y && y < yj && (x - xi) * (yj - yi) < (y - yi) * (xj - xi)) ||
            (yj <= y && y < yi && (x - xi) * (yj - yi) > (y - yi) * (xj - xi)))
            inside = !inside;
    }
    return inside;
}

}  // namespace

// Gives the matrix view times placement, so that the placement applies to a point first. For a
// placed model, out must not be the same array as view: columns written early are still read for
// later ones.
void CDocView::PlacedModelView(const double view[16], const DocViewModel& m, double out[16])
{
    if (!m.bPlaced) {
        std::copy(view, view + 16, out);
        return;
    }
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double v = 0;
            for (int k = 0; k < 4; ++k)
                v += view[k * 4 + r] * m.adPlacement[c * 4 + k];
            // Both matrices are column-major, so element c * 4 + r is row r of the view times
            // column c of the placement.
            out[c * 4 + r] = v;
        }
}

// Depth of the triangle's plane at a window position, which may lie outside the triangle; the
// plane is then simply extended. For corners (0,0,0.2), (10,0,0.2), (0,10,0.4) the depth at (2,3)
// is 0.26.
float CDocView::TriangleDepthAt(double x, double y, const std::array<float, 3>& p0, const std::array<float, 3>& p1,
                                const std::array<float, 3>& p2)
{
    float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    float e2[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    auto normalise = [](float* v) {
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (l > 0)
            for (int k = 0; k < 3; ++k)
                v[k] /= l;
    };
    // Unit edges make the flatness limit below independent of the triangle's size in pixels.
    normalise(e1);
    normalise(e2);
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    constexpr float kFlat = 1e-7f;
    // Seen edge-on, the plane has no single depth here. The value returned equals the callers'
    // starting depth, and they accept equal depths, so such a face is kept only while nothing
    // nearer is found.
    if (std::fabs(n[2]) < kFlat)
        return 1e12f;
    return static_cast<float>((n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2] - n[0] * x - n[1] * y) / n[2]);
}

// Returns a default result when nothing is in reach. Although const, it changes m_adModelView
// while it works, so two calls on the same view must not overlap.
CDocView::ModelPick_s CDocView::PickOnModel(int x, int y) const
{
    ModelPick_s result;
    if (m_anViewport[2] <= 0 || m_anViewport[3] <= 0)
        return result;
    const double cx = x + 0.5, cy = y + 0.5;
    auto inRect = [&](double wx, double wy) {
        return std::fabs(wx - cx) <= kModelPickRadius && std::fabs(wy - cy) <= kModelPickRadius;
    };
    // Each model is projected under its own placement.
    CDocView& self = const_cast<CDocView&>(*this);
    // Placements are combined with this copy, not with the member, which already holds the
    // previous model's matrix from the second model on. The destructor of Restore puts the copy
    // back on every way out, including the early returns.
    double saved[16];
    std::copy(std::begin(m_adModelView), std::end(m_adModelView), saved);
    struct Restore {
        CDocView& v;
        const double* m;
        ~Restore() { std::copy(m, m + 16, v.m_adModelView); }
    } restore{self, saved};

    if (IsShadedMode(m_nDisplayMode)) {
        // The front triangle under the cursor over all shown meshes (and
        // the shown sub-meshes of any mesh), then its corner nearest the
        // cursor.
        float bestDepth = 1e12f;
        // The front face is remembered with its model and projected corners, because the projected
        // array belongs to one mesh and is gone when the corners are compared.
        const ReMesh* front = nullptr;
        const DocViewModel* frontModel = nullptr;
        int frontFace = -1;
        std::array<std::array<float, 3>, 3> frontCorners{};
        for (const DocViewModel& m : m_LastModels) {
            if (!m.pModel)
                continue;
            PlacedModelView(saved, m, self.m_adModelView);
            const ReModel& model = m.pModel->m_Model;
            for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
                const ReMesh* mesh = model.GetMesh(i);
                if (!mesh || mesh->IsDeleted())
                    continue;
                // A mesh that cannot be picked as a whole still takes part through its pickable
                // sub-meshes, and only their faces are tested then.
                std::vector<const ReSubMesh*> subs;
                for (int k = 0; k < model.GetNumOfSubMeshes(); ++k)
                    if (const ReSubMesh* sub = model.GetSubMesh(k); PickableEntity(sub) && sub->GetParentMesh() == mesh)
                        subs.push_back(sub);
                const bool whole = PickableEntity(mesh);
                if (!whole && subs.empty())
                    continue;
                const auto at = ProjectVertices(*this, *mesh);
                const int nv = mesh->GetNumOfVertices();
                // The nearest face under the cursor; on equal depth the
                // later one, as a walk in order would keep it.
                struct Best {
                    // Each part fills a Best of its own, so the parts share nothing they write.
                    float depth = 1e12f;
                    int face = -1;
                };
                auto test = [&](int f, Best& best) {
                    if (f < 0 || f >= mesh->GetNumOfFaces())
                        return;
                    const ReTriangle& t = mesh->GetFaceAt(f);
                    if (!ValidFace(t, nv))
                        return;
                    const std::array<float, 3> c[3] = {at[t.m_nVertexID[0]], at[t.m_nVertexID[1]],
                                                       at[t.m_nVertexID[2]]};
                    // Cheap rejection by the triangle's extent, which spares most faces the
                    // crossing test and the depth.
                    if ((cx < c[0][0] && cx < c[1][0] && cx < c[2][0]) ||
                        (cx > c[0][0] && cx > c[1][0] && cx > c[2][0]) ||
                        (cy < c[0][1] && cy < c[1][1] && cy < c[2][1]) ||
                        (cy > c[0][1] && cy > c[1][1] && cy > c[2][1]) || !InTriangle(cx, cy, c))
                        return;
                    const float d = TriangleDepthAt(cx, cy, c[0], c[1], c[2]);
                    // If faces 4 and 9 both have depth 0.5, face 9 is kept.
                    if (d < best.depth || (d == best.depth && f > best.face))
                        best = {d, f};
                };
                auto take = [&](const Best& best) {
                    // An equal depth is let through here too, so the outcome does not depend on
                    // how many parts the faces were split into. Later meshes and sub-meshes also
                    // win a tie.
                    if (best.face < 0 || best.depth > bestDepth)
                        return;
                    const ReTriangle& t = mesh->GetFaceAt(best.face);
                    bestDepth = best.depth;
                    front = mesh;
                    frontModel = &m;
                    frontFace = best.face;
                    frontCorners = {at[t.m_nVertexID[0]], at[t.m_nVertexID[1]], at[t.m_nVertexID[2]]};
                };
                // Both branches may run for one mesh: first all its faces, then those of its
                // sub-meshes.
                if (whole) {
                    const int nf = mesh->GetNumOfFaces();
                    const int parts = ReThreadsFor(nf);
                    std::vector<Best> bests(static_cast<std::size_t>(parts));
                    ReRunParts(parts, [&](int t) {
                        const auto [f0, f1] = RePartRange(static_cast<std::size_t>(nf), parts, t);
                        for (std::size_t f = f0; f < f1; ++f)
                            test(static_cast<int>(f), bests[static_cast<std::size_t>(t)]);
                    });
                    for (const Best& b : bests)  // in face order: the later part wins a tie
                        take(b);
                }
                for (const ReSubMesh* sub : subs) {
                    Best best;
                    for (int f : sub->GetFaceIDs())
                        if (f >= 0 && f < mesh->GetNumOfFaces() && !(mesh->GetFaceAt(f).m_dwFlag & RE_FACE_MARKED)) {
                            // A sub-mesh's list is walked in its own order.
                            Best one;
                            // Testing into a fresh Best keeps the higher-number rule out of it:
                            // for a list 9, 4 with equal depths, the last in the list, 4, stays.
                            test(f, one);
                            if (one.face >= 0 && one.depth <= best.depth)
                                best = one;
                        }
                    take(best);
                }
            }
        }
        if (front) {
            // A corner must be in the square and less than 7 pixels away: an offset of (4, 5)
            // gives 41 and counts, (6, 6) gives 72 and does not. If no corner qualifies, the front
            // face yields no hit, and vertices of the faces behind it are not tried.
            double best = kModelPickRadius * kModelPickRadius;
            for (int k = 0; k < 3; ++k) {
                const auto& w = frontCorners[static_cast<std::size_t>(k)];
                if (!inRect(w[0], w[1]))
                    continue;
                const double d = (w[0] - cx) * (w[0] - cx) + (w[1] - cy) * (w[1] - cy);
                if (d < best) {
                    best = d;
                    const int v = front->GetFaceAt(frontFace).m_nVertexID[k];
                    const ReVertex& p = front->GetVertexAt(v);
                    result.hit = true;
                    result.entity = const_cast<ReMesh*>(front);
                    result.index = v;
                    // The stored coordinates lack the model's placement, so it is applied here and
                    // the caller gets the point where it is shown.
                    result.point = PlacedPoint(*frontModel, p.X(), p.Y(), p.Z());
                }
            }
        }
        // A cloud point in the square wins over a mesh vertex.
        double cloudDepth = std::numeric_limits<double>::infinity();
        // The depth of the mesh hit is not compared, so a cloud point behind the surface replaces
        // it as well. Among cloud points the nearest in depth wins, and the whole square counts,
        // corners included.
        for (const DocViewModel& m : m_LastModels) {
            if (!m.pModel)
                continue;
            PlacedModelView(saved, m, self.m_adModelView);
            const ReModel& model = m.pModel->m_Model;
            for (int i = 0; i < model.GetNumOfPointClouds(); ++i) {
                const RePointCloud* cloud = model.GetPointCloud(i);
                if (!PickableEntity(cloud))
                    continue;
                for (int p = 0; p < cloud->GetNumOfPoints(); ++p) {
                    const RePointCloudPoint& pt = cloud->GetPointAt(p);
                    if (pt.IsDeleted())
                        continue;
                    const auto w = ModelToWindow(pt.X(), pt.Y(), pt.Z());
                    if (inRect(w[0], w[1]) && w[2] < cloudDepth) {
                        cloudDepth = w[2];
                        result = {true, const_cast<RePointCloud*>(cloud), p, PlacedPoint(m, pt.X(), pt.Y(), pt.Z())};
                    }
                }
            }
        }
        return result;
    }

    // The line modes: the nearest sub-mesh corner, mesh vertex or cloud
    // point in the square, hidden or not; the earlier on equal depth.
    double bestDepth = std::numeric_limits<double>::infinity();
    // Inside the square only depth decides, not the distance to the cursor: a vertex 6 pixels away
    // at depth 0.4 beats one 1 pixel away at 0.6. The strict comparison also makes it harmless to
    // offer a corner again for each face that shares it.
    auto consider = [&](const DocViewModel& m, ReEntity* entity, int index, double px, double py, double pz) {
        const auto w = ModelToWindow(px, py, pz);
        if (inRect(w[0], w[1]) && w[2] < bestDepth) {
            bestDepth = w[2];
            result = {true, entity, index, PlacedPoint(m, px, py, pz)};
        }
    };
    for (const DocViewModel& m : m_LastModels) {
        if (!m.pModel)
            continue;
        PlacedModelView(saved, m, self.m_adModelView);
        const ReModel& model = m.pModel->m_Model;
        for (int k = 0; k < model.GetNumOfSubMeshes(); ++k) {
            const ReSubMesh* sub = model.GetSubMesh(k);
            if (!PickableEntity(sub))
                continue;
            ReMesh* mesh = sub->GetParentMesh();
            if (!mesh)
                return {};
            const int nv = mesh->GetNumOfVertices();
            for (int f : sub->GetFaceIDs()) {
                if (f < 0 || f >= mesh->GetNumOfFaces())
                    continue;
                const ReTriangle& t = mesh->GetFaceAt(f);
                if ((t.m_dwFlag & RE_FACE_MARKED) || !ValidFace(t, nv))
                    continue;
                for (int c = 0; c < 3; ++c) {
                    const ReVertex& p = mesh->GetVertexAt(t.m_nVertexID[c]);
                    // The hit names the parent mesh and its vertex number, the same form as a
                    // direct hit on the mesh, so callers need not know about sub-meshes.
                    consider(m, mesh, t.m_nVertexID[c], p.X(), p.Y(), p.Z());
                }
            }
        }
        for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
            ReMesh* mesh = model.GetMesh(i);
            if (!PickableEntity(mesh))
                continue;
            for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
                const ReVertex& p = mesh->GetVertexAt(v);
                if (!p.IsDeleted())
                    consider(m, mesh, v, p.X(), p.Y(), p.Z());
            }
        }
        for (int i = 0; i < model.GetNumOfPointClouds(); ++i) {
            RePointCloud* cloud = model.GetPointCloud(i);
            if (!PickableEntity(cloud))
                continue;
            for (int p = 0; p < cloud->GetNumOfPoints(); ++p) {
                const RePointCloudPoint& pt = cloud->GetPointAt(p);
                if (!pt.IsDeleted())
                    consider(m, cloud, p, pt.X(), pt.Y(), pt.Z());
            }
        }
    }
    return result;
}

// Returns 1 and writes the placed position, or returns 0 and leaves point as it was, so the caller
// has to check the result first.
int CDocView::PickPointOnModel(int x, int y, RePoint<double>& point) const
{
    const ModelPick_s pick = PickOnModel(x, y);
    if (!pick.hit)
        return 0;
    point = RePoint<double>(pick.point[0], pick.point[1], pick.point[2]);
    return 1;
}

// Returns a vertex number or a cloud point number; entity tells which of the two it indexes. On -1
// entity is not written.
int CDocView::PickMeshAt(int x, int y, ReEntity*& entity) const
{
    const ModelPick_s pick = PickOnModel(x, y);
    if (!pick.hit)
        return -1;
    entity = pick.entity;
    return pick.index;
}

// Works with the view's matrix as it stands, without any placement. The editor may be null; then
// no vertex is preferred. The pointer returned refers to a vertex of the mesh itself, or is null
// when none is in reach.
const ReHEVertex* CDocView::PickFeatureLineVertex(const ReHEMesh& mesh, ViewPoint cursor,
                                                  ReHEFeatureLineEdit* editor) const
{
    if (m_anViewport[2] <= 0 || m_anViewport[3] <= 0)
        return nullptr;
    const int nv = mesh.GetNumOfVertices();
    std::vector<std::array<float, 3>> at(static_cast<std::size_t>(nv));
    float nearest = std::numeric_limits<float>::infinity(), farthest = -nearest;
    for (int v = 0; v < nv; ++v) {
        const ReHEVertex& p = mesh.GetVertex(v);
        const auto w = ModelToWindow(p.m_Point[0], p.m_Point[1], p.m_Point[2]);
        at[static_cast<std::size_t>(v)] = {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
        // Deleted vertices keep their slot in the array but must not stretch the depth range,
        // which sets how far line faces are pulled forward.
        if (!p.is_deleted()) {
            nearest = std::min(nearest, at[static_cast<std::size_t>(v)][2]);
            farthest = std::max(farthest, at[static_cast<std::size_t>(v)][2]);
        }
    }
    // Vertices count within 3 pixels (a square of half-size 3, then less
    // than 3 pixels away).
    constexpr double kReach = 3.0;
    // The same half-pixel shift as in the other pick, so that the cursor stands at the centre of
    // its pixel.
    const double cx = cursor.x + 0.5, cy = cursor.y + 0.5;
    auto inRect = [&](const std::array<float, 3>& w) {
        return std::fabs(w[0] - cx) <= kReach && std::fabs(w[1] - cy) <= kReach;
    };
    auto poly = [&](int v) { return editor && editor->IsPolyVertex(&mesh.GetVertex(v)); };
    // The face under the cursor or with a corner in reach; faces with a
    // movable line vertex are pulled towards the viewer, so that the line
    // wins over the surface around it.
    float bestDepth = 1e12f;
    // Starts at the depth given for edge-on faces, so one of those can still be hit when it is the
    // only face in reach.
    int hitFace = -1;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        int a = -1, b = -1, c = -1;
        if (mesh.GetFace(f).is_deleted() || !mesh.get_three_vertices(f, a, b, c) || std::min({a, b, c}) < 0 ||
            std::max({a, b, c}) >= nv)
            continue;
        const std::array<float, 3> t[3] = {at[static_cast<std::size_t>(a)], at[static_cast<std::size_t>(b)],
                                           at[static_cast<std::size_t>(c)]};
        // A corner in reach is enough, so a vertex on the outline can be picked with the cursor
        // just off the surface.
        if (!inRect(t[0]) && !inRect(t[1]) && !inRect(t[2]) && !InTriangle(cx, cy, t))
            continue;
        float depth = TriangleDepthAt(cx, cy, t[0], t[1], t[2]);
        // Uses the nearest corner less 1% of the mesh's depth range. For a range of 0.2 to 0.8
        // that is 0.006, so a face with its nearest corner at 0.5 competes at 0.494: it beats the
        // surface right around it, but not a sheet at 0.48 that covers it.
        if (poly(a) || poly(b) || poly(c))
            depth = std::min({t[0][2], t[1][2], t[2][2]}) - 0.01f * (farthest - nearest);
        if (depth <= bestDepth) {
            bestDepth = depth;
            hitFace = f;
        }
    }
    if (hitFace < 0)
        return nullptr;
    // The nearest corner of the faces around the hit face's corners; a
    // movable line vertex in reach counts as on the cursor.
    int corners[3] = {-1, -1, -1};
    // The closest vertex may belong to a neighbour of the hit face, so the faces around all three
    // corners are searched. Shared faces come up more than once; the strict comparison further
    // down makes the repeats harmless.
    mesh.get_three_vertices(hitFace, corners[0], corners[1], corners[2]);
    std::vector<int> around, faces;
    for (int v : corners) {
        mesh.get_adj_faces(v, faces);
        around.insert(around.end(), faces.begin(), faces.end());
    }
    double best = kReach * kReach;
    int result = -1;
    for (int f : around) {
        int vs[3] = {-1, -1, -1};
        if (f < 0 || f >= mesh.GetNumOfFaces() || !mesh.get_three_vertices(f, vs[0], vs[1], vs[2]))
            continue;
        for (int v : vs) {
            if (v < 0 || v >= nv || !inRect(at[static_cast<std::size_t>(v)]))
                continue;
            const auto& w = at[static_cast<std::size_t>(v)];
            double d = (w[0] - cx) * (w[0] - cx) + (w[1] - cy) * (w[1] - cy);
            // A line vertex 2.5 pixels away thus beats an ordinary one at 0.5. Nothing is below 0,
            // so with two line vertices in reach the first one met stays.
            if (d < kReach * kReach && poly(v))
                d = 0;
            // best starts at 9, so a vertex exactly 3 pixels away passes the square test but is
            // not taken.
            if (d < best) {
                best = d;
                result = v;
            }
        }
    }
    return result >= 0 ? &mesh.GetVertex(result) : nullptr;
}
