// Neighbourhood queries over cloud points on a k-d tree.
#include "kernel/ReNeighborHood.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

#include "PointKdTree.h"

// Answers nearest-neighbour, range, normal and border queries for a point cloud, using its own
// float copy of the coordinates and a k-d tree built on it. The two query methods share one result
// list, m_Found, and record which point and range it belongs to; the getters and the border test
// read that list. Normals are computed on demand and kept per point. Queries write to shared
// buffers and members, so one object cannot serve two threads at once.
struct ReNeighborHood::Index {
    std::vector<float> xyz;
    std::unique_ptr<ReFitCore::PointKdTree<float>> tree;
    std::vector<std::uint32_t> ids;
    std::vector<float> d2;
    std::vector<std::pair<std::uint32_t, float>> hits;
    std::size_t Count() const { return xyz.size() / 3; }
    Eigen::Vector3d At(std::size_t i) const { return {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]}; }
};

ReNeighborHood::ReNeighborHood(const RePointCloudPoint* points, int count, int cellParam)
    : m_pIndex(std::make_unique<Index>()), m_nCellParam(cellParam)
{
    // A null pointer or a count of zero or less gives an empty cloud, on which the queries return
    // 0.
    const std::size_t n = points != nullptr && count > 0 ? static_cast<std::size_t>(count) : 0;
    m_pIndex->xyz.resize(3 * n);
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) m_pIndex->xyz[3 * i + c] = points[i][c];
    m_pIndex->tree = std::make_unique<ReFitCore::PointKdTree<float>>(m_pIndex->xyz.data(), n);
    m_Normals.assign(n, ReVector<float>(0, 0, 0));
    m_HasNormal.assign(n, 0);
}

ReNeighborHood::~ReNeighborHood() = default;

int ReNeighborHood::GetNumOfPoints() const
{
    return static_cast<int>(m_pIndex->Count());
}

void ReNeighborHood::SetNeighborSize(int k)
{
    m_nNeighborSize = std::max(k, 1);
}

int ReNeighborHood::Querying(int i)
{
    m_Found.clear();
    m_nQueryPoint = i;
    // A negative range marks a query by neighbour count; ComputeIsBoundaryPoint reads the sign to
    // know which kind to repeat.
    m_fQueryRange = -1.0f;
    if (i < 0 || static_cast<std::size_t>(i) >= m_pIndex->Count()) return 0;
    // One more than asked: the point itself is among its nearest.
    const std::size_t want = static_cast<std::size_t>(m_nNeighborSize) + 1;
    m_pIndex->ids.resize(want);
    m_pIndex->d2.resize(want);
    const std::size_t found = m_pIndex->tree->Knn(m_pIndex->tree->Point(static_cast<std::size_t>(i)), want,
                                                  m_pIndex->ids.data(), m_pIndex->d2.data());
    // With a size of 8, nine points are fetched and the query point is skipped by index, not by
    // distance, so duplicates at the same place still count as neighbours. Enough duplicates can
    // push the point itself out of the nine, and then the size check keeps the result at 8.
    for (std::size_t j = 0; j < found && m_Found.size() < static_cast<std::size_t>(m_nNeighborSize); ++j)
        if (m_pIndex->ids[j] != static_cast<std::uint32_t>(i)) m_Found.push_back(static_cast<int>(m_pIndex->ids[j]));
    return GetFoundNeighbor();
}

int ReNeighborHood::QueryingByRange(int i, float r2)
{
    m_Found.clear();
    m_nQueryPoint = i;
    m_fQueryRange = std::max(r2, 0.0f);
    // Written as a negated comparison so that a NaN range is turned away too.
    if (i < 0 || static_cast<std::size_t>(i) >= m_pIndex->Count() || !(r2 >= 0.0f)) return 0;
    m_pIndex->tree->Radius(m_pIndex->tree->Point(static_cast<std::size_t>(i)), r2, m_pIndex->hits);
    for (const auto& [id, d2] : m_pIndex->hits) {
        // The neighbour size caps range queries as well; which hits survive the cap depends on the
        // order Radius delivers them in.
        if (m_Found.size() >= static_cast<std::size_t>(m_nNeighborSize)) break;
        if (id != static_cast<std::uint32_t>(i)) m_Found.push_back(static_cast<int>(id));
    }
    return GetFoundNeighbor();
}

int ReNeighborHood::GetNeighborPointIdx(int j) const
{
    return j >= 0 && j < GetFoundNeighbor() ? m_Found[static_cast<std::size_t>(j)] : -1;
}

int ReNeighborHood::GetNeighborsAt(int i, std::vector<int>& out)
{
    // Only the point index is compared, so a result already held for this point is handed out as
    // it is, including one from a range query.
    if (m_nQueryPoint != i) Querying(i);
    out = m_Found;
    return GetFoundNeighbor();
}

ReVector<float> ReNeighborHood::ComputeNormal(int i, int k)
{
    const std::size_t n = m_pIndex->Count();
    if (i < 0 || static_cast<std::size_t>(i) >= n || n < 3) return ReVector<float>(0, 0, 0);
    // Three points are the least that can span a plane, so a k of 1 becomes 3. The point itself
    // counts among them here.
    const std::size_t want = static_cast<std::size_t>(std::clamp(k, 3, 1024));
    std::vector<std::uint32_t> ids(want);
    std::vector<float> d2(want);
    const std::size_t found = m_pIndex->tree->Knn(m_pIndex->tree->Point(static_cast<std::size_t>(i)), want, ids.data(), d2.data());
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (std::size_t j = 0; j < found; ++j) mean += m_pIndex->At(ids[j]);
    mean /= static_cast<double>(found);
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (std::size_t j = 0; j < found; ++j) {
        const Eigen::Vector3d d = m_pIndex->At(ids[j]) - mean;
        cov.noalias() += d * d.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(cov);
    // The solver sorts eigenvalues in increasing order, so column 0 is the direction in which the
    // neighbours spread least, the normal of their best plane.
    Eigen::Vector3d nrm = eig.eigenvectors().col(0).normalized();
    Eigen::Index big;
    nrm.cwiseAbs().maxCoeff(&big);
    // An eigenvector's sign is arbitrary, so the largest component is made positive: (0.1, -0.9,
    // 0.4) becomes (-0.1, 0.9, -0.4). This makes the result repeatable but does not orient normals
    // to one side of the surface.
    if (nrm[big] < 0.0) nrm = -nrm;
    const ReVector<float> out(static_cast<float>(nrm.x()), static_cast<float>(nrm.y()), static_cast<float>(nrm.z()));
    m_Normals[static_cast<std::size_t>(i)] = out;
    m_HasNormal[static_cast<std::size_t>(i)] = 1;
    return out;
}

ReVector<float> ReNeighborHood::GetNormalAt(int i) const
{
    if (i < 0 || static_cast<std::size_t>(i) >= m_Normals.size()) return ReVector<float>(0, 0, 0);
    return m_Normals[static_cast<std::size_t>(i)];
}

int ReNeighborHood::ComputeIsBoundaryPoint(int i, double angle, int count)
{
    if (i < 0 || static_cast<std::size_t>(i) >= m_pIndex->Count()) return 0;
    if (m_nQueryPoint != i) {
        // Repeats the last kind of query for the new point, so a caller can set the range once and
        // then walk over the points.
        if (m_fQueryRange >= 0.0f)
            QueryingByRange(i, m_fQueryRange);
        else
            Querying(i);
    }
    if (!m_HasNormal[static_cast<std::size_t>(i)]) ComputeNormal(i, 10);
    const std::size_t use = count > 0 ? std::min<std::size_t>(static_cast<std::size_t>(count), m_Found.size()) : m_Found.size();
    // One neighbour or none cannot surround the point, so it counts as boundary.
    if (use < 2) return 1;

    const ReVector<float>& nf = m_Normals[static_cast<std::size_t>(i)];
    const Eigen::Vector3d nrm(nf[0], nf[1], nf[2]);
    if (nrm.squaredNorm() == 0.0) return 1;
    Eigen::Index k;
    // The axis least aligned with the normal keeps the cross product away from zero. For the
    // normal (0, 0, 1) this is the x axis, giving u = (0, 1, 0) and v = (-1, 0, 0).
    nrm.cwiseAbs().minCoeff(&k);
    const Eigen::Vector3d u = nrm.cross(Eigen::Vector3d::Unit(k)).normalized();
    const Eigen::Vector3d v = nrm.cross(u);
    const Eigen::Vector3d c = m_pIndex->At(static_cast<std::size_t>(i));
    std::vector<double> ang;
    ang.reserve(use);
    for (std::size_t j = 0; j < use; ++j) {
        const Eigen::Vector3d d =
            m_pIndex->At(static_cast<std::size_t>(m_Found[j])) - c;
        const double x = d.dot(u), y = d.dot(v);
        // A neighbour at the same place, or straight along the normal, has no direction in the
        // plane.
        if (x != 0.0 || y != 0.0) ang.push_back(std::atan2(y, x));
    }
    if (ang.size() < 2) return 1;
    std::sort(ang.begin(), ang.end());
    // Starts with the gap that wraps from the last direction round to the first. Neighbours at 0,
    // 90 and 180 degrees leave gaps of 90 and 90 and a wrap of 180, so the point is boundary for a
    // limit of 120 degrees. The limit itself is in radians.
    double widest = ang.front() + 2.0 * 3.14159265358979323846 - ang.back();
    for (std::size_t j = 1; j < ang.size(); ++j) widest = std::max(widest, ang[j] - ang[j - 1]);
    return widest > angle ? 1 : 0;
}
