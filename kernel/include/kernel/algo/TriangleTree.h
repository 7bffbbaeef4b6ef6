// A bounding-volume tree over the triangles of a mesh, answering the
// closest point on the mesh to a query point.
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
#include <new>
#include <utility>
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

class ReTriangleTree {
public:
    ReTriangleTree() = default;
    // Takes every face that is not deleted and names three vertices in range.
    // nThreads: 0 = by size, 1 = this thread only; the tree (and so every
    // answer) does not depend on it.
    explicit ReTriangleTree(const ReMesh& mesh, int nThreads = 0);

    bool IsEmpty() const { return m_faces.empty(); }
    int GetNumOfTriangles() const { return static_cast<int>(m_faces.size()); }

    // The closest point of the mesh to p within maxDistance (model units);
    // bFound false when no triangle is that near or the tree is empty.
    // nHint: the nSlot of an earlier answer near p, or -1; it speeds the
    // search and never changes the answer.
    ReClosestOnMesh Closest(const double p[3], double maxDistance = std::numeric_limits<double>::infinity(),
                            int nHint = -1) const;

private:
    struct Node {
        float lo[3], hi[3];
        std::int32_t first;  // leaf: first triangle; inner: left child (right = left + 1), always even
        std::int32_t count;  // leaf: triangle count; inner: 0
    };
    // Leaves the elements of a resize unset: the arrays below are written
    // once, side by side, after they are sized.
    template <class T>
    struct Unset : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = Unset<U>;
        };
        Unset() = default;
        template <class U>
        Unset(const Unset<U>&) noexcept {}
        // Cache-line aligned: a node's two children then share one line.
        T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
        void deallocate(T* at, std::size_t) noexcept { ::operator delete(at, std::align_val_t{64}); }
        template <class U, class... A>
        void construct(U* at, A&&... args)
        {
            if constexpr (sizeof...(A) == 0)
                ::new (static_cast<void*>(at)) U;
            else
                ::new (static_cast<void*>(at)) U(std::forward<A>(args)...);
        }
    };
    static_assert(sizeof(Node) == 32, "two nodes to a cache line");
    void Build(const ReMesh& mesh, int nThreads);

    std::vector<Node, Unset<Node>> m_nodes;
    std::vector<std::array<float, 9>, Unset<std::array<float, 9>>> m_corners;  // in tree order
    std::vector<int, Unset<int>> m_faces;  // face id of each triangle, tree order
};

// The closest point to p on the triangle (a, b, c), with the feature it lies on.
ReClosestOnMesh ReClosestOnTriangle(const double p[3], const double a[3], const double b[3], const double c[3]);
