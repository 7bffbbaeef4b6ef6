// A k-d tree over contiguous xyz triples (float or double), shared by the
// neighbourhood queries, normal estimation and primitive fitting.
#pragma once

#include <nanoflann.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ReFitCore {

template <class T>
class PointKdTree {
public:
    // Indexes n points at xyz[3 i], xyz[3 i + 1], xyz[3 i + 2]; the array
    // must outlive the tree.  The tree is built on the calling thread, so its
    // answers are the same whatever thread asks.
    PointKdTree(const T* xyz, std::size_t n) : m_data{xyz, n}
    {
        m_index = std::make_unique<Index>(3, m_data, nanoflann::KDTreeSingleIndexAdaptorParams(12));
    }

    std::size_t size() const { return m_data.n; }
    const T* Point(std::size_t i) const { return m_data.xyz + 3 * i; }

    // The k nearest points of q, nearest first (ties in the tree's order);
    // returns how many were found.
    std::size_t Knn(const T* q, std::size_t k, std::uint32_t* idx, T* d2) const
    {
        if (m_data.n == 0 || k == 0) return 0;
        return m_index->knnSearch(q, k, idx, d2);
    }

    // The point indices in the order of the tree's leaves: neighbouring
    // points come close together, so queries made in this order stay in
    // cache.
    const std::vector<std::uint32_t>& LeafOrder() const { return m_index->vAcc; }

    // Every point within squared distance r2 of q, nearest first.
    std::size_t Radius(const T* q, T r2, std::vector<std::pair<std::uint32_t, T>>& out) const
    {
        out.clear();
        if (m_data.n == 0) return 0;
        nanoflann::SearchParams sp;
        sp.sorted = true;
        return m_index->radiusSearch(q, r2, out, sp);
    }

private:
    struct Data {
        const T* xyz;
        std::size_t n;
        std::size_t kdtree_get_point_count() const { return n; }
        T kdtree_get_pt(std::size_t i, std::size_t d) const { return xyz[3 * i + d]; }
        template <class BBox>
        bool kdtree_get_bbox(BBox&) const
        {
            return false;
        }
    };
    using Index = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<T, Data>, Data, 3, std::uint32_t>;

    Data m_data;
    std::unique_ptr<Index> m_index;
};

}  // namespace ReFitCore
