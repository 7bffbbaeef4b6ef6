// Neighbourhood queries over the points of a cloud: the k nearest points,
// the points within a radius, a normal from the nearest points and a border
// test.  One query's answer is kept until the next query.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/RePointCloud.h"

class ReNeighborHood {
public:
    // Indexes count points starting at points (positions copied; the array
    // may change afterwards without affecting the index).  cellParam is the
    // subdivision callers size for the point count (they pass n / 100
    // clamped to 100 .. 300); the tree picks its own cells, so the value is
    // only kept.
    ReNeighborHood(const RePointCloudPoint* points, int count, int cellParam = 100);
    ~ReNeighborHood();
    ReNeighborHood(const ReNeighborHood&) = delete;
    ReNeighborHood& operator=(const ReNeighborHood&) = delete;

    int GetNumOfPoints() const;
    int GetCellParam() const { return m_nCellParam; }

    // Neighbours a query returns at most (>= 1; default 10).
    void SetNeighborSize(int k);
    int GetNeighborSize() const { return m_nNeighborSize; }

    // The neighbour-size nearest points of point i, i itself left out,
    // nearest first; returns how many (0 for an index out of range).
    int Querying(int i);
    // The points within squared distance r2 of point i (i left out), the
    // nearest neighbour-size of them, nearest first; returns how many.
    int QueryingByRange(int i, float r2);
    // Answer of the last query: count and the j-th neighbour's point index
    // (-1 out of range).
    int GetFoundNeighbor() const { return static_cast<int>(m_Found.size()); }
    int GetNeighborPointIdx(int j) const;
    // The last query's neighbours when it was at point i, else a Querying
    // at i first; returns how many.
    int GetNeighborsAt(int i, std::vector<int>& out);

    // Unit normal at point i from its k nearest points (i included) by
    // principal components; kept for the border test and returned.  Zero for
    // an index out of range or fewer than 3 points.  The sign is fixed by the
    // points: the normal's largest component is positive.
    ReVector<float> ComputeNormal(int i, int k = 10);
    // The normal last computed at i (zero when none was).
    ReVector<float> GetNormalAt(int i) const;

    // Border test at point i on the last query's neighbours at i (when the
    // last query was elsewhere, the same kind of query - range with its
    // radius, or nearest - is made at i first): the neighbours
    // are projected onto the tangent plane of i's normal (computed from 10
    // points when none was) and i is a border point when the widest angle
    // between consecutive neighbours around it is greater than angle
    // (radians).  count limits the test to the nearest count neighbours (0 =
    // all of them).  A point with fewer than 2 neighbours is a border point.
    // Returns 1 for a border point, 0 otherwise.
    int ComputeIsBoundaryPoint(int i, double angle, int count);

private:
    struct Index;
    std::unique_ptr<Index> m_pIndex;
    int m_nCellParam = 100;
    int m_nNeighborSize = 10;
    int m_nQueryPoint = -1;       // point of the last query
    float m_fQueryRange = -1.0f;  // its squared range, -1 for a k-nearest query
    std::vector<int> m_Found;
    std::vector<ReVector<float>> m_Normals;
    std::vector<std::uint8_t> m_HasNormal;
};
