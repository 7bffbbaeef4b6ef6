/*
 * Thins a point cloud to an exact number of points by setting deleted flags, and measures the
 * local curvature that can steer the choice. SampleCloud fills a keep flag for each point in one
 * of three ways: a plain random draw, a draw weighted by curvature, or one point per grid cell
 * with the cell size searched until the count fits. The curvature must be computed beforehand with
 * CloudCurvature and passed in the parameters, one value per point. One generator seeded from the
 * parameters feeds the random steps, and the cloud is written only after the choice is complete.
 */
#include "kernel/algo/CloudSampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include <Eigen/Eigenvalues>

#include "PointKdTree.h"
#include "kernel/RePointCloud.h"

namespace {

// The first `count` entries of `order` become a random choice of the rest.
void ShuffleFront(std::vector<int>& order, int count, std::mt19937& rng)
{
    // A partial Fisher-Yates shuffle: position i swaps with a random position from i on, so
    // earlier picks stay put. For 5 entries and a count of 2, position 0 draws from 0 to 4 and
    // position 1 from 1 to 4.
    const int n = static_cast<int>(order.size());
    for (int i = 0; i < count && i < n; ++i) {
        std::uniform_int_distribution<int> pick(i, n - 1);
        std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(pick(rng))]);
    }
}

// One point per occupied cell of side h (the point nearest the cell's
// centre); returns the flags: 1 chosen.
std::vector<char> OnePerCell(const RePointCloud& cloud, double h, const double lo[3], int& chosen)
{
    const int n = cloud.GetNumOfPoints();
    struct Entry {
        std::uint64_t cell;
        float d;
        int i;
    };
    std::vector<Entry> e(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const RePointCloudPoint& p = cloud.GetPointAt(i);
        std::uint64_t key = 0;
        double d = 0;
        for (int k = 0; k < 3; ++k) {
            const double t = (p.m_xyz[k] - lo[k]) / h;
            const double c = std::floor(t);
            // Squared offset from the cell's centre in units of h, summed over the axes: t = 2.3
            // lies in cell 2 and adds (0.3 - 0.5)^2 = 0.04.
            d += (t - c - 0.5) * (t - c - 0.5);
            // Three cell indices of 21 bits each fill 63 bits of the key. The clamp to 2^21 - 1
            // keeps an index from spilling into its neighbour's bits.
            key = (key << 21) | (static_cast<std::uint64_t>(std::clamp(c, 0.0, 2097151.0)) & 0x1FFFFF);
        }
        e[static_cast<size_t>(i)] = {key, static_cast<float>(d), i};
    }
    // Groups the points by cell with the one nearest the centre first; the index breaks ties, so
    // the outcome does not depend on how the sort treats equals.
    std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) {
        return a.cell != b.cell ? a.cell < b.cell : a.d != b.d ? a.d < b.d : a.i < b.i;
    });
    std::vector<char> keep(static_cast<size_t>(n), 0);
    chosen = 0;
    for (size_t j = 0; j < e.size(); ++j)
        if (j == 0 || e[j].cell != e[j - 1].cell) {
            keep[static_cast<size_t>(e[j].i)] = 1;
            ++chosen;
        }
    return keep;
}

// Keeps k points drawn without replacement with odds in proportion to the
// weights (Efraimidis and Spirakis: the k largest of log(u) / w).
std::vector<char> WeightedChoice(const std::vector<double>& w, int k, std::mt19937& rng)
{
    // Weights must be above zero and k within 0 to n.
    const int n = static_cast<int>(w.size());
    // The lower bound keeps log(u) finite. With u = 0.5 a weight of 1 gives the key -0.69 and a
    // weight of 2 gives -0.35, so the heavier point ranks higher.
    std::uniform_real_distribution<double> u(1e-300, 1.0);
    std::vector<std::pair<double, int>> key(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) key[static_cast<size_t>(i)] = {std::log(u(rng)) / w[static_cast<size_t>(i)], i};
    std::nth_element(key.begin(), key.begin() + k, key.end(), std::greater<>());
    std::vector<char> keep(static_cast<size_t>(n), 0);
    for (int j = 0; j < k; ++j) keep[static_cast<size_t>(key[static_cast<size_t>(j)].second)] = 1;
    return keep;
}

}  // namespace

// The value is the smallest eigenvalue of the neighbourhood's scatter over the sum of all three: 0
// on a plane, at most 1/3. Deleted points are included, which keeps the result aligned with the
// cloud as SampleCloud requires. An empty result means either too few points or a stop.
std::vector<float> CloudCurvature(const RePointCloud& cloud, int k, const ReProgress& progress)
{
    const int n = cloud.GetNumOfPoints();
    k = std::max(k, 3);
    if (n < k + 1) return {};
    std::vector<float> xyz(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) xyz[static_cast<size_t>(3 * i + a)] = cloud.GetPointAt(i).m_xyz[a];
    const ReFitCore::PointKdTree<float> tree(xyz.data(), static_cast<size_t>(n));
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    std::vector<std::uint32_t> idx(static_cast<size_t>(k));
    std::vector<float> d2(static_cast<size_t>(k));
    for (int i = 0; i < n; ++i) {
        if (!progress.Tick(i, n)) return {};
        // The point is in the tree, so it normally counts among its own k neighbours here.
        const size_t found = tree.Knn(tree.Point(static_cast<size_t>(i)), static_cast<size_t>(k), idx.data(), d2.data());
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (size_t j = 0; j < found; ++j) mean += Eigen::Vector3f(tree.Point(idx[j])).cast<double>();
        mean /= double(found);
        Eigen::Matrix3d c = Eigen::Matrix3d::Zero();
        for (size_t j = 0; j < found; ++j) {
            const Eigen::Vector3d d = Eigen::Vector3f(tree.Point(idx[j])).cast<double>() - mean;
            c += d * d.transpose();
        }
        const Eigen::Vector3d ev = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(c, Eigen::EigenvaluesOnly).eigenvalues();
        const double sum = ev.sum();
        // Rounding can push the smallest eigenvalue just below zero, hence the max; a zero sum
        // means that the neighbours coincide. Eigenvalues 1, 4 and 5 give 0.1.
        out[static_cast<size_t>(i)] = sum > 0 ? static_cast<float>(std::max(ev[0], 0.0) / sum) : 0.0f;
    }
    if (!progress.Done()) return {};
    return out;
}

ReCloudSampleResult SampleCloud(RePointCloud& cloud, const ReCloudSampleParams& params)
{
    ReCloudSampleResult r;
    const int n = cloud.GetNumOfPoints();
    // The count is taken against all points, including those already deleted.
    if (params.nRemove < 0 || params.nRemove > n) {
        r.reason = "the count to remove is outside the cloud";
        return r;
    }
    const int k = n - params.nRemove;  // points kept
    std::mt19937 rng(params.seed);
    std::vector<char> keep(static_cast<size_t>(n), 0);
    const bool byCurvature = params.method == ReCloudSampleParams::Method::Curvature ||
                             params.method == ReCloudSampleParams::Method::CurvatureEven;
    if (byCurvature && (!params.curvature || static_cast<int>(params.curvature->size()) != n)) {
        r.reason = "no curvature for every point";
        return r;
    }
    if (byCurvature && k > 0 && k < n) {
        const std::vector<float>& c = *params.curvature;
        double mean = 0;
        for (float v : c) mean += v;
        // The lower limit keeps the weights above zero on a perfectly flat cloud, since
        // WeightedChoice divides by them.
        mean = std::max(mean / n, 1e-9);
        // The floor is the weight of a flat point. Against a point of three times the mean
        // curvature it stands at 1 to 4 for CurvatureEven, but at 1 to 3001 for Curvature.
        const double floor = params.method == ReCloudSampleParams::Method::CurvatureEven ? mean : 1e-3 * mean;
        std::vector<double> w(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) w[static_cast<size_t>(i)] = floor + c[static_cast<size_t>(i)];
        keep = WeightedChoice(w, k, rng);
    } else if (params.method == ReCloudSampleParams::Method::Random || k == 0 || k == n) {
        // Keeping none or all also ends up here, whatever the method, as there is nothing to
        // search for.
        std::vector<int> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        ShuffleFront(order, k, rng);
        for (int i = 0; i < k; ++i) keep[static_cast<size_t>(order[static_cast<size_t>(i)])] = 1;
    } else {
        // The cell size whose occupied cells come closest to the target, by
        // bisection on its logarithm; then extra points go at random, or
        // missing ones come at random from the rest.
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (int i = 0; i < n; ++i)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], double(cloud.GetPointAt(i).m_xyz[a]));
                hi[a] = std::max(hi[a], double(cloud.GetPointAt(i).m_xyz[a]));
            }
        const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1e-12});
        // At the smallest cell an index reaches at most about 2e6, which still fits the 21 bits
        // used by OnePerCell.
        double small = extent / 2e6, large = extent;
        int chosen = 0;
        constexpr int kRounds = 24;
        for (int round = 0; round < kRounds; ++round) {
            if (!params.progress.Report(params.progress.From() +
                                        (params.progress.To() - params.progress.From()) * round / kRounds)) {
                r.status = ReCloudSampleResult::Status::Stopped;
                return r;
            }
            // The geometric mean halves the logarithm of large / small. From 2e6 the ratio falls
            // below 1.0001 after 18 halvings, within the 24 rounds.
            const double h = std::sqrt(small * large);
            keep = OnePerCell(cloud, h, lo, chosen);
            if (chosen == k || large / small < 1.0001) break;
            (chosen > k ? small : large) = h;
        }
        // The last size tried may lie on the coarse side. Coincident points share a cell at any
        // size, so even the finest grid can give fewer than k; the random fill below covers that.
        if (chosen < k) keep = OnePerCell(cloud, small, lo, chosen);  // the finer side, at least k
        std::vector<int> in, out;
        for (int i = 0; i < n; ++i) (keep[static_cast<size_t>(i)] ? in : out).push_back(i);
        if (chosen > k) {
            // With 105 chosen and 100 wanted, five of the chosen are drawn at random and dropped.
            ShuffleFront(in, chosen - k, rng);
            for (int j = 0; j < chosen - k; ++j) keep[static_cast<size_t>(in[static_cast<size_t>(j)])] = 0;
        } else if (chosen < k) {
            ShuffleFront(out, k - chosen, rng);
            for (int j = 0; j < k - chosen; ++j) keep[static_cast<size_t>(out[static_cast<size_t>(j)])] = 1;
        }
    }
    // Asked before any flag is written, so a stop leaves the cloud as it was.
    if (!params.progress.Done()) {
        r.status = ReCloudSampleResult::Status::Stopped;
        return r;
    }
    // Rewrites the flag of every point, so a point deleted earlier comes back if it was chosen.
    for (int i = 0; i < n; ++i) cloud.GetPointAt(i).SetFlag(RE_FLAG_DELETED, keep[static_cast<size_t>(i)] ? 0 : 1);
    cloud.UpdateAfterDeletion();
    r.nMarked = params.nRemove;
    r.status = ReCloudSampleResult::Status::Done;
    return r;
}
