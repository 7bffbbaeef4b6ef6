// Outlier scores by the mean distance to the nearest neighbours.
#include "kernel/algo/CloudNoise.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <Eigen/Dense>

#include "PointKdTree.h"
#include "kernel/ReOctTree.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"

namespace {
// Weight of a point's distance from the plane of its neighbours in its
// score: a stray point close to the surface is found by its height above
// it, one far away by its distance from the neighbours.
constexpr double kPlaneWeight = 6.0;
}  // namespace

// Scores are ratios to the cloud's median, so 1 is a typical point whatever the units or density.
// The result is indexed like the cloud itself, while the tree and dist use the compacted numbering
// of live; live[j] leads back from one to the other.
ReCloudNoiseScores ScoreCloudNoise(const RePointCloud& cloud, const ReCloudNoiseParams& params)
{
    ReCloudNoiseScores out;
    const int n = cloud.GetNumOfPoints();
    const std::size_t k = static_cast<std::size_t>(std::max(params.nNeighbours, 2));

    std::vector<float> xyz;
    std::vector<std::uint32_t> live;  // tree index -> point index
    xyz.reserve(3 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const RePointCloudPoint& p = cloud.GetPointAt(i);
        if (p.IsDeleted()) continue;
        live.push_back(static_cast<std::uint32_t>(i));
        xyz.insert(xyz.end(), {p.X(), p.Y(), p.Z()});
    }
    // One more than k because a query finds the point itself too: 8 neighbours need 9 live points.
    if (live.size() < k + 1) {
        out.reason = "the cloud has " + std::to_string(live.size()) + " points left; telling noise from surface needs at least " +
                     std::to_string(k + 1);
        return out;
    }
    const std::vector<ReProgress> phases = params.progress.Phases({10, 85, 5});
    const ReFitCore::PointKdTree<float> tree(xyz.data(), live.size());
    if (!phases[0].Done()) {
        out.status = ReCloudNoiseScores::Status::Stopped;
        return out;
    }

    // Mean neighbour distance per live point, in the tree's leaf order so
    // that consecutive queries stay in cache; pieces of fixed size keep the
    // result independent of the thread count.
    const auto Pt = [&](std::uint32_t j) {
        const float* p = tree.Point(j);
        return Eigen::Vector3d(p[0], p[1], p[2]);
    };
    std::vector<float> dist(live.size(), 0.0f);
    const std::vector<std::uint32_t>& order = tree.LeafOrder();
    // Rounded up, so the last piece may be short: 10000 points make (10000 + 4095) / 4096 = 3
    // pieces, the third covering 8192 to 9999.
    const std::size_t pieceSize = 4096, pieces = (order.size() + pieceSize - 1) / pieceSize;
    const int threads = params.threads > 0 ? params.threads : ReThreadsFor(static_cast<std::int64_t>(live.size()), 16, 20000);
    ReForEachPiece(threads, pieces, [&](std::size_t piece) {
        // Pieces skipped after a stop leave zeros in dist; the Done() check after the loop returns
        // before they are used.
        if (phases[1].Stopped()) return;
        std::vector<std::uint32_t> idx(k + 1);
        std::vector<float> d2(k + 1);
        const std::size_t b = piece * pieceSize, e = std::min(order.size(), b + pieceSize);
        for (std::size_t j = b; j < e; ++j) {
            const std::uint32_t i = order[j];
            // The point itself is dropped by index, not by zero distance, so another point at the
            // same place still counts as a neighbour with distance 0.
            const std::size_t found = tree.Knn(tree.Point(i), k + 1, idx.data(), d2.data());
            double sum = 0;
            int m = 0;
            Eigen::Vector3d c = Eigen::Vector3d::Zero();
            for (std::size_t q = 0; q < found; ++q)
                if (idx[q] != i) {
                    sum += std::sqrt(static_cast<double>(d2[q]));
                    c += Pt(idx[q]);
                    ++m;
                }
            // Fewer than three neighbours fix no plane, so only the mean distance counts.
            if (m < 3) {
                dist[i] = m ? static_cast<float>(sum / m) : 0.0f;
                continue;
            }
            c /= m;
            Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
            for (std::size_t q = 0; q < found; ++q)
                if (idx[q] != i) {
                    const Eigen::Vector3d d = Pt(idx[q]) - c;
                    cov += d * d.transpose();
                }
            Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig;
            eig.computeDirect(cov);
            // Eigenvalues come in ascending order, so column 0 is the direction of least spread,
            // the normal of the neighbours' plane. The point itself is left out of c and cov so
            // that it cannot tilt the plane towards itself. With a mean distance of 0.1 and a
            // height of 0.05 the value is 0.1 + 6 * 0.05 = 0.4.
            const double h = std::abs(eig.eigenvectors().col(0).dot(Pt(i) - c));
            dist[i] = static_cast<float>(sum / m + kPlaneWeight * h);
        }
    });
    if (!phases[1].Done()) {
        out.status = ReCloudNoiseScores::Status::Stopped;
        return out;
    }

    // A copy, because nth_element reorders its input and dist must stay aligned with live. For an
    // even count this takes the upper middle value, the third smallest of four.
    std::vector<float> sorted(dist);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const float median = sorted[sorted.size() / 2];
    // -1 marks points that were already deleted at scoring; ApplyCloudNoise and RemoveNoise pass
    // over negative scores.
    out.scores.assign(static_cast<std::size_t>(n), -1.0f);
    for (std::size_t j = 0; j < live.size(); ++j)
        // All points at one place (median 0): only points off it score above 1.
        out.scores[live[j]] = median > 0 ? dist[j] / median : (dist[j] > 0 ? 1e30f : 0.0f);
    phases[2].Done();
    out.status = ReCloudNoiseScores::Status::Done;
    return out;
}

double NoiseScoreThreshold(double strength)
{
    // Written as a negation so that NaN lands here too, along with zero and negative strengths: no
    // score exceeds the threshold then. Otherwise strength 0.5 gives 3, 1 gives 2 and 4 gives
    // 1.25.
    if (!(strength > 0)) return HUGE_VAL;
    return 1.0 + 1.0 / strength;
}

// Works in both directions: a scored point that no longer exceeds the threshold is restored, so
// the same scores can be applied again with another threshold.
ReCloudNoiseResult ApplyCloudNoise(RePointCloud& cloud, const std::vector<float>& scores, double threshold)
{
    ReCloudNoiseResult r;
    r.status = ReAlgoStatus::Done;
    const int n = std::min(cloud.GetNumOfPoints(), static_cast<int>(scores.size()));
    for (int i = 0; i < n; ++i) {
        if (scores[i] < 0) continue;
        RePointCloudPoint& p = cloud.GetPointAt(i);
        const bool out = scores[i] > threshold, was = p.IsDeleted() != 0;
        if (out == was) continue;
        p.SetDeleted(out ? 1 : 0);
        ++(out ? r.nMarked : r.nUnmarked);
    }
    cloud.UpdateAfterDeletion();
    return r;
}

int ReOctTree::SetPointCloud(RePointCloud* cloud, ReProgressCallback cb)
{
    return SetPointCloud(cloud, ReProgress(cb));
}

int ReOctTree::SetPointCloud(RePointCloud* cloud, const ReProgress& progress)
{
    // Cleared first, so that after a refusal or a stop RemoveNoise returns -1 instead of using old
    // scores. The cloud is kept by pointer and must outlive its use here.
    m_pCloud = nullptr;
    m_Scores.clear();
    m_strReason.clear();
    if (!cloud) {
        m_strReason = "there is no point cloud";
        return 0;
    }
    ReCloudNoiseParams params;
    params.progress = progress;
    ReCloudNoiseScores s = ScoreCloudNoise(*cloud, params);
    if (s.status == ReCloudNoiseScores::Status::Refused) m_strReason = s.reason;
    if (s.status != ReCloudNoiseScores::Status::Done) return 0;
    m_pCloud = cloud;
    m_Scores = std::move(s.scores);
    return 1;
}

int ReOctTree::RemoveNoise(double level, ReProgressCallback cb) { return RemoveNoise(level, ReProgress(cb)); }

// Returns how many scored points are deleted after the call, not how many this call changed, or -1
// without scores.
int ReOctTree::RemoveNoise(double level, const ReProgress& progress)
{
    if (!m_pCloud) return -1;
    ApplyCloudNoise(*m_pCloud, m_Scores, NoiseScoreThreshold(level));
    progress.Done();
    int marked = 0;
    for (std::size_t i = 0; i < m_Scores.size(); ++i)
        marked += m_Scores[i] >= 0 && m_pCloud->GetPointAt(static_cast<int>(i)).IsDeleted() ? 1 : 0;
    return marked;
}
