// The pick pass for the entity kinds beyond meshes and clouds: half-edge
// meshes and their elements, scan lines, reference axes, curves with their
// end points and handles, B-surfaces, the quadrics and the two-point line,
// and the walk over the model container's preview objects.
#include "view/uiOpenGLSelection.h"
#include "view/uiGLNurbs.h"
#include "view/uiSpherePiece.h"

#include "kernel/ReAux.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReScanLine.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "view/uiTessellator.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// NaN or infinite coordinates would spoil the primitive they are part of, so drawing code tests
// them here first.
bool Finite3(double x, double y, double z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

// Drops a point that is not finite instead of failing. Inside a line strip the neighbours are then
// joined directly; a GL_LINES pair that loses one end draws nothing, because OpenGL ignores
// incomplete primitives.
void Vertex(const RePoint<double>& p)
{
    if (Finite3(p[0], p[1], p[2]))
        glVertex3d(p[0], p[1], p[2]);
}

// Makes no check of its own: v must already be a valid vertex id. Ids that come out of Loop are,
// and other callers have to test theirs against the vertex count.
void Vertex(const ReHEMesh& mesh, int v)
{
    const double* p = mesh.GetVertex(v).m_Point;
    glVertex3d(p[0], p[1], p[2]);
}

// The vertex ids of the loop that starts at half-edge h; empty for a
// broken loop.
void Loop(const ReHEMesh& mesh, int h, std::vector<int>& out)
{
    out.clear();
    const int nh = mesh.GetNumOfHalfEdges(), nv = mesh.GetNumOfVertices();
    // The size limit ends walks that can never return to h, such as h -> 5 -> 6 -> 5. After more
    // steps than the mesh has half-edges the walk gives up and the list is emptied below.
    for (int k = h; k >= 0 && k < nh && static_cast<int>(out.size()) <= nh;) {
        const ReHalfEdge& e = mesh.GetHalfEdge(k);
        // One bad origin voids the whole loop, so callers may index vertices with whatever this
        // returns without testing again.
        if (e.m_nOrigin < 0 || e.m_nOrigin >= nv) {
            out.clear();
            return;
        }
        out.push_back(e.m_nOrigin);
        k = e.m_nNext;
        // Compared after the push, so h itself is listed once and the closing step does not repeat
        // it.
        if (k == h)
            return;
    }
    // Reached when the chain left the id range or never closed. Callers take the empty list as the
    // sign to skip the loop, so a partial one must not get out.
    out.clear();
}

// The half-edge ids of the loop that starts at h.
void LoopEdges(const ReHEMesh& mesh, int h, std::vector<int>& out)
{
    out.clear();
    const int nh = mesh.GetNumOfHalfEdges();
    // Same bounded walk as Loop, but origins are not looked at here. Whoever turns these ids into
    // vertices has to check the range of the origins.
    for (int k = h; k >= 0 && k < nh && static_cast<int>(out.size()) <= nh;) {
        out.push_back(k);
        k = mesh.GetHalfEdge(k).m_nNext;
        if (k == h)
            return;
    }
    out.clear();
}

// The vector from b to a, that is a minus b; the corner tests pass the corner as b to get the
// edges leaving it.
ReVector<double> Sub(const ReHEMesh& mesh, int a, int b)
{
    const double* p = mesh.GetVertex(a).m_Point;
    const double* q = mesh.GetVertex(b).m_Point;
    return ReVector<double>(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

// Point size of clouds and half-edge vertices: grows with the entity's
// size on screen, one more for small ones.
float PointSize(const ReEntity& entity, double viewScale, int count)
{
    const double diagonal = entity.GetMinMaxBox().DiagonalLength();
    // With a diagonal of 100 and a view scale of 0.2 this is 100 * 0.2 * 0.125 = 2.5, and a count
    // below 20000 makes it 3.5. The clamp keeps the result between 1 and 7, and a box without a
    // finite diagonal falls back to 1.
    double s = diagonal * viewScale * 0.125;
    s = std::isfinite(s) ? std::clamp(s, 1.0, 6.0) : 1.0;
    return static_cast<float>(s + (count < 20000 ? 1 : 0));
}

// A frame with its origin at o and axes x, y and their normalised cross
// product, multiplied onto the model-view matrix; false (nothing changed)
// for a degenerate frame.
bool MultFrame(const RePoint<double>& o, ReVector<double> x, ReVector<double> y)
{
    // The test is written as "not greater" so that NaN fails it as well as parallel or zero axes.
    // x and y are used at the length they come in, so axes that are not unit length scale what is
    // drawn.
    ReVector<double> z = x.Cross(y);
    if (!(z.SquareLength() > 1e-30))
        return false;
    z = z.Normalized();
    // OpenGL reads the array column by column: x, y, z, then the origin. A local point (r cos t, r
    // sin t, 0) thus lands at o + r cos t * x + r sin t * y.
    const double m[16] = {x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, z[0], z[1], z[2], 0, o[0], o[1], o[2], 1};
    // All values are tested before the matrix is touched, which keeps the promise that false
    // changes nothing. The caller still has to pop the matrix it pushed.
    for (double v : m)
        if (!std::isfinite(v))
            return false;
    glMultMatrixd(m);
    return true;
}

// Lets a unique_ptr own the GLU quadric, so it is released on every way out of the function.
struct QuadricDeleter {
    void operator()(GLUquadric* q) const { gluDeleteQuadric(q); }
};


}  // namespace

// Entry and name are made in one step, so after a reset the first entry belongs to name 2000, the
// second to 2001, and so on. Adding an entry without advancing the name, or the reverse, would
// shift every later lookup.
GLuint uiOpenGLSelection_c::NameFor(ReEntity* entity, int kind, int element, ReObject* object)
{
    m_PickedObjects.push_back({entity, element, kind, object});
    return m_nNextName++;
}

uiPickResult_s uiOpenGLSelection_c::Resolve(const uiPickHit_s& hit) const
{
    uiPickResult_s r;
    // The depth is kept even when the record turns out to stand for nothing; the kind stays
    // PK_NONE until something is recognised.
    r.nDepth = hit.nMinDepth;
    if (hit.names.empty())
        return r;
    // The outermost name decides which entity was hit. Name 0, which the pass loads as a
    // placeholder, lies below the first name handed out and so stands for nothing.
    const uiPickEntry_s* e = Entry(hit.names[0]);
    if (!e)
        return r;
    // A lone name says everything through its entry: whole entities, but also the vertices, faces
    // and half-edges of half-edge meshes, which are drawn under names of their own and not as a
    // pair.
    if (hit.names.size() == 1) {
        r.pEntity = e->pEntity;
        r.pObject = e->pObject ? e->pObject : e->pEntity;
        r.nKind = e->nKind;
        r.nElement = e->nElement;
        return r;
    }
    const GLuint sub = hit.names[1];
    r.pEntity = e->pEntity;
    r.pObject = e->pObject ? e->pObject : e->pEntity;
    // Clouds and meshes must be asked before the handle numbers, because their second name is a
    // plain index: point 1 of a cloud would otherwise be taken for handle 1. For the two-point
    // line pEntity is null, both casts give null, and the handle branch is reached.
    if (dynamic_cast<RePointCloud*>(e->pEntity)) {
        r.nKind = PK_CLOUDPOINT;
        r.nElement = static_cast<int>(sub);
    } else if (dynamic_cast<ReMesh*>(e->pEntity) || dynamic_cast<ReSubMesh*>(e->pEntity)) {
        r.nKind = PK_MESHFACE;
        r.nElement = static_cast<int>(sub);
    } else if (sub == 1 || sub == 2) {
        // Handle numbers cannot collide with curve end names, since those are handed out from 2000
        // upwards.
        r.nKind = PK_HANDLE;
        r.nElement = static_cast<int>(sub);
    } else if (const uiPickEntry_s* end = Entry(sub); end && end->pEntity == e->pEntity) {
        // Suppose a curve got 2000 and its ends 2001 and 2002. The record {2000, 2002} finds the
        // entry of the end and gives PK_CURVEEND with element 1. An entry that belongs to another
        // entity is refused by the comparison of pEntity.
        r.nKind = end->nKind;
        r.nElement = end->nElement;
    } else {
        // Entity and object were already filled in above, so the result is wiped as a whole;
        // otherwise a caller could see an entity with kind PK_NONE.
        r = uiPickResult_s{};
        r.nDepth = hit.nMinDepth;
    }
    return r;
}

bool uiOpenGLSelection_c::s_IsFaceConvex(const ReHEMesh& mesh, int face)
{
    if (face < 0 || face >= mesh.GetNumOfFaces())
        return false;
    std::vector<int> loop;
    // Only the outer loop is looked at. Faces with an inner loop have to be sorted out by the
    // caller, as HEFaces does. A broken loop comes back empty and counts as not convex.
    Loop(mesh, mesh.GetFace(face).m_nHalfEdge, loop);
    if (loop.size() == 3)
        return true;
    const std::size_t n = loop.size();
    if (n < 3)
        return false;
    bool haveReference = false;
    ReVector<double> reference;
    for (std::size_t i = 0; i < n; ++i) {
        const int a = loop[(i + n - 1) % n], v = loop[i], b = loop[(i + 1) % n];
        // The cross product of the two edges leaving the corner points to one side for one turning
        // sense and to the other side for the opposite one. For (0,0), (4,0), (1,1), (0,4) the z
        // values are -16, -4 and +8; the third opposes the first, so the face is not convex.
        const ReVector<double> c = Sub(mesh, a, v).Cross(Sub(mesh, b, v));
        // Nearly straight corners give a tiny vector whose direction means little, so they neither
        // set the reference nor fail the face. If every corner is like that, the answer is true.
        if (c.SquareLength() < 1e-6)
            continue;
        if (!haveReference) {
            reference = c;
            haveReference = true;
        } else if (c.Dot(reference) < 0) {
            return false;
        }
    }
    return true;
}

// The faces of a half-edge mesh as triangles: single triangles first, then
// quads split across the diagonal their corner test gives, then convex
// faces as fans, then the rest through the tessellator; each face under a
// name of its own when named.
void uiOpenGLSelection_c::HEFaces(const ReHEMesh& mesh, const std::vector<int>& faces, bool named)
{
    std::vector<int> triangles, quads, convex, other;
    std::vector<int> loop;
    for (int f : faces) {
        const ReHEFace& face = mesh.GetFace(f);
        // Deleted faces are dropped here, which is why callers can pass the full list of face ids.
        if (face.is_deleted())
            continue;
        Loop(mesh, face.m_nHalfEdge, loop);
        if (loop.size() < 3)
            continue;
        // A hole comes before the corner count: even a triangle with an inner loop needs the
        // tessellator, since a fan would fill the hole.
        if (face.m_nInnerLoop >= 0)
            other.push_back(f);
        else if (loop.size() == 3)
            triangles.push_back(f);
        else if (loop.size() == 4)
            quads.push_back(f);
        else if (s_IsFaceConvex(mesh, f))
            convex.push_back(f);
        else
            other.push_back(f);
    }
    // Must run before the glBegin of the face, because OpenGL refuses glLoadName between glBegin
    // and glEnd. Without naming, the faces fall under whatever name is current.
    auto begin = [&](int f) {
        if (named)
            glLoadName(NameFor(const_cast<ReHEMesh*>(&mesh), PK_HEFACE, f, &const_cast<ReHEMesh&>(mesh).GetFace(f)));
    };
    // Triangles around corner first, with indices wrapping around the loop. For four corners and
    // first = 3 they are (3, 0, 1) and (3, 1, 2), so the quad is cut along the diagonal from 3 to
    // 1.
    auto fan = [&](const std::vector<int>& p, std::size_t first) {
        const std::size_t n = p.size();
        glBegin(GL_TRIANGLES);
        for (std::size_t k = 1; k + 1 < n; ++k) {
            Vertex(mesh, p[first]);
            Vertex(mesh, p[(first + k) % n]);
            Vertex(mesh, p[(first + k + 1) % n]);
        }
        glEnd();
    };
    for (int f : triangles) {
        begin(f);
        Loop(mesh, mesh.GetFace(f).m_nHalfEdge, loop);
        fan(loop, 0);
    }
    for (int f : quads) {
        begin(f);
        Loop(mesh, mesh.GetFace(f).m_nHalfEdge, loop);
        const ReVector<double> normal = mesh.GetFaceNormal(f);
        // The fan's start picks the diagonal: 0 or 2 cuts between corners 0 and 2, while 1 or 3
        // cuts between 1 and 3. Corners 0 to 2 are tested and the first that matches is taken; 3
        // remains when none does.
        int split = 3;
        for (int l = 0; l < 3; ++l) {
            const ReVector<double> c = Sub(mesh, loop[(l + 3) % 4], loop[l]).Cross(Sub(mesh, loop[(l + 1) % 4], loop[l]));
            if (c.SquareLength() > 1e-6 && c.Dot(normal) < 0) {
                split = l;
                break;
            }
        }
        fan(loop, static_cast<std::size_t>(split));
    }
    for (int f : convex) {
        begin(f);
        Loop(mesh, mesh.GetFace(f).m_nHalfEdge, loop);
        fan(loop, 0);
    }
    if (other.empty())
        return;
    uiTessellator_c tess;
    std::vector<int> inner;
    for (int f : other) {
        begin(f);
        const ReHEFace& face = mesh.GetFace(f);
        // The outer contour comes first, the hole after it. The lists hold pointers into the
        // mesh's own vertices, so the mesh must not change until the polygon has been tessellated.
        std::vector<std::vector<const double*>> loops(1);
        Loop(mesh, face.m_nHalfEdge, loop);
        for (int v : loop)
            loops[0].push_back(mesh.GetVertex(v).m_Point);
        if (face.m_nInnerLoop >= 0) {
            Loop(mesh, face.m_nInnerLoop, inner);
            loops.emplace_back();
            for (int v : inner)
                loops.back().push_back(mesh.GetVertex(v).m_Point);
        }
        tess.TessellatePolygon(loops);
    }
}

void uiOpenGLSelection_c::PickHEMesh(ReHEMesh& mesh)
{
    const int filter = m_nPickFilter;
    if (filter & OT_HEMESH)
        glLoadName(NameFor(&mesh));
    const int nv = mesh.GetNumOfVertices();
    // Pairs with the glPopAttrib at the end, so point size and line width do not leak into the
    // next entity; an early return added in between would break the pairing.
    glPushAttrib(GL_POINT_BIT | GL_LINE_BIT);
    glPointSize(PointSize(mesh, m_dViewScale, nv));
    if (filter & (OT_MESH | OT_SUBMESH)) {
        glBegin(GL_POINTS);
        for (int v = 0; v < nv; ++v)
            if (!mesh.GetVertex(v).TestFlag(RE_FLAG_SELECTED | RE_FLAG_DELETED))
                Vertex(mesh, v);
        glEnd();
    }
    if (filter & kPickHEVertices)
        for (int v = 0; v < nv; ++v) {
            if (mesh.GetVertex(v).is_deleted())
                continue;
            // Every vertex needs a glBegin and glEnd of its own, since the name cannot change
            // inside one.
            glLoadName(NameFor(&mesh, PK_HEVERTEX, v, &mesh.GetVertex(v)));
            glBegin(GL_POINTS);
            Vertex(mesh, v);
            glEnd();
        }
    std::vector<int> all(static_cast<std::size_t>(mesh.GetNumOfFaces()));
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        all[static_cast<std::size_t>(f)] = f;
    if (Filled() && (filter & OT_HEMESH))
        HEFaces(mesh, all, false);
    if (Filled() && (filter & kPickMeshFaces))
        HEFaces(mesh, all, true);
    // Mode 0 is both filled and lined, 1 only filled, 2 only lined; any other mode draws neither
    // faces nor edges here.
    const bool lineMode = m_nDisplayMode == 0 || m_nDisplayMode == 2;
    if (lineMode && (filter & (OT_HEMESH | kPickEdges))) {
        glLineWidth(1);
        std::vector<int> edges;
        const int nh = mesh.GetNumOfHalfEdges();
        auto drawLoop = [&](int h, bool named) {
            LoopEdges(mesh, h, edges);
            for (int e : edges) {
                // A half-edge runs from its own origin to the origin of the next one. Reading the
                // next one needs no test, because LoopEdges returns closed loops only; the origins
                // do, as it leaves them unchecked.
                const int to = mesh.GetHalfEdge(mesh.GetHalfEdge(e).m_nNext).m_nOrigin;
                const int from = mesh.GetHalfEdge(e).m_nOrigin;
                if (from < 0 || to < 0 || from >= nv || to >= nv)
                    continue;
                if (named)
                    glLoadName(NameFor(&mesh, PK_HALFEDGE, e, const_cast<ReHalfEdge*>(&mesh.GetHalfEdge(e))));
                glBegin(GL_LINES);
                Vertex(mesh, from);
                Vertex(mesh, to);
                glEnd();
            }
        };
        // The first round draws all loops without making names, for picks of the whole mesh; the
        // second gives each half-edge a name. An edge between two faces is drawn once from each
        // side, so a named pick can report two half-edges for it.
        for (bool named : {false, true}) {
            if ((named && !(filter & kPickEdges)) || (!named && !(filter & OT_HEMESH)))
                continue;
            for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
                const ReHEFace& face = mesh.GetFace(f);
                if (face.is_deleted())
                    continue;
                if (face.m_nHalfEdge >= 0 && face.m_nHalfEdge < nh)
                    drawLoop(face.m_nHalfEdge, named);
                if (face.m_nInnerLoop >= 0 && face.m_nInnerLoop < nh)
                    drawLoop(face.m_nInnerLoop, named);
            }
        }
    }
    glPopAttrib();
}

void uiOpenGLSelection_c::PickHESubMesh(ReHESubMesh& subMesh)
{
    // The sub-mesh holds only face and half-edge ids; all geometry is read from the parent, so
    // without one there is nothing to draw.
    ReHEMesh* mesh = subMesh.GetParentMesh();
    if (!mesh)
        return;
    const int filter = m_nPickFilter;
    const int nf = mesh->GetNumOfFaces(), nh = mesh->GetNumOfHalfEdges(), nv = mesh->GetNumOfVertices();
    auto face = [&](int id, bool named) {
        // The ids are checked against the parent, which may have deleted faces the sub-mesh still
        // lists. The name is made last, so a skipped face uses up none.
        if (id < 0 || id >= nf || mesh->GetFace(id).is_deleted())
            return;
        int a = -1, b = -1, c = -1;
        if (!mesh->get_three_vertices(id, a, b, c))
            return;
        if (named)
            glLoadName(NameFor(&subMesh, PK_HEFACE, id, &mesh->GetFace(id)));
        glBegin(GL_TRIANGLES);
        Vertex(*mesh, a);
        Vertex(*mesh, b);
        Vertex(*mesh, c);
        glEnd();
    };
    if (filter & OT_HESUBMESH) {
        glLoadName(NameFor(&subMesh));
        if (Filled())
            for (int i = 0; i < subMesh.GetNumOfFaces(); ++i)
                face(subMesh.GetInnerFaceIDAt(i), false);
    }
    if (Filled() && (filter & kPickMeshFaces))
        for (int i = 0; i < subMesh.GetNumOfFaces(); ++i)
            face(subMesh.GetInnerFaceIDAt(i), true);
    // Unlike in PickHEMesh, the display mode is not asked here. The entries carry the sub-mesh as
    // entity but the half-edge id and record of the parent.
    if (filter & kPickEdges) {
        glPushAttrib(GL_LINE_BIT);
        glLineWidth(1);
        for (int i = 0; i < subMesh.GetNumOfEdges(); ++i) {
            const int h = subMesh.GetInnerEdgeIDAt(i);
            if (h < 0 || h >= nh || mesh->GetHalfEdge(h).is_deleted())
                continue;
            int from = -1, to = -1;
            if (!mesh->get_two_vertices(h, from, to) || from < 0 || to < 0 || from >= nv || to >= nv)
                continue;
            glLoadName(NameFor(&subMesh, PK_HALFEDGE, h, const_cast<ReHalfEdge*>(&mesh->GetHalfEdge(h))));
            glBegin(GL_LINES);
            Vertex(*mesh, from);
            Vertex(*mesh, to);
            glEnd();
        }
        glPopAttrib();
    }
}

void uiOpenGLSelection_c::PickScanLine(ReScanLine& line)
{
    glLoadName(NameFor(&line));
    glBegin(line.IsClosed() ? GL_LINE_LOOP : GL_LINE_STRIP);
    for (int i = 0; i < line.GetNumOfPoints(); ++i)
        Vertex(line.GetPoint(i));
    glEnd();
}

void uiOpenGLSelection_c::PickAuxAxis(ReAuxAxis& axis)
{
    glLoadName(NameFor(&axis));
    // The line bit restores the stipple pattern, the enable bit the switch for it; both are needed
    // to leave the state as it was.
    glPushAttrib(GL_LINE_BIT | GL_ENABLE_BIT);
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(2, 0x1FE3);
    glBegin(GL_LINES);
    Vertex(axis.BeginPoint());
    Vertex(axis.EndPoint());
    glEnd();
    glPopAttrib();
}

void uiOpenGLSelection_c::PickCircleArc(ReCircleArc& arc)
{
    // Written as "not greater than zero" so that a NaN radius is turned away too.
    if (!(arc.m_dRadius > 0) || !std::isfinite(arc.m_dRadius))
        return;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // MultFrame leaves the matrix alone on failure, but the push above still has to be undone
    // before leaving.
    if (!MultFrame(arc.m_Center, arc.m_XDir, arc.m_YDir)) {
        glPopMatrix();
        return;
    }
    glLoadName(NameFor(&arc));
    // On a selected arc the curve itself becomes handle 1 and the centre handle 2, so its records
    // read {arc, 1} or {arc, 2}. Otherwise the arc is drawn under its single name.
    const bool handles = m_bPickHandles && arc.IsSelected();
    if (handles) {
        glPushName(1);
    }
    // The arc as a polyline in 4-degree steps, the last step shorter.
    const double toRadians = std::acos(-1.0) / 180;
    const double start = arc.m_dStartAngle, end = arc.m_dEndAngle;
    if (std::isfinite(start) && std::isfinite(end) && end > start) {
        glBegin(GL_LINE_STRIP);
        // The angle is cut off at the end and the loop left only after that vertex is drawn, so
        // the end is exact: 0 to 10 degrees gives vertices at 0, 4, 8 and 10. A full circle from 0
        // to 360 closes on its first point.
        for (double a = start;; a += 4) {
            const double t = std::min(a, end) * toRadians;
            glVertex3d(arc.m_dRadius * std::cos(t), arc.m_dRadius * std::sin(t), 0);
            if (a >= end)
                break;
        }
        glEnd();
    }
    if (handles) {
        // Replaces the pushed 1, leaving the arc's own name beneath it. The matrix still holds the
        // arc's frame, so the local origin is the centre.
        glLoadName(2);
        glPushAttrib(GL_POINT_BIT);
        glPointSize(5);
        glBegin(GL_POINTS);
        glVertex3d(0, 0, 0);
        glEnd();
        glPopAttrib();
        glPopName();
    }
    glPopMatrix();
}

void uiOpenGLSelection_c::PickEllipseArc(ReEllipseArc& arc)
{
    const double a = arc.m_dMajorRadius, b = arc.m_dMinorRadius;
    if (!(a > 0) || !(b > 0) || !std::isfinite(a) || !std::isfinite(b))
        return;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    if (!MultFrame(arc.m_Center, arc.m_MajorAxis, arc.m_MinorAxis)) {
        glPopMatrix();
        return;
    }
    glLoadName(NameFor(&arc));
    const double toRadians = std::acos(-1.0) / 180;
    const double start = arc.m_dStartAngle, end = arc.m_dEndAngle;
    if (std::isfinite(start) && std::isfinite(end) && end > start) {
        glBegin(GL_LINE_STRIP);
        for (double d = start;; d += 4) {
            // This is the parameter of the ellipse, not the polar angle; the two agree between the
            // axes only when both radii are equal.
            const double t = std::min(d, end) * toRadians;
            glVertex3d(a * std::cos(t), b * std::sin(t), 0);
            if (d >= end)
                break;
        }
        glEnd();
    }
    if (arc.IsComplete()) {
        // The foci lie on the major axis: radii 5 and 3 give sqrt(25 - 9) = 4 to each side. Should
        // the second radius be the larger, the difference is held at 0 and both points fall on the
        // centre. They share the ellipse's name, so hitting one picks the whole.
        const double f = std::sqrt(std::max(0.0, a * a - b * b));
        glPushAttrib(GL_POINT_BIT);
        glPointSize(5);
        glBegin(GL_POINTS);
        glVertex3d(f, 0, 0);
        glVertex3d(-f, 0, 0);
        glEnd();
        glPopAttrib();
    }
    glPopMatrix();
}

void uiOpenGLSelection_c::PickLineSegment(ReLineSeg& segment)
{
    const RePoint<double> b = segment.GetBeginPoint(), e = segment.GetEndPoint();
    glLoadName(NameFor(&segment));
    glBegin(GL_LINES);
    Vertex(b);
    Vertex(e);
    glEnd();
    if (m_bPickHandles && segment.IsSelected()) {
        glPushAttrib(GL_POINT_BIT);
        glPointSize(5);
        // The line was drawn before this push, so a hit on it still names the segment as a whole;
        // only the end points carry a handle number, 1 for the begin and 2 for the end.
        glPushName(1);
        glBegin(GL_POINTS);
        Vertex(b);
        glEnd();
        glLoadName(2);
        glBegin(GL_POINTS);
        Vertex(e);
        glEnd();
        glPopName();
        glPopAttrib();
    }
}

void uiOpenGLSelection_c::PickCurve(ReBCurve& curve)
{
    const int filter = m_nPickFilter;
    // Clears the name of the previous object, so a curve the filter turns away leaves nothing
    // stale behind. The name stack must not be empty here; PickObjectList pushes its first name
    // for that.
    glLoadName(0);
    switch (curve.GetObjectType()) {
    case OT_CIRCLEARC:
        if (filter & OT_CIRCLEARC)
            PickCircleArc(static_cast<ReCircleArc&>(curve));
        return;
    case OT_ELLIPSEARC:
        if (filter & OT_ELLIPSEARC)
            PickEllipseArc(static_cast<ReEllipseArc&>(curve));
        return;
    case OT_LINESEG:
        if (filter & OT_LINESEG)
            PickLineSegment(static_cast<ReLineSeg&>(curve));
        return;
    default: break;
    }
    // A filter of exactly OT_LINE leaves out general B-curves; curve types not handled above,
    // other than OT_BCURVE, go on.
    if (filter == OT_LINE && curve.GetObjectType() == OT_BCURVE)
        return;
    const GLuint name = NameFor(&curve);
    glLoadName(name);
    GLDrawBCurve(curve);
    if (filter & kPickCurveEnds) {
        // The ends where the curve evaluates them, each under a name of its
        // own below the curve's.
        curve.GetBeginPntAndEndPnt();
        glPushAttrib(GL_POINT_BIT);
        glPointSize(6);
        // Opens a second level, whose placeholder is replaced at once. Elements are 0 for the
        // begin and 1 for the end, but what lands in the record is the table name, which Resolve
        // looks up.
        glPushName(0);
        glLoadName(NameFor(&curve, PK_CURVEBEGIN, 0, &curve));
        glBegin(GL_POINTS);
        Vertex(curve.m_BeginPnt);
        glEnd();
        glLoadName(NameFor(&curve, PK_CURVEEND, 1, &curve));
        glBegin(GL_POINTS);
        Vertex(curve.m_EndPnt);
        glEnd();
        glPopName();
        glPopAttrib();
    }
}

void uiOpenGLSelection_c::PickBSurface(ReBSurface& surface)
{
    // Tested first, so a surface that cannot be hit costs neither a name nor the work of building
    // its arrays.
    if (MissesPickLine(surface))
        return;
    std::vector<float> net, ku, kv;
    if (!GLSurfaceArrays(surface, net, ku, kv))
        return;
    const int nv = surface.GetNumOfCtrlPnts_V();
    // GLU wants the order of the surface, which is the degree plus one.
    const int ou = surface.GetDegree_U() + 1, ov = surface.GetDegree_V() + 1;
    glLoadName(NameFor(&surface));
    GLNurbsRenderer nurbs(gluNewNurbsRenderer());
    if (!nurbs)
        return;
    const double diagonal = surface.GetMinMaxBox().DiagonalLength();
    // A larger tolerance samples more coarsely. Diagonal 10 at view scale 0.5 gives 750; diagonal
    // 1 at scale 1 would give 150 and is raised to 300, which is also the value for a box that is
    // not finite.
    const double tolerance = std::max(300.0, std::isfinite(diagonal) ? diagonal * m_dViewScale * 150 : 300.0);
    gluNurbsProperty(nurbs.get(), GLU_SAMPLING_TOLERANCE, static_cast<GLfloat>(tolerance));
    gluNurbsProperty(nurbs.get(), GLU_DISPLAY_MODE, Filled() ? GLU_FILL : GLU_OUTLINE_PATCH);
    gluNurbsProperty(nurbs.get(), GLU_CULLING, GL_FALSE);
    gluBeginSurface(nurbs.get());
    // Control points are four floats each, with v running fastest: a step in v is 4 floats, a step
    // in u a whole row. With 5 points in v the next u begins 20 floats on. Swapping the strides
    // would transpose the net.
    gluNurbsSurface(nurbs.get(), static_cast<GLint>(ku.size()), ku.data(), static_cast<GLint>(kv.size()), kv.data(),
                    4 * nv, 4, net.data(), ou, ov, GL_MAP2_VERTEX_4);
    gluEndSurface(nurbs.get());
}

namespace {

// The side of a cone or cylinder in the frame of its profile circle: a quad
// strip of 33 vertex pairs over the profile's angular span.
void ConicalSide(const ReCircleArc& profile, double r0, double r1, double height)
{
    const double toRadians = std::acos(-1.0) / 180;
    const double s = profile.m_dStartAngle * toRadians, e = profile.m_dEndAngle * toRadians;
    if (!std::isfinite(s) || !std::isfinite(e) || !std::isfinite(height))
        return;
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i <= 32; ++i) {
        // The parameter runs from start to end inclusive, so a span of 90 degrees advances by
        // 2.8125 degrees per pair. Only the side is made, no end caps, and a radius of 0 draws
        // that end together into a tip.
        const double t = s + (e - s) * i / 32;
        glVertex3d(r0 * std::cos(t), r0 * std::sin(t), 0);
        glVertex3d(r1 * std::cos(t), r1 * std::sin(t), height);
    }
    glEnd();
}

}  // namespace

void uiOpenGLSelection_c::PickQuadricCone(ReQuadricCone& cone)
{
    if (MissesPickLine(cone))
        return;
    // The profile is a new object owned here. Only its axes and angles are used; origin, radii and
    // height come from the cone itself.
    std::unique_ptr<ReCircleArc> profile(cone.CreateExtrusionProfile());
    if (!profile)
        return;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The name is made only once the frame is good, while the pop below runs either way.
    if (MultFrame(cone.m_Origin, profile->m_XDir, profile->m_YDir)) {
        glLoadName(NameFor(&cone));
        ConicalSide(*profile, cone.m_dBaseRadius, cone.m_dTopRadius, cone.m_dHeight);
    }
    glPopMatrix();
}

void uiOpenGLSelection_c::PickQuadricCylinder(ReQuadricCylinder& cylinder)
{
    if (MissesPickLine(cylinder))
        return;
    std::unique_ptr<ReCircleArc> profile(cylinder.CreateExtrusionProfile());
    if (!profile)
        return;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    if (MultFrame(cylinder.m_Origin, profile->m_XDir, profile->m_YDir)) {
        glLoadName(NameFor(&cylinder));
        // Equal radii at both ends turn the conical side into a cylinder.
        ConicalSide(*profile, cylinder.m_dRadius, cylinder.m_dRadius, cylinder.m_dLength);
    }
    glPopMatrix();
}

void uiOpenGLSelection_c::PickQuadricPlane(ReQuadricPlane& plane)
{
    RePoint<double> corners[4];
    plane.GetPlaneExtension(corners);
    // All four corners are checked before a name is made, since dropping a single one would change
    // the shape instead of skipping it.
    for (const auto& p : corners)
        if (!Finite3(p[0], p[1], p[2]))
            return;
    glLoadName(NameFor(&plane));
    // Filled, the plane can be hit anywhere inside; as a loop only its outline can.
    glBegin(Filled() ? GL_POLYGON : GL_LINE_LOOP);
    for (const auto& p : corners)
        glVertex3d(p[0], p[1], p[2]);
    glEnd();
}

void uiOpenGLSelection_c::PickQuadricSphere(ReQuadricSphere& sphere)
{
    if (MissesPickLine(sphere) || !(sphere.m_dRadius > 0) || !std::isfinite(sphere.m_dRadius) ||
        !Finite3(sphere.m_Center[0], sphere.m_Center[1], sphere.m_Center[2]))
        return;
    // Modes 0 and 1 fill, 2 draws lines and anything else points; pieces and full spheres use the
    // same choice.
    const GLenum style = Filled() ? GLU_FILL : m_nDisplayMode == 2 ? GLU_LINE : GLU_POINT;
    if (sphere.IsPiece()) {
        glLoadName(NameFor(&sphere));
        EmitSpherePiece(sphere, style);
        return;
    }
    std::unique_ptr<GLUquadric, QuadricDeleter> quadric(gluNewQuadric());
    if (!quadric)
        return;
    glLoadName(NameFor(&sphere));
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // gluSphere draws around the local origin, so the centre is moved there within the pushed
    // matrix.
    glTranslated(sphere.m_Center[0], sphere.m_Center[1], sphere.m_Center[2]);
    gluQuadricOrientation(quadric.get(), GLU_OUTSIDE);
    gluQuadricDrawStyle(quadric.get(), style);
    gluSphere(quadric.get(), sphere.m_dRadius, 32, 32);
    glPopMatrix();
}

void uiOpenGLSelection_c::PickTwoPointLine(ReBox& line)
{
    // This object is no entity, so the entry's entity is null and Resolve hands it back through
    // pObject.
    glLoadName(NameFor(nullptr, PK_ENTITY, -1, &line));
    const double* p1 = line.m_Min;
    const double* p2 = line.m_Max;
    const double mx = (p1[0] + p2[0]) / 2, my = (p1[1] + p2[1]) / 2;
    // Each handle is a point with a small cross at the middle in x and y. From (0, 0, 0) to (64,
    // 32, 10) the centre is (32, 16) and the arms reach 2 in x and 1 in y.
    const double ax = (p2[0] - p1[0]) / 32, ay = (p2[1] - p1[1]) / 32;
    glPushAttrib(GL_POINT_BIT | GL_LINE_BIT);
    glPointSize(1);
    glLineWidth(1);
    glPushName(1);
    for (int handle : {1, 2}) {
        // Handle 1 sits at the height of m_Max, handle 2 at that of m_Min. Nothing is drawn under
        // the object's name alone, so each of its records has a handle number.
        const double z = handle == 1 ? p2[2] : p1[2];
        glLoadName(static_cast<GLuint>(handle));
        glBegin(GL_POINTS);
        glVertex3d(mx, my, z);
        glEnd();
        glBegin(GL_LINES);
        glVertex3d(mx - ax, my, z);
        glVertex3d(mx + ax, my, z);
        glVertex3d(mx, my - ay, z);
        glVertex3d(mx, my + ay, z);
        glEnd();
    }
    glPopName();
    glPopAttrib();
}

void uiOpenGLSelection_c::PickObjectList(const std::list<ReObject*>& temporaryObjects)
{
    // glLoadName only works on a stack that is not empty; this placeholder is what the functions
    // called below replace.
    glPushName(0);
    const int filter = m_nPickFilter;
    for (ReObject* o : temporaryObjects) {
        if (!o || !o->IsShown() || o->IsDeleted())
            continue;
        // The type code picks the case and the dynamic_cast confirms the class, so an object whose
        // code and class disagree is skipped.
        switch (static_cast<std::uint32_t>(o->GetObjectType())) {
        case OT_MESH:
            if (auto* mesh = dynamic_cast<ReMesh*>(o))
                PickMesh(*mesh);
            break;
        case OT_SUBMESH:
            if (auto* sub = dynamic_cast<ReSubMesh*>(o))
                PickSubMesh(*sub);
            break;
        case OT_POINTCLOUD:
        case OT_COLORPOINTCLOUD:
            if (auto* cloud = dynamic_cast<RePointCloud*>(o))
                PickPointCloud(*cloud);
            break;
        case OT_HEMESH:
            if (auto* mesh = dynamic_cast<ReHEMesh*>(o))
                PickHEMesh(*mesh);
            break;
        case OT_HESUBMESH:
            if (auto* sub = dynamic_cast<ReHESubMesh*>(o))
                PickHESubMesh(*sub);
            break;
        case OT_BSURFACE:
            if (filter & OT_BSURFACE)
                if (auto* surface = dynamic_cast<ReBSurface*>(o))
                    PickBSurface(*surface);
            break;
        case OT_QUADRICCONE:
            if (auto* q = dynamic_cast<ReQuadricCone*>(o))
                PickQuadricCone(*q);
            break;
        case OT_QUADRICCYLINDER:
            if (auto* q = dynamic_cast<ReQuadricCylinder*>(o))
                PickQuadricCylinder(*q);
            break;
        case OT_QUADRICPLANE:
            if (auto* q = dynamic_cast<ReQuadricPlane*>(o))
                PickQuadricPlane(*q);
            break;
        case OT_QUADRICSPHERE:
            if (auto* q = dynamic_cast<ReQuadricSphere*>(o))
                PickQuadricSphere(*q);
            break;
        // Arcs go straight to their own functions here, without the filter tests that PickCurve
        // makes.
        case OT_CIRCLEARC:
            if (auto* arc = dynamic_cast<ReCircleArc*>(o))
                PickCircleArc(*arc);
            break;
        case OT_ELLIPSEARC:
            if (auto* arc = dynamic_cast<ReEllipseArc*>(o))
                PickEllipseArc(*arc);
            break;
        case OT_LINESEG:
        case OT_LINE:
        case OT_BCURVE:
        case OT_BCURVE2:
            // Segments pass two tests: this bit here, then their own OT_LINESEG bit in PickCurve.
            if (filter & OT_BCURVE)
                if (auto* curve = dynamic_cast<ReBCurve*>(o))
                    PickCurve(*curve);
            break;
        case OT_SCANLINE:
            if (auto* line = dynamic_cast<ReScanLine*>(o))
                PickScanLine(*line);
            break;
        case OT_AUXAXIS:
            if (auto* axis = dynamic_cast<ReAuxAxis*>(o))
                PickAuxAxis(*axis);
            break;
        case OT_TWOPOINTLINE:
            if (auto* box = dynamic_cast<ReBox*>(o))
                PickTwoPointLine(*box);
            break;
        default: break;
        }
    }
    // Takes the placeholder off again; the functions above must pop every name they push, or this
    // would remove the wrong level.
    glPopName();
}
