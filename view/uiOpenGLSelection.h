// The name-stack picking engine of a view: draws a part's pickable entities
// into OpenGL's selection buffer, each under a name of its own, and keeps
// the table from names back to what they stand for.
#pragma once

#include "kernel/ReCurve.h"
#include "view/uiCloudPickIndex.h"
#include "view/uiGL.h"

#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

class ReAuxAxis;
class ReBox;
class ReBSurface;
class ReEntity;
class ReHEMesh;
class ReHESubMesh;
class ReMesh;
class ReModel;
class ReObject;
class RePointCloud;
class ReQuadricCone;
class ReQuadricCylinder;
class ReQuadricPlane;
class ReQuadricSphere;
class ReScanLine;
class ReSubMesh;

// Pick-filter bits beyond the entity kinds: single points of clouds and
// single triangles of meshes.
constexpr int kPickCloudPoints = 0x1000000;
constexpr int kPickMeshFaces = 0x10000000;
// Region selections take only the faces and points the viewer sees.
constexpr int kPickVisibleOnly = 0x2000000;

// Further element bits: single vertices of half-edge meshes, single edges
// (of meshes only when the filter is exactly this bit; half-edges of
// half-edge meshes whenever it is set), and the end points of curves (any
// bit of the point family).
constexpr int kPickHEVertices = 0x2000000;
constexpr int kPickEdges = 0x40000000;
constexpr int kPickCurveEnds = 0xF000000;

// What a name or a record stands for.
enum uiPickKind_e {
    PK_NONE = -1,
    PK_ENTITY = 0,   // the entity (or temporary object) as a whole
    PK_MESHFACE,     // a triangle of a mesh or sub-mesh (element: face id)
    PK_CLOUDPOINT,   // a point of a cloud (element: point index)
    PK_MESHEDGE,     // an edge of a mesh (element: edge id)
    PK_HEVERTEX,     // a vertex of a half-edge mesh (element: vertex id)
    PK_HEFACE,       // a face of a half-edge mesh (element: face id)
    PK_HALFEDGE,     // a half-edge of a half-edge mesh (element: half-edge id)
    PK_CURVEBEGIN,   // the begin point of a curve
    PK_CURVEEND,     // the end point of a curve
    PK_HANDLE,       // a handle of an arc, a segment or the two-point line (element: 1 or 2)
};

// One named thing: an entity (element -1) or an element of it.  pObject is
// the object itself: the entity, the element record (edge, half-edge
// vertex, face or half-edge), or a temporary object that is no entity (the
// two-point line, whose pEntity stays null).
struct uiPickEntry_s {
    ReEntity* pEntity = nullptr;
    int nElement = -1;
    int nKind = PK_ENTITY;
    ReObject* pObject = nullptr;
};

// What a pick found: the entity (or the object when it is no entity), the
// kind of thing and the element or handle number.
struct uiPickResult_s {
    ReEntity* pEntity = nullptr;
    ReObject* pObject = nullptr;
    int nKind = PK_NONE;
    int nElement = -1;
    std::uint32_t nDepth = 0;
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
    void PickHEMesh(ReHEMesh& mesh);
    void PickHESubMesh(ReHESubMesh& subMesh);
    // The preview objects of the model container, every pickable kind.
    void PickObjectList(const std::list<ReObject*>& temporaryObjects);
    void PickScanLine(ReScanLine& line);
    void PickAuxAxis(ReAuxAxis& axis);
    void PickCircleArc(ReCircleArc& arc);
    void PickEllipseArc(ReEllipseArc& arc);
    void PickLineSegment(ReLineSeg& segment);
    void PickCurve(ReBCurve& curve);
    void PickBSurface(ReBSurface& surface);
    void PickQuadricCone(ReQuadricCone& cone);
    void PickQuadricCylinder(ReQuadricCylinder& cylinder);
    void PickQuadricPlane(ReQuadricPlane& plane);
    void PickQuadricSphere(ReQuadricSphere& sphere);
    // The two-point line object: its name, then its two midpoint handles.
    void PickTwoPointLine(ReBox& line);
    // Whether a face of a half-edge mesh is convex (its outer loop turns one
    // way); triangles are.
    static bool s_IsFaceConvex(const ReHEMesh& mesh, int face);
    // The entry of an entity name; null for names not handed out.
    const uiPickEntry_s* Entry(GLuint name) const;
    // What one hit record names: one name (an entity or an element of its
    // own name), or the entity's name followed by a face or point index, a
    // handle number (1, 2) or the name of a curve end point.  Kind PK_NONE
    // for records that stand for nothing.
    uiPickResult_s Resolve(const uiPickHit_s& hit) const;

    GLuint m_nNextName = kFirstName;
    std::vector<uiPickEntry_s> m_PickedObjects;
    int m_bPickElements = 0;
    int m_bPickHandles = 0;
    int m_bCullByBox = 1;
    int m_nDisplayMode = 1;
    int m_nPickFilter = -1;
    double m_dViewScale = 1.0;
    ReLine m_PickLine;
    // While set, the faces of each mesh drawn that can reach the pick volume
    // (not all three corners beyond one of its planes) are kept here, for a
    // ray through the pick square to look at these faces only.
    int m_bKeepMeshFaces = 0;
    struct MeshFaces_s {
        const ReMesh* pMesh = nullptr;
        int nModel = -1;  // m_nModelTag when the mesh was drawn
        std::vector<int> faces;
    };
    std::vector<MeshFaces_s> m_MeshFacesInVolume;
    // Records the pass makes without OpenGL (the points of clouds), in the
    // selection buffer's form; emptied when a pass begins.
    std::vector<uiPickHit_s> m_SoftHits;
    // Which of the caller's models the pass is drawing (tags the kept faces:
    // one part can be placed more than once).
    int m_nModelTag = -1;
    // Clouds from this many points are picked through a spatial index over
    // their points, made on their first pick and kept until they change.
    static constexpr int kIndexedCloudPoints = 16384;
    // The index of a cloud, up to date (null below the size above).
    const uiCloudPickIndex_c* CloudIndex(const RePointCloud& cloud);
    std::size_t CloudIndexCount() const { return m_CloudIndices.size(); }

private:
    struct CloudIndex_s {
        uiCloudPickIndex_c index;
        std::uint64_t signature = 0;
        std::uint64_t lastPass = 0;
        bool built = false;
    };
    std::unordered_map<const RePointCloud*, CloudIndex_s> m_CloudIndices;
    std::uint64_t m_nPass = 0;

    GLuint NameFor(ReEntity* entity);
    GLuint NameFor(ReEntity* entity, int kind, int element, ReObject* object);
    bool Filled() const { return m_nDisplayMode == 0 || m_nDisplayMode == 1; }
    void HEFaces(const ReHEMesh& mesh, const std::vector<int>& faces, bool named);
    bool MissesPickLine(const ReEntity& entity) const;
};
