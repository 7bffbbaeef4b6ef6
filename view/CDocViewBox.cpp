// The part's selection box: made from a rectangle selection in the eye
// coordinates of that view, shown with a handle on its near and its far
// face, dragged by those handles in any later view, and picking again the
// faces and points it holds.
#include "view/CDocView.h"
#include "view/CDocViewPickRules.h"

#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "view/uiGL.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using Mat4 = std::array<double, 16>;  // column-major, as OpenGL keeps it
using Vec3 = std::array<double, 3>;

// Keeps a selection box in the eye space of the view it was made in, together with that view's
// model-view matrix, so that the box stays in place on the model while the camera moves.
// MakeSelectionBox fills both from a rectangle and its pick depths; the other methods go between
// the box and the current view through the saved matrix or its inverse. SelectionBoxHandleAt gives
// a handle number, DragBoxFace takes one and moves that face along the box's z axis, and
// RepickInSelectionBox tests faces and points against the bounds as they stand. The helpers in
// front do the matrix and triangle arithmetic.
Vec3 Transform(const double m[16], const Vec3& p)
{
    // For an affine matrix w is 1 and the division changes nothing. A w of 0 has no finite image;
    // the undivided sums are returned then, not infinities.
    const double w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
    const double s = w != 0 ? 1 / w : 1;
    return {(m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]) * s,
            (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]) * s,
            (m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]) * s};
}

// The inverse of a 4 x 4 matrix by Gauss-Jordan elimination with partial
// pivoting; none when it is singular.
std::optional<Mat4> Inverse(const double m[16])
{
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // The left half of a is the matrix by rows, the right half the identity. The input is
            // column-major, so row 0, column 3 (the x shift) is read from m[12].
            a[r][c] = m[c * 4 + r];
            a[r][c + 4] = r == c ? 1 : 0;
        }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        // The negated comparison also catches a NaN pivot, which a plain "less than" would let
        // through. Callers have to test the result before they use it.
        if (!(std::fabs(a[pivot][c]) > 1e-300))
            return std::nullopt;
        std::swap(a[c], a[pivot]);
        const double d = a[c][c];
        for (double& v : a[c])
            v /= d;
        // Column c is cleared above the pivot as well as below it, so the left half ends as the
        // identity and no back substitution is needed. The factor is copied first because the
        // inner loop overwrites a[r][c].
        for (int r = 0; r < 4; ++r)
            if (r != c && a[r][c] != 0) {
                const double f = a[r][c];
                for (int k = 0; k < 8; ++k)
                    a[r][k] -= f * a[c][k];
            }
    }
    Mat4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[c * 4 + r] = a[r][c + 4];
    return out;
}

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Whether a triangle meets an axis-aligned box (separating axes: the box's
// three axes, the triangle's normal and the nine edge-axis crossings).
bool TriangleMeetsBox(const Vec3 corners[3], const Vec3& lo, const Vec3& hi)
{
    // With the box's centre as origin the box reaches equally far both ways along an axis, so one
    // half-width r is enough for the test below.
    const Vec3 centre = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    const Vec3 half = {(hi[0] - lo[0]) / 2, (hi[1] - lo[1]) / 2, (hi[2] - lo[2]) / 2};
    const Vec3 v[3] = {Sub(corners[0], centre), Sub(corners[1], centre), Sub(corners[2], centre)};
    auto separates = [&](const Vec3& axis) {
        // An edge parallel to a box axis, or a triangle without area, gives a cross product near
        // zero. It can separate nothing, so it is passed over.
        if (Dot(axis, axis) < 1e-30)
            return false;
        const double p0 = Dot(v[0], axis), p1 = Dot(v[1], axis), p2 = Dot(v[2], axis);
        // r is the box's half-width along the axis. With half = {1, 2, 3} and axis = {0, 1, -1} it
        // is 5: a triangle projecting to 6, 7 and 9 is separated, one that starts at exactly 5
        // touches and counts as meeting.
        const double r = half[0] * std::fabs(axis[0]) + half[1] * std::fabs(axis[1]) + half[2] * std::fabs(axis[2]);
        return std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r;
    };
    const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Vec3 edges[3] = {Sub(v[1], v[0]), Sub(v[2], v[1]), Sub(v[0], v[2])};
    for (const Vec3& a : axes)
        if (separates(a))
            return false;
    if (separates(Cross(edges[0], edges[1])))
        return false;
    // These crossings are needed for a triangle that passes an edge of the box at a slant: its
    // extents and its plane can overlap the box although the two never meet.
    for (const Vec3& a : axes)
        for (const Vec3& e : edges)
            if (separates(Cross(a, e)))
                return false;
    return true;
}

// Pixels a cursor may be from a handle and still hover it.
constexpr double kHandleReach = 4.0;

}  // namespace

DocViewSelectionBox* CDocView::SelectionBox() const { return PartSettings().pSelectionBox; }

// Gives the middle of a z face in the box's own eye space, where the viewer looks down -z: the
// larger z is the near face (handle 1), the smaller the far one (handle 2).
std::array<double, 3> CDocView::SelectionBoxHandle(const DocViewSelectionBox& box, int handle)
{
    const ReBox& b = box.box;
    return {(b.m_Min[0] + b.m_Max[0]) / 2, (b.m_Min[1] + b.m_Max[1]) / 2, handle == 1 ? b.m_Max[2] : b.m_Min[2]};
}

// Returns 1 or 2, or 0 for no handle. A handle is taken back to model space with the inverse of
// the saved matrix and then projected with the current view, so it is found where it appears now.
// Handle 1 is tested first and wins when both lie under the cursor.
int CDocView::SelectionBoxHandleAt(int x, int y) const
{
    const DocViewSelectionBox* box = SelectionBox();
    if (!box || !box->box.IsShown() || box->box.m_bEmpty || m_bSubtract)
        return 0;
    const auto back = Inverse(box->adModelView);
    if (!back)
        return 0;
    for (int handle = 1; handle <= 2; ++handle) {
        const Vec3 model = Transform(back->data(), SelectionBoxHandle(*box, handle));
        const auto w = ModelToWindow(model[0], model[1], model[2]);
        const double dx = w[0] - (x + 0.5), dy = w[1] - (y + 0.5);
        // Squared distances avoid the root: an offset of 2.5 pixels both ways gives 12.5, within
        // 16, while 3 both ways gives 18 and misses.
        if (dx * dx + dy * dy <= kHandleReach * kHandleReach)
            return handle;
    }
    return 0;
}

// Takes two opposite corners in window pixels, in either order. The z range comes from
// m_adPickDepth, so the pick that sets those depths has to run before this.
void CDocView::MakeSelectionBox(double x0, double y0, double x1, double y1, bool enclosedOnly)
{
    DocViewSelectionBox* box = SelectionBox();
    if (!box || !box->box.TestFlag(kSelectionBoxWanted))
        return;
    // The old box is hidden before the checks below, so an early return leaves no box on show from
    // an earlier selection.
    box->box.SetShown(0);
    box->box.SetSelected(0);
    // The box stands in the eye space of an orthographic view only; a
    // region that picked nothing leaves no box.
    const double* p = m_adProjection;
    // An orthographic projection has the bottom row 0 0 0 1, which in column-major order is
    // elements 3, 7, 11 and 15. With perspective the rectangle would cut out a pyramid that no
    // axis-aligned box can hold.
    const bool orthographic = p[3] == 0 && p[7] == 0 && p[11] == 0 && p[15] == 1;
    const auto unproject = Inverse(m_adProjection);
    if (!orthographic || !unproject || !m_bPickDepth)
        return;
    const int* vp = m_anViewport;
    const double top = vp[1] + vp[3];
    auto eye = [&](double x, double y, double depth) {
        // Window y grows downwards and normalised y upwards, hence the flip. In a viewport of 0,
        // 0, 800, 600 the pixel (200, 150) becomes (-0.5, 0.5). The depth goes in as it is, so it
        // must already be normalised.
        const Vec3 ndc = {2 * (x - vp[0]) / vp[2] - 1, 2 * (top - y - vp[1]) / vp[3] - 1, depth};
        return Transform(unproject->data(), ndc);
    };
    const Vec3 a = eye(x0, y0, m_adPickDepth[0]), b = eye(x1, y1, m_adPickDepth[1]);
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        // Sorted for each axis, because the rectangle may be drawn in any direction and eye z runs
        // opposite to depth in the usual projection.
        lo[k] = std::min(a[k], b[k]);
        hi[k] = std::max(a[k], b[k]);
    }
    // A little room in depth, so that what the rectangle picked stays
    // inside the box.
    const double room = 0.001 * (hi[2] - lo[2]) + 1e-9 * (1 + std::max(std::fabs(lo[2]), std::fabs(hi[2])));
    // For z from -12 to -10 the room is about 0.002, giving -12.002 to -9.998. The small second
    // term keeps some thickness when both depths are equal.
    lo[2] -= room;
    hi[2] += room;
    box->box.SetMinMax(lo, hi);
    // The bounds mean nothing without this matrix: hovering, dragging, picking again and drawing
    // all read it. Bounds and matrix must therefore be replaced together.
    std::copy(m_adModelView, m_adModelView + 16, box->adModelView);
    std::copy(m_adProjection, m_adProjection + 16, box->adProjection);
    std::copy(m_anViewport, m_anViewport + 4, box->anViewport);
    box->bEnclosedOnly = enclosedOnly ? 1 : 0;
    box->box.SetShown(1);
}

// Moves one z face to the cursor and returns 1, or returns 0 with the box and handle unchanged.
// The handle is also an output: it changes number when the face crosses the opposite one, and the
// caller has to pass the new number to the next call.
int CDocView::DragBoxFace(DocViewSelectionBox& box, int& handle, int x, int y) const
{
    if (handle != 1 && handle != 2)
        return 0;
    // The cursor's line, in the eye space of the box.
    const auto near = WindowToModel(x + 0.5, y + 0.5, -1), far = WindowToModel(x + 0.5, y + 0.5, 1);
    // Two points at the depth limits of the current view, taken through model space into the box's
    // eye space, give the cursor's line where the bounds are axis-aligned.
    const Vec3 from = Transform(box.adModelView, {near[0], near[1], near[2]});
    const Vec3 line = Sub(Transform(box.adModelView, {far[0], far[1], far[2]}), from);
    const double length = std::sqrt(Dot(line, line));
    if (!(length > 0))
        return 0;
    const Vec3 view = {line[0] / length, line[1] / length, line[2] / length};
    // The box's axis runs from the other handle to the dragged one.
    const Vec3 axis = {0, 0, handle == 1 ? 1.0 : -1.0};
    if (std::fabs(std::fabs(Dot(view, axis)) - 1) < 1e-7)
        return 0;  // looking along the axis: no depth to take
    // The plane through the axis that faces the viewer most.
    const Vec3 normal = Cross(Cross(view, axis), axis);
    // The normal is perpendicular to the axis, so a plane through the other handle contains the
    // whole line between the two handles. Where the cursor's line cuts it, only z is used; x and y
    // of the box stay as they are.
    const Vec3 other = SelectionBoxHandle(box, handle == 1 ? 2 : 1);
    const double across = Dot(normal, line);
    if (std::fabs(across) < 1e-12 * length * std::sqrt(Dot(normal, normal)))
        return 0;
    const double t = Dot(normal, Sub(other, from)) / across;
    const double z = from[2] + t * line[2];
    double z1 = box.box.m_Min[2], z2 = box.box.m_Max[2];
    (handle == 1 ? z2 : z1) = z;
    // With z from -12 to -10 and handle 1 dragged to -14, the range becomes -14 to -12. The moving
    // face is now the far one, so the handle turns from 1 into 2 and the next call holds the face
    // at -12 still.
    if (z1 > z2) {
        std::swap(z1, z2);
        handle = 3 - handle;  // dragged past the other face: now that face's handle
    }
    // Keeps the box from having zero depth when the face lands exactly on the other.
    if (z1 == z2)
        z2 += 1e-7 * std::max(1.0, std::fabs(z2));
    const double lo[3] = {box.box.m_Min[0], box.box.m_Min[1], z1};
    const double hi[3] = {box.box.m_Max[0], box.box.m_Max[1], z2};
    // The flag word is put back after SetMinMax, so changing the bounds during a drag leaves the
    // box's state as it was.
    const DWORD flags = box.box.m_dwFlag;
    box.box.SetMinMax(lo, hi);
    box.box.m_dwFlag = flags;
    return 1;
}

// Tests in the box's eye space, whatever the current view is, and includes faces and points that
// are hidden behind others. The bounds themselves count as inside. Each result is merged with the
// old selection through CombineSelection.
void CDocView::RepickInSelectionBox(int combineMode, bool subtract)
{
    const DocViewSelectionBox* box = SelectionBox();
    if (!box || box->box.m_bEmpty)
        return;
    const Vec3 lo = {box->box.m_Min[0], box->box.m_Min[1], box->box.m_Min[2]};
    const Vec3 hi = {box->box.m_Max[0], box->box.m_Max[1], box->box.m_Max[2]};
    auto inside = [&](const Vec3& e) {
        return e[0] >= lo[0] && e[0] <= hi[0] && e[1] >= lo[1] && e[1] <= hi[1] && e[2] >= lo[2] && e[2] <= hi[2];
    };
    const bool enclosed = box->bEnclosedOnly != 0;
    for (const DocViewModel& m : m_LastModels) {
        if (!m.pModel)
            continue;
        double toEye[16];
        // Includes the model's placement, so one matrix takes its raw coordinates straight into
        // the box's space.
        PlacedModelView(box->adModelView, m, toEye);
        const ReModel& model = m.pModel->m_Model;
        for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
            ReMesh* mesh = model.GetMesh(i);
            if (!PickableEntity(mesh))
                continue;
            const int nv = mesh->GetNumOfVertices(), nf = mesh->GetNumOfFaces();
            // Vertices are transformed once here and shared by the faces, which must wait for this
            // pass to end. Each part writes only its own index range, so no lock is needed.
            std::vector<Vec3> eye(static_cast<std::size_t>(nv));
            const int parts = ReThreadsFor(nv);
            ReRunParts(parts, [&](int t) {
                const auto [v0, v1] = RePartRange(static_cast<std::size_t>(nv), parts, t);
                for (std::size_t v = v0; v < v1; ++v) {
                    const ReVertex& p = mesh->GetVertexAt(static_cast<int>(v));
                    eye[v] = Transform(toEye, {p.X(), p.Y(), p.Z()});
                }
            });
            const int faceParts = ReThreadsFor(nf);
            ReRunParts(faceParts, [&](int t) {
                const auto [f0, f1] = RePartRange(static_cast<std::size_t>(nf), faceParts, t);
                for (std::size_t f = f0; f < f1; ++f) {
                    ReTriangle& tri = mesh->GetFaceAt(static_cast<int>(f));
                    const int* id = tri.m_nVertexID;
                    if (tri.IsDeleted())
                        continue;
                    int picked = 0;
                    // A face with a vertex number out of range is not picked, yet still goes
                    // through CombineSelection like any other face that was missed.
                    if (std::min({id[0], id[1], id[2]}) >= 0 && std::max({id[0], id[1], id[2]}) < nv) {
                        const Vec3 c[3] = {eye[id[0]], eye[id[1]], eye[id[2]]};
                        const int in = (inside(c[0]) ? 1 : 0) + (inside(c[1]) ? 1 : 0) + (inside(c[2]) ? 1 : 0);
                        // Three corners inside settle it in both modes, since the box is convex.
                        // Otherwise, unless whole faces are asked for, one corner is enough, and
                        // the costlier test finds large faces that cross the box with no corner in
                        // it.
                        picked = in == 3 || (!enclosed && (in > 0 || TriangleMeetsBox(c, lo, hi))) ? 1 : 0;
                    }
                    tri.SetSelected(CombineSelection(tri.IsSelected(), picked, combineMode, subtract));
                }
            });
            // Runs after all face flags are final, as the vertex selection follows from them.
            SyncSelectedVertices(*mesh);
        }
        for (int i = 0; i < model.GetNumOfPointClouds(); ++i) {
            RePointCloud* cloud = model.GetPointCloud(i);
            if (!PickableEntity(cloud))
                continue;
            // Counted afresh over the live points, so the cloud's total and its flag agree with
            // the points after any combine mode.
            int selected = 0;
            for (int p = 0; p < cloud->GetNumOfPoints(); ++p) {
                RePointCloudPoint& pt = cloud->GetPointAt(p);
                if (pt.IsDeleted())
                    continue;
                const int picked = inside(Transform(toEye, {pt.X(), pt.Y(), pt.Z()})) ? 1 : 0;
                pt.SetSelected(CombineSelection(pt.IsSelected(), picked, combineMode, subtract));
                selected += pt.IsSelected() ? 1 : 0;
            }
            cloud->m_nNumOfSelectedPoints = selected;
            cloud->SetFlag(RE_FLAG_ELEMENT_SELECTION, selected > 0 ? 1 : 0);
        }
    }
}

// Draws in the caller's current model-view, which has to be that of the view. A box being dragged
// is drawn even when it is not marked as shown.
void CDocView::DrawSelectionBox()
{
    const DocViewSelectionBox* box = SelectionBox();
    if (!box || box->box.m_bEmpty || m_bSubtract)
        return;
    const bool selected = box->box.IsSelected() != 0;
    if (!box->box.IsShown() && !selected)
        return;
    const auto back = Inverse(box->adModelView);
    if (!back)
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_POINT_BIT | GL_CURRENT_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The bounds are in the old eye space; this inverse takes them back to the model before the
    // current view applies.
    glMultMatrixd(back->data());
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    // Without the depth test the whole frame and its handles stay visible through the model.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_COLOR_LOGIC_OP);
    // Dotted while it waits, solid while a handle is dragged.
    if (!selected) {
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(2, 0xAAAA);
    }
    glColor3d(0.25, 0, 0.5);
    glLineWidth(2);
    const double* lo = box->box.m_Min;
    const double* hi = box->box.m_Max;
    auto corner = [&](int k) { glVertex3d(k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]); };
    glBegin(GL_LINES);
    // Bits 1, 2 and 4 of a corner number choose the upper x, y and z. Joining a corner only to
    // those with one more bit set draws each of the 12 edges once: corner 0 starts three, corner 7
    // none.
    for (int k = 0; k < 8; ++k)
        for (int bit : {1, 2, 4})
            if (!(k & bit)) {
                corner(k);
                corner(k | bit);
            }
    glEnd();
    if (box->box.TestFlag(kSelectionBoxWanted)) {
        glDisable(GL_LINE_STIPPLE);
        glPointSize(7);
        glBegin(GL_POINTS);
        for (int handle = 1; handle <= 2; ++handle) {
            const auto h = SelectionBoxHandle(*box, handle);
            glVertex3d(h[0], h[1], h[2]);
        }
        glEnd();
    }
    glPopMatrix();
    glPopAttrib();
}
