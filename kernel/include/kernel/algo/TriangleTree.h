// A bounding-volume tree over the triangles of a mesh, answering the
// closest point on the mesh to a query point and the nearest place where a
// ray or a line meets the mesh.
//
// The tree copies the corner positions (single precision, as the mesh
// stores them) and does not keep a reference to the mesh.  Queries are
// exact: the answer is the closest point over every triangle, computed in
// double precision; among equally near triangles the one of the lowest face
// id wins, whatever the tree's shape or the order of the search.
// A built tree is read-only, so any number of threads may query it at once.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class ReMesh;

// Where on its triangle a closest point lies.
enum class ReTriangleFeature : std::uint8_t { Face, Edge, Vertex };

struct ReClosestOnMesh {
    bool bFound = false;
    std::array<double, 3> point{};  // the closest point
    double dDistance = std::numeric_limits<double>::infinity();
    int nFace = -1;                 // face id in the mesh
    ReTriangleFeature feature = ReTriangleFeature::Face;
    // The corner (0..2) for a vertex, the first corner of the edge (k to
    // k + 1) for an edge; -1 inside the face.
    int nCorner = -1;
    // The triangle's place in the tree: passed back as the hint of a query
    // nearby, it gives that search a near bound to start from.
    int nSlot = -1;
};

// How far a line query reaches from its origin: forward along the direction
// only (a ray), or both ways (the whole line).
enum class ReLineReach : std::uint8_t { Ray, Line };

// Where a ray or line meets a mesh.
struct ReLineHitOnMesh {
    bool bFound = false;
    std::array<double, 3> point{};  // origin + dParam * unit direction
    // Signed distance from the origin along the unit direction (model
    // units); negative only for a line query hitting behind the origin.
    double dParam = 0.0;
    int nFace = -1;  // face id in the mesh
    int nSlot = -1;  // the triangle's place in the tree (see GetCornerIds)
};

class ReTriangleTree {
public:
    ReTriangleTree();
    // Takes every face that is not deleted and names three vertices in range.
    // nThreads: 0 = by size, 1 = this thread only; no answer depends on it.
    explicit ReTriangleTree(const ReMesh& mesh, int nThreads = 0);
    // Movable, not copyable.
    ReTriangleTree(const ReTriangleTree&) = delete;
    ReTriangleTree& operator=(const ReTriangleTree&) = delete;

    ReTriangleTree(ReTriangleTree&&) noexcept;
    ReTriangleTree& operator=(ReTriangleTree&&) noexcept;
    ~ReTriangleTree();

    bool IsEmpty() const { return m_count == 0; }
    int GetNumOfTriangles() const { return static_cast<int>(m_count); }

    // The closest point of the mesh to p within maxDistance (model units);
    // bFound false when no triangle is that near or the tree is empty.
    // nHint: the nSlot of an earlier answer near p, or -1; it speeds the
    // search and never changes the answer.
    ReClosestOnMesh Closest(const double p[3], double maxDistance = std::numeric_limits<double>::infinity(),
                            int nHint = -1) const;

    // The nearest place where the ray (or the whole line) from origin along
    // dir meets a triangle, within maxDistance of the origin (model units,
    // along the line).  dir need not be of unit length; a zero, infinite or
    // NaN direction or origin finds nothing.  The answer is the one
    // ReIntersectLineTriangle gives over every triangle: nearest |dParam|,
    // the lowest face id among equally near hits.  A line through a shared
    // edge or vertex meets at least one of the triangles around it; a line
    // lying in a triangle's plane does not meet that triangle.
    ReLineHitOnMesh IntersectLine(const double origin[3], const double dir[3], ReLineReach reach = ReLineReach::Ray,
                                  double maxDistance = std::numeric_limits<double>::infinity()) const;

    // The triangle at a slot (an answer's nSlot): its corners' vertex ids
    // and positions, as the mesh had them.
    std::array<int, 3> GetCornerIds(int slot) const
    {
        const std::uint32_t* id = m_ids + 3 * static_cast<std::size_t>(slot);
        return {static_cast<int>(id[0]), static_cast<int>(id[1]), static_cast<int>(id[2])};
    }
    std::array<double, 3> GetCorner(int slot, int k) const
    {
        const float* at = m_points + 3 * std::size_t{m_ids[3 * static_cast<std::size_t>(slot) + static_cast<std::size_t>(k)]};
        return {at[0], at[1], at[2]};
    }

private:
    struct Data;  // the arrays and the hierarchy, read-only once built
    struct Search;
    struct LineSearch;

    std::unique_ptr<Data> m_data;
    // Into m_data's arrays (which stay in place when the tree is moved):
    const float* m_points = nullptr;          // vertex positions, x y z a vertex
    // by slot:
    const std::uint32_t* m_ids = nullptr;     // the corners' vertex ids
    const int* m_faceIds = nullptr;           // the face id
    std::size_t m_count = 0;                  // triangles
};

// The closest point to p on the triangle (a, b, c), with the feature it lies on.
ReClosestOnMesh ReClosestOnTriangle(const double p[3], const double a[3], const double b[3], const double c[3]);

// Where the unbounded line origin + t * dir meets the triangle (a, b, c),
// either side facing: true with t (in units of dir's length) when it does.
// Watertight: the edge tests of two triangles sharing an edge are computed
// from the same numbers with opposite signs, so a line through the edge
// (or a shared corner) is never let through between them; a point on an
// edge or corner counts as a hit.  A line in the triangle's plane, or a
// triangle collapsed to a segment or point, is not met.
bool ReIntersectLineTriangle(const double origin[3], const double dir[3], const double a[3], const double b[3],
                             const double c[3], double& t);
