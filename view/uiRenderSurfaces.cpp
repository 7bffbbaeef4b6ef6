// The renderer's surfaces, curves and quadrics: GLU NURBS tessellated once
// per change into display lists, quadrics as strips and GLU spheres.
#include "view/uiOpenGLRender.h"
#include "view/uiGLNurbs.h"
#include "view/uiSpherePiece.h"

#include "kernel/ReCurve.h"
#include "kernel/ReSurface.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Guards vertices before they reach GL; one NaN or infinite coordinate is enough to fail.
bool Finite3(double x, double y, double z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

void Colour(const ReColor& c) { glColor3ub(c.m_r, c.m_g, c.m_b); }

// Folds the style, the display generation, the counts, the degrees, the weighted control points
// and the knots into one value for m_Cache.List. Colour is not part of it, because the list
// records geometry only and DrawBSurface sets colour or material before calling it. Anything new
// that changes the tessellation has to be mixed in here too.
std::uint64_t SurfaceSignature(const ReBSurface& s, int style)
{
    std::uint64_t sig = MixSignature(EntityDisplayGeneration(&s), static_cast<std::uint64_t>(style));
    // Both counts share one word, U in the high half: 4 by 7 points gives 4 * 2^32 + 7, so it
    // differs from 7 by 4.
    sig = MixSignature(sig, static_cast<std::uint64_t>(s.GetNumOfCtrlPnts_U()) << 32 | s.GetNumOfCtrlPnts_V());
    sig = MixSignature(sig, static_cast<std::uint64_t>(s.GetDegree_U()) << 32 | s.GetDegree_V());
    for (const ReCPoint& p : s.m_CtrlPnts)
        for (double c : {p.m_x, p.m_y, p.m_z, p.m_w})
            sig = MixSignature(sig, c);
    for (double k : s.m_KnotsU)
        sig = MixSignature(sig, k);
    for (double k : s.m_KnotsV)
        sig = MixSignature(sig, k);
    return sig;
}

}  // namespace

// Sets the GL state for the display mode, then replays up to two cached lists: faces or polygon
// outlines first, patch outlines second. A surface flagged RE_FLAG_SELECTED_HIDDEN is drawn even
// when it is not shown, but only as red patch outlines.
void uiOpenGLRender_c::DrawBSurface(const ReBSurface& surface)
{
    const bool listed = surface.TestFlag(RE_FLAG_SELECTED_HIDDEN) != 0;
    if (!surface.IsShown() && !listed)
        return;
    std::vector<float> net, ku, kv;
    if (!GLSurfaceArrays(surface, net, ku, kv))
        return;
    const ReColor colour = surface.IsSelected() ? s_SelectionColor : surface.GetColor();
    const double diagonal = surface.GetMinMaxBox().DiagonalLength();
    // Tessellation in model units, so a list stays right at any zoom.
    const float tolerance = static_cast<float>(std::isfinite(diagonal) && diagonal > 0 ? diagonal / 64 : 1.0);
    auto send = [&](GLUnurbs* nurbs, GLenum display) {
        // Path length in object space limits the length of a tessellated edge in model units. A
        // box diagonal of 128 gives a tolerance of 2; an empty or non-finite box falls back to 1.
        gluNurbsProperty(nurbs, GLU_SAMPLING_METHOD, GLU_OBJECT_PATH_LENGTH);
        gluNurbsProperty(nurbs, GLU_SAMPLING_TOLERANCE, tolerance);
        gluNurbsProperty(nurbs, GLU_DISPLAY_MODE, static_cast<GLfloat>(display));
        // Culling would drop whatever lies outside the view at compile time, and the list would
        // then lack those parts once the view moves.
        gluNurbsProperty(nurbs, GLU_CULLING, GL_FALSE);
        gluBeginSurface(nurbs);
        // Control point (i, j) starts at float 4 * (i * countV + j), so V runs fastest: with 5
        // points in V the U stride is 20 floats. GLU takes orders, not degrees, hence the + 1 on
        // both.
        gluNurbsSurface(nurbs, static_cast<GLint>(ku.size()), ku.data(), static_cast<GLint>(kv.size()), kv.data(),
                        4 * surface.GetNumOfCtrlPnts_V(), 4, net.data(), surface.GetDegree_U() + 1,
                        surface.GetDegree_V() + 1, GL_MAP2_VERTEX_4);
        gluEndSurface(nurbs);
    };
    // The style number keeps the fill (0), polygon outline (1) and patch outline (2) lists of one
    // surface apart in the cache; a new display kind needs a number of its own.
    auto drawList = [&](int style, GLenum display) {
        bool compile = false;
        const GLuint list = m_Cache.List(&surface, style, SurfaceSignature(surface, style), compile);
        if (!list)
            return;
        if (compile) {
            GLNurbsRenderer nurbs(gluNewNurbsRenderer());
            if (!nurbs)
                return;
            // GL_COMPILE only records, so the glCallList below draws the surface both on the
            // compiling pass and on later ones.
            glNewList(list, GL_COMPILE);
            send(nurbs.get(), display);
            glEndList();
        }
        glCallList(list);
    };
    // GL_EVAL_BIT and GL_ENABLE_BIT are saved because NURBS drawing goes through GL evaluators and
    // the shaded branch turns on automatic normals.
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT | GL_EVAL_BIT | GL_LINE_BIT);
    if (!listed) {
        if (IsShadedMode(m_nDisplayMode)) {
            glEnable(GL_LIGHTING);
            glEnable(GL_LIGHT0);
            // The arrays carry no normals, so the evaluators derive them from the surface;
            // GL_NORMALIZE brings them to unit length for the lighting.
            glEnable(GL_AUTO_NORMAL);
            glEnable(GL_NORMALIZE);
            SetTwoSidedMaterial(colour, !surface.IsSelected() && !surface.IsTemporary(), 1.0f);
            // Pushes the filled faces slightly back in depth, so that the patch outlines drawn at
            // the same depth afterwards are not broken up by them.
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(1, 1);
            drawList(0, GLU_FILL);
            glDisable(GL_POLYGON_OFFSET_FILL);
            glDisable(GL_LIGHTING);
        } else {
            Colour(colour);
            drawList(1, GLU_OUTLINE_POLYGON);
        }
    }
    if (m_nDisplayMode == RDM_SHADED_EDGES || listed) {
        if (listed) {
            glColor3f(1, 0, 0);
        } else {
            glColor3f(0, 0, 0);
        }
        drawList(2, GLU_OUTLINE_PATCH);
    }
    glPopAttrib();
}

// Draws the curve by type, then its two end points on top. The flag for hidden selected curves
// wins over selection, and selection over the curve's own colour; temporary curves are yellow.
void uiOpenGLRender_c::DrawBCurve(const ReBCurve& curve)
{
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT | GL_POINT_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);  // curves show through everything
    glDisable(GL_LIGHTING);
    float width = 2;
    if (curve.TestFlag(RE_FLAG_SELECTED_HIDDEN)) {
        glColor3f(1, 0, 1);
        width = 1;
    } else if (curve.IsSelected()) {
        glColor3f(0, 0, 1);
    } else if (!curve.IsTemporary()) {
        Colour(curve.GetColor());
        glEnable(GL_LINE_SMOOTH);
    } else {
        glColor3f(1, 1, 0);
    }
    glLineWidth(width);
    // The ends are drawn where the curve says they are; the curve is not
    // asked to store them.
    RePoint<double> begin = curve.GetBeginPoint(), end = curve.GetEndPoint();
    const ObjectType type = curve.GetObjectType();
    if (type == OT_LINESEG) {
        if (Finite3(begin[0], begin[1], begin[2]) && Finite3(end[0], end[1], end[2])) {
            glBegin(GL_LINES);
            glVertex3d(begin[0], begin[1], begin[2]);
            glVertex3d(end[0], end[1], end[2]);
            glEnd();
        }
    } else if (type == OT_CIRCLEARC || type == OT_ELLIPSEARC) {
        // Arcs as polylines of at most five degrees a step.
        auto arcPoint = [&](double degrees) {
            return type == OT_CIRCLEARC ? static_cast<const ReCircleArc&>(curve).PointAtAngle(degrees)
                                        : static_cast<const ReEllipseArc&>(curve).PointAtAngle(degrees);
        };
        const double start = type == OT_CIRCLEARC ? static_cast<const ReCircleArc&>(curve).m_dStartAngle
                                                  : static_cast<const ReEllipseArc&>(curve).m_dStartAngle;
        // This end is an angle in degrees and hides the end point of the same name within this
        // branch; the points drawn at the bottom use the outer one.
        const double end = type == OT_CIRCLEARC ? static_cast<const ReCircleArc&>(curve).m_dEndAngle
                                                : static_cast<const ReEllipseArc&>(curve).m_dEndAngle;
        const double span = end - start;
        // A span of 90 gives 90 / 5 + 1 = 19 steps of about 4.7 degrees, and a span of 3 is raised
        // to 2 steps. A negative span runs the other way round. A non-finite span gives 0 steps,
        // and the loop then emits nothing.
        const int steps = std::isfinite(span) ? std::clamp(static_cast<int>(std::fabs(span) / 5) + 1, 2, 400) : 0;
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i <= steps && steps > 0; ++i) {
            const RePoint<double> p = arcPoint(start + span * i / steps);
            // A bad point is left out, and the strip then joins its neighbours directly.
            if (Finite3(p[0], p[1], p[2]))
                glVertex3d(p[0], p[1], p[2]);
        }
        glEnd();
    } else {
        GLDrawBCurve(curve);
    }
    glPointSize(5);
    glColor3ub(0, 0, 255);
    glBegin(GL_POINTS);
    // Each end is checked alone, so one bad end does not hide the other; depth testing is still
    // off, so the dots show through surfaces.
    for (const RePoint<double>& p : {begin, end})
        if (Finite3(p[0], p[1], p[2]))
            glVertex3d(p[0], p[1], p[2]);
    glEnd();
    glPopAttrib();
}

// --- quadrics --------------------------------------------------------------------------

namespace {

// Start of a quadric drawing: whether to draw, and its colour.
bool QuadricStart(const ReQuadric& q, ReColor& colour)
{
    const bool listed = q.TestFlag(RE_FLAG_SELECTED_HIDDEN) != 0;
    if (!q.IsShown() && !listed)
        return false;
    colour = q.IsSelected() ? s_SelectionColor : listed ? s_HighlightColor : q.GetColor();
    return true;
}

// A frame (x along axis A, y along axis B, z along the axis) at the origin,
// multiplied onto the model-view matrix.
bool MultFrame(const RePoint<double>& origin, const ReVector<double>& a, const ReVector<double>& axis)
{
    ReVector<double> z = axis;
    if (!(z.SquareLength() > 0))
        return false;
    z = z.Normalized();
    // Removes the part of a that lies along z, leaving x square to it: with z = (0, 0, 1) and a =
    // (3, 0, 4), x becomes (3, 0, 0) and then (1, 0, 0).
    ReVector<double> x = a - z * a.Dot(z);
    // If a is parallel to the axis, or zero, nothing usable is left. A world axis stands in: X, or
    // Y when z lies close to X, so the projection cannot vanish again.
    if (!(x.SquareLength() > 1e-20)) {
        x = std::fabs(z[0]) < 0.9 ? ReVector<double>(1, 0, 0) : ReVector<double>(0, 1, 0);
        x = x - z * x.Dot(z);
    }
    x = x.Normalized();
    const ReVector<double> y = z.Cross(x);
    // GL reads matrices by column, so each group of four is one column: x, y, z, then the origin.
    const double m[16] = {x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, z[0], z[1], z[2], 0,
                          origin[0], origin[1], origin[2], 1};
    for (double v : m)
        if (!std::isfinite(v))
            return false;
    glMultMatrixd(m);
    return true;
}

}  // namespace

// A sector of a cylinder or cone: radii r0 at z = 0 and r1 at z = h, from
// angle s to e (radians), filled and outlined.
static void DrawConicalSector(double r0, double r1, double h, double s, double e, bool listed, bool lit)
{
    const int steps = 32;
    const double d = (e - s) / steps;
    // Normal component along the axis for each unit of radial component. With r0 = 3, r1 = 1 and h
    // = 2 it is 1, giving a normal of (c, n, 1) / sqrt(2), square to the side. A cylinder gives 0.
    const double slope = h != 0 ? (r0 - r1) / h : 0;
    if (!listed) {
        if (lit) {
            glEnable(GL_LIGHTING);
            glEnable(GL_LIGHT0);
        }
        glBegin(GL_TRIANGLE_STRIP);
        for (int i = 0; i <= steps; ++i) {
            const double t = s + d * i, c = std::cos(t), n = std::sin(t);
            const double len = std::sqrt(1 + slope * slope);
            glNormal3d(c / len, n / len, slope / len);
            glVertex3d(r1 * c, r1 * n, h);
            glVertex3d(r0 * c, r0 * n, 0);
        }
        glEnd();
    }
    // The outline is drawn unlit and without depth testing, so it shows through the faces; it has
    // to follow the fill, which would otherwise cover it.
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    if (listed) {
        glColor3f(1, 0, 0);
        glLineWidth(2);
    } else {
        glColor3f(0, 0, 0);
    }
    for (const auto& [r, z] : {std::pair{r1, h}, std::pair{r0, 0.0}}) {
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i <= steps; ++i)
            glVertex3d(r * std::cos(s + d * i), r * std::sin(s + d * i), z);
        glEnd();
    }
    glBegin(GL_LINES);
    for (double t : {s, e}) {
        glVertex3d(r0 * std::cos(t), r0 * std::sin(t), 0);
        glVertex3d(r1 * std::cos(t), r1 * std::sin(t), h);
    }
    glEnd();
    glLineWidth(1);
}

// Shared by the cylinder and the cone. The template can live in this source file because both of
// its uses below are here as well.
template <class Quadric>
void uiOpenGLRender_c::DrawCircularQuadric(const Quadric& q, double r0, double r1, double length)
{
    ReColor colour;
    if (!QuadricStart(q, colour))
        return;
    // The unique_ptr owns the profile and frees it on return. Its angles are in degrees and are
    // converted below, 90 becoming about 1.571; without a profile the sector is the full turn.
    std::unique_ptr<ReCircleArc> profile(q.CreateExtrusionProfile());
    const double toRadians = std::acos(-1.0) / 180;
    const double s = profile ? profile->m_dStartAngle * toRadians : 0, e = profile ? profile->m_dEndAngle * toRadians : 2 * std::acos(-1.0);
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
    Colour(colour);
    SetTwoSidedMaterial(colour, false, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The sector's angles count from the frame's x axis, so a profile must supply its own m_XDir
    // along with its angles. The pop below runs whether or not the frame could be built.
    if (MultFrame(q.m_Origin, profile ? profile->m_XDir : q.GetAxisA(), q.m_Axis))
        DrawConicalSector(r0, r1, length, s, e, q.TestFlag(RE_FLAG_SELECTED_HIDDEN) != 0, IsShadedMode(m_nDisplayMode));
    glPopMatrix();
    glPopAttrib();
}

// A radius of zero, below zero or NaN draws nothing. Equal radii at both ends make the cone code
// draw a cylinder.
void uiOpenGLRender_c::DrawCylinder(const ReQuadricCylinder& cylinder)
{
    if (cylinder.m_dRadius > 0 && std::isfinite(cylinder.m_dLength))
        DrawCircularQuadric(cylinder, cylinder.m_dRadius, cylinder.m_dRadius, cylinder.m_dLength);
}

// Only the height is checked, so either radius may be zero, which closes that end to a point.
void uiOpenGLRender_c::DrawCone(const ReQuadricCone& cone)
{
    if (std::isfinite(cone.m_dHeight))
        DrawCircularQuadric(cone, cone.m_dBaseRadius, cone.m_dTopRadius, cone.m_dHeight);
}

void uiOpenGLRender_c::DrawPlane(const ReQuadricPlane& plane)
{
    ReColor colour;
    if (!QuadricStart(plane, colour))
        return;
    RePoint<double> corners[4];
    // The corners must come in order round the edge: the loop joins neighbours, and the fan makes
    // triangles 0-1-2 and 0-2-3.
    plane.GetPlaneExtension(corners);
    for (const auto& p : corners)
        if (!Finite3(p[0], p[1], p[2]))
            return;
    const bool listed = plane.TestFlag(RE_FLAG_SELECTED_HIDDEN) != 0;
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
    Colour(colour);
    auto loop = [&](GLenum primitive) {
        glBegin(primitive);
        for (const auto& p : corners)
            glVertex3d(p[0], p[1], p[2]);
        glEnd();
    };
    // Outside the shaded modes the outline takes the colour from QuadricStart; in them it is
    // black, or red when flagged, drawn over the lit face.
    if (!IsShadedMode(m_nDisplayMode)) {
        loop(GL_LINE_LOOP);
    } else {
        if (!listed) {
            glEnable(GL_LIGHTING);
            glEnable(GL_LIGHT0);
            SetTwoSidedMaterial(colour, false, 1.0f);
            const ReVector<double> n = plane.GetNormal();
            glNormal3d(n[0], n[1], n[2]);
            loop(GL_TRIANGLE_FAN);
        }
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        if (listed) {
            glColor3f(1, 0, 0);
            glLineWidth(2);
        } else {
            glColor3f(0, 0, 0);
        }
        loop(GL_LINE_LOOP);
    }
    glPopAttrib();
}

void uiOpenGLRender_c::DrawSphere(const ReQuadricSphere& sphere)
{
    ReColor colour;
    if (!QuadricStart(sphere, colour) || !(sphere.m_dRadius > 0) || !std::isfinite(sphere.m_dRadius) ||
        !Finite3(sphere.m_Center[0], sphere.m_Center[1], sphere.m_Center[2]))
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT);
    Colour(colour);
    SetTwoSidedMaterial(colour, false, 1.0f);
    // Both hidden-line modes end up as GLU_POINT, since only wireframe asks for lines.
    const GLenum style = IsShadedMode(m_nDisplayMode) ? GLU_FILL : m_nDisplayMode == RDM_WIREFRAME ? GLU_LINE : GLU_POINT;
    if (style == GLU_FILL) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
    }
    // EmitSpherePiece adds the centre to its vertices itself, so it runs before the translation
    // below. This early return needs its own glPopAttrib.
    if (sphere.IsPiece()) {
        // Only the piece the surface covers.
        EmitSpherePiece(sphere, style);
        glPopAttrib();
        return;
    }
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslated(sphere.m_Center[0], sphere.m_Center[1], sphere.m_Center[2]);
    // gluNewQuadric can return null; the sphere is then left out, but the matrix and attributes
    // are still popped.
    GLUquadric* quadric = gluNewQuadric();
    if (quadric) {
        gluQuadricOrientation(quadric, GLU_OUTSIDE);
        gluQuadricNormals(quadric, GLU_SMOOTH);
        gluQuadricDrawStyle(quadric, style);
        gluSphere(quadric, sphere.m_dRadius, 32, 32);
        gluDeleteQuadric(quadric);
    }
    glPopMatrix();
    glPopAttrib();
}
