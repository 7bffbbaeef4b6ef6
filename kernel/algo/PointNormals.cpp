// Point normals by principal component analysis of the nearest neighbours.
#include "kernel/algo/PointNormals.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

#include "BlockRunner.h"
#include "PointKdTree.h"

namespace {

// Estimates normals by fitting a plane to each query point's nearest neighbours, for all points or
// for those listed in params.at. Once the inputs pass their checks one tree is built, and the
// blocks of work only read it. A block writes just its own output slots, so the blocks fill the
// result arrays without a lock. A stopped run hands back an empty result, not a partly filled one.
constexpr std::size_t kBlock = 4096;  // points per block of work and per progress step

}  // namespace

EstimatePointNormalsResult EstimatePointNormals(std::span<const Eigen::Vector3d> points,
                                                const EstimatePointNormalsParams& params)
{
    EstimatePointNormalsResult res;
    const std::size_t n = points.size();
    if (n < 3) {
        res.reason = "too few points";
        return res;
    }
    if (params.neighbours < 3 || params.neighbours > 256) {
        res.reason = "neighbours out of range";
        return res;
    }
    for (const Eigen::Vector3d& p : points)
        if (!p.allFinite()) {
            res.reason = "a coordinate is not finite";
            return res;
        }

    for (std::uint32_t i : params.at)
        if (i >= n) {
            res.reason = "a point index out of range";
            return res;
        }
    const std::size_t m = params.at.empty() ? n : params.at.size();
    const auto* xyz = points.data()->data();
    const ReFitCore::PointKdTree<double> tree(xyz, n);
    const std::vector<std::uint32_t>& order = tree.LeafOrder();
    // With fewer points than requested neighbours k drops to n: 5 points and 12 neighbours give k
    // = 5.
    const int k = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(params.neighbours), n));
    res.normals.resize(m);
    res.variation.resize(m);
    res.planeRms.resize(m);
    res.reach.resize(m);
    if (params.keepNeighbours) res.neighbourIds.resize(m * static_cast<std::size_t>(k));
    res.neighboursPerPoint = params.keepNeighbours ? k : 0;

    const int threads = params.threads > 0 ? params.threads : ReThreadsFor(static_cast<std::int64_t>(m), 16, 20000);
    // Rounded up: 10000 queries make 3 blocks, the last covering 8192 to 9999.
    const std::size_t blocks = (m + kBlock - 1) / kBlock;
    const bool finished = ReFitCore::RunBlocks(threads, blocks, [&](std::size_t b) {
        std::vector<std::uint32_t> idx(static_cast<std::size_t>(k));
        std::vector<double> d2(static_cast<std::size_t>(k));
        const std::size_t end = std::min(m, (b + 1) * kBlock);
        for (std::size_t i = b * kBlock; i < end; ++i) {
            // Every point: in the tree's leaf order, near points together.
            const std::size_t at = params.at.empty() ? order[i] : params.at[i];
            const std::size_t found = tree.Knn(points[at].data(), static_cast<std::size_t>(k), idx.data(), d2.data());
            Eigen::Vector3d mean = Eigen::Vector3d::Zero();
            for (std::size_t j = 0; j < found; ++j) mean += points[idx[j]];
            mean /= static_cast<double>(found);
            Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
            for (std::size_t j = 0; j < found; ++j) {
                const Eigen::Vector3d d = points[idx[j]] - mean;
                cov.noalias() += d * d.transpose();
            }
            Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig;
            eig.computeDirect(cov);
            // The eigenvalues ascend, so entry 0 is the scatter across the plane and column 0 its
            // normal, with no orientation chosen. Round-off can leave a tiny negative value, which
            // would turn the square root below into NaN.
            const Eigen::Vector3d ev = eig.eigenvalues().cwiseMax(0.0);
            const double sum = ev.sum();
            // Leaf order jumps about the input, so the answer goes to the point's own index; with
            // a list, slot i answers params.at[i].
            const std::size_t o = params.at.empty() ? at : i;  // where the answer goes
            res.normals[o] = eig.eigenvectors().col(0).normalized();
            // Ranges from 0 for a flat neighbourhood to 1/3 for equal scatter in all directions;
            // coincident points give 0.
            res.variation[o] = sum > 0.0 ? static_cast<float>(ev[0] / sum) : 0.0f;
            res.planeRms[o] = static_cast<float>(std::sqrt(ev[0] / static_cast<double>(found)));
            // The distances are squared and ascending, so the last is the farthest.
            res.reach[o] = static_cast<float>(std::sqrt(d2[found - 1]));
            if (params.keepNeighbours) {
                std::uint32_t* out = res.neighbourIds.data() + o * static_cast<std::size_t>(k);
                for (int j = 0; j < k; ++j) out[j] = static_cast<std::size_t>(j) < found ? idx[j] : idx[0];
            }
        }
    }, params.progress);
    if (!finished) {
        res = EstimatePointNormalsResult{};
        res.status = ReAlgoStatus::Stopped;
        return res;
    }
    res.status = ReAlgoStatus::Done;
    return res;
}
