// The drawing data of a view's entities, prepared once per change and kept
// in the view's OpenGL context: buffer objects of point clouds and meshes,
// textures, and display lists of surfaces and half-edge meshes.
//
// An entry is rebuilt when its entity's signature changes (element counts,
// array addresses, a sample of positions, the texture records) or when code
// that changed an entity in place calls MarkEntityDisplayChanged.  Entries
// not drawn in a frame are dropped at the frame's end.  Every call needs the
// view's context current.
#pragma once

#include "kernel/ReLargeArray.h"
#include "view/uiGL.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class ReObject;
class ReMesh;
class RePointCloud;

// Tells every view that the entity's geometry or its element flags changed.
void MarkEntityDisplayChanged(const ReObject* entity);
std::uint64_t EntityDisplayGeneration(const ReObject* entity);
// Tells every view that only the vertex positions of the mesh moved (same
// faces, flags and colours, every position finite): views then refresh the
// positions and normals and keep the face and edge lists.
void MarkEntityPositionsChanged(const ReObject* entity);
// What a cloud's drawing and picking data are made from (its change
// generation, counts, array address and a sample of its points): data made
// under another value is out of date.
std::uint64_t CloudContentSignature(const RePointCloud& cloud);

// While on, every view draws the mesh's faces in its vertices' colours (a
// deviation map), whatever the mesh's own colour.  Setting it (again) tells
// the views that the vertex colours changed, as MarkMeshColoursChanged does.
void SetMeshVertexColoured(const ReMesh* mesh, bool on);
bool IsMeshVertexColoured(const ReMesh* mesh);
// Tells every view that only the vertex colours of the mesh changed: views
// then refresh the colours and keep the positions, normals and face lists.
void MarkMeshColoursChanged(const ReMesh* mesh);

// A buffer object with its element count.  A large buffer may keep its
// values in a block of the process's own (`own`) that the renderer reads in
// place: the block lives while a copy of the struct holds it, so it must not
// be dropped before the buffer object is deleted or given other storage.
struct uiBuffer_s {
    GLuint id = 0;
    GLsizei count = 0;
    std::shared_ptr<void> own;
};

struct uiMeshBuffers_s {
    bool built = false;
    std::uint64_t signature = 0;
    std::uint64_t layout = 0;               // the signature without the positions
    std::uint64_t positionsGeneration = 0;  // of MarkEntityPositionsChanged
    bool allFinite = false;                 // every vertex position finite
    uiBuffer_s positions;  // 3 floats a vertex
    uiBuffer_s normals;    // 3 floats a vertex: area-weighted unit normals
    uiBuffer_s colours;    // 4 bytes a vertex, made on first use
    uiBuffer_s faces;      // corner ids of the live faces that are not selected
    uiBuffer_s selectedFaces;
    uiBuffer_s edges;      // vertex pairs of the live edges (made on first use)
    uiBuffer_s selectedEdges;
    uiBuffer_s overlayPoints;  // defect overlay: vertices and edges
    uiBuffer_s overlayLines;
    bool edgesBuilt = false;
    bool overlayBuilt = false;
    std::uint64_t selectionDigest = 0;  // of the selected faces, while the mesh selects elements
    // Textured drawing: one group per texture with its own vertices (a vertex
    // has other coordinates in each texture), the rest over the shared arrays.
    struct TextureGroup {
        GLuint texture = 0;
        int record = -1;      // the mesh's texture record
        uiBuffer_s vertices;  // the vertices its faces use: position, normal, u v (8 floats)
        uiBuffer_s corners;   // the faces' corners as ids into `vertices`
    };
    std::vector<TextureGroup> textureGroups;
    uiBuffer_s untexturedFaces;
    bool texturesBuilt = false;
    bool coloursBuilt = false;  // the colours buffer holds the vertices' colours
    std::uint64_t coloursGeneration = 0;  // of the colours it holds (MarkMeshColoursChanged)
    // The mesh's lighter copy, drawn while the view moves: its faces whose
    // corners are all live and not all selected, and its sides with live
    // ends.  `simplifiedKey` names the kernel arrays they were made from.
    // Over vertex arrays of their own (the vertices the copy uses, with
    // normals from its faces): a frame shades only those.
    uiBuffer_s simplifiedPositions;
    uiBuffer_s simplifiedNormals;
    uiBuffer_s simplifiedFaces;
    uiBuffer_s simplifiedEdges;
    std::uint64_t simplifiedKey = 0;
    // Textured translucent drawing: per corner position, normal, u v of the
    // vertex's own coordinates, for every drawable face in face order.
    // Each face's GL texture (0: none loaded) goes alongside.
    std::vector<float> translucentCorners;
    std::vector<GLuint> translucentTextures;
    bool translucentCornersBuilt = false;
    // Live, unselected faces with their centroids, for back-to-front order.
    std::vector<int> sortFaces;
    std::vector<float> centroids;
    std::vector<GLuint> sortedCorners;
    // Coarse copies by grid cells (BuildMeshClusterCopy), drawn for the
    // previews placed by a map that show the mesh small: one per cell size
    // in use, made for the entry's signature `key`.  A copy that would keep
    // more than half the faces is remembered as not worth drawing.
    struct ClusterCopy {
        int level = 0;  // cells of 2^(level / 2) model units
        std::uint64_t key = 0;
        std::uint64_t frame = 0;  // last asked for
        bool worthwhile = false;
        uiBuffer_s positions;  // 3 floats a vertex
        uiBuffer_s normals;    // 3 floats a vertex
        uiBuffer_s faces;
        // Corners of the forward and reversed runs at the start of `faces`
        // and the copy's closed orientation (ReClusterCopyResult).
        GLsizei forwardCorners = 0;
        GLsizei reversedCorners = 0;
        int closedOrientation = 0;
    };
    std::vector<ClusterCopy> clusterCopies;
    double area = 0;  // of the drawable faces, for the entry's signature `areaKey`
    std::uint64_t areaKey = 0;
    // Each vertex's live faces (start offsets, face ids), for the normals
    // after a move of the positions alone.
    std::vector<int> vertexFaceStart;
    std::vector<int> vertexFaces;
    bool vertexFacesBuilt = false;
};

struct uiCloudBuffers_s {
    bool built = false;
    std::uint64_t signature = 0;
    int step = 1;               // every step-th point is drawn
    uiBuffer_s positions;       // drawn points that are neither selected nor marked
    uiBuffer_s colours;         // their own colours, 4 bytes each
    uiBuffer_s selected;        // positions of selected points
    uiBuffer_s marked;          // positions of marked points
    std::uint64_t selectionDigest = 0;
};

class uiDisplayCache_c {
public:
    uiDisplayCache_c() = default;
    ~uiDisplayCache_c();
    uiDisplayCache_c(const uiDisplayCache_c&) = delete;
    uiDisplayCache_c& operator=(const uiDisplayCache_c&) = delete;

    // Up-to-date buffers of a mesh or cloud (built or rebuilt as needed).
    uiMeshBuffers_s& Mesh(const ReMesh& mesh);
    uiCloudBuffers_s& Cloud(const RePointCloud& cloud);
    // Edges, overlay and texture groups of a mesh entry, made on first use.
    void EnsureEdges(const ReMesh& mesh, uiMeshBuffers_s& buffers);
    void EnsureOverlay(const ReMesh& mesh, uiMeshBuffers_s& buffers);
    void EnsureTextures(const ReMesh& mesh, uiMeshBuffers_s& buffers);
    void EnsureVertexColours(const ReMesh& mesh, uiMeshBuffers_s& buffers);
    // Buffers of the mesh's lighter copy, when the kernel holds a valid one;
    // false otherwise (the full faces are drawn).
    bool EnsureSimplified(const ReMesh& mesh, uiMeshBuffers_s& buffers);
    // The mesh's coarse copy with cells of 2^(level / 2) model units, made
    // when missing; null when it would not draw far fewer faces (the full
    // faces are drawn then).  A few cell sizes are kept, the least recently
    // asked for giving way.
    const uiMeshBuffers_s::ClusterCopy* EnsureClusterCopy(const ReMesh& mesh, uiMeshBuffers_s& buffers, int level);
    // Area of the mesh's drawable faces (kept until the mesh changes).
    double MeshArea(const ReMesh& mesh, uiMeshBuffers_s& buffers);
    // Cell sizes kept per mesh.
    static constexpr std::size_t kClusterCopiesKept = 3;
    // A display list for an object whose drawing depends only on the data
    // that `signature` sums up: `compiled` is set when the caller must
    // compile the list now (glNewList ... glEndList).
    GLuint List(const void* key, int variant, std::uint64_t signature, bool& compiled);
    // An array buffer for an object whose drawing depends only on the data
    // that `signature` sums up: `fill` is set when the caller must fill it
    // now (and set its count).
    uiBuffer_s& Array(const void* key, int variant, std::uint64_t signature, bool& fill);

    // Frame bracket: entries not used between the two calls are freed.
    void BeginFrame();
    void EndFrame();
    // Frees everything (the context must be current, or gone: pass false).
    void Clear(bool contextCurrent);
    std::size_t EntryCount() const { return m_Meshes.size() + m_Clouds.size() + m_Lists.size() + m_Arrays.size(); }

private:
    template <class T>
    struct Entry {
        T data;
        std::uint64_t frame = 0;
    };
    struct ListEntry {
        GLuint list = 0;
        std::uint64_t signature = 0;
        std::uint64_t frame = 0;
    };
    std::unordered_map<const ReMesh*, Entry<uiMeshBuffers_s>> m_Meshes;
    std::unordered_map<const RePointCloud*, Entry<uiCloudBuffers_s>> m_Clouds;
    std::unordered_map<std::uint64_t, ListEntry> m_Lists;
    struct ArrayEntry {
        uiBuffer_s buffer;
        std::uint64_t signature = 0;
        std::uint64_t frame = 0;
    };
    std::unordered_map<std::uint64_t, ArrayEntry> m_Arrays;
    // Positions, normals and face cross products of meshes prepared again
    // after a move (kept between frames, sized for the largest such mesh);
    // each pass writes them whole, so they are not zeroed when they grow.
    ReLargeArray<float> m_ScratchPositions, m_ScratchNormals, m_ScratchCross;
    std::uint64_t m_nFrame = 1;
    bool m_bInFrame = false;
};

// What a mesh's drawing data depends on (its layout and a sample of its
// positions), without preparing any.
std::uint64_t MeshDrawingSignature(const ReMesh& mesh);

// Signature helpers: a 64-bit mix of values.
std::uint64_t MixSignature(std::uint64_t seed, std::uint64_t value);
std::uint64_t MixSignature(std::uint64_t seed, double value);
