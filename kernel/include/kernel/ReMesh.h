// ReMesh: an indexed triangle mesh with its edges and adjacency.
//
// Vertices, edges and triangles live in three arrays, each with a used count
// and a capacity, read and written in place by callers.  Element ids are array
// indices.  Deleted elements (flag 0x4) stay in the arrays until
// ReleaseMemoryAndRebuildMeshTop compacts them away.
//
// Topology (edges, each edge's two faces, each face's three edges, each
// vertex's edge list) is built by CalculateEdgesFromFacesAndVertices and kept
// up to date by the operations that change connectivity here.
#pragma once

#include <memory>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "kernel/ReEntity.h"
#include "kernel/ReMeshRecords.h"
#include "kernel/ReProgress.h"
#include "kernel/ReTexture.h"

class RePlane;
class ReScanLine;
class ReSubMesh;
class RePointCloud;

// What Analysis found.
struct ReMeshAnalysis {
    int nVertices = 0;          // live vertices
    int nIsolatedVertices = 0;  // live vertices without a live face
    int nFaces = 0;             // live faces
    int nEdges = 0;             // live edges
    int nBoundaryEdges = 0;
    int nNonManifoldEdges = 0;
    int nNonManifoldVertices = 0;
    int nInconsistentEdges = 0;  // two faces walking the edge the same way
    int nDegenerateFaces = 0;    // repeated corner or zero area
    int nBoundaryLoops = 0;
    int nComponents = 0;
    int EulerCharacteristic() const { return nVertices - nIsolatedVertices - nEdges + nFaces; }
};

class ReMesh : public ReEntity {
    RE_OBJECT_CLASS(ReMesh, ReEntity, OT_MESH)

public:
    ReMesh();
    ReMesh(const ReMesh& o);
    ReMesh& operator=(const ReMesh& o);
    ~ReMesh() override;

    ReEntity* GetParentEntity() const override { return m_pParentEntity; }
    void SetParentEntity(ReEntity* parent) override { m_pParentEntity = parent; }
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    // A 32-bit name of this mesh, unique among living meshes, that its
    // triangles keep in place of a pointer (FromHandle gives the mesh back;
    // null once the mesh is gone).  A copy gets a handle of its own.
    std::uint32_t GetHandle() const { return m_nHandle; }
    static ReMesh* FromHandle(std::uint32_t handle);
    // The mesh whose edge array holds the record, null for any other edge.
    static const ReMesh* OwnerOfEdge(const ReEdge* edge);

    // --- Arrays -----------------------------------------------------------
    int GetNumOfFaces() const { return m_nNumOfFaces; }
    int GetNumOfVertices() const { return m_nNumOfVertices; }
    int GetNumOfEdges() const { return m_nNumOfEdges; }
    int GetFaceArrayCapacity() const { return m_nFaceCapacity; }
    int GetVertexArrayCapacity() const { return m_nVertexCapacity; }
    int GetEdgeArrayCapacity() const { return m_nEdgeCapacity; }
    // Index i is trusted (0 <= i < count).
    ReTriangle& GetFaceAt(int i) { return m_pFaces[i]; }
    const ReTriangle& GetFaceAt(int i) const { return m_pFaces[i]; }
    ReVertex& GetVertexAt(int i) { return m_pVertices[i]; }
    const ReVertex& GetVertexAt(int i) const { return m_pVertices[i]; }
    ReEdge& GetEdgeAt(int i) { return m_pEdges[i]; }
    const ReEdge& GetEdgeAt(int i) const { return m_pEdges[i]; }
    ReTriangle* GetFaceArray() { return m_pFaces; }
    ReVertex* GetVertexArray() { return m_pVertices; }
    ReEdge* GetEdgeArray() { return m_pEdges; }

    // Count n: n <= 0 frees the array; above the capacity the array grows to
    // the next of 16, 32, 64, ... keeping the used elements; shrinking keeps
    // the capacity and the elements beyond n.
    void SetFaceArraySize(int n);
    void SetVertexArraySize(int n);
    void ResizeEdgeArray(int n);
    // The array sized to n as Set...ArraySize does, then fill(part, first,
    // last) run over [0, n) on `threads` parts (part t over RePartRange(n,
    // threads, t), a few thousand records at a time).  Each record new to
    // the array is default-constructed just before its run is filled, by the
    // thread that fills it: a fresh record is written while it is in the
    // cache instead of in a pass of its own.  fill must not throw.
    template <class Fill>
    void FillVertexArray(int n, int threads, Fill&& fill)
    {
        FillRecords(false, n, threads, &CallFill<Fill>, &fill);
    }
    template <class Fill>
    void FillFaceArray(int n, int threads, Fill&& fill)
    {
        FillRecords(true, n, threads, &CallFill<Fill>, &fill);
    }
    // Gives vertices [first, first + count) (clamped to the count) each an
    // empty texture record of its own in place of any they held, all taken
    // from one block the mesh keeps: one allocation in place of one per
    // vertex.  The records behave as any other; the block goes with the
    // mesh's vertices.
    void CreatePooledTexCoords(int first, int count);

    // Trades all vertices, edges and faces (with their edge-list and
    // texture-record blocks, topology state and analysis) with the other
    // mesh, each record taking its new mesh as parent; the meshes' other
    // state stays.  No record is copied: a whole mesh changes hands in the
    // time it takes to write each record's parent.
    void SwapRecords(ReMesh& o);

    // Copies a record into slot i (0 <= i < count) and makes this mesh its
    // parent; false for an index out of range.
    bool SetVertexAt(int i, const ReVertex& v);
    bool SetFaceAt(int i, const ReTriangle& t);
    // Appends a vertex; returns its index.
    int AddVertex(const RePoint<float>& p);
    // Appends a face with its normal computed; returns its index, or -1 when a
    // corner is out of range or repeated.  Edges are not touched.
    int AddFace(int a, int b, int c);

    // Edge joining two vertices (from the vertex edge lists), -1 when none.
    int GetEdgeIDFromVertices(int a, int b) const;
    // Live face with exactly these three corners (any order), -1 when none.
    int GetFaceIDFromVertices(int a, int b, int c) const;

    // --- Topology ---------------------------------------------------------
    // The long operations below report to and are stopped by a ReProgress,
    // in its range; each form taking a ReProgressCallback instead reports
    // 0..100 to the callback and stops when it answers 0.
    // Builds edges and adjacency from the live faces; deleted faces get edge
    // ids -1.  Edges come with their manifold flags (0x800, 0x1000); with
    // bAnalyse the vertex flags and the manifold tag are refreshed too.
    // Returns 1, or 0 when a live face names a vertex out of range (no edges
    // are left then) or the callback stopped it.
    int CalculateEdgesFromFacesAndVertices(const ReProgress& progress, bool bAnalyse = true);
    int CalculateEdgesFromFacesAndVertices(ReProgressCallback cb = nullptr, bool bAnalyse = true);
    // The same edges and adjacency (without the analysis) for a mesh whose
    // faces are all live, their edge ids -1, from a list holding every face's
    // three corners in face order, as a builder that just wrote the faces
    // has it: the face records are not read.  The list is consumed, freed
    // once read.  Returns 1, or 0 as above (also for a list of another size).
    int CalculateEdgesFromCorners(std::vector<int>&& corners, const ReProgress& progress);
    int CalculateEdgesFromCorners(std::vector<int>&& corners, ReProgressCallback cb = nullptr);
    // Whether the edge array matches the faces (built and not out of date).
    bool HasTopology() const { return m_bTopologyValid; }

    // Boundary loops as ordered vertex ids, following the faces' direction.
    // A chain that cannot be closed (a pinched or non-manifold boundary) is
    // returned open: its first and last vertex are not joined by an edge.
    // Returns the number of loops.
    int FindBoundary(std::vector<std::vector<int>>& loops);
    int FindHoles(std::vector<std::vector<int>>& holes);
    // As FindHoles; edgeLoops receives the boundary edge ids of each loop.
    int FindHolesV2(std::vector<std::vector<int>>& holes, std::vector<std::vector<int>>& edgeLoops);
    // Live faces with an edge on the open boundary.
    int GetBoundaryFaces(std::vector<int>& faces, int = 1);

    // Face-connected pieces (faces sharing an edge), each a list of face ids
    // in ascending order; pieces ordered by their smallest face.
    int ClusterByFaceConnectivity(std::vector<std::vector<int>>& clusters, const ReProgress& progress);
    int ClusterByFaceConnectivity(std::vector<std::vector<int>>& clusters, ReProgressCallback cb = nullptr);

    // Edge-connected pieces of a face list (deleted and unknown faces left
    // out), each in the list's order; pieces ordered by their first face.
    int GroupSubmesh(const std::vector<int>& faces, std::vector<std::vector<int>>& groups);

    // True when every manifold interior edge is walked in opposite
    // directions by its two faces.
    bool IsNormalConsist();
    // Flips faces so that each piece is consistently oriented with its first
    // face; true when a face was flipped.
    bool AdjustFaceNormal(const ReProgress& progress);
    bool AdjustFaceNormal(ReProgressCallback cb = nullptr);
    // Consistent orientation, then each piece whose enclosed signed volume is
    // negative is turned over, so normals point away from the piece's inside.
    // True when a face was flipped.
    bool MakeNormalOutward(const ReProgress& progress);
    bool MakeNormalOutward(ReProgressCallback cb = nullptr);
    // Orients the mesh outward and records that it keeps outward normals.
    bool SetNormalOutward(const ReProgress& progress);
    bool SetNormalOutward(ReProgressCallback cb = nullptr);
    int GetNormalOutwardSetting() const { return m_bNormalOutward; }

    // Refreshes the element flags: 0x2000000 on every vertex whose faces
    // form one fan, 0x1000 on every edge with one face or two consistently
    // oriented ones (0x800 stays on edges of vertex pairs with more than two
    // faces), and sets the manifold tag.  Returns the number of non-manifold
    // edges and vertices (isolated vertices are not counted), -1 when stopped.
    int DetectNonManifold(const ReProgress& progress);
    int DetectNonManifold(ReProgressCallback cb = nullptr);
    // Builds topology when missing, detects non-manifold elements and counts
    // what it finds into GetAnalysis(); returns the manifold tag (1 when no
    // non-manifold edge or vertex was found), 0 also when stopped or when the
    // topology cannot be built.
    int Analysis(int flag, const ReProgress& progress);
    int Analysis(int flag = 0, ReProgressCallback cb = nullptr);
    const ReMeshAnalysis& GetAnalysis() const { return m_Analysis; }
    int GetManifoldTag() const { return m_nManifoldTag; }
    void SetManifoldTag(int tag) { m_nManifoldTag = tag; }
    // Level of detail (0.06 .. 1) the automatic surfacing last ran the mesh
    // at: stored before each run, read by the run.
    void SetSliderFactor(double factor) { m_dSliderFactor = factor; }
    double GetSliderFactor() const { return m_dSliderFactor; }
    // Built, non-empty and without a boundary edge.
    bool IsClosed();

    // Marks edges whose faces are all deleted, and vertices whose faces are
    // all deleted, as deleted too.
    void DeleteEdgeAndVertex();
    // One repair pass over non-manifold edges and vertices
    // (kernel/algo/MeshManifold.h): the number of changes, 0 when manifold
    // already, -1 for a face naming a vertex out of range.  Callers loop a
    // bounded number of times (RepairNonManifold).
    int MakeManifold();
    // Drops deleted faces and the vertices no live face uses, keeping the
    // order of what remains, and rebuilds edges and adjacency.  Returns 1, or
    // 0 when stopped or a face names a vertex out of range.
    int ReleaseMemoryAndRebuildMeshTop(const ReProgress& progress);
    int ReleaseMemoryAndRebuildMeshTop(ReProgressCallback cb = nullptr);
    // Removes faces with a corner out of range, a repeated corner or zero
    // area, and every repeat of a face with the same three corners, together
    // with faces already marked deleted; then compacts and rebuilds.  Returns
    // the number of faces removed.
    int DeleteBadTriangles(const ReProgress& progress);
    int DeleteBadTriangles(ReProgressCallback cb = nullptr);
    // Removes the faces around spike apexes (RemoveMeshSpikes with its
    // defaults); returns how many faces were marked deleted.
    int RemoveSpikeFaces();

    // Marks the selected live faces deleted (clearing their selection) and
    // lists them; returns how many.
    int SetDeletedFaces(std::vector<int>& faces);
    // Removes the faces marked deleted (compaction and rebuild) and brings the
    // listed sub-meshes of this mesh along: their face ids follow the
    // compaction, a sub-mesh left without faces is marked deleted, and the
    // mesh itself when no face is left.  Returns the number of faces removed.
    int UpdateDeletedFaces(const std::vector<ReSubMesh*>& subMeshes);
    // Deletes the selected faces as above.
    int DeleteSelectedFaces(const std::vector<ReSubMesh*>& subMeshes);

    // Unit face normals from the vertex positions (zero for a degenerate face).
    void ReCalculateFaceNormal();
    // Area-weighted vertex normals, one per vertex (zero when isolated).
    void CalculateVertexNormals(std::vector<ReVector<float>>& normals) const;

    // The mesh as a point cloud owned by the caller (MeshToCloud in
    // kernel/algo/MeshToCloud.h): the vertices of the live faces with their
    // normals, or about targetPoints points spread evenly over the faces.
    // Null for a mesh without a live face (or area).
    RePointCloud* ConvertToPointCloud() const;
    RePointCloud* ConvertToUniformPointCloud(int targetPoints = 2000) const;

    // --- Sections and triangulation ----------------------------------------
    // The polylines where the plane cuts the live faces (SectionMeshByPlane
    // in kernel/algo/PlaneSection.h): closed loops repeat their first point
    // at the end.  bKeepTiny keeps the single points where the plane only
    // touches the mesh; pFaceIds (when not null) receives the face of each
    // segment.  Returns the number of polylines (0 when the plane misses).
    int IntersectWithPlane(const RePlane& plane, std::vector<std::vector<RePoint<float>>>& polylines,
                           bool bKeepTiny = false, std::vector<std::vector<int>>* pFaceIds = nullptr) const;
    // The same cut as one list of points (the polylines one after the
    // other); 1 when there is a point, else 0.
    int IntersectWithPlane(const RePlane& plane, std::vector<RePoint<double>>& points) const;
    // Delaunay triangulation of the points' (x, y) (kernel/algo/Delaunay2D.h)
    // as a new mesh owned by the caller: vertex i is point i (z kept), faces
    // counter-clockwise in (x, y), edges built.  Points repeating an earlier
    // one stay unused vertices.  Null when fewer than three points lie off
    // one line.  The flag is accepted and changes nothing.
    static ReMesh* IncrementalDelaunay2D(const ReScanLine& points, int = 0);

    // Number of live faces on edge e (0, 1 or 2); e is trusted.
    int LiveFaceCountOf(int e) const;

    // Clears the bits of mask on every vertex, edge and face.
    void ClearCertainFlag(DWORD mask, int = 0);
    void ClearSelectedFlag();

    // Copies the other mesh's texture records with their pixels, the
    // texture display switch and the textured bit; vertex texture
    // coordinates are the vertices' own.
    void CopyTexture(const ReMesh& other);

    // --- Display data ---------------------------------------------------------
    // The lighter copy the view draws while it moves (kernel/algo/
    // MeshDisplayCopy.h): about half the live faces as vertex-id triples with
    // one unit normal each, and their distinct sides as vertex-id pairs, over
    // this mesh's vertex array.  Builds it; returns the number of faces kept.
    int CreatSimplifiedToHalfMesh();
    // 1 while the copy is built and the mesh's arrays still have the sizes
    // it was built for, else 0.  A change in place that keeps the sizes is
    // caught by UpdateDisplayData.
    int GetSimplifiedValidity() const;
    // 0 drops the copy; 1 builds it unless it is valid already.
    void SetSimplifiedValidity(int valid);
    // The copy's normals from the vertices' current positions (after
    // vertices moved; the faces stay).
    void UpdateSimplifiedNormal();
    // Called after the mesh changed: the views prepare their drawing data
    // again, and the copy is dropped when the faces changed (rebuilt when
    // next needed) or given new normals when only positions moved.
    void UpdateDisplayData();
    // The copy checked against the faces as they are now: dropped when they
    // changed, new normals otherwise (UpdateDisplayData without counting).
    void RefreshSimplifiedCopy();
    // Counts the calls of UpdateDisplayData (the views compare it).
    std::uint64_t GetDisplayGeneration() const { return m_nDisplayGeneration; }
    int GetNumOfSimplifiedFaces() const { return static_cast<int>(m_SimplifiedFaces.size() / 3); }
    int GetNumOfSimplifiedPairs() const { return static_cast<int>(m_SimplifiedPairs.size() / 2); }

    // --- Members read in place by callers ------------------------------------
    ReTriangle* m_pFaces = nullptr;
    int m_nNumOfFaces = 0;
    int m_nFaceCapacity = 0;
    ReVertex* m_pVertices = nullptr;
    int m_nNumOfVertices = 0;
    int m_nVertexCapacity = 0;
    ReEdge* m_pEdges = nullptr;
    int m_nNumOfEdges = 0;
    int m_nEdgeCapacity = 0;

    int m_nManifoldTag = 1;
    int m_bNormalOutward = 0;
    int m_nTextureShown = 0;  // texture display switch
    int m_nMeshData = 0;      // derived-data word, 0 = none
    // Texture images; a list of n records holds n - 1 textures, the last
    // entry staying empty.
    std::vector<MeshTextureRecord> m_TextureRecords;
    int m_nTextureImageMark = 0;  // set when images were attached from a file
    int m_bTextureReload = 0;     // images to be uploaded again by the view
    int m_bTexturePending = 0;    // view: uploads pending
    int m_bTextureReady = 0;      // view: uploads done
    int m_nMergeParticipation = 0;
    int m_nReconstructionOption = 0;
    int m_bInMerge = 0;
    // Threads the mesh passes may use (edge building, non-manifold
    // detection, analysis, orientation, bad face removal, bounds, array
    // sizing): 0 picks by mesh size (one below 200 000 elements, else one per
    // hardware thread, up to sixteen), 1 forces a single thread.  The results
    // are the same either way.
    int m_nBuildThreads = 0;
    double m_dSliderFactor = 0.5;
    ReEntity* m_pParentEntity = nullptr;
    int m_nParentData = 0;
    // The lighter copy (see CreatSimplifiedToHalfMesh): three ids per face,
    // three floats per face normal, two ids per side.  Pages may save and
    // put back these arrays as they are.
    std::vector<int> m_SimplifiedFaces;
    std::vector<float> m_SimplifiedNormals;
    std::vector<int> m_SimplifiedPairs;

private:
    std::uint32_t m_nHandle;
    // Elements [0, built) of each array are constructed; the rest of the
    // capacity is raw storage, constructed when the count first reaches it.
    int m_nFacesBuilt = 0;
    int m_nVerticesBuilt = 0;
    int m_nEdgesBuilt = 0;
    // One block holding every vertex's edge list as built by the edge
    // builder (the lists are slices of it); a list that grows later moves
    // into an array of its own.  From 1 MB on it is a large block
    // (ReTakeLargeBlock): whole huge pages, taken from the pages an import's
    // earlier passes gave back.
    struct EdgeListBlockFree {
        EdgeListBlockFree() noexcept : count(0) {}
        explicit EdgeListBlockFree(std::size_t n) noexcept : count(n) {}
        void operator()(int* block) const;
        std::size_t count;  // the ints it was taken for
    };
    using EdgeListBlock = std::unique_ptr<int[], EdgeListBlockFree>;
    static EdgeListBlock TakeEdgeListBlock(std::size_t count);
    EdgeListBlock m_pEdgeListBlock;
    // Blocks of texture records handed to vertices by CreatePooledTexCoords;
    // freed with the vertices that use them.
    struct TexCoordBlockFree {
        void operator()(VertexTexCoord_s* block) const;
    };
    std::vector<std::unique_ptr<VertexTexCoord_s, TexCoordBlockFree>> m_TexCoordBlocks;

    template <class Fill>
    static void CallFill(void* fill, int part, int first, int last)
    {
        (*static_cast<std::remove_reference_t<Fill>*>(fill))(part, first, last);
    }
    void FillRecords(bool faces, int n, int threads, void (*fill)(void*, int, int, int), void* context);
    // Edges sized to n whose records past the constructed ones are left raw
    // (no default construction): for the edge builder, which constructs
    // every one of them itself.
    void ResizeEdgeArrayUnbuilt(int n);
    // With no vertex record left, the blocks their edge lists and texture
    // records were cut from go too.
    void ReleaseVertexBlocksWhenNoneBuilt();
    void CopyRecords(const ReMesh& o);
    void InvalidateTopology() { m_bTopologyValid = false; }
    bool EnsureTopology(ReProgressCallback cb);
    void FlipFaceRecord(int f);

    bool m_bTopologyValid = false;
    ReMeshAnalysis m_Analysis;
    // What the lighter copy was built from.
    bool m_bSimplifiedBuilt = false;
    int m_nSimplifiedForFaces = 0;
    int m_nSimplifiedForVertices = 0;
    std::uint64_t m_nSimplifiedDigest = 0;
    std::uint64_t m_nDisplayGeneration = 0;

    friend class ReMeshTopologyAccess;
};
