/*
 * Finds which parts of a model lie under a pick volume, using OpenGL's selection mode.
 * BeginPickPass stores the filter and empties the soft hits, then PickModel walks the model's
 * entities and hands those the filter admits to their own pick methods. NameFor issues each
 * record's name and Entry turns a name back into the picked object, so names must not be reset
 * before the hits are resolved. The hits of one pass end up in two places: mesh geometry goes
 * through the GL selection buffer, which ReadPickHits decodes, while clouds are tested on the CPU
 * and write m_SoftHits directly.
 */
#include "view/uiOpenGLSelection.h"

#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"

#include "kernel/ReParallel.h"
#include "view/uiDisplayCache.h"

#include <algorithm>
#include <array>
#include <iterator>

// Records lie end to end with varying length: name count, nearest depth, farthest depth, then the
// names. A record with two names takes five slots, so the next starts at `at + 5`. A negative
// count, which glRenderMode returns when the buffer overflowed, gives an empty list.
std::vector<uiPickHit_s> ReadPickHits(const GLuint* buffer, std::size_t size, int count)
{
    std::vector<uiPickHit_s> hits;
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (at + 3 > size)
            break;
        const GLuint names = buffer[at];
        // The name count comes from the buffer itself, so it is checked against the size before
        // any name is copied; a cut-off last record ends the list.
        if (at + 3 + names > size)
            break;
        uiPickHit_s hit;
        hit.nMinDepth = buffer[at + 1];
        hit.nMaxDepth = buffer[at + 2];
        hit.names.assign(buffer + at + 3, buffer + at + 3 + names);
        hits.push_back(std::move(hit));
        at += 3 + names;
    }
    return hits;
}

namespace {

// Which clip planes of the current pick volume a model point lies beyond
// (one bit each).  A triangle whose three corners share a bit can make no
// hit, so it need not be sent: the hits stay what OpenGL would give.
class ClipCodes {
public:
    // Multiplies projection by model-view once, column by column as OpenGL stores them. The
    // matrices are read here only, so the object must be built on the thread that owns the
    // context, after the pick matrices are set.
    ClipCodes()
    {
        double p[16], m[16];
        glGetDoublev(GL_PROJECTION_MATRIX, p);
        glGetDoublev(GL_MODELVIEW_MATRIX, m);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                double v = 0;
                for (int k = 0; k < 4; ++k)
                    v += p[k * 4 + r] * m[c * 4 + k];
                m_m[c * 4 + r] = v;
            }
    }
    // Compares with w instead of dividing by it, so points behind the eye need no special case.
    // Clip coordinates (5, 0, 0, 2) give code 2, as x exceeds w. A point exactly on a plane gets
    // no bit and counts as inside.
    unsigned char operator()(double x, double y, double z) const
    {
        double c[4];
        for (int r = 0; r < 4; ++r)
            c[r] = m_m[r] * x + m_m[4 + r] * y + m_m[8 + r] * z + m_m[12 + r];
        unsigned char code = 0;
        code |= c[0] < -c[3] ? 1 : 0;
        code |= c[0] > c[3] ? 2 : 0;
        code |= c[1] < -c[3] ? 4 : 0;
        code |= c[1] > c[3] ? 8 : 0;
        code |= c[2] < -c[3] ? 16 : 0;
        code |= c[2] > c[3] ? 32 : 0;
        return code;
    }

private:
    double m_m[16];
};

}  // namespace

// Both are reset together because Entry finds an object at index `name - kFirstName`; resetting
// one alone would make names point at the wrong objects.
void uiOpenGLSelection_c::ResetNames()
{
    m_nNextName = kFirstName;
    m_PickedObjects.clear();
}

void uiOpenGLSelection_c::BeginPickPass(double viewScale, int displayMode, int pickFilter, int pickElements,
                                        int pickHandles)
{
    // Faces turned away from the eye must be able to make hits too, and culled faces make none in
    // selection mode.
    glDisable(GL_CULL_FACE);
    m_dViewScale = viewScale;
    m_nDisplayMode = displayMode;
    m_nPickFilter = pickFilter;
    m_bPickElements = pickElements;
    m_bPickHandles = pickHandles;
    m_SoftHits.clear();
    // Indices of clouds no pass has looked at for a while go (the cloud may
    // be hidden for good, or gone).
    ++m_nPass;
    // An index last used in pass 10 survives pass 266 and goes in pass 267. Erase returns the next
    // iterator, so the loop must not advance again after it.
    for (auto it = m_CloudIndices.begin(); it != m_CloudIndices.end();)
        it = it->second.lastPass + 256 < m_nPass ? m_CloudIndices.erase(it) : std::next(it);
}

// Returns null for a small cloud, which tells the caller to test point by point, and drops any
// index left from when the cloud was larger. Otherwise the index is rebuilt only when the content
// signature differs from the one it was built with. The map owns the index.
const uiCloudPickIndex_c* uiOpenGLSelection_c::CloudIndex(const RePointCloud& cloud)
{
    if (cloud.GetNumOfPoints() < kIndexedCloudPoints) {
        m_CloudIndices.erase(&cloud);
        return nullptr;
    }
    CloudIndex_s& entry = m_CloudIndices[&cloud];
    const std::uint64_t signature = CloudContentSignature(cloud);
    if (!entry.built || entry.signature != signature) {
        entry.index.Build(cloud);
        entry.signature = signature;
        entry.built = true;
    }
    entry.lastPass = m_nPass;
    return &entry.index;
}

const uiPickEntry_s* uiOpenGLSelection_c::Entry(GLuint name) const
{
    if (name < kFirstName || name >= m_nNextName)
        return nullptr;
    return &m_PickedObjects[name - kFirstName];
}

// The entry is appended and the counter raised in the same step, which keeps name and position in
// m_PickedObjects aligned. The -1 stands where an element pick stores its index.
GLuint uiOpenGLSelection_c::NameFor(ReEntity* entity)
{
    m_PickedObjects.push_back({entity, -1, PK_ENTITY, entity});
    return m_nNextName++;
}

// An entity with an empty box counts as missed, but only while box culling is on; with it off
// nothing is rejected here.
bool uiOpenGLSelection_c::MissesPickLine(const ReEntity& entity) const
{
    if (!m_bCullByBox)
        return false;
    const ReBox& box = entity.GetMinMaxBox();
    return box.IsEmpty() || !box.intersectWithLine(m_PickLine);
}

void uiOpenGLSelection_c::PickModel(const ReModel& model, int withCloudsAndMeshes)
{
    // A model the pick line misses gets no names at all.
    if (m_bCullByBox) {
        ReBox box;
        for (int i = 0; i < model.GetNumOfEntities(); ++i)
            if (const ReEntity* e = model.GetEntityAt(i); e && e->IsShown() && !e->IsDeleted() &&
                                                          !e->GetMinMaxBox().IsEmpty())
                box.UniteWith(e->GetMinMaxBox());
        if (box.IsEmpty() || !box.intersectWithLine(m_PickLine))
            return;
    }
    // glLoadName replaces the top of the name stack and is an error on an empty one, so a
    // placeholder goes in first. The early return above comes before this push, which keeps push
    // and pop balanced.
    glPushName(0);
    const int filter = m_nPickFilter;
    auto entityShown = [](const ReEntity* e) {
        return e && e->IsShown() && !e->TestFlag(RE_FLAG_SUPPRESSED) && !e->IsDeleted();
    };
    if (withCloudsAndMeshes) {
        if ((filter & OT_POINTCLOUD) || ((filter & kPickCloudPoints) && m_bPickElements))
            for (int i = 0; i < model.GetNumOfPointClouds(); ++i)
                if (RePointCloud* cloud = model.GetPointCloud(i); entityShown(cloud))
                    PickPointCloud(*cloud);
        // Edges are compared for equality, not as a bit: mesh edges are offered only when they are
        // the whole filter. PickMesh makes the same comparison, so the two must change together.
        if ((filter & OT_MESH) || (filter & kPickMeshFaces) || filter == kPickEdges)
            for (int i = 0; i < model.GetNumOfMeshes(); ++i)
                if (ReMesh* mesh = model.GetMesh(i); entityShown(mesh))
                    PickMesh(*mesh);
    }
    // Sub-meshes are left out while faces are picked, since PickSubMesh only draws faces of the
    // parent mesh.
    if ((filter & OT_SUBMESH) && !(filter & kPickMeshFaces))
        for (int i = 0; i < model.GetNumOfSubMeshes(); ++i)
            if (ReSubMesh* sub = model.GetSubMesh(i); entityShown(sub))
                PickSubMesh(*sub);
    if ((filter & OT_HEMESH) || ((filter & kPickHEVertices) && m_bPickElements) || (filter & kPickMeshFaces) ||
        filter == kPickEdges)
        for (int i = 0; i < model.GetNumOfHEMeshes(); ++i)
            if (ReHEMesh* mesh = model.GetHEMesh(i); entityShown(mesh))
                PickHEMesh(*mesh);
    if (filter & (kPickEdges | kPickMeshFaces | OT_HESUBMESH))
        for (int i = 0; i < model.GetNumOfHESubMeshes(); ++i)
            if (ReHESubMesh* sub = model.GetHESubMesh(i); entityShown(sub))
                PickHESubMesh(*sub);
    glPopName();
}

void uiOpenGLSelection_c::PickMesh(ReMesh& mesh)
{
    if (MissesPickLine(mesh))
        return;
    const bool faces = (m_nPickFilter & kPickMeshFaces) && m_bPickElements;
    if (m_nPickFilter == kPickEdges) {
        // Every live edge under a name of its own.
        const int nv = mesh.GetNumOfVertices();
        for (int e = 0; e < mesh.GetNumOfEdges(); ++e) {
            ReEdge& edge = mesh.GetEdgeAt(e);
            int a = -1, b = -1;
            edge.GetTwoVerticesID(a, b);
            if (edge.IsDeleted() || a < 0 || b < 0 || a >= nv || b >= nv)
                continue;
            // A name cannot be changed between glBegin and glEnd, hence a separate pair for each
            // edge.
            glLoadName(NameFor(&mesh, PK_MESHEDGE, e, &edge));
            glBegin(GL_LINES);
            glVertex3f(mesh.GetVertexAt(a).X(), mesh.GetVertexAt(a).Y(), mesh.GetVertexAt(a).Z());
            glVertex3f(mesh.GetVertexAt(b).X(), mesh.GetVertexAt(b).Y(), mesh.GetVertexAt(b).Z());
            glEnd();
        }
        return;
    }
    if (!faces && !(m_nPickFilter & OT_MESH))
        return;
    glLoadName(NameFor(&mesh));
    const int n = mesh.GetNumOfFaces();
    const int nv = mesh.GetNumOfVertices();
    // Clip codes of the vertices, then the faces that can reach the pick
    // volume.
    const ClipCodes clip;
    // The clip object was built on this thread, because the workers have no GL context; they only
    // read it. Each part writes its own range of codes, so no lock is needed.
    std::vector<unsigned char> codes(static_cast<std::size_t>(nv));
    const int parts = ReThreadsFor(nv);
    ReRunParts(parts, [&](int t) {
        const auto [v0, v1] = RePartRange(static_cast<std::size_t>(nv), parts, t);
        for (std::size_t v = v0; v < v1; ++v) {
            const ReVertex& p = mesh.GetVertexAt(static_cast<int>(v));
            codes[v] = clip(p.X(), p.Y(), p.Z());
        }
    });
    const int faceParts = ReThreadsFor(n);
    // One list per part, so that no two threads append to the same vector.
    std::vector<std::vector<int>> kept(static_cast<std::size_t>(faceParts));
    ReRunParts(faceParts, [&](int t) {
        const auto [f0, f1] = RePartRange(static_cast<std::size_t>(n), faceParts, t);
        for (std::size_t f = f0; f < f1; ++f) {
            const ReTriangle& tri = mesh.GetFaceAt(static_cast<int>(f));
            if (tri.IsDeleted())
                continue;
            const int* id = tri.m_nVertexID;
            // Must come before the codes are looked up, as a bad vertex index would read outside
            // the array.
            if (std::min({id[0], id[1], id[2]}) < 0 || std::max({id[0], id[1], id[2]}) >= nv)
                continue;
            // Codes 1, 5 and 1 share bit 1, so the face is dropped. Codes 1, 2 and 0 share none,
            // so it is kept even though it may still miss; OpenGL decides that.
            if ((codes[id[0]] & codes[id[1]] & codes[id[2]]) == 0)
                kept[static_cast<std::size_t>(t)].push_back(static_cast<int>(f));
        }
    });
    auto corner = [&](int v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        glVertex3f(p.X(), p.Y(), p.Z());
    };
    // These are the faces that passed the clip code test, so a few may lie just outside the
    // volume.
    if (m_bKeepMeshFaces) {
        std::vector<int> all;
        for (const std::vector<int>& list : kept)
            all.insert(all.end(), list.begin(), list.end());
        m_MeshFacesInVolume.push_back({&mesh, m_nModelTag, std::move(all)});
    }
    if (faces) {
        // Element records: the entity's name, then the face's index.
        glPushName(0);
        // The second name level makes a hit on face 42 end in the mesh's name followed by 42. Only
        // the top level is reloaded per face, so the mesh's name stays beneath it.
        for (const std::vector<int>& list : kept)
            for (int f : list) {
                const ReTriangle& t = mesh.GetFaceAt(f);
                glLoadName(static_cast<GLuint>(f));
                glBegin(GL_TRIANGLES);
                for (int k = 0; k < 3; ++k)
                    corner(t.m_nVertexID[k]);
                glEnd();
            }
        glPopName();
        return;
    }
    // The whole mesh under one name.
    glBegin(GL_TRIANGLES);
    for (const std::vector<int>& list : kept)
        for (int f : list)
            for (int k = 0; k < 3; ++k)
                corner(mesh.GetFaceAt(f).m_nVertexID[k]);
    glEnd();
}

// Draws the parent mesh's faces under the sub-mesh's own name. The face list may hold indices that
// are out of range or deleted, so each is checked before use.
void uiOpenGLSelection_c::PickSubMesh(ReSubMesh& subMesh)
{
    ReMesh* mesh = subMesh.GetParentMesh();
    if (!mesh || MissesPickLine(subMesh))
        return;
    glLoadName(NameFor(&subMesh));
    const int nv = mesh->GetNumOfVertices();
    glBegin(GL_TRIANGLES);
    for (int id : subMesh.GetFaceIDs()) {
        if (id < 0 || id >= mesh->GetNumOfFaces())
            continue;
        const ReTriangle& t = mesh->GetFaceAt(id);
        if (t.IsDeleted() || t.m_nVertexID[0] < 0 || t.m_nVertexID[1] < 0 || t.m_nVertexID[2] < 0 ||
            std::max({t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]}) >= nv)
            continue;
        for (int k = 0; k < 3; ++k) {
            const ReVertex& p = mesh->GetVertexAt(t.m_nVertexID[k]);
            glVertex3f(p.X(), p.Y(), p.Z());
        }
    }
    glEnd();
}

void uiOpenGLSelection_c::PickPointCloud(RePointCloud& cloud)
{
    if (MissesPickLine(cloud))
        return;
    const bool points = (m_nPickFilter & kPickCloudPoints) && m_bPickElements;
    if (!points && !(m_nPickFilter & OT_POINTCLOUD))
        return;
    // The name is not loaded into OpenGL; it goes straight into the soft hit records below.
    const GLuint name = NameFor(&cloud);
    // A point makes a hit when its vertex lies in the pick volume and the
    // section keeps it: that test, and the record's depth, are worked out
    // here in place of sending the points through the selection mode (which
    // costs more than the frame's own drawing of a large cloud).  Records
    // as the selection buffer would hold them: one for the cloud with the
    // nearest and farthest depth of the points drawn for it (every k-th of
    // a large cloud, as the view draws it), or one per point named by its
    // index.
    const int n = cloud.GetNumOfPoints();
    // A cloud of 1,000,000 points gives step 2, one of 500,000 gives step 1. Picking single points
    // always uses step 1, so that every point can be hit.
    const int step = points ? 1 : n / 525010 + 1;
    const uiPointPickTest test = uiPointPickTest::FromGL();
    uiCloudHits hits;
    if (const uiCloudPickIndex_c* index = CloudIndex(cloud))
        index->Collect(cloud, test, step, hits);
    else
        CollectCloudHitsByPoint(cloud, test, step, hits);
    uiPickHit_s whole;
    // Starts at the largest depth so that the first hit replaces it.
    whole.nMinDepth = 0xFFFFFFFFu;
    whole.names = {name};
    bool any = false;
    for (const auto& [i, depth] : hits) {
        if (points) {
            m_SoftHits.push_back({depth, depth, {name, static_cast<GLuint>(i)}});
            continue;
        }
        any = true;
        whole.nMinDepth = std::min(whole.nMinDepth, depth);
        whole.nMaxDepth = std::max(whole.nMaxDepth, depth);
    }
    // Without this check a cloud with no point in the volume would still leave a record.
    if (any)
        m_SoftHits.push_back(std::move(whole));
}
