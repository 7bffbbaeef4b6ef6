// Picking single points of a cloud in software: the test of one point
// against the pick volume and the section planes, as OpenGL's selection
// mode would make it, and a spatial index over a cloud's points that sends
// whole blocks of points past that test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class RePointCloud;

// Whether a model point makes a hit under a pick projection, and its depth
// as a selection record holds it.  The point is taken through the
// projection times model-view matrix (OpenGL's column order) into clip
// space; it hits when it lies in the clip volume and on the kept side
// (a x + b y + c z + d >= 0 in eye space) of every section plane.
class uiPointPickTest {
public:
    // The current OpenGL matrices, depth range and enabled clip planes.
    static uiPointPickTest FromGL();
    // Explicit matrices (column order) and eye-space clip planes.
    uiPointPickTest(const double projection[16], const double modelView[16], double depthNear, double depthFar,
                    std::vector<std::array<double, 4>> planes);

    // False when the point makes no hit (points with a coordinate that is
    // not finite never do); else its record depth.
    bool Hit(double x, double y, double z, std::uint32_t& depth) const;
    // The record depth of a point known to make a hit.
    std::uint32_t Depth(double x, double y, double z) const;

    // Where an axis-aligned box lies against one half-space of the test.
    enum Side { kOutside, kInside, kStraddles };
    int HalfSpaces() const { return 6 + static_cast<int>(m_planes.size()); }
    // Outside or inside only when every point of the box is, with a margin
    // far above the rounding of the per-point test: a box that is either
    // gives exactly the answer the per-point test gives for its points.
    Side Classify(int halfSpace, const float lo[3], const float hi[3]) const;

private:
    uiPointPickTest() = default;
    void Prepare();

    double m_mv[16] = {};
    double m_pmv[16] = {};
    double m_near = 0, m_far = 1;
    std::vector<std::array<double, 4>> m_planes;
    // Each half-space as a linear form of the model point (x, y, z, 1),
    // with the absolute values its rounding grows with.
    struct Form {
        double a[4];
        double scale[4];
    };
    std::vector<Form> m_forms;
};

// The hits of a cloud's live points (not deleted) whose index is a
// multiple of step, as (index, depth) pairs in index order.
using uiCloudHits = std::vector<std::pair<int, std::uint32_t>>;

// Every point tested on its own.
void CollectCloudHitsByPoint(const RePointCloud& cloud, const uiPointPickTest& test, int step, uiCloudHits& hits);

// Blocks of nearby points with their boxes, in a tree of boxes over the
// blocks.  The blocks follow the points' order along a space-filling curve
// over the cloud's box.  Built once for a cloud and used until the cloud
// changes: the points' positions must be those it was built from, while
// their deleted flags are read at each use.
class uiCloudPickIndex_c {
public:
    static constexpr int kBlock = 64;

    void Build(const RePointCloud& cloud);
    bool Empty() const { return m_nodes.empty(); }
    // The same hits as CollectCloudHitsByPoint: blocks outside the volume
    // or cut away by a section plane are passed over, blocks inside are
    // taken without the per-point test, the others are tested point by
    // point.
    void Collect(const RePointCloud& cloud, const uiPointPickTest& test, int step, uiCloudHits& hits) const;
    std::size_t MemoryBytes() const;

private:
    struct Node {
        float lo[3], hi[3];
        int first, last;          // points [first, last) of m_order
        int left = -1, right = -1;  // children, -1 for a block
    };
    int BuildNode(const RePointCloud& cloud, int firstBlock, int lastBlock);

    std::vector<int> m_order;  // point indices, block after block
    std::vector<Node> m_nodes;
    int m_nPoints = 0;
};
