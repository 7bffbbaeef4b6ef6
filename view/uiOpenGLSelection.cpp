#include "view/uiOpenGLSelection.h"

#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"

#include <algorithm>

std::vector<uiPickHit_s> ReadPickHits(const GLuint* buffer, std::size_t size, int count)
{
    std::vector<uiPickHit_s> hits;
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (at + 3 > size)
            break;
        const GLuint names = buffer[at];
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

void uiOpenGLSelection_c::ResetNames()
{
    m_nNextName = kFirstName;
    m_PickedObjects.clear();
}

void uiOpenGLSelection_c::BeginPickPass(double viewScale, int displayMode, int pickFilter, int pickElements,
                                        int pickHandles)
{
    glDisable(GL_CULL_FACE);
    m_dViewScale = viewScale;
    m_nDisplayMode = displayMode;
    m_nPickFilter = pickFilter;
    m_bPickElements = pickElements;
    m_bPickHandles = pickHandles;
}

const uiPickEntry_s* uiOpenGLSelection_c::Entry(GLuint name) const
{
    if (name < kFirstName || name >= m_nNextName)
        return nullptr;
    return &m_PickedObjects[name - kFirstName];
}

GLuint uiOpenGLSelection_c::NameFor(ReEntity* entity)
{
    m_PickedObjects.push_back({entity, -1});
    return m_nNextName++;
}

bool uiOpenGLSelection_c::MissesPickLine(const ReEntity& entity) const
{
    if (!m_bCullByBox)
        return false;
    const ReBox& box = entity.GetMinMaxBox();
    return box.IsEmpty() || !box.intersectWithLine(m_PickLine);
}

void uiOpenGLSelection_c::PickModel(const ReModel& model, int withCloudsAndMeshes)
{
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
        if ((filter & OT_MESH) || (filter & kPickMeshFaces))
            for (int i = 0; i < model.GetNumOfMeshes(); ++i)
                if (ReMesh* mesh = model.GetMesh(i); entityShown(mesh))
                    PickMesh(*mesh);
    }
    if ((filter & OT_SUBMESH) && !(filter & kPickMeshFaces))
        for (int i = 0; i < model.GetNumOfSubMeshes(); ++i)
            if (ReSubMesh* sub = model.GetSubMesh(i); entityShown(sub))
                PickSubMesh(*sub);
    glPopName();
}

void uiOpenGLSelection_c::PickMesh(ReMesh& mesh)
{
    if (MissesPickLine(mesh))
        return;
    const bool faces = (m_nPickFilter & kPickMeshFaces) && m_bPickElements;
    if (!faces && !(m_nPickFilter & OT_MESH))
        return;
    glLoadName(NameFor(&mesh));
    const int n = mesh.GetNumOfFaces();
    const int nv = mesh.GetNumOfVertices();
    auto corner = [&](int v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        glVertex3f(p.X(), p.Y(), p.Z());
    };
    auto drawable = [&](const ReTriangle& t) {
        if (t.IsDeleted())
            return false;
        for (int k = 0; k < 3; ++k)
            if (t.m_nVertexID[k] < 0 || t.m_nVertexID[k] >= nv)
                return false;
        return true;
    };
    if (faces) {
        // Element records: the entity's name, then the face's index.
        glPushName(0);
        for (int f = 0; f < n; ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            if (!drawable(t))
                continue;
            glLoadName(static_cast<GLuint>(f));
            glBegin(GL_TRIANGLES);
            for (int k = 0; k < 3; ++k)
                corner(t.m_nVertexID[k]);
            glEnd();
        }
        glPopName();
        return;
    }
    // The whole mesh under one name, from arrays.
    std::vector<float> xyz(static_cast<std::size_t>(nv) * 3);
    for (int v = 0; v < nv; ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        xyz[3 * v] = p.X();
        xyz[3 * v + 1] = p.Y();
        xyz[3 * v + 2] = p.Z();
    }
    std::vector<GLuint> indices;
    indices.reserve(static_cast<std::size_t>(n) * 3);
    for (int f = 0; f < n; ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (drawable(t))
            for (int k = 0; k < 3; ++k)
                indices.push_back(static_cast<GLuint>(t.m_nVertexID[k]));
    }
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, xyz.data());
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, indices.data());
    glPopClientAttrib();
}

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
    glLoadName(NameFor(&cloud));
    glPushAttrib(GL_POINT_BIT);
    glPointSize(cloud.GetNumOfPoints() < 20000 ? 4.0f : 3.0f);
    const int n = cloud.GetNumOfPoints();
    if (points) {
        glPushName(0);
        for (int i = 0; i < n; ++i) {
            const RePointCloudPoint& p = cloud.GetPointAt(i);
            if (p.IsDeleted())
                continue;
            glLoadName(static_cast<GLuint>(i));
            glBegin(GL_POINTS);
            glVertex3f(p.X(), p.Y(), p.Z());
            glEnd();
        }
        glPopName();
    } else {
        glBegin(GL_POINTS);
        for (int i = 0; i < n; ++i) {
            const RePointCloudPoint& p = cloud.GetPointAt(i);
            if (!p.IsDeleted())
                glVertex3f(p.X(), p.Y(), p.Z());
        }
        glEnd();
    }
    glPopAttrib();
}
