// The name-stack picking engine of a view: draws a part's pickable entities
// into OpenGL's selection buffer, each under a name of its own, and keeps
// the table from names back to what they stand for.
#pragma once

#include "kernel/ReCurve.h"
#include "view/uiGL.h"

#include <cstdint>
#include <vector>

class ReEntity;
class ReMesh;
class ReModel;
class RePointCloud;
class ReSubMesh;

// Pick-filter bits beyond the entity kinds: single points of clouds and
// single triangles of meshes.
constexpr int kPickCloudPoints = 0x1000000;
constexpr int kPickMeshFaces = 0x10000000;
// Region selections take only the faces and points the viewer sees.
constexpr int kPickVisibleOnly = 0x2000000;

// One named thing: an entity (element -1) or an element of it (a face of a
// mesh, a point of a cloud).
struct uiPickEntry_s {
    ReEntity* pEntity = nullptr;
    int nElement = -1;
};

// One record of the selection buffer: its names and its nearest depth.
struct uiPickHit_s {
    std::uint32_t nMinDepth = 0;
    std::uint32_t nMaxDepth = 0;
    std::vector<GLuint> names;
};

// Reads the records of a selection buffer holding count hits; records that
// run past the buffer end the walk.
std::vector<uiPickHit_s> ReadPickHits(const GLuint* buffer, std::size_t size, int count);

class uiOpenGLSelection_c {
public:
    static constexpr GLuint kFirstName = 2000;

    // Empties the table; the next name is the first again.
    void ResetNames();
    void BeginPickPass(double viewScale, int displayMode, int pickFilter, int pickElements, int pickHandles);
    // The shown meshes, sub-meshes and point clouds of the model, as the
    // filter asks; entity records carry one name, element records two (the
    // entity's name and the element's index).
    void PickModel(const ReModel& model, int withCloudsAndMeshes);
    void PickMesh(ReMesh& mesh);
    void PickSubMesh(ReSubMesh& subMesh);
    void PickPointCloud(RePointCloud& cloud);
    // The entry of an entity name; null for names not handed out.
    const uiPickEntry_s* Entry(GLuint name) const;

    GLuint m_nNextName = kFirstName;
    std::vector<uiPickEntry_s> m_PickedObjects;
    int m_bPickElements = 0;
    int m_bPickHandles = 0;
    int m_bCullByBox = 1;
    int m_nDisplayMode = 1;
    int m_nPickFilter = -1;
    double m_dViewScale = 1.0;
    ReLine m_PickLine;

private:
    GLuint NameFor(ReEntity* entity);
    bool MissesPickLine(const ReEntity& entity) const;
};
