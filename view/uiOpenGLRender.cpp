/*
 * Draws a model and its temporary preview objects through the fixed-function OpenGL pipeline, as
 * wireframe, hidden-line, shaded or shaded with edges. BeginRender saves the host's GL state and
 * sets lights and defaults, and EndRender puts that state back, so drawing belongs between the
 * two. DrawModelPasses runs the depth pass, the hidden edges and the model in that order, or
 * restores a kept picture when the key from ModelPictureKey still matches. DrawObjectList draws
 * the previews, whose depth the same depth pass has laid down in the hidden-line modes. Geometry
 * comes from m_Cache as buffers and display lists, with signatures of the source data deciding
 * when region arrays and half-edge lists are refilled.
 */
#include "view/uiOpenGLRender.h"

#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReScanLine.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "common/utFlag.h"
#include "view/uiMeshInstance.h"
#include "view/uiTessellator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

// Green marks selected entities and elements, purple the marked cloud points and the defect
// overlay. The highlight colour is for scan lines and reference planes carrying
// RE_FLAG_SELECTED_HIDDEN, and temporary clouds have a blue of their own.
const ReColor s_SelectionColor(0, 255, 0);
const ReColor s_TemporaryColor(118, 115, 230);
const ReColor s_HighlightColor(100, 100, 153);
const ReColor s_MarkColor(128, 0, 255);
const ReColor s_TemporaryCloudColor(0, 0, 204);

namespace {

// One NaN or infinite coordinate makes the result false; drawers use this to drop a point or a
// whole object before its coordinates reach GL.
bool Finite3(double x, double y, double z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

void Colour(const ReColor& c) { glColor3ub(c.m_r, c.m_g, c.m_b); }

// Folds an id list into a signature. The length goes in first, so two lists mixed one after the
// other, {1} and {2, 3}, do not give the same input as {1, 2} and {3}. The order of the ids counts
// too.
std::uint64_t MixIds(std::uint64_t s, const std::vector<int>& ids)
{
    s = MixSignature(s, static_cast<std::uint64_t>(ids.size()));
    for (int id : ids)
        s = MixSignature(s, static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)));
    return s;
}

// What a region's corner arrays are made from: its parent's drawing data
// (`parentSignature`, MeshDrawingSignature) and its face list.
std::uint64_t SubMeshFacesSignature(const ReSubMesh& sub, std::uint64_t parentSignature)
{
    // ModelPictureKey and DrawSubMeshTriangles both use this value, so a change that makes the
    // corner arrays be refilled also makes the kept picture stop matching. Keep the two callers on
    // the same function.
    return MixIds(MixSignature(reinterpret_cast<std::uintptr_t>(sub.GetParentMesh()), parentSignature), sub.GetFaceIDs());
}

// Primitives an indexed draw hands to the renderer at a time (see DrawElements).
constexpr GLsizei kDrawPiecePrimitives = GLsizei(1) << 18;

// Draws indexed primitives from a mesh's buffers: positions, optional
// normals and colours, an index buffer (`count` indices from `first`, or
// all).
void DrawElements(GLenum primitive, const uiBuffer_s& positions, const uiBuffer_s* normals, const uiBuffer_s* colours,
                  const uiBuffer_s& indices, GLsizei first = 0, GLsizei count = -1)
{
    // A negative count means up to the end of the buffer, while a count of 0 is an empty range and
    // draws nothing. DrawMeshInstance depends on that difference when one of its runs is empty.
    // The end is cut to the buffer's size.
    const GLsizei end = count < 0 ? indices.count : std::min(indices.count, first + count);
    // A buffer without an id, or an empty range, leaves before any state is pushed, so callers can
    // pass index lists that have nothing in them.
    if (!positions.id || !indices.id || first >= end)
        return;
    // Saves the array pointers and enables, so a normal or colour array switched on here does not
    // leak into the next draw, which may have no such array.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, positions.id);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (normals && normals->id) {
        glBindBuffer(GL_ARRAY_BUFFER, normals->id);
        glNormalPointer(GL_FLOAT, 0, nullptr);
        glEnableClientState(GL_NORMAL_ARRAY);
    }
    if (colours && colours->id) {
        glBindBuffer(GL_ARRAY_BUFFER, colours->id);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
        glEnableClientState(GL_COLOR_ARRAY);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices.id);
    // A large mesh goes in pieces of whole primitives, each handed to the
    // renderer before the next: a software renderer then bins and rasterises
    // one piece at a time, and its working memory stays that of a piece
    // (some megabytes) instead of growing with the mesh.  The pieces come in
    // order with the same state, so the pixels are those of one draw.
    const GLsizei corners = primitive == GL_TRIANGLES ? 3 : primitive == GL_LINES ? 2 : 1;
    // For triangles a piece is 3 * 262144 = 786432 indices. A mesh of 1000000 triangles has
    // 3000000 indices and goes in four draws, the last of 640704.
    const GLsizei piece = corners * kDrawPiecePrimitives;
    // Only separate points, lines and triangles can be cut at a multiple of their corner count. A
    // strip or fan shares corners across the cut, so such a primitive goes in one draw.
    const bool split = end - first > piece && (primitive == GL_TRIANGLES || primitive == GL_LINES || primitive == GL_POINTS);
    for (GLsizei at = first; at < end;) {
        const GLsizei n = split ? std::min(piece, end - at) : end - at;
        // With an index buffer bound the last argument is a byte offset into it, not an address,
        // hence the index position times the size of an index.
        glDrawElements(primitive, n, GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at) * sizeof(GLuint)));
        at += n;
        if (split)
            glFlush();
    }
    // Later code passes client memory to glDrawElements and to the array pointers (see
    // DrawTransparentMesh and DrawTranslucentTextured). A buffer left bound here would turn those
    // addresses into offsets.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glPopClientAttrib();
}

// Draws every step-th point of a position buffer, with optional colours;
// returns how many.
GLsizei DrawArrayPoints(const uiBuffer_s& positions, const uiBuffer_s* colours, int step = 1)
{
    if (!positions.id || positions.count == 0)
        return 0;
    step = std::max(step, 1);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, positions.id);
    // Thinning is done with the stride alone: for step 2 the positions advance 24 bytes and the
    // colours 8, so the two arrays stay in step and no data is copied.
    glVertexPointer(3, GL_FLOAT, static_cast<GLsizei>(step * 3 * sizeof(float)), nullptr);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (colours && colours->id) {
        glBindBuffer(GL_ARRAY_BUFFER, colours->id);
        glColorPointer(4, GL_UNSIGNED_BYTE, static_cast<GLsizei>(step * 4), nullptr);
        glEnableClientState(GL_COLOR_ARRAY);
    }
    // Rounded up so that the first point counts and the last read stays inside the buffer: 5
    // points at step 2 give 3, namely points 0, 2 and 4.
    const GLsizei count = (positions.count + step - 1) / step;
    glDrawArrays(GL_POINTS, 0, count);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glPopClientAttrib();
    return count;
}

bool IsType(const ReObject& o, ObjectType t) { return o.GetObjectType() == t; }

// Vertex of a mesh as a GL vertex (finite corners only reach here).
void Vertex(const ReMesh& mesh, int v)
{
    const ReVertex& p = mesh.GetVertexAt(v);
    glVertex3f(p[0], p[1], p[2]);
}

// True when the three corner ids lie in the vertex array and the coordinates there are finite. The
// id test has to come first, since GetVertexAt is called with the id right after it. Face loops
// call this before they use Vertex or the centroid sums.
bool CornersValid(const ReMesh& mesh, const ReTriangle& t)
{
    const int nv = mesh.GetNumOfVertices();
    for (int v : t.m_nVertexID) {
        if (v < 0 || v >= nv)
            return false;
        const ReVertex& p = mesh.GetVertexAt(v);
        if (!Finite3(p[0], p[1], p[2]))
            return false;
    }
    return true;
}

}  // namespace

// --- frame ---------------------------------------------------------------------

void uiOpenGLRender_c::BeginRender(double viewScale, int displayMode, const std::vector<uiLight_s>& lights)
{
    // Saves the whole server and client state of the host; EndRender pops both in the reverse
    // order. Every BeginRender therefore needs its EndRender, or the GL attribute stacks stay one
    // level deeper.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    m_bInPass = true;
    // Statistics restart with each pass; the drawers below add to them.
    m_Stats = {};
    m_Cache.BeginFrame();

    // Lights in view coordinates: they move with the viewer.
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // glLightfv transforms GL_POSITION by the model-view matrix current at the call. With the
    // identity loaded, the directions are taken as eye coordinates and the lights stay put while
    // the model turns.
    glLoadIdentity();
    m_nLightCount = 0;
    for (const uiLight_s& l : lights) {
        // Two directional lights at most, in GL_LIGHT0 and GL_LIGHT1. ModelPictureKey reads back
        // just these two, so raising the limit here means extending its loop as well.
        if (m_nLightCount >= 2)
            break;
        const float a = static_cast<float>(l.ambient), s = static_cast<float>(l.specular),
                    f = static_cast<float>(l.diffuse);
        // Kind 1 sets the global ambient term and takes no light slot; kind 4 is a directional
        // light. Entries of another kind are passed over.
        if (l.kind == 1) {
            const float ambient[4] = {a, a, a, 1};
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        } else if (l.kind == 4) {
            const GLenum light = GL_LIGHT0 + static_cast<GLenum>(m_nLightCount);
            const float ambient[4] = {a, a, a, 1};
            const float diffuse[4] = {static_cast<float>(l.colour[0]) * f, static_cast<float>(l.colour[1]) * f,
                                      static_cast<float>(l.colour[2]) * f, 1};
            const float specular[4] = {s, s, s, 1};
            // The fourth component 0 makes this a direction, so the light falls in parallel from
            // infinitely far away. A 1 would make it a lamp at that point.
            const float position[4] = {static_cast<float>(l.direction[0]), static_cast<float>(l.direction[1]),
                                       static_cast<float>(l.direction[2]), 0};
            glLightfv(light, GL_AMBIENT, ambient);
            glLightfv(light, GL_DIFFUSE, diffuse);
            glLightfv(light, GL_SPECULAR, specular);
            glLightfv(light, GL_POSITION, position);
            glEnable(light);
            ++m_nLightCount;
        }
    }
    glPopMatrix();

    const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, white);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 90);
    // REPLACE lets a texture's colour stand in place of the lit colour, so textured faces show
    // their picture unshaded.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Less-or-equal, not the GL default of less: lines drawn over faces or over the depth pass
    // must pass where their depth is the same as what is stored.
    glDepthFunc(GL_LEQUAL);
    // The host may have left any of these on. The drawers enable what they need and count on the
    // rest being off, for example lighting while lines are drawn in plain colours.
    for (GLenum cap : {GL_CULL_FACE, GL_NORMALIZE, GL_LIGHTING, GL_COLOR_LOGIC_OP, GL_DITHER, GL_TEXTURE_2D,
                       GL_TEXTURE_1D, GL_FOG, GL_BLEND, GL_COLOR_MATERIAL})
        glDisable(cap);
    glColorMask(1, 1, 1, 1);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glShadeModel(GL_SMOOTH);
    // A scale that is zero, negative, NaN or infinite becomes 1, so that PointSizeFor has a usable
    // factor.
    m_dViewScale = viewScale > 0 && std::isfinite(viewScale) ? viewScale : 1.0;
    m_nDisplayMode = displayMode;
}

// Does nothing outside a pass, so a second call cannot pop state that BeginRender did not push.
// The client attributes were pushed last and are popped first.
void uiOpenGLRender_c::EndRender()
{
    if (!m_bInPass)
        return;
    m_bInPass = false;
    m_Cache.EndFrame();
    glDisable(GL_CLIP_PLANE0);
    glDisable(GL_CLIP_PLANE1);
    glDisable(GL_CLIP_PLANE2);
    glPopClientAttrib();
    glPopAttrib();
}

// The order of the tests is the rule: temporary wins over selected, and selected over the entity's
// own colour. While the appearance dialog is open the selection green is withheld, so the user
// sees the colour being edited.
ReColor uiOpenGLRender_c::EntityColour(const ReEntity& entity) const
{
    if (entity.IsTemporary())
        return s_TemporaryColor;
    if (entity.IsSelected() && !m_bAppearanceDialogOpen)
        return s_SelectionColor;
    return entity.GetColor();
}

// Sets the diffuse material from a colour and an opacity. With complementBack the reverse side
// gets the inverted colour, so faces seen from behind stand out: a front of (255, 0, 0) gives a
// back of (0, 255, 255). This needs the two-sided light model that BeginRender turns on. Both
// sides share the same alpha.
void uiOpenGLRender_c::SetTwoSidedMaterial(const ReColor& front, bool complementBack, float alpha)
{
    const float f[4] = {front.m_r / 255.0f, front.m_g / 255.0f, front.m_b / 255.0f, alpha};
    if (!complementBack) {
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, f);
        return;
    }
    const float b[4] = {1 - f[0], 1 - f[1], 1 - f[2], alpha};
    glMaterialfv(GL_FRONT, GL_DIFFUSE, f);
    glMaterialfv(GL_BACK, GL_DIFFUSE, b);
}

// --- hidden-line passes ----------------------------------------------------------

void uiOpenGLRender_c::DrawMeshDepth(const ReMesh& mesh)
{
    // The cache splits a mesh's faces into unselected and selected index lists. Both are drawn, or
    // selected faces would leave holes in the depth and let the edges behind them show.
    uiMeshBuffers_s& b = m_Cache.Mesh(mesh);
    DrawElements(GL_TRIANGLES, b.positions, nullptr, nullptr, b.faces);
    DrawElements(GL_TRIANGLES, b.positions, nullptr, nullptr, b.selectedFaces);
}

// First of the hidden-line passes: writes the depth of shown meshes, regions and previews and no
// colour. The edge passes that follow then find out from the depth test what is visible. In other
// display modes it does nothing, since shaded faces write their own depth.
void uiOpenGLRender_c::DrawDepthPrePass(const ReModel& model, const std::list<ReObject*>& temporaryObjects)
{
    if (!IsHiddenLineMode(m_nDisplayMode))
        return;
    // Colour writes are off during this pass and are turned on again at its end. An early return
    // added in between would leave the rest of the picture blank.
    glColorMask(0, 0, 0, 0);
    // Pushes the faces slightly away from the viewer, so an edge lying on its own face still
    // passes the less-or-equal test and does not flicker against it.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1, 1);
    auto drawable = [](const ReEntity& e) { return e.IsShown() && !e.TestFlag(RE_FLAG_SUPPRESSED); };
    for (int i = 0; i < model.GetNumOfMeshes(); ++i)
        if (const ReMesh* mesh = model.GetMesh(i); mesh && drawable(*mesh))
            DrawMeshDepth(*mesh);
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i)
        if (const ReSubMesh* sub = model.GetSubMesh(i);
            sub && drawable(*sub) && !sub->IsDeleted() && !sub->TestFlag(RE_FLAG_SELECTED_HIDDEN))
            DrawSubMeshTriangles(*sub);
    for (const ReObject* o : temporaryObjects) {
        if (!o || !o->IsShown())
            continue;
        if (IsType(*o, OT_MESH) && !o->TestFlag(RE_FLAG_SUPPRESSED))
            DrawMeshDepth(static_cast<const ReMesh&>(*o));
        else if (IsType(*o, OT_SUBMESH) && !o->IsDeleted() && !o->TestFlag(RE_FLAG_SUPPRESSED))
            DrawSubMeshTriangles(static_cast<const ReSubMesh&>(*o));
        else if (const auto* instance = dynamic_cast<const uiMeshInstance_c*>(o); instance && instance->Source())
            UnderInstanceMap(*instance, [&] { DrawMeshDepth(*instance->Source()); });
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    glColorMask(1, 1, 1, 1);
}

// Draws in light grey the mesh edges that lie behind a surface. It relies on the depth
// DrawDepthPrePass has just written and is active in RDM_HIDDEN_GREYED alone; DrawModel later
// draws the visible edges with the normal depth test.
void uiOpenGLRender_c::DrawHiddenEdges(const ReModel& model, const std::list<ReObject*>& temporaryObjects)
{
    if (m_nDisplayMode != RDM_HIDDEN_GREYED)
        return;
    glPushAttrib(GL_LINE_BIT | GL_DEPTH_BUFFER_BIT | GL_CURRENT_BIT);
    // The edges must leave the stored depth as it is, because the visible edges are tested against
    // the same values afterwards.
    glDepthMask(0);
    // The reversed test passes where something nearer is already stored, which picks out the
    // hidden parts of an edge.
    glDepthFunc(GL_GREATER);
    glLineWidth(1);
    auto edges = [&](const ReMesh& mesh) {
        uiMeshBuffers_s& b = m_Cache.Mesh(mesh);
        m_Cache.EnsureEdges(mesh, b);
        glColor3ub(192, 192, 192);
        // A mesh selected as a whole has its hidden edges in green too; otherwise just its
        // selected edges are.
        if (mesh.IsSelected())
            Colour(s_SelectionColor);
        DrawElements(GL_LINES, b.positions, nullptr, nullptr, b.edges);
        Colour(s_SelectionColor);
        DrawElements(GL_LINES, b.positions, nullptr, nullptr, b.selectedEdges);
    };
    for (int i = 0; i < model.GetNumOfMeshes(); ++i)
        if (const ReMesh* mesh = model.GetMesh(i); mesh && mesh->IsShown() && !mesh->TestFlag(RE_FLAG_SUPPRESSED))
            edges(*mesh);
    for (const ReObject* o : temporaryObjects) {
        if (!o || !o->IsShown() || o->TestFlag(RE_FLAG_SUPPRESSED))
            continue;
        if (IsType(*o, OT_MESH))
            edges(static_cast<const ReMesh&>(*o));
        else if (const auto* instance = dynamic_cast<const uiMeshInstance_c*>(o); instance && instance->Source())
            UnderInstanceMap(*instance, [&] {
                // As a temporary copy: grey whatever the source's selection.
                uiMeshBuffers_s& b = m_Cache.Mesh(*instance->Source());
                m_Cache.EnsureEdges(*instance->Source(), b);
                glColor3ub(192, 192, 192);
                DrawElements(GL_LINES, b.positions, nullptr, nullptr, b.edges);
                DrawElements(GL_LINES, b.positions, nullptr, nullptr, b.selectedEdges);
            });
    }
    glPopAttrib();
}

// --- model pass ----------------------------------------------------------------------

void uiOpenGLRender_c::DrawModel(const ReModel& model)
{
    // The entity to get the hover box. Each highlighted one found replaces the one before, so with
    // several a region wins over a mesh and a mesh over a cloud. The flag is read before the
    // suppressed test, so a suppressed entity can still get its box.
    const ReEntity* hovered = nullptr;
    for (int i = 0; i < model.GetNumOfPointClouds(); ++i) {
        const RePointCloud* cloud = model.GetPointCloud(i);
        if (!cloud)
            continue;
        if (cloud->IsHighlighted())
            hovered = cloud;
        if (cloud->IsShown() && !cloud->TestFlag(RE_FLAG_SUPPRESSED))
            DrawPointCloud(*cloud);
    }
    // Opaque and translucent entities are gathered first and drawn apart: blending needs what lies
    // behind to be in the picture already. Hidden ones may be in the lists; DrawMesh,
    // DrawTransparentMesh and DrawSubMesh test for that themselves.
    std::vector<const ReEntity*> opaque, translucent;
    for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
        const ReMesh* mesh = model.GetMesh(i);
        if (!mesh)
            continue;
        if (mesh->IsHighlighted())
            hovered = mesh;
        if (mesh->TestFlag(RE_FLAG_SUPPRESSED))
            continue;
        (mesh->GetAlpha() == 255 ? opaque : translucent).push_back(mesh);
    }
    for (int i = 0; i < model.GetNumOfHEMeshes(); ++i)
        if (const ReHEMesh* mesh = model.GetHEMesh(i); mesh && mesh->IsShown())
            DrawHEMesh(*mesh);
    for (int i = 0; i < model.GetNumOfHESubMeshes(); ++i)
        if (const ReHESubMesh* sub = model.GetHESubMesh(i); sub && sub->IsShown())
            DrawHESubMesh(*sub);
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
        const ReSubMesh* sub = model.GetSubMesh(i);
        if (!sub)
            continue;
        if (sub->IsHighlighted())
            hovered = sub;
        // No test of IsShown here: DrawSubMesh still has to outline a region flagged
        // RE_FLAG_SELECTED_HIDDEN when it is not shown.
        if (sub->IsDeleted() || sub->TestFlag(RE_FLAG_SUPPRESSED))
            continue;
        (sub->GetAlpha() == 255 ? opaque : translucent).push_back(sub);
    }
    for (const ReEntity* e : opaque) {
        if (IsType(*e, OT_MESH))
            DrawMesh(static_cast<const ReMesh&>(*e));
        else
            DrawSubMesh(static_cast<const ReSubMesh&>(*e));
    }
    for (int i = 0; i < model.GetNumOfScanLines(); ++i)
        if (const ReScanLine* line = model.GetScanLine(i); line && line->IsShown())
            DrawScanLine(*line);
    // The selected triangles of see-through meshes show solid under them.
    for (const ReEntity* e : translucent)
        DrawSelectedTriangles(*e);
    if (!translucent.empty()) {
        glEnable(GL_BLEND);
        // Translucent faces are tested against the depth of the opaque ones but do not write their
        // own, so one translucent surface does not cut away another drawn after it.
        // DrawTransparentMesh sorts the faces within one mesh; among entities the list order
        // holds.
        glDepthMask(0);
        for (const ReEntity* e : translucent) {
            if (IsType(*e, OT_MESH))
                DrawTransparentMesh(static_cast<const ReMesh&>(*e));
            else
                DrawSubMesh(static_cast<const ReSubMesh&>(*e));
        }
        glDepthMask(1);
        glDisable(GL_BLEND);
    }
    if (hovered)
        DrawHoveredBox(*hovered);
    for (int i = 0; i < model.GetNumOfBSurfaces(); ++i)
        if (const ReBSurface* surface = model.GetBSurface(i); surface && surface->IsShown())
            DrawBSurface(*surface);
    for (int i = 0; i < model.GetNumOfBCurves(); ++i)
        if (const ReBCurve* curve = model.GetBCurve(i); curve && curve->IsShown())
            DrawBCurve(*curve);
    for (int i = 0; i < model.GetNumOfQuadrics(); ++i) {
        const ReQuadric* q = model.GetQuadric(i);
        if (!q)
            continue;
        // The type of a quadric is read at run time and selects the cast, so a new kind needs its
        // own case; an unlisted one is not drawn.
        switch (q->GetObjectType()) {
        case OT_QUADRICCYLINDER: DrawCylinder(static_cast<const ReQuadricCylinder&>(*q)); break;
        case OT_QUADRICCONE: DrawCone(static_cast<const ReQuadricCone&>(*q)); break;
        case OT_QUADRICPLANE: DrawPlane(static_cast<const ReQuadricPlane&>(*q)); break;
        case OT_QUADRICSPHERE: DrawSphere(static_cast<const ReQuadricSphere&>(*q)); break;
        default: break;
        }
    }
    for (int i = 0; i < model.GetNumOfAuxPlanes(); ++i)
        if (const ReAuxPlane* plane = model.GetAuxPlane(i); plane && plane->IsShown())
            DrawAuxPlane(*plane);
}

// Builds a key over everything the model pass reads for meshes and regions, so that equal keys
// mean an equal picture. Returns false where no picture can be kept, and then neither output may
// be used: depth may have been filled before the refusal. Whatever new state DrawMesh or
// DrawSubMesh comes to depend on has to be mixed in here, or an outdated picture would be
// restored.
bool uiOpenGLRender_c::ModelPictureKey(const ReModel& model, std::uint64_t& key, uiModelPicture_c::DepthMap& depth)
{
    // The hidden-line passes draw the previews' depth with the model's, and a
    // moving view draws lighter copies: no picture of the model alone there.
    if (!IsShadedMode(m_nDisplayMode) || m_bSimplified)
        return false;
    // Meshes and their regions only: the other kinds' drawers read more
    // than the key holds.
    if (model.GetNumOfPointClouds() || model.GetNumOfHEMeshes() || model.GetNumOfHESubMeshes() ||
        model.GetNumOfScanLines() || model.GetNumOfBSurfaces() || model.GetNumOfBCurves() ||
        model.GetNumOfQuadrics() || model.GetNumOfAuxPlanes())
        return false;
    // The key holds no plane equations, so any enabled clip plane rules a kept picture out.
    for (GLenum plane = GL_CLIP_PLANE0; plane < GL_CLIP_PLANE0 + 6; ++plane)
        if (glIsEnabled(plane))
            return false;
    std::uint64_t s = MixSignature(0x3c6ef372fe94f82bULL, static_cast<std::uint64_t>(m_nDisplayMode));
    // Two flags in one number: dialog open and part not busy gives 2, both set gives 3. The dialog
    // changes the colour of selected entities, a busy part drops the defect overlay.
    s = MixSignature(s, static_cast<std::uint64_t>(m_bAppearanceDialogOpen) << 1 | m_bPartBusy);
    s = MixSignature(s, m_dViewScale);
    GLdouble matrices[32];
    glGetDoublev(GL_MODELVIEW_MATRIX, matrices);
    // Model-view in elements 0 to 15, projection in 16 to 31, both column by column. That is why
    // the tests below write projection indices as 16 + n.
    glGetDoublev(GL_PROJECTION_MATRIX, matrices + 16);
    // In perspective the host's frustum follows the model's box, which the
    // previews change at every step: a kept picture would not be used.
    if (matrices[16 + 11] != 0)
        return false;
    // A parallel projection whose depth depends on the eye's z alone: a
    // change of its depth scale and offset (the host's depth range follows
    // the model's box) only moves the kept depths, see DepthMap.
    const bool depthApart = matrices[16 + 2] == 0 && matrices[16 + 6] == 0 && matrices[16 + 15] == 1;
    // With the depth apart, elements 10 and 14 of the projection (scale and offset of z) stay out
    // of the key and go into `depth`. Views that differ in these two alone then have the same key.
    // Otherwise all 32 numbers count.
    for (int i = 0; i < 32; ++i)
        if (!depthApart || (i != 16 + 10 && i != 16 + 14))
            s = MixSignature(s, matrices[i]);
    if (depthApart)
        depth = {matrices[16 + 10], matrices[16 + 14]};
    GLdouble range[2];
    glGetDoublev(GL_DEPTH_RANGE, range);
    s = MixSignature(MixSignature(s, range[0]), range[1]);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    for (GLint v : viewport)
        s = MixSignature(s, static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)));
    // The lights as the pass set them (in eye space), and the global ambient.
    GLfloat light[4];
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, light);
    for (float v : light)
        s = MixSignature(s, static_cast<double>(v));
    // The same two light slots that BeginRender fills, with their enabled state.
    for (GLenum l = GL_LIGHT0; l < GL_LIGHT0 + 2; ++l) {
        s = MixSignature(s, static_cast<std::uint64_t>(glIsEnabled(l)));
        for (GLenum what : {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_POSITION}) {
            glGetLightfv(l, what, light);
            for (float v : light)
                s = MixSignature(s, static_cast<double>(v));
        }
    }
    for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
        const ReMesh* mesh = model.GetMesh(i);
        // The address goes in before the null test, so a slot that becomes empty changes the key
        // as well.
        s = MixSignature(s, reinterpret_cast<std::uintptr_t>(mesh));
        if (!mesh)
            continue;
        // Drawn apart from their shared buffers: per-element selection,
        // textures and deviation colours.
        if (mesh->TestFlag(RE_FLAG_ELEMENT_SELECTION | RE_FLAG_TEXTURED) || IsMeshVertexColoured(mesh))
            return false;
        // Translucent ones blend with what lies under them (the kept picture
        // takes over a changed host colour only where the model drew none).
        if (mesh->GetAlpha() != 255 && mesh->IsShown() && !mesh->TestFlag(RE_FLAG_SUPPRESSED))
            return false;
        const ReColor& c = mesh->GetColor();
        // The flag word covers shown, selected, highlighted and suppressed at one stroke, so a
        // change of one of these states changes the key.
        s = MixSignature(s, static_cast<std::uint64_t>(mesh->m_dwFlag));
        s = MixSignature(s, static_cast<std::uint64_t>(c.GetRed()) << 24 | static_cast<std::uint64_t>(c.GetGreen()) << 16 |
                                static_cast<std::uint64_t>(c.GetBlue()) << 8 | mesh->GetAlpha());
        s = MixSignature(s, static_cast<std::uint64_t>(static_cast<std::uint32_t>(mesh->m_nMergeParticipation)));
        // Dimmed decides between the mesh's colour and plain grey in DrawMesh, so it is part of
        // the picture.
        s = MixSignature(s, static_cast<std::uint64_t>(Dimmed(*mesh)));
        RePoint<double> lo, hi;
        // The box is mixed in ahead of the shown test because DrawModel frames a highlighted mesh
        // even when the mesh itself is not drawn.
        mesh->GetMinMaxBox(lo, hi);
        for (int k = 0; k < 3; ++k)
            s = MixSignature(MixSignature(s, lo[k]), hi[k]);
        if (!mesh->IsShown() || mesh->TestFlag(RE_FLAG_SUPPRESSED))
            continue;
        // Its drawing data as the mesh drawer will find it (prepared now if
        // the mesh changed, and kept for the frame).
        const uiMeshBuffers_s& b = m_Cache.Mesh(*mesh);
        s = MixSignature(s, b.signature);
        s = MixSignature(s, b.positionsGeneration);
    }
    // Regions (sub-meshes): each in its own colour with its boundary, drawn
    // from corner arrays made from the parent's data and the face list (see
    // DrawSubMesh); the hovered one also gives the box.
    const ReMesh* lastParent = nullptr;
    std::uint64_t parentSignature = 0;
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
        const ReSubMesh* sub = model.GetSubMesh(i);
        s = MixSignature(s, reinterpret_cast<std::uintptr_t>(sub));
        if (!sub)
            continue;
        s = MixSignature(s, static_cast<std::uint64_t>(sub->m_dwFlag));
        // Such a region is not drawn, yet DrawModel still frames it when it is highlighted, so in
        // that case its box counts.
        if (sub->IsDeleted() || sub->TestFlag(RE_FLAG_SUPPRESSED)) {
            if (sub->IsHighlighted()) {
                RePoint<double> lo, hi;
                sub->GetMinMaxBox(lo, hi);
                for (int k = 0; k < 3; ++k)
                    s = MixSignature(MixSignature(s, lo[k]), hi[k]);
            }
            continue;
        }
        // Translucent ones blend, as translucent meshes do.
        if (sub->GetAlpha() != 255)
            return false;
        const ReColor& c = sub->GetColor();
        s = MixSignature(s, static_cast<std::uint64_t>(c.GetRed()) << 16 | static_cast<std::uint64_t>(c.GetGreen()) << 8 |
                                c.GetBlue());
        RePoint<double> lo, hi;
        sub->GetMinMaxBox(lo, hi);
        for (int k = 0; k < 3; ++k)
            s = MixSignature(MixSignature(s, lo[k]), hi[k]);
        const ReMesh* parent = sub->GetParentMesh();
        s = MixSignature(s, reinterpret_cast<std::uintptr_t>(parent));
        if (!parent)
            continue;
        s = MixSignature(s, static_cast<std::uint64_t>(parent->IsDeleted()));
        // Regions of one parent tend to follow each other, so the parent's signature is worked out
        // again when the parent changes and reused otherwise.
        if (parent != lastParent) {
            parentSignature = MeshDrawingSignature(*parent);
            lastParent = parent;
        }
        s = MixSignature(s, SubMeshFacesSignature(*sub, parentSignature));
        // The boundary is mixed in for every display mode, since DrawSubMesh outlines the region
        // in shaded modes too.
        s = MixIds(s, sub->GetBoundaryEdgeIDs());
        // Mirrors DrawSubMesh, which draws m_EdgeIDs in every mode but plain shaded. In that mode
        // a changed edge list leaves the picture alone.
        if (m_nDisplayMode != RDM_SHADED)
            s = MixIds(s, sub->m_EdgeIDs);
    }
    key = s;
    return true;
}

void uiOpenGLRender_c::DrawModelPasses(const ReModel& model, const std::list<ReObject*>& temporaryObjects,
                                       bool keepPicture)
{
    std::uint64_t key = 0;
    uiModelPicture_c::DepthMap depth;
    // The tests run from left to right: the key is made only if the caller wants a picture kept,
    // and ReadHost is called only if a key exists. All this comes before the first drawing call,
    // while the framebuffer still holds just what the host put there.
    if (!keepPicture || !ModelPictureKey(model, key, depth) || !m_ModelPicture.ReadHost()) {
        // Without a usable key the kept picture is dropped and the three passes run directly.
        // Their order matters: depth first, then the edges hidden behind it, then the model.
        m_ModelPicture.Forget(true);
        DrawDepthPrePass(model, temporaryObjects);
        DrawHiddenEdges(model, temporaryObjects);
        DrawModel(model);
        return;
    }
    // Key and depth map both go into the match, since a parallel projection may have left its
    // depth scale and offset out of the key.
    if (m_ModelPicture.Matches(key, depth)) {
        m_ModelPicture.Restore();
        m_Stats.modelPictureReused = true;
        return;
    }
    DrawDepthPrePass(model, temporaryObjects);
    DrawHiddenEdges(model, temporaryObjects);
    DrawModel(model);
    // Keep comes after the last pass, so that the picture is complete, and gets the same key and
    // depth the next frame will be compared with.
    m_ModelPicture.Keep(key, depth);
}

// Draws the temporary objects by type. It first counts the instances of each source mesh, which
// InstanceCoarseCopy needs to share out the face budget, then reorders neighbouring instances by
// depth, then draws. Objects that are null or not shown are skipped.
void uiOpenGLRender_c::DrawObjectList(const std::list<ReObject*>& temporaryObjects)
{
    // How many shown instances share each mesh: they share its preview budget.
    m_InstancesOf.clear();
    for (const ReObject* o : temporaryObjects)
        if (o && o->IsShown() && o->GetObjectType() == OT_ENTITY)
            if (const auto* instance = dynamic_cast<const uiMeshInstance_c*>(o); instance && instance->Source())
                ++m_InstancesOf[instance->Source()];
    // Runs of shown instances are drawn nearest first: the depth test then
    // turns away the hidden copies' pixels before they are shaded.  They are
    // opaque, so apart from pixels where two copies meet at one depth the
    // picture is the same in any order; other objects keep their places.
    std::vector<const ReObject*> order(temporaryObjects.begin(), temporaryObjects.end());
    {
        GLdouble mv[16];
        glGetDoublev(GL_MODELVIEW_MATRIX, mv);
        const auto instanceOf = [](const ReObject* o) -> const uiMeshInstance_c* {
            return o && o->IsShown() && o->GetObjectType() == OT_ENTITY ? dynamic_cast<const uiMeshInstance_c*>(o)
                                                                       : nullptr;
        };
        // Distance in front of the eye of the box's centre.
        const auto depth = [&mv](const uiMeshInstance_c& instance) {
            RePoint<double> lo, hi;
            instance.GetMinMaxBox(lo, hi);
            const double c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
            // The third row of the model-view matrix gives eye z, which is negative in front of
            // the viewer. The sign is turned, so a larger number is farther away.
            const double d = -(mv[2] * c[0] + mv[6] * c[1] + mv[10] * c[2] + mv[14]);
            // A NaN would break the ordering that the sort requires; as HUGE_VAL such an instance
            // goes to the end of its run.
            return std::isfinite(d) ? d : HUGE_VAL;
        };
        std::vector<std::pair<double, const ReObject*>> run;
        // Goes one step past the end on purpose: that last round has no instance and so sorts and
        // writes back a run that reaches the end of the list.
        for (std::size_t i = 0; i <= order.size(); ++i) {
            const uiMeshInstance_c* instance = i < order.size() ? instanceOf(order[i]) : nullptr;
            if (instance) {
                run.emplace_back(depth(*instance), order[i]);
                continue;
            }
            // A stable sort, so instances at the same depth keep their list order and the picture
            // does not flicker between frames.
            std::stable_sort(run.begin(), run.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // The run occupies the places just before i. With instances at 2, 3 and 4 the run ends
            // at i = 5, and 5 - 3 + 0 = 2 is where the nearest one goes.
            for (std::size_t k = 0; k < run.size(); ++k)
                order[i - run.size() + k] = run[k].second;
            run.clear();
        }
    }
    for (const ReObject* o : order) {
        if (!o || !o->IsShown())
            continue;
        // The type decides the cast, so a case label must match the class the object really has.
        // Types without a case are not drawn.
        switch (o->GetObjectType()) {
        case OT_MESH: DrawMesh(static_cast<const ReMesh&>(*o)); break;
        case OT_SUBMESH: DrawSubMesh(static_cast<const ReSubMesh&>(*o)); break;
        case OT_POINTCLOUD:
        case OT_COLORPOINTCLOUD: DrawPointCloud(static_cast<const RePointCloud&>(*o)); break;
        case OT_AUXPLANE: DrawAuxPlane(static_cast<const ReAuxPlane&>(*o)); break;
        case OT_HEMESH: DrawHEMesh(static_cast<const ReHEMesh&>(*o)); break;
        case OT_HESUBMESH: DrawHESubMesh(static_cast<const ReHESubMesh&>(*o)); break;
        case OT_BSURFACE:
        case OT_BSURFACE2: DrawBSurface(static_cast<const ReBSurface&>(*o)); break;
        case OT_QUADRICCONE: DrawCone(static_cast<const ReQuadricCone&>(*o)); break;
        case OT_QUADRICCYLINDER: DrawCylinder(static_cast<const ReQuadricCylinder&>(*o)); break;
        case OT_QUADRICPLANE: DrawPlane(static_cast<const ReQuadricPlane&>(*o)); break;
        case OT_QUADRICSPHERE: DrawSphere(static_cast<const ReQuadricSphere&>(*o)); break;
        case OT_CIRCLEARC:
        case OT_ELLIPSEARC:
        case OT_LINESEG:
        case OT_BCURVE:
        case OT_BCURVE2: DrawBCurve(static_cast<const ReBCurve&>(*o)); break;
        case OT_SCANLINE: DrawScanLine(static_cast<const ReScanLine&>(*o)); break;
        case OT_AUXAXIS: DrawAuxAxis(static_cast<const ReAuxAxis&>(*o)); break;
        case OT_ENTITY:
            if (const auto* instance = dynamic_cast<const uiMeshInstance_c*>(o))
                DrawMeshInstance(*instance);
            break;
        case OT_POINT3F:
        case OT_POINTCLOUDPOINT: {
            // These two types store float coordinates and the next group stores double, so they
            // need separate casts although the marker is the same.
            const auto& p = static_cast<const RePoint<float>&>(*o);
            DrawMarkerPoint(p[0], p[1], p[2]);
            break;
        }
        case OT_SCANLINEPOINT:
        case OT_POINT: {
            const auto& p = static_cast<const RePoint<double>&>(*o);
            DrawMarkerPoint(p[0], p[1], p[2]);
            break;
        }
        default: break;
        }
    }
}

// --- point clouds --------------------------------------------------------------------

int uiOpenGLRender_c::PointSizeFor(const RePointCloud& cloud) const
{
    // Point size in pixels from the cloud's extent on screen: a diagonal of 100 at a view scale of
    // 0.2 gives 100 * 0.2 * 0.125 = 2.5, cut to 2. Clouds with fewer than 300000 remaining points
    // get one pixel more, here 3. The result lies between 1 and 6.
    const double diagonal = cloud.GetMinMaxBox().DiagonalLength();
    double s = diagonal * m_dViewScale * 0.125;
    // The finite test comes before the clamp because clamping a NaN gives no number that could be
    // turned into an int.
    s = std::isfinite(s) ? std::clamp(s, 1.0, 5.0) : 1.0;
    int size = static_cast<int>(s);
    if (cloud.GetNumOfPoints() - cloud.GetNumOfDeletedPoints() < 300000)
        ++size;
    return size;
}

// Draws a cloud from its cached buffers: all points, then the marked and selected ones over them.
// A temporary or selected cloud is shown in one colour throughout, otherwise the points take their
// own colours or the cloud's.
void uiOpenGLRender_c::DrawPointCloud(const RePointCloud& cloud)
{
    uiCloudBuffers_s& b = m_Cache.Cloud(cloud);
    // While the view moves a large cloud shows every second point.
    const int step = m_bSimplified && b.positions.count > kMinPointsToThin ? 2 : 1;
    glPushAttrib(GL_ENABLE_BIT | GL_POINT_BIT | GL_CURRENT_BIT);
    glDisable(GL_LIGHTING);
    const int size = PointSizeFor(cloud);
    glPointSize(static_cast<float>(size));
    const bool selected = cloud.IsSelected() && !m_bAppearanceDialogOpen;
    if (cloud.IsTemporary() || selected) {
        Colour(cloud.IsTemporary() ? s_TemporaryCloudColor : s_SelectionColor);
        m_Stats.cloudPoints += DrawArrayPoints(b.positions, nullptr, step);
        // The selected and marked points have buffers of their own and are drawn at full density
        // even while the rest is thinned.
        DrawArrayPoints(b.selected, nullptr);
        DrawArrayPoints(b.marked, nullptr);
    } else {
        // Points in their own colours (a coloured scan) or in the cloud's.
        const bool own = cloud.GetObjectType() == OT_COLORPOINTCLOUD || cloud.TestFlag(RE_FLAG_ELEMENT_SELECTION);
        Colour(cloud.GetColor());
        m_Stats.cloudPoints += DrawArrayPoints(b.positions, own ? &b.colours : nullptr, step);
        // One pixel larger, so that marked and selected points cover the ordinary ones drawn at
        // the same places.
        glPointSize(static_cast<float>(size + 1));
        // The colour is set afresh because GL leaves the current colour undefined after a draw
        // with a colour array.
        Colour(s_MarkColor);
        DrawArrayPoints(b.marked, nullptr);
        Colour(s_SelectionColor);
        DrawArrayPoints(b.selected, nullptr);
    }
    glPopAttrib();
}

// --- meshes --------------------------------------------------------------------------

void uiOpenGLRender_c::DrawMeshEdges(const ReMesh& mesh, uiMeshBuffers_s& b, bool perElement)
{
    // The edge lists are made on first use, so a mesh shown without edges does not pay for them.
    m_Cache.EnsureEdges(mesh, b);
    DrawElements(GL_LINES, b.positions, nullptr, nullptr, b.edges);
    if (perElement && b.selectedEdges.count) {
        glPushAttrib(GL_CURRENT_BIT);
        Colour(s_SelectionColor);
        DrawElements(GL_LINES, b.positions, nullptr, nullptr, b.selectedEdges);
        glPopAttrib();
    } else {
        // Selected edges are kept in a list apart from the others. When they are not to stand out
        // they are drawn in the current colour, since the plain list alone would leave gaps.
        DrawElements(GL_LINES, b.positions, nullptr, nullptr, b.selectedEdges);
    }
}

// Decides whether the lighter copy may stand in for the mesh, and prepares it. It has to be a
// moving view and a large mesh without selected faces or vertex colours, as the copy is drawn in
// one colour. The result is that of EnsureSimplified, so callers must be ready to draw the full
// mesh.
bool uiOpenGLRender_c::UseSimplified(const ReMesh& mesh, uiMeshBuffers_s& b)
{
    if (!m_bSimplified || mesh.GetNumOfFaces() < kMinFacesToSimplify || b.selectedFaces.count > 0 ||
        IsMeshVertexColoured(&mesh))
        return false;
    // The lighter copy is derived display data kept with the mesh, made once
    // per change of its faces; the model's content stays as it is.
    if (!mesh.GetSimplifiedValidity())
        const_cast<ReMesh&>(mesh).CreatSimplifiedToHalfMesh();
    return m_Cache.EnsureSimplified(mesh, b);
}

// Draws the faces in one of three ways: in vertex colours, in one material, or textured group by
// group. Selected faces come last in green. The caller has set lighting, material and polygon
// offset. `simplified` is a permission: textured and vertex-coloured faces use the full mesh all
// the same.
void uiOpenGLRender_c::DrawMeshFaces(const ReMesh& mesh, uiMeshBuffers_s& b, bool dimmed, bool simplified)
{
    // A selected, temporary or dimmed mesh shows its state by colour, which a texture replacing
    // the lit colour would cover up.
    const bool textured = mesh.TestFlag(RE_FLAG_TEXTURED) && mesh.m_nTextureShown && !mesh.IsSelected() &&
                          !mesh.IsTemporary() && mesh.m_TextureRecords.size() > 1 && !dimmed;
    const bool light = simplified && !textured && !(IsMeshVertexColoured(&mesh) && !dimmed);
    const uiBuffer_s& faces = light ? b.simplifiedFaces : b.faces;
    if (IsMeshVertexColoured(&mesh) && !dimmed) {
        // A deviation map: the faces in their vertices' colours.
        m_Cache.EnsureVertexColours(mesh, b);
        glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT);
        // Which material terms follow the colour is set before GL_COLOR_MATERIAL is enabled, since
        // enabling it at once copies the current colour into the terms chosen at that moment.
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
        DrawElements(GL_TRIANGLES, b.positions, &b.normals, &b.colours, faces);
        m_Stats.meshTriangles += faces.count / 3;
        // Popping GL_LIGHTING_BIT also brings back the material that the vertex colours overwrote.
        glPopAttrib();
    } else if (!textured) {
        // Positions, normals and indices must come from the same set: the lighter copy numbers its
        // own vertices, so its indices mean nothing in the full buffers.
        DrawElements(GL_TRIANGLES, light ? b.simplifiedPositions : b.positions,
                     light ? &b.simplifiedNormals : &b.normals, nullptr, faces);
        m_Stats.meshTriangles += faces.count / 3;
    } else {
        m_Stats.meshTriangles += b.faces.count / 3;
        m_Cache.EnsureTextures(mesh, b);
        glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_LIGHTING_BIT);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        for (const auto& group : b.textureGroups) {
            // A group whose texture or buffers are not there is left out.
            if (!group.texture || !group.vertices.id || !group.corners.id)
                continue;
            glBindTexture(GL_TEXTURE_2D, group.texture);
            glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
            glBindBuffer(GL_ARRAY_BUFFER, group.vertices.id);
            // Eight floats for each vertex, 32 bytes: position at 0, normal at byte 12, texture
            // coordinates at byte 24.
            const GLsizei stride = 8 * sizeof(float);
            glVertexPointer(3, GL_FLOAT, stride, nullptr);
            glNormalPointer(GL_FLOAT, stride, reinterpret_cast<const void*>(3 * sizeof(float)));
            glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(6 * sizeof(float)));
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_NORMAL_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, group.corners.id);
            glDrawElements(GL_TRIANGLES, group.corners.count, GL_UNSIGNED_INT, nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glPopClientAttrib();
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        // Texturing is switched off before the remaining faces, which carry no texture coordinates
        // and are to be lit in their vertices' colours.
        glDisable(GL_TEXTURE_2D);
        // The faces of no loaded texture, in their vertices' colours.
        glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
        DrawElements(GL_TRIANGLES, b.positions, &b.normals, &b.colours, b.untexturedFaces);
        glPopAttrib();
    }
    if (mesh.TestFlag(RE_FLAG_ELEMENT_SELECTION) && b.selectedFaces.count) {
        // The selection material replaces the mesh's own, front and back alike. That is why the
        // selected faces are drawn after the others.
        SetTwoSidedMaterial(s_SelectionColor, false, 1.0f);
        DrawElements(GL_TRIANGLES, b.positions, &b.normals, nullptr, b.selectedFaces);
    }
}

// Draws one opaque mesh in the current display mode: faces pushed back a little, then edges, then
// the defect overlay. Its cached buffers are fetched once and handed to the helpers. A mesh with a
// nonzero m_nMergeParticipation is not drawn. Returns come before the attribute push, so the stack
// stays balanced.
void uiOpenGLRender_c::DrawMesh(const ReMesh& mesh)
{
    if (!mesh.IsShown() || mesh.m_nMergeParticipation != 0)
        return;
    uiMeshBuffers_s& b = m_Cache.Mesh(mesh);
    const bool simplified = UseSimplified(mesh, b);
    m_Stats.simplifiedMeshes += simplified ? 1 : 0;
    // Not the open page's subject: grey, untextured, no defect overlay.
    const bool dimmed = Dimmed(mesh);
    const ReColor colour = dimmed ? ReColor(82, 82, 82) : EntityColour(mesh);
    const bool perElement = mesh.TestFlag(RE_FLAG_ELEMENT_SELECTION) != 0;
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_POLYGON_BIT |
                 GL_DEPTH_BUFFER_BIT | GL_POINT_BIT);
    Colour(colour);
    // In hidden-line modes there are no shaded faces: the edges are tested against the depth
    // written by DrawDepthPrePass, and they do not add to it.
    if (IsHiddenLineMode(m_nDisplayMode)) {
        glDepthMask(0);
        glLineWidth(1);
        DrawMeshEdges(mesh, b, perElement);
        glDepthMask(1);
    }
    if (IsShadedMode(m_nDisplayMode)) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        // The inverted colour on the back is for a mesh in its own colour. In the grey, temporary
        // or selection colour both sides look alike, so that the state can be told from either
        // side.
        const bool own = !dimmed && !mesh.IsTemporary() && !(mesh.IsSelected() && !m_bAppearanceDialogOpen);
        SetTwoSidedMaterial(colour, own, 1.0f);
        glEnable(GL_POLYGON_OFFSET_FILL);
        // Moves the faces back by a smaller offset than in the depth pass, enough for edges at the
        // same depth to show as unbroken lines.
        glPolygonOffset(0.5f, 1);
        DrawMeshFaces(mesh, b, dimmed, simplified);
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_LIGHTING);
    }
    if (m_nDisplayMode == RDM_WIREFRAME) {
        glLineWidth(1);
        Colour(colour);
        DrawMeshEdges(mesh, b, perElement);
    } else if (m_nDisplayMode == RDM_SHADED_EDGES) {
        glLineWidth(1);
        if (mesh.IsSelected() || dimmed)
            Colour(colour);
        else
            glColor3ub(0, 0, 0);
        // Edges must belong to the faces just drawn. Edges of the full mesh over the lighter copy
        // would partly sink into it.
        if (simplified)
            DrawElements(GL_LINES, b.simplifiedPositions, nullptr, nullptr, b.simplifiedEdges);
        else
            DrawMeshEdges(mesh, b, perElement);
    }
    // Defect overlay: non-manifold vertices and edges, and the open boundary,
    // seen through everything.
    if (!m_bPartBusy && !dimmed)
        m_Cache.EnsureOverlay(mesh, b);
    if (!m_bPartBusy && !dimmed && (b.overlayPoints.count || b.overlayLines.count)) {
        // With the depth test off the marks appear over every surface; the final pop turns the
        // test back to what it was.
        glDisable(GL_DEPTH_TEST);
        Colour(s_MarkColor);
        glPointSize(4);
        DrawElements(GL_POINTS, b.positions, nullptr, nullptr, b.overlayPoints);
        glPointSize(1);
        glLineWidth(1);
        DrawElements(GL_LINES, b.positions, nullptr, nullptr, b.overlayLines);
    }
    glPopAttrib();
}

// Runs `draw` with the instance's map applied after the current model-view matrix, then puts
// matrix and mode back. What `draw` does to the GL matrix stack must be balanced. Any geometry
// passed to GL inside it is in the source mesh's coordinates.
void uiOpenGLRender_c::UnderInstanceMap(const uiMeshInstance_c& instance, const std::function<void()>& draw)
{
    double m[16];
    instance.GetGLMatrix(m);
    // A rotation keeps unit normals unit; any other map has them renormalised.
    const double* a = instance.GetMap().a;
    bool rotation = true;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Compares the product of the map's rows with the identity. A uniform scale of 2 gives
            // a row length squared of 4, off by 3, so normals are renormalised; a turn or mirror
            // gives 1 and 0 within 1e-9 and needs no extra work.
            const double dot = a[3 * i] * a[3 * j] + a[3 * i + 1] * a[3 * j + 1] + a[3 * i + 2] * a[3 * j + 2];
            rotation = rotation && std::abs(dot - (i == j ? 1.0 : 0.0)) < 1e-9;
        }
    glPushAttrib(GL_TRANSFORM_BIT | GL_ENABLE_BIT);
    if (!rotation)
        glEnable(GL_NORMALIZE);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glMultMatrixd(m);
    draw();
    // The matrix mode is set again in case `draw` changed it, because glPopMatrix works on the
    // stack of the current mode.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

// How many pixels one unit of the source mesh can cover on screen, taken at the nearest point of
// the instance's box so that detail is not underrated. Returns 0 when no usable value comes out;
// InstanceCoarseCopy then draws no coarse copy.
double uiOpenGLRender_c::InstancePixelsPerUnit(const uiMeshInstance_c& instance) const
{
    GLdouble p[16], mv[16];
    GLint viewport[4];
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Pixels per eye unit across the picture (at unit depth in perspective).
    double pixels = std::max(std::abs(p[0]) * viewport[2], std::abs(p[5]) * viewport[3]) / 2;
    // The longest image of a unit vector under the map and the model-view
    // matrix (rows of the map, columns of the model-view).
    const double* a = instance.GetMap().a;
    // The two stretches are multiplied into the result. A map that scales by 2 in a view that
    // scales by 3 turns 10 pixels per eye unit into 60 per mesh unit.
    double mapStretch = 0, viewStretch = 0;
    for (int i = 0; i < 3; ++i) {
        mapStretch = std::max(mapStretch, std::hypot(a[3 * i], a[3 * i + 1], a[3 * i + 2]));
        viewStretch = std::max(viewStretch, std::hypot(mv[4 * i], mv[4 * i + 1], mv[4 * i + 2]));
    }
    if (p[11] != 0) {
        // Perspective: the nearest depth of the instance's box, no nearer
        // than the near plane.
        const double nearDepth = p[14] / (p[10] - 1);
        RePoint<double> lo, hi;
        instance.GetMinMaxBox(lo, hi);
        double depth = HUGE_VAL;
        // The three bits of c choose low or high on each axis: c = 5, binary 101, is high x, low
        // y, high z.
        for (int c = 0; c < 8; ++c) {
            const double x = (c & 1) ? hi[0] : lo[0], y = (c & 2) ? hi[1] : lo[1], z = (c & 4) ? hi[2] : lo[2];
            depth = std::min(depth, -(mv[2] * x + mv[6] * y + mv[10] * z + mv[14]));
        }
        // A box around or behind the eye has a corner at zero or negative depth. The near distance
        // is the closest anything can be seen, so the division uses at least that.
        depth = std::max(depth, nearDepth);
        if (!(depth > 0))
            return 0;
        pixels /= depth;
    }
    const double perUnit = pixels * mapStretch * viewStretch;
    return std::isfinite(perUnit) && perUnit > 0 ? perUnit : 0;
}

// Chooses a copy of the source mesh with vertices merged in cells of about a pixel, or null when
// the mesh itself should be drawn. Used in plain shading only, as the other modes draw edges too.
// It reads the counts in m_InstancesOf, so DrawObjectList must have filled them for the current
// list.
const uiMeshBuffers_s::ClusterCopy* uiOpenGLRender_c::InstanceCoarseCopy(const uiMeshInstance_c& instance,
                                                                         uiMeshBuffers_s& b)
{
    const ReMesh& mesh = *instance.Source();
    if (m_nDisplayMode != RDM_SHADED || mesh.GetNumOfFaces() < kMinFacesToSimplify)
        return nullptr;
    const double perUnit = InstancePixelsPerUnit(instance);
    if (perUnit <= 0)
        return nullptr;
    // Cells of a pixel, larger when the instances of this mesh would draw
    // more than their share of the budget (a surface of area A in cells of
    // h draws about 3 A / h^2 faces), at most the largest size.
    const auto sharing = m_InstancesOf.find(&mesh);
    // A mesh not found in the table counts as having one instance, which then gets the whole
    // budget.
    const double share = m_dPreviewFaceBudget / static_cast<double>(sharing == m_InstancesOf.end() ? 1 : sharing->second);
    // The size asked for by the budget is held between two pixel sizes. With a surface area of
    // 10000 and a share of 30000 faces, sqrt(3 * 10000 / 30000) = 1 unit is wanted.
    const double cell = std::clamp(std::sqrt(3 * m_Cache.MeshArea(mesh, b) / share), kPreviewCellPixels / perUnit,
                                   kPreviewMaxCellPixels / perUnit);
    // Cells of 2^(level / 2) units, the largest size within that.
    const double level = std::floor(2 * std::log2(cell));
    // Written as a negated comparison so that a NaN is refused too; an area of 0 with no lower
    // limit in reach would otherwise carry an infinite level into the cast.
    if (!(std::abs(level) < 200))
        return nullptr;
    return m_Cache.EnsureClusterCopy(mesh, b, static_cast<int>(level));
}

// Tells which side glCullFace may leave out for the copy's forward faces, or 0 when every face
// must be drawn. Leaving faces out is right only if the surface is closed and nothing cuts it
// open, because then a face turned away is hidden behind one turned to the eye. Each test below
// refuses a case where that would not hold.
GLenum uiOpenGLRender_c::CoarseCopyCulledFaces(const uiMeshInstance_c& instance,
                                               const uiMeshBuffers_s::ClusterCopy& copy) const
{
    if (copy.closedOrientation == 0)
        return 0;
    // A clip plane can cut the closed surface open and show its inside.
    for (GLenum plane = GL_CLIP_PLANE0; plane < GL_CLIP_PLANE0 + 6; ++plane)
        if (glIsEnabled(plane))
            return 0;
    GLdouble p[16], mv[16];
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    // The whole box between the near and the far plane: every line of
    // sight then starts and ends outside the copy.
    if (instance.GetMinMaxBox().IsEmpty())
        return 0;
    RePoint<double> lo, hi;
    instance.GetMinMaxBox(lo, hi);
    if (!(lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2]))
        return 0;
    for (int c = 0; c < 8; ++c) {
        const double x = (c & 1) ? hi[0] : lo[0], y = (c & 2) ? hi[1] : lo[1], z = (c & 4) ? hi[2] : lo[2];
        double eye[4], clip[4];
        // GL matrices are stored column by column, so row r of the product takes elements r, 4 +
        // r, 8 + r and 12 + r.
        for (int r = 0; r < 4; ++r)
            eye[r] = mv[r] * x + mv[4 + r] * y + mv[8 + r] * z + mv[12 + r];
        for (int r = 0; r < 4; ++r)
            clip[r] = p[r] * eye[0] + p[4 + r] * eye[1] + p[8 + r] * eye[2] + p[12 + r] * eye[3];
        // Requires w above 0 and z strictly between the near and far planes. The sides of the view
        // are not tested, as they do not cut a line of sight short. A NaN fails the negated tests
        // and so refuses as well.
        if (!(clip[3] > 0) || !(std::abs(clip[2]) < clip[3]))
            return 0;
    }
    // The eye sees a face that turns towards it go round the way the front
    // faces do unless the map, the model-view or the projection's x and y
    // mirror the picture, each of which turns it over.
    const double* a = instance.GetMap().a;
    auto det3 = [](double a0, double a1, double a2, double b0, double b1, double b2, double c0, double c1, double c2) {
        return a0 * (b1 * c2 - b2 * c1) - a1 * (b0 * c2 - b2 * c0) + a2 * (b0 * c1 - b1 * c0);
    };
    const double map = det3(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
    const double view = det3(mv[0], mv[1], mv[2], mv[4], mv[5], mv[6], mv[8], mv[9], mv[10]);
    // The sign of the projection's x and y part: negative when the picture is mirrored left to
    // right or top to bottom.
    const double picture = p[0] * p[5] - p[4] * p[1];
    GLint front = GL_CCW;
    glGetIntegerv(GL_FRONT_FACE, &front);
    // A determinant of 0 flattens the surface and leaves no turning sense to go by; NaN and zero
    // alike need care here, and zero is refused.
    if (!(map != 0 && view != 0 && picture != 0))
        return 0;
    // A copy around a negative volume is turned inside out.
    const int flips = (map < 0) + (view < 0) + (picture < 0) + (front != GL_CCW) + (copy.closedOrientation < 0);
    const bool turnedOver = flips % 2 == 1;
    // The forward run's faces count as drawn: leave out those turned away.
    return turnedOver ? GL_FRONT : GL_BACK;
}

// Draws one preview of a source mesh in the instance's colour. It uses the coarse copy if there is
// one, else the lighter copy of a moving view, else the full mesh. Copies are chosen before
// UnderInstanceMap changes the model-view matrix, because the pixel and depth tests apply the
// instance's map or world box to the view matrix themselves.
void uiOpenGLRender_c::DrawMeshInstance(const uiMeshInstance_c& instance)
{
    const ReMesh* mesh = instance.Source();
    if (!mesh || !instance.IsShown())
        return;
    uiMeshBuffers_s& b = m_Cache.Mesh(*mesh);
    // What a temporary copy of the live faces shows: every face in the
    // preview colour (the source's element selection, texture, vertex
    // colours and defect overlay are the source's own), never dimmed.
    // Drawn small, a coarse copy shows the same (and draws far fewer faces).
    const uiMeshBuffers_s::ClusterCopy* coarse = InstanceCoarseCopy(instance, b);
    const GLenum culled = coarse ? CoarseCopyCulledFaces(instance, *coarse) : 0;
    const bool simplified = !coarse && UseSimplified(*mesh, b);
    m_Stats.simplifiedMeshes += simplified ? 1 : 0;
    m_Stats.coarseInstances += coarse ? 1 : 0;
    const ReColor colour = EntityColour(instance);
    UnderInstanceMap(instance, [&] {
        glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_POLYGON_BIT |
                     GL_DEPTH_BUFFER_BIT);
        Colour(colour);
        if (IsHiddenLineMode(m_nDisplayMode)) {
            glDepthMask(0);
            glLineWidth(1);
            DrawMeshEdges(*mesh, b, false);
            glDepthMask(1);
        }
        if (IsShadedMode(m_nDisplayMode)) {
            glEnable(GL_LIGHTING);
            glEnable(GL_LIGHT0);
            SetTwoSidedMaterial(colour, false, 1.0f);
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(0.5f, 1);
            if (coarse && culled) {
                // Each run with the faces whose counted turning faces away
                // from the eye left out; the balanced run whole.
                const GLenum leftOut[2] = {culled, culled == GL_BACK ? GLenum(GL_FRONT) : GLenum(GL_BACK)};
                // Run bounds in index positions. With 30 forward and 12 reversed corners the runs
                // start at 0, 30 and 42: indices 0 to 29, 30 to 41, and from 42 to the end.
                const GLsizei runs[3] = {0, coarse->forwardCorners, coarse->forwardCorners + coarse->reversedCorners};
                glEnable(GL_CULL_FACE);
                for (int run = 0; run < 2; ++run) {
                    glCullFace(leftOut[run]);
                    DrawElements(GL_TRIANGLES, coarse->positions, &coarse->normals, nullptr, coarse->faces, runs[run],
                                 runs[run + 1] - runs[run]);
                }
                // Culling is off again for the rest: those faces have no single turning sense and
                // must be seen from both sides.
                glDisable(GL_CULL_FACE);
                DrawElements(GL_TRIANGLES, coarse->positions, &coarse->normals, nullptr, coarse->faces, runs[2]);
                m_Stats.meshTriangles += coarse->faces.count / 3;
                ++m_Stats.culledCoarseInstances;
            } else if (coarse) {
                DrawElements(GL_TRIANGLES, coarse->positions, &coarse->normals, nullptr, coarse->faces);
                m_Stats.meshTriangles += coarse->faces.count / 3;
            } else if (simplified) {
                DrawElements(GL_TRIANGLES, b.simplifiedPositions, &b.simplifiedNormals, nullptr, b.simplifiedFaces);
                m_Stats.meshTriangles += b.simplifiedFaces.count / 3;
            } else {
                DrawElements(GL_TRIANGLES, b.positions, &b.normals, nullptr, b.faces);
                // Selected faces of the source are in their own list and have to be drawn too,
                // here in the preview colour, or the copy would have holes.
                DrawElements(GL_TRIANGLES, b.positions, &b.normals, nullptr, b.selectedFaces);
                m_Stats.meshTriangles += (b.faces.count + b.selectedFaces.count) / 3;
            }
            glDisable(GL_POLYGON_OFFSET_FILL);
            glDisable(GL_LIGHTING);
        }
        if (m_nDisplayMode == RDM_WIREFRAME) {
            glLineWidth(1);
            Colour(colour);
            DrawMeshEdges(*mesh, b, false);
        } else if (m_nDisplayMode == RDM_SHADED_EDGES) {
            glLineWidth(1);
            glColor3ub(0, 0, 0);
            if (simplified)
                DrawElements(GL_LINES, b.simplifiedPositions, nullptr, nullptr, b.simplifiedEdges);
            else
                DrawMeshEdges(*mesh, b, false);
        }
        glPopAttrib();
    });
}

// Draws a see-through mesh with its faces sorted from far to near, since blending gives the right
// colour only in that order. DrawModel has turned blending on and depth writes off. The list of
// drawable faces and their centroids is kept in the buffers, while the order is made anew for each
// drawing as it depends on the view.
void uiOpenGLRender_c::DrawTransparentMesh(const ReMesh& mesh)
{
    if (!mesh.IsShown())
        return;
    uiMeshBuffers_s& b = m_Cache.Mesh(mesh);
    const ReColor colour = EntityColour(mesh);
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_POLYGON_BIT);
    Colour(colour);
    if (IsShadedMode(m_nDisplayMode)) {
        // Back to front in the view being drawn: eye depth of each face's
        // centroid from the current model-view matrix.
        if (b.sortFaces.empty()) {
            for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
                const ReTriangle& t = mesh.GetFaceAt(f);
                // Deleted faces and faces with invalid corners never enter the list, so the loops
                // over b.sortFaces can use the corner ids without testing them.
                if ((t.m_dwFlag & RE_FLAG_DELETED) || !CornersValid(mesh, t))
                    continue;
                float c[3] = {0, 0, 0};
                for (int v : t.m_nVertexID)
                    for (int k = 0; k < 3; ++k)
                        c[k] += mesh.GetVertexAt(v)[k] / 3.0f;
                b.sortFaces.push_back(f);
                // Three floats for each entry of b.sortFaces, so the centroid of entry i starts at
                // 3 * i. The two lists must grow together.
                b.centroids.insert(b.centroids.end(), {c[0], c[1], c[2]});
            }
        }
        double m[16];
        glGetDoublev(GL_MODELVIEW_MATRIX, m);
        const std::size_t n = b.sortFaces.size();
        std::vector<std::pair<float, int>> order(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float* c = &b.centroids[3 * i];
            // The first of the pair is the centroid's eye z, the second its place in b.sortFaces,
            // not the face number.
            order[i] = {static_cast<float>(m[2] * c[0] + m[6] * c[1] + m[10] * c[2] + m[14]), static_cast<int>(i)};
        }
        // Equal depths fall back to the second number, so the order is the same every time for the
        // same view.
        std::sort(order.begin(), order.end());  // farthest (most negative eye z) first
        std::vector<int> sorted(n);
        for (std::size_t i = 0; i < n; ++i)
            sorted[i] = order[i].second;
        const bool textured = mesh.TestFlag(RE_FLAG_TEXTURED) && mesh.m_nTextureShown && !mesh.IsSelected() &&
                              !mesh.IsTemporary() && mesh.m_TextureRecords.size() > 1;
        b.sortedCorners.clear();
        if (!textured)
            for (int i : sorted)
                for (int v : mesh.GetFaceAt(b.sortFaces[static_cast<std::size_t>(i)]).m_nVertexID)
                    b.sortedCorners.push_back(static_cast<GLuint>(v));
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        const bool own = !mesh.IsTemporary() && !(mesh.IsSelected() && !m_bAppearanceDialogOpen);
        // The mesh's transparency applies in its own colour. Temporary or selected meshes are
        // drawn with alpha 1 so that their state colour is plain to see.
        SetTwoSidedMaterial(colour, own, own ? mesh.GetAlpha() / 255.0f : 1.0f);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0.5f, 1);
        if (textured)
            DrawTranslucentTextured(mesh, b, sorted);
        m_Stats.meshTriangles += static_cast<long long>(textured ? n : b.sortedCorners.size() / 3);
        if (!b.sortedCorners.empty() && b.positions.id) {
            glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
            glBindBuffer(GL_ARRAY_BUFFER, b.positions.id);
            glVertexPointer(3, GL_FLOAT, 0, nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, b.normals.id);
            glNormalPointer(GL_FLOAT, 0, nullptr);
            // The two pointers remember the buffers they were set with, so unbinding here does not
            // disturb them.
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_NORMAL_ARRAY);
            // The sorted indices change with the view and are read straight from memory. That
            // needs no index buffer to be bound, which DrawElements ensures by unbinding its own.
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(b.sortedCorners.size()), GL_UNSIGNED_INT,
                           b.sortedCorners.data());
            glPopClientAttrib();
        }
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_LIGHTING);
    }
    if (m_nDisplayMode == RDM_WIREFRAME || IsHiddenLineMode(m_nDisplayMode)) {
        Colour(colour);
        DrawMeshEdges(mesh, b, mesh.TestFlag(RE_FLAG_ELEMENT_SELECTION) != 0);
    } else if (m_nDisplayMode == RDM_SHADED_EDGES) {
        if (!mesh.IsSelected())
            glColor3ub(0, 0, 0);
        DrawMeshEdges(mesh, b, false);
    }
    glPopAttrib();
}

// A translucent textured mesh, faces back to front as `order` gives them
// (positions in the buffers' face list): runs of faces of one texture share
// a bind; the texture's colour replaces the lit colour and the material's
// alpha stays.  Faces of no loaded texture take the lit mesh colour.
void uiOpenGLRender_c::DrawTranslucentTextured(const ReMesh& mesh, uiMeshBuffers_s& b, const std::vector<int>& order)
{
    m_Cache.EnsureTextures(mesh, b);
    // The corner data in face-list order is made once for these buffers; a new view just copies it
    // in another order.
    if (!b.translucentCornersBuilt) {
        b.translucentCornersBuilt = true;
        std::vector<GLuint> byRecord(mesh.m_TextureRecords.size(), 0);
        for (const auto& group : b.textureGroups)
            if (group.record >= 0 && static_cast<std::size_t>(group.record) < byRecord.size())
                byRecord[static_cast<std::size_t>(group.record)] = group.texture;
        std::vector<ReVector<float>> normals;
        mesh.CalculateVertexNormals(normals);
        // 24 floats for each face: three corners of position, normal and texture coordinates, 8
        // each. Corner 1 of face entry 2 begins at 2 * 24 + 8 = 56.
        b.translucentCorners.assign(b.sortFaces.size() * 24, 0.0f);
        b.translucentTextures.assign(b.sortFaces.size(), 0);
        for (std::size_t i = 0; i < b.sortFaces.size(); ++i) {
            const ReTriangle& t = mesh.GetFaceAt(b.sortFaces[i]);
            // The first loaded texture in which all three corners have
            // coordinates.
            float uv[6] = {0, 0, 0, 0, 0, 0};
            // Stops at the first texture that fits, so with several candidates the lowest record
            // number wins. If none fits, the entry stays 0 and the face is drawn in the lit
            // material colour.
            for (std::size_t r = 0; r + 1 < byRecord.size() && !b.translucentTextures[i]; ++r) {
                bool all = byRecord[r] != 0;
                for (int k = 0; k < 3 && all; ++k)
                    all = mesh.GetVertexAt(t.m_nVertexID[k]).GetTexCoordIn(static_cast<int>(r), uv[2 * k], uv[2 * k + 1]);
                if (all)
                    b.translucentTextures[i] = byRecord[r];
            }
            for (int k = 0; k < 3; ++k) {
                const int v = t.m_nVertexID[k];
                const ReVertex& p = mesh.GetVertexAt(v);
                const ReVector<float>& nv = normals[static_cast<std::size_t>(v)];
                const float corner[8] = {p[0], p[1], p[2], nv[0], nv[1], nv[2], uv[2 * k], uv[2 * k + 1]};
                std::copy(corner, corner + 8, &b.translucentCorners[i * 24 + static_cast<std::size_t>(k) * 8]);
            }
        }
    }
    std::vector<float> corners(order.size() * 24);
    // Copies whole faces into drawing order, which lets the runs below be drawn as plain ranges
    // without indices.
    for (std::size_t j = 0; j < order.size(); ++j)
        std::copy_n(&b.translucentCorners[static_cast<std::size_t>(order[j]) * 24], 24, &corners[j * 24]);
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    const GLsizei stride = 8 * sizeof(float);
    // The arrays lie in client memory, so no array buffer may be bound at this point. `corners`
    // has to live until the last draw below.
    glVertexPointer(3, GL_FLOAT, stride, corners.data());
    glNormalPointer(GL_FLOAT, stride, corners.data() + 3);
    glTexCoordPointer(2, GL_FLOAT, stride, corners.data() + 6);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    for (std::size_t start = 0; start < order.size();) {
        const GLuint texture = b.translucentTextures[static_cast<std::size_t>(order[start])];
        std::size_t end = start + 1;
        // Joins neighbours with the same texture without changing the depth order. Textures 5, 5,
        // 7 give two draws: corners 0 to 5, then 6 to 8.
        while (end < order.size() && b.translucentTextures[static_cast<std::size_t>(order[end])] == texture)
            ++end;
        if (texture) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, texture);
        } else {
            glDisable(GL_TEXTURE_2D);
        }
        glDrawArrays(GL_TRIANGLES, static_cast<GLint>(start * 3), static_cast<GLsizei>((end - start) * 3));
        start = end;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopClientAttrib();
    glPopAttrib();
}

// Draws the faces of a region from one buffer of normals and positions, refilled when the
// signature of parent and face list changes. The filling goes in two rounds: the first counts the
// drawable faces of each piece, the second writes them, so that threads can write without waiting
// for one another. DrawDepthPrePass uses it for depth alone, and DrawSubMesh with lighting on.
void uiOpenGLRender_c::DrawSubMeshTriangles(const ReSubMesh& sub)
{
    const ReMesh* parent = sub.GetParentMesh();
    if (!parent)
        return;
    const std::uint64_t signature = SubMeshFacesSignature(sub, MeshDrawingSignature(*parent));
    // Per corner of each drawable face, in the sub-mesh's order: the face's
    // normal, then the corner's position (flat shading as one normal per
    // face gives).  Filled on several threads straight into the buffer.
    bool fill = false;
    uiBuffer_s& corners = m_Cache.Array(&sub, 0, signature, fill);
    if (fill) {
        const std::vector<int>& ids = sub.GetFaceIDs();
        const int nf = parent->GetNumOfFaces();
        // Both rounds must use this same test. If the second accepted a face the first did not
        // count, a piece would write into the next one's place.
        const auto drawable = [&](int id) {
            if (id < 0 || id >= nf)
                return false;
            const ReTriangle& t = parent->GetFaceAt(id);
            return !(t.m_dwFlag & (RE_FLAG_DELETED | 0x20000000)) && CornersValid(*parent, t);
        };
        // Pieces of 65536 ids, rounded up: 70000 ids give 2 pieces. An empty list gives none.
        const std::size_t chunk = 65536, pieces = (ids.size() + chunk - 1) / chunk;
        std::vector<std::size_t> start(pieces + 1, 0);
        const int threads = ReThreadsFor(static_cast<std::int64_t>(ids.size()));
        ReForEachPiece(threads, pieces, [&](std::size_t p) {
            const std::size_t e = std::min(ids.size(), (p + 1) * chunk);
            // Each piece adds to its own element, one place to the right, so that the running sum
            // below turns counts into starting places.
            for (std::size_t i = p * chunk; i < e; ++i)
                start[p + 1] += drawable(ids[i]) ? 1 : 0;
        });
        // Counts of 3, 0 and 5 stand as {0, 3, 0, 5} and become {0, 3, 3, 8}: the third piece
        // starts at face 3, and the last element is the total.
        for (std::size_t p = 0; p < pieces; ++p)
            start[p + 1] += start[p];
        const std::size_t faces = start[pieces];
        glBindBuffer(GL_ARRAY_BUFFER, corners.id);
        // 18 floats a face: three corners, each with a normal and a position of 3 floats.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(faces * 18 * sizeof(float)), nullptr, GL_STATIC_DRAW);
        auto* out = faces ? static_cast<float*>(glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY)) : nullptr;
        if (out) {
            // The threads write to mapped memory and make no GL calls, because the GL context is
            // current on the calling thread only.
            ReForEachPiece(threads, pieces, [&](std::size_t p) {
                const std::size_t e = std::min(ids.size(), (p + 1) * chunk);
                float* f = out + start[p] * 18;
                for (std::size_t i = p * chunk; i < e; ++i) {
                    if (!drawable(ids[i]))
                        continue;
                    const ReTriangle& t = parent->GetFaceAt(ids[i]);
                    const ReVector<float>& n = t.GetNormal();
                    for (int v : t.m_nVertexID) {
                        const ReVertex& q = parent->GetVertexAt(v);
                        *f++ = n[0], *f++ = n[1], *f++ = n[2];
                        *f++ = q[0], *f++ = q[1], *f++ = q[2];
                    }
                }
            });
            // glUnmapBuffer returns false when the contents were lost while mapped. The count is
            // then 0, so nothing undefined is drawn.
            corners.count = glUnmapBuffer(GL_ARRAY_BUFFER) ? static_cast<GLsizei>(faces * 3) : 0;
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    if (corners.id && corners.count > 0) {
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        glBindBuffer(GL_ARRAY_BUFFER, corners.id);
        const GLsizei stride = 6 * sizeof(float);
        glNormalPointer(GL_FLOAT, stride, nullptr);
        glVertexPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(3 * sizeof(float)));
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_VERTEX_ARRAY);
        glDrawArrays(GL_TRIANGLES, 0, corners.count);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glPopClientAttrib();
    }
}

// Draws a region in its own colour with its boundary. The geometry lives in the parent mesh, so a
// missing or deleted parent ends the call. Unlike DrawMesh it handles opaque and translucent
// regions alike, with blending set up by DrawModel.
void uiOpenGLRender_c::DrawSubMesh(const ReSubMesh& sub)
{
    const ReMesh* parent = sub.GetParentMesh();
    if (!parent || parent->IsDeleted())
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_POLYGON_BIT);
    const ReColor colour = EntityColour(sub);
    Colour(colour);
    auto edgeLines = [&](const std::vector<int>& ids) {
        glBegin(GL_LINES);
        for (int e : ids) {
            // Edge ids and their vertex ids are checked against the parent's current sizes, since
            // the region stores plain numbers that the parent's arrays need not contain.
            if (e < 0 || e >= parent->GetNumOfEdges())
                continue;
            const ReEdge& edge = parent->GetEdgeAt(e);
            const int a = edge.m_nVertexID[0], c = edge.m_nVertexID[1];
            if (a < 0 || c < 0 || a >= parent->GetNumOfVertices() || c >= parent->GetNumOfVertices())
                continue;
            Vertex(*parent, a);
            Vertex(*parent, c);
        }
        glEnd();
    };
    // Tested before IsShown, so a region picked out this way gets its red outline even while it is
    // hidden, and no faces.
    if (sub.TestFlag(RE_FLAG_SELECTED_HIDDEN)) {
        glColor3f(1, 0, 0);
        glLineWidth(2);
        edgeLines(sub.GetBoundaryEdgeIDs());
        glPopAttrib();
        return;
    }
    if (sub.IsShown()) {
        if (IsShadedMode(m_nDisplayMode)) {
            glEnable(GL_LIGHTING);
            glEnable(GL_LIGHT0);
            glShadeModel(GL_FLAT);
            SetTwoSidedMaterial(colour, false, sub.IsSelected() ? 1.0f : sub.GetAlpha() / 255.0f);
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(0.5f, 1);
            DrawSubMeshTriangles(sub);
            glDisable(GL_POLYGON_OFFSET_FILL);
            glDisable(GL_LIGHTING);
            glColor3ub(0, 0, 0);
            // The outline is drawn in black after the faces, which the offset has moved back, so
            // it is not covered by them.
            edgeLines(sub.GetBoundaryEdgeIDs());
            Colour(colour);
        }
        if (m_nDisplayMode == RDM_SHADED_EDGES && !sub.IsSelected())
            glColor3ub(0, 0, 0);
        // In plain shading the boundary is enough; the other modes also show the region's listed
        // edges, black over shading and in the region's colour otherwise or when it is selected.
        if (m_nDisplayMode != RDM_SHADED)
            edgeLines(sub.m_EdgeIDs);
    }
    glPopAttrib();
}

// --- half-edge meshes ---------------------------------------------------------------

namespace {

// Tells whether the display lists of a half-edge mesh are still good. It covers sizes, storage
// addresses and the selected and deleted flags of every face, but samples at most 64 vertices.
// Moving other vertices in place must therefore show in the mesh's display generation.
std::uint64_t HEMeshSignature(const ReHEMesh& mesh)
{
    std::uint64_t s = MixSignature(EntityDisplayGeneration(&mesh), static_cast<std::uint64_t>(mesh.GetNumOfFaces()));
    s = MixSignature(s, static_cast<std::uint64_t>(mesh.GetNumOfVertices()));
    s = MixSignature(s, reinterpret_cast<std::uintptr_t>(mesh.m_Faces.data()));
    s = MixSignature(s, reinterpret_cast<std::uintptr_t>(mesh.m_Vertices.data()));
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        s = MixSignature(s, static_cast<std::uint64_t>(mesh.GetFace(f).m_dwFlag & (RE_FLAG_SELECTED | RE_FLAG_DELETED)));
    const int nv = mesh.GetNumOfVertices();
    for (int k = 0; k < 64 && nv > 0; ++k) {
        // Spreads the samples from the first vertex to the last: with 1000 vertices, k = 0 gives 0
        // and k = 63 gives 999. The product is formed in 64 bits because it outgrows an int beyond
        // about 34 million vertices.
        const ReHEVertex& v = mesh.GetVertex(static_cast<int>((static_cast<long long>(nv - 1) * k) / 63));
        for (double c : v.m_Point)
            s = MixSignature(s, c);
    }
    return s;
}

// The vertices of a loop from half-edge h, at most `limit` of them (a broken
// loop that never returns stops there).
void LoopVertices(const ReHEMesh& mesh, int h, std::vector<int>& out)
{
    // The result is either the complete loop or empty. An origin out of range, a next link that
    // leaves the array, or a walk longer than the number of half-edges empties it. A start of -1,
    // as for a face without an inner loop, gives an empty list at once.
    out.clear();
    const int nh = mesh.GetNumOfHalfEdges(), nv = mesh.GetNumOfVertices();
    for (int k = h; k >= 0 && k < nh && static_cast<int>(out.size()) <= nh;) {
        const int v = mesh.GetHalfEdge(k).m_nOrigin;
        if (v < 0 || v >= nv) {
            out.clear();
            return;
        }
        out.push_back(v);
        k = mesh.GetHalfEdge(k).m_nNext;
        if (k == h)
            return;
    }
    out.clear();
}

}  // namespace

// Draws a half-edge mesh from three cached display lists: unselected faces, selected faces and
// edges. Colours and materials are set outside the lists, so a changed colour needs no
// recompiling. Selected half-edges are drawn directly each time. Whether the mesh is shown is for
// the caller to test.
void uiOpenGLRender_c::DrawHEMesh(const ReHEMesh& mesh)
{
    const ReColor colour = EntityColour(mesh);
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_POLYGON_BIT |
                 GL_DEPTH_BUFFER_BIT);
    Colour(colour);
    const std::uint64_t signature = HEMeshSignature(mesh);
    auto faceVertex = [&](int v) {
        const double* p = mesh.GetVertex(v).m_Point;
        glVertex3d(p[0], p[1], p[2]);
    };
    // Faces of one selection state: triangles in one batch, faces with holes
    // through the tessellator.
    auto faces = [&](bool selected) {
        std::vector<int> outer, inner;
        std::vector<int> holed;
        glBegin(GL_TRIANGLES);
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            const ReHEFace& face = mesh.GetFace(f);
            if (face.is_deleted() || face.is_selected() != selected)
                continue;
            if (face.m_nInnerLoop >= 0) {
                // Put aside until glEnd, so that the tessellator does not run inside the open
                // glBegin pair.
                holed.push_back(f);
                continue;
            }
            LoopVertices(mesh, face.m_nHalfEdge, outer);
            if (outer.size() < 3)
                continue;
            const ReVector<double> n = mesh.GetFaceNormal(f);
            glNormal3d(n[0], n[1], n[2]);
            // A fan from the first corner: a loop of 5 gives the triangles 0 1 2, 0 2 3 and 0 3 4,
            // all with the face's one normal.
            for (std::size_t k = 1; k + 1 < outer.size(); ++k) {
                faceVertex(outer[0]);
                faceVertex(outer[k]);
                faceVertex(outer[k + 1]);
            }
        }
        glEnd();
        for (int f : holed) {
            const ReHEFace& face = mesh.GetFace(f);
            LoopVertices(mesh, face.m_nHalfEdge, outer);
            LoopVertices(mesh, face.m_nInnerLoop, inner);
            if (outer.size() < 3)
                continue;
            const ReVector<double> n = mesh.GetFaceNormal(f);
            glNormal3d(n[0], n[1], n[2]);
            uiTessellator_c tessellator;
            std::vector<const double*> outerPoints, innerPoints;
            for (int v : outer)
                outerPoints.push_back(mesh.GetVertex(v).m_Point);
            for (int v : inner)
                innerPoints.push_back(mesh.GetVertex(v).m_Point);
            // The outer loop is given first and the hole second. The points are addresses into the
            // mesh, which must not change until the call returns.
            tessellator.TessellatePolygon({outerPoints, innerPoints});
        }
    };
    if (IsShadedMode(m_nDisplayMode)) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1, 1);
        // Pass 0 is the list of unselected faces, pass 1 that of selected ones; the pass number is
        // also the list's slot in the cache, and slot 2 is for the edges.
        for (int pass = 0; pass < 2; ++pass) {
            bool compile = false;
            // `compile` comes back true when the list has to be recorded for this signature. A
            // list number of 0 means there is none, and the pass is skipped.
            const GLuint list = m_Cache.List(&mesh, pass, signature, compile);
            if (!list)
                continue;
            if (compile) {
                glNewList(list, GL_COMPILE);
                faces(pass == 1);
                glEndList();
            }
            SetTwoSidedMaterial(pass == 1 ? s_SelectionColor : colour, false, 1.0f);
            glCallList(list);
        }
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_LIGHTING);
    }
    if (m_nDisplayMode == RDM_WIREFRAME || m_nDisplayMode == RDM_SHADED_EDGES || IsHiddenLineMode(m_nDisplayMode)) {
        if (m_nDisplayMode == RDM_SHADED_EDGES && !mesh.IsSelected())
            glColor3ub(0, 0, 0);
        glLineWidth(1);
        bool compile = false;
        const GLuint list = m_Cache.List(&mesh, 2, signature, compile);
        if (list && compile) {
            glNewList(list, GL_COMPILE);
            std::vector<int> loop;
            glBegin(GL_LINES);
            for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
                const ReHEFace& face = mesh.GetFace(f);
                if (face.is_deleted())
                    continue;
                for (int start : {face.m_nHalfEdge, face.m_nInnerLoop}) {
                    LoopVertices(mesh, start, loop);
                    // The remainder closes the loop from its last vertex to the first: with 4
                    // vertices the last line goes from 3 to 0. Loops of fewer than two vertices
                    // give no lines.
                    for (std::size_t k = 0; k < loop.size() && loop.size() > 1; ++k) {
                        faceVertex(loop[k]);
                        faceVertex(loop[(k + 1) % loop.size()]);
                    }
                }
            }
            glEnd();
            glEndList();
        }
        if (list)
            glCallList(list);
    }
    // Selected half-edges: red arrows over everything.
    glDisable(GL_DEPTH_TEST);
    glColor3ub(255, 0, 0);
    for (int h = 0; h < mesh.GetNumOfHalfEdges(); ++h) {
        const ReHalfEdge& e = mesh.GetHalfEdge(h);
        int from = -1, to = -1;
        if (!(e.m_dwFlag & RE_FLAG_SELECTED) || e.is_deleted() || !mesh.get_two_vertices(h, from, to))
            continue;
        const double* p = mesh.GetVertex(from).m_Point;
        const double* q = mesh.GetVertex(to).m_Point;
        auto at = [&](double t) { glVertex3d(p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2])); };
        // The arrow is five pieces of one line. The shaft is 1 pixel wide up to three quarters of
        // the way, then the width jumps to 5 and falls to 2 at the tip.
        const double steps[] = {0, 0.75, 13.0 / 16, 14.0 / 16, 15.0 / 16, 1};
        const float widths[] = {1, 5, 4, 3, 2};
        for (int k = 0; k < 5; ++k) {
            glLineWidth(widths[k]);
            // A new glBegin for every piece, as the line width cannot be changed between glBegin
            // and glEnd.
            glBegin(GL_LINES);
            at(steps[k]);
            at(steps[k + 1]);
            glEnd();
        }
    }
    glPopAttrib();
}

// Draws part of a half-edge mesh directly, without display lists. Faces are read through the
// sub-mesh, normals and edges through the parent, so nothing is drawn without one. The colour does
// not go through EntityColour: a temporary state or an open appearance dialog makes no difference
// here.
void uiOpenGLRender_c::DrawHESubMesh(const ReHESubMesh& sub)
{
    const ReHEMesh* parent = sub.GetParentMesh();
    if (!parent)
        return;
    const ReColor colour = sub.IsSelected() ? s_SelectionColor : sub.GetColor();
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
    Colour(colour);
    auto vertex = [&](const ReHEVertex* v) { glVertex3d(v->m_Point[0], v->m_Point[1], v->m_Point[2]); };
    if (IsShadedMode(m_nDisplayMode)) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        // Two passes over the same faces, first the unselected in the entity's colour, then the
        // selected in green. Just triangular faces, those for which get_three_vertices succeeds,
        // are drawn.
        for (int pass = 0; pass < 2; ++pass) {
            SetTwoSidedMaterial(pass == 1 ? s_SelectionColor : colour, false, 1.0f);
            glBegin(GL_TRIANGLES);
            for (int i = 0; i < sub.GetNumOfFaces(); ++i) {
                const ReHEFace* face = sub.GetInnerFaceAt(i);
                const ReHEVertex *a = nullptr, *b = nullptr, *c = nullptr;
                if (!face || face->is_deleted() || face->is_selected() != (pass == 1) || !face->get_three_vertices(a, b, c))
                    continue;
                const ReVector<double> n = parent->GetFaceNormal(sub.GetInnerFaceIDAt(i));
                glNormal3d(n[0], n[1], n[2]);
                vertex(a);
                vertex(b);
                vertex(c);
            }
            glEnd();
        }
        glDisable(GL_LIGHTING);
    }
    if (m_nDisplayMode == RDM_WIREFRAME || m_nDisplayMode == RDM_SHADED_EDGES) {
        glBegin(GL_LINES);
        for (int i = 0; i < sub.GetNumOfEdges(); ++i) {
            const int h = sub.GetInnerEdgeIDAt(i);
            int from = -1, to = -1;
            if (h < 0 || h >= parent->GetNumOfHalfEdges())
                continue;
            const ReHalfEdge& e = parent->GetHalfEdge(h);
            // Selected half-edges are left out; DrawHEMesh is the one that marks them, with red
            // arrows.
            if (e.is_deleted() || (e.m_dwFlag & RE_FLAG_SELECTED) || !parent->get_two_vertices(h, from, to))
                continue;
            vertex(&parent->GetVertex(from));
            vertex(&parent->GetVertex(to));
        }
        glEnd();
    }
    glPopAttrib();
}

// --- scan lines, hovered box, reference planes -------------------------------------

void uiOpenGLRender_c::DrawScanLine(const ReScanLine& line)
{
    // Draws a scan line as a polyline with a 3-pixel dot at every valid point. A point with a
    // non-finite coordinate is skipped, and the line then joins its neighbours directly. A closed
    // line gets a last stretch back to its first point.
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_POINT_BIT);
    glDisable(GL_LIGHTING);
    // A line chosen in a page's list (a hole of the hole step) stands out.
    const bool listed = line.TestFlag(RE_FLAG_SELECTED_HIDDEN) != 0;
    Colour(listed ? s_HighlightColor : EntityColour(line));
    glLineWidth(listed ? 3 : 1);
    glBegin(line.IsClosed() ? GL_LINE_LOOP : GL_LINE_STRIP);
    for (int i = 0; i < line.GetNumOfPoints(); ++i) {
        const ReScanLinePoint& p = line.GetPoint(i);
        if (Finite3(p[0], p[1], p[2]))
            glVertex3d(p[0], p[1], p[2]);
    }
    glEnd();
    glPointSize(3);
    glBegin(GL_POINTS);
    for (int i = 0; i < line.GetNumOfPoints(); ++i) {
        const ReScanLinePoint& p = line.GetPoint(i);
        if (Finite3(p[0], p[1], p[2]))
            glVertex3d(p[0], p[1], p[2]);
    }
    glEnd();
    glPopAttrib();
}

// Frames the entity's bounding box in dashed red. The twelve edges are two loops of four, at the
// low and the high y, and four lines between them. Boxes with a non-finite corner are not drawn.
void uiOpenGLRender_c::DrawHoveredBox(const ReEntity& entity)
{
    RePoint<double> a, b;
    entity.GetMinMaxBox(a, b);
    if (!Finite3(a[0], a[1], a[2]) || !Finite3(b[0], b[1], b[2]))
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT);
    glDisable(GL_LIGHTING);
    glColor3f(1, 0, 0);
    // The pattern alternates single bits and the factor doubles them, so dashes and gaps are two
    // pixels long.
    glLineStipple(2, 0xAAAA);
    glEnable(GL_LINE_STIPPLE);
    glLineWidth(2);
    auto v = [](double x, double y, double z) { glVertex3f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)); };
    glBegin(GL_LINE_LOOP);
    v(a[0], a[1], a[2]), v(b[0], a[1], a[2]), v(b[0], a[1], b[2]), v(a[0], a[1], b[2]);
    glEnd();
    glBegin(GL_LINE_LOOP);
    v(b[0], b[1], b[2]), v(b[0], b[1], a[2]), v(a[0], b[1], a[2]), v(a[0], b[1], b[2]);
    glEnd();
    glBegin(GL_LINES);
    for (double x : {a[0], b[0]})
        for (double z : {a[2], b[2]})
            v(x, b[1], z), v(x, a[1], z);
    glEnd();
    glPopAttrib();
}

// Draws a reference plane as a faint fill with a solid outline. The colour rule is its own:
// temporary first, then the list highlight, then the selection, then the plane's colour.
void uiOpenGLRender_c::DrawAuxPlane(const ReAuxPlane& plane)
{
    const ReColor c = plane.IsTemporary() ? s_TemporaryColor
                      : plane.TestFlag(RE_FLAG_SELECTED_HIDDEN) ? s_HighlightColor
                      : plane.IsSelected() ? s_SelectionColor
                                           : plane.GetColor();
    for (int i = 0; i < 4; ++i) {
        // All four corners are checked before anything is pushed, so one bad corner drops the
        // plane and the attribute stack is untouched.
        const RePoint<double>& p = plane.GetCornerPoint(i);
        if (!Finite3(p[0], p[1], p[2]))
            return;
    }
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT | GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The fill does not write depth, or this barely visible area would hide what is drawn behind
    // it later. Writing is on again for the outline.
    glDepthMask(0);
    // An opacity of 12 out of 255, about 5 percent.
    glColor4ub(c.m_r, c.m_g, c.m_b, 12);
    glBegin(GL_POLYGON);
    for (int i = 0; i < 4; ++i)
        glVertex3d(plane.GetCornerPoint(i)[0], plane.GetCornerPoint(i)[1], plane.GetCornerPoint(i)[2]);
    glEnd();
    glDepthMask(1);
    glDisable(GL_BLEND);
    glLineWidth(1);
    glColor3ub(c.m_r, c.m_g, c.m_b);
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 4; ++i)
        glVertex3d(plane.GetCornerPoint(i)[0], plane.GetCornerPoint(i)[1], plane.GetCornerPoint(i)[2]);
    glEnd();
    glPopAttrib();
}

void uiOpenGLRender_c::DrawAuxAxis(const ReAuxAxis& axis)
{
    const RePoint<double>& a = axis.BeginPoint();
    const RePoint<double>& b = axis.EndPoint();
    if (!Finite3(a[0], a[1], a[2]) || !Finite3(b[0], b[1], b[2]))
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT);
    glDisable(GL_LIGHTING);
    Colour(EntityColour(axis));
    // The pattern has four bits on and four off, giving dashes of four pixels with equal gaps.
    glLineStipple(1, 0xF0F0);
    glEnable(GL_LINE_STIPPLE);
    glBegin(GL_LINES);
    glVertex3d(a[0], a[1], a[2]);
    glVertex3d(b[0], b[1], b[2]);
    glEnd();
    glPopAttrib();
}

// A red dot of 5 pixels for a single temporary point. Points with a non-finite coordinate are
// ignored. The depth test stays as it is, so surfaces in front can hide the dot.
void uiOpenGLRender_c::DrawMarkerPoint(double x, double y, double z)
{
    if (!Finite3(x, y, z))
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_POINT_BIT | GL_CURRENT_BIT);
    glDisable(GL_LIGHTING);
    glColor3ub(255, 0, 0);
    glPointSize(5);
    glBegin(GL_POINTS);
    glVertex3d(x, y, z);
    glEnd();
    glPopAttrib();
}

// Draws handles over everything else: the depth test is off for the whole list, so this belongs
// after the model and the previews, whose later pixels would otherwise cover the handles.
void uiOpenGLRender_c::DrawMarkers(const std::list<utFlag_c>& markers)
{
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT);
    glDepthMask(1);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    for (const utFlag_c& marker : markers)
        DrawFlagMarker(marker);
    glPopAttrib();
}

// Draws a handle as a black dot of 7 pixels with a coloured one of 5 pixels on top, leaving a rim
// of one pixel that shows on any background. Red means selected, green not. Other flag types are
// ignored and not counted in the statistics.
void uiOpenGLRender_c::DrawFlagMarker(const utFlag_c& marker)
{
    if (marker.GetFlagType() != UT_FLAG_HANDLE || !Finite3(marker[0], marker[1], marker[2]))
        return;
    glPushAttrib(GL_POINT_BIT | GL_CURRENT_BIT);
    glColor3f(0, 0, 0);
    glPointSize(7);
    glBegin(GL_POINTS);
    glVertex3f(static_cast<float>(marker[0]), static_cast<float>(marker[1]), static_cast<float>(marker[2]));
    glEnd();
    glPointSize(5);
    if (marker.TestFlag(RE_FLAG_SELECTED))
        glColor3f(1, 0, 0);
    else
        glColor3f(0, 0.84f, 0);
    glBegin(GL_POINTS);
    glVertex3f(static_cast<float>(marker[0]), static_cast<float>(marker[1]), static_cast<float>(marker[2]));
    glEnd();
    glPopAttrib();
    ++m_Stats.markers;
}

// Labels at window positions, 16 pixels high. With `extent` given it just measures: width and
// height go into its two elements, nothing is drawn, and on failure they are left as they were.
// Otherwise the result tells whether the text was drawn.
bool uiOpenGLRender_c::DrawText(int x, int y, const std::wstring& text, unsigned long colour, int* extent)
{
    constexpr int kLabelHeight = 16;
    if (extent) {
        std::vector<unsigned char> coverage;
        int width = 0, height = 0, baseline = 0;
        if (!m_LabelText.Rasterise(text, kLabelHeight, coverage, width, height, baseline))
            return false;
        extent[0] = width;
        extent[1] = height;
        return true;
    }
    glPushAttrib(GL_CURRENT_BIT);
    // Red sits in the lowest byte of the packed colour: 0x0080FF gives red 255, green 128 and blue
    // 0.
    glColor3ub(static_cast<GLubyte>(colour & 0xFF), static_cast<GLubyte>((colour >> 8) & 0xFF),
               static_cast<GLubyte>((colour >> 16) & 0xFF));
    const bool drawn = m_LabelText.Draw(x, y, 0, text, kLabelHeight);
    glPopAttrib();
    return drawn;
}

// Text at a point in space, in whatever colour is current. It uses m_Text, while the window labels
// above use m_LabelText.
bool uiOpenGLRender_c::DrawText(double x, double y, double z, const std::wstring& text, int pixelHeight)
{
    return m_Text.Draw(x, y, z, text, pixelHeight);
}

// Measures by rasterising the text and dropping the image, so it costs as much as preparing the
// text for drawing. Text that cannot be rasterised has width 0.
int uiOpenGLRender_c::TextWidth(const std::wstring& text, int pixelHeight)
{
    std::vector<unsigned char> coverage;
    int width = 0, height = 0, baseline = 0;
    return m_Text.Rasterise(text, pixelHeight, coverage, width, height, baseline) ? width : 0;
}

// Draws the selected triangles of a mesh in solid green. DrawModel calls it before the translucent
// meshes are blended, so the selection is not washed out and shows through them. It reads the mesh
// directly instead of the cached buffers.
void uiOpenGLRender_c::DrawSelectedTriangles(const ReObject& object)
{
    const float diffuse[4] = {s_SelectionColor.m_r / 255.0f, s_SelectionColor.m_g / 255.0f,
                              s_SelectionColor.m_b / 255.0f, 1.0f};
    // Set before the type test and outside the attribute push, so this material stays in force
    // after the call, for other object types as well. Drawers that follow set their own.
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    if (object.GetObjectType() != OT_MESH)
        return;
    const auto& mesh = static_cast<const ReMesh&>(object);
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(0.5f, 1.0f);
    // Where the colour drives the material, the colour is the selection's.
    glColor4fv(diffuse);
    if (mesh.TestFlag(RE_FLAG_ELEMENT_SELECTION)) {
        glBegin(GL_TRIANGLES);
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            if (t.IsDeleted() || !t.IsSelected() || !CornersValid(mesh, t))
                continue;
            const ReVertex& a = mesh.GetVertexAt(t.m_nVertexID[0]);
            const ReVertex& b = mesh.GetVertexAt(t.m_nVertexID[1]);
            const ReVertex& c = mesh.GetVertexAt(t.m_nVertexID[2]);
            // The normal comes from the corners by the cross product of two sides. For corners
            // (0,0,0), (1,0,0) and (0,1,0) it is (0,0,1), facing the side from which they run
            // anticlockwise.
            const ReVector<double> n =
                ReVector<double>(b.X() - a.X(), b.Y() - a.Y(), b.Z() - a.Z())
                    .Cross(ReVector<double>(c.X() - a.X(), c.Y() - a.Y(), c.Z() - a.Z()))
                    .Normalized();
            glNormal3d(n[0], n[1], n[2]);
            for (int k = 0; k < 3; ++k)
                Vertex(mesh, t.m_nVertexID[k]);
        }
        glEnd();
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPopAttrib();
}
