/*
 * Finds border loops in a point cloud in two passes: a first pass marks candidate border points,
 * then loops grow from seeds that also pass a stricter test. The passes share their state through
 * flag bits on the cloud's points, and a point marked as taken cannot join another loop.
 * FindCloudBorderLoops() wraps the search: it centres and scales the cloud, runs the detection
 * with a scaled radius and moves the points back.
 */
#include "curve/CurveCloudBorders.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

#include "kernel/ReNeighborHood.h"
#include "kernel/RePointCloud.h"

std::vector<std::vector<int>> DetectCloudBoundaryLoops(RePointCloud& cloud, double angle, double radius)
{
    std::vector<std::vector<int>> loops;
    const int n = cloud.GetNumOfPoints();
    if (n == 0)
        return loops;
    const float r2 = static_cast<float>(radius * radius);
    // The last argument follows the cloud's size within limits: 5000 points give 100, 20000 give
    // 200 and 50000 give 300.
    ReNeighborHood hood(&cloud.GetPointAt(0), n, std::clamp(n / 100, 100, 300));
    hood.SetNeighborSize(64);
    auto point = [&](int i) -> RePointCloudPoint& { return cloud.GetPointAt(i); };

    // Classification: every point once.
    for (int j = 0; j < n; ++j) {
        // Marks left from earlier work are cleared, because usable() would turn down a point that
        // still counts as taken.
        point(j).SetFlag(kCloudPointProcessed | kCloudPointTaken, 0);
        hood.QueryingByRange(j, r2);
        hood.ComputeNormal(j, 10);
        point(j).SetFlag(kCloudPointBoundary, hood.ComputeIsBoundaryPoint(j, angle, 20) != 0);
    }
    // Seeds and second points must pass with a gap of 120 degrees, whatever angle the caller gave;
    // points added during growth need only the mark from the first pass.
    const double strict = 2.0 * std::numbers::pi / 3.0;
    const auto usable = [&](int i) {
        return !point(i).TestFlag(kCloudPointTaken) && point(i).TestFlag(kCloudPointBoundary);
    };
    const auto passes = [&](int i) {
        hood.QueryingByRange(i, r2);
        return hood.ComputeIsBoundaryPoint(i, strict, 0) != 0;
    };
    const auto take = [&](int i) { point(i).SetFlag(kCloudPointTaken, 1); };
    const auto toDouble = [](const RePoint<float>& p) { return RePoint<double>(p[0], p[1], p[2]); };

    std::vector<int> neighbours;
    int scan = 0;
    while (true) {
        int seed = -1;
        // The scan never goes back, so each point is tried as a seed at most once and the outer
        // loop must end.
        for (; scan < n; ++scan) {
            if (!usable(scan))
                continue;
            if (passes(scan)) {
                seed = scan;
                break;
            }
            point(scan).SetFlag(kCloudPointProcessed, 1);
        }
        if (seed < 0)
            break;
        ++scan;
        std::deque<int> loop{seed};
        take(seed);
        // The second point: the first border neighbour of the seed that passes.
        hood.QueryingByRange(seed, r2);
        hood.GetNeighborsAt(seed, neighbours);
        const std::vector<int> around = neighbours;
        for (std::size_t k = 0; k < around.size(); ++k) {
            const int q = around[k];
            if (!usable(q))
                continue;
            if (passes(q)) {
                loop.push_back(q);
                take(q);
                for (std::size_t rest = k + 1; rest < around.size(); ++rest)
                    point(around[rest]).SetFlag(kCloudPointProcessed, 1);
                break;
            }
            point(q).SetFlag(kCloudPointProcessed, 1);
        }
        // Growth: the tail first, then the head; each step takes the border
        // point that turns least, nearer points first.
        if (loop.size() == 2) {
            // The count is shared by both directions and limits the growth of one loop to n added
            // points.
            int added = 0;
            for (const bool tail : {true, false}) {
                while (added < n) {
                    const std::size_t m = loop.size();
                    const int e = tail ? loop.back() : loop.front();
                    // The direction is taken over two segments where possible, which evens out
                    // jitter between single points. With five points the tail runs from loop[2] to
                    // loop[4]; with only two points the other one serves.
                    const int b = m > 2 ? (tail ? loop[m - 3] : loop[2]) : (tail ? loop[m - 2] : loop[1]);
                    const RePoint<double> pe = toDouble(point(e));
                    ReVector<double> r = pe - toDouble(point(b));
                    // If both points coincide, r stays zero, theta becomes 0 below, and the
                    // candidates are ranked by distance alone.
                    if (r.Length() > 0.0)
                        r = r.Normalized();
                    hood.QueryingByRange(e, r2);
                    hood.GetNeighborsAt(e, neighbours);
                    double best = 1e16;
                    int winner = -1;
                    for (int k : neighbours) {
                        if (!usable(k))
                            continue;
                        const ReVector<double> v = toDouble(point(k)) - pe;
                        // A duplicate of the end point gives no direction and could not be
                        // normalized.
                        if (std::abs(v[0]) < 1e-7 && std::abs(v[1]) < 1e-7 && std::abs(v[2]) < 1e-7)
                            continue;
                        const ReVector<double> u = v.Normalized();
                        const double theta = std::atan2(r.Cross(u).Length(), r.Dot(u));
                        // Turns of more than 90 degrees are refused, so a loop cannot double back
                        // on itself.
                        if (theta / 2 > std::numbers::pi / 4)
                            continue;
                        // Squared distance weighted by the turn: a point straight ahead at
                        // distance 2 costs 4, one at distance 1 with a 60 degree turn costs about
                        // 2.15 and wins.
                        const double cost = (2.0 * std::tan(theta / 2) + 1.0) * v.Dot(v);
                        if (cost < best) {
                            best = cost;
                            winner = k;
                        }
                    }
                    if (winner < 0)
                        break;
                    if (tail)
                        loop.push_back(winner);
                    else
                        loop.push_front(winner);
                    take(winner);
                    for (int k : neighbours)
                        point(k).SetFlag(kCloudPointProcessed, 1);
                    ++added;
                }
            }
        }
        // Points of a loop that is too short are released, so a loop from a later seed can still
        // pick them up.
        if (loop.size() >= 20)
            loops.emplace_back(loop.begin(), loop.end());
        else
            for (int i : loop)
                point(i).SetFlag(kCloudPointTaken, 0);
        if (seed == n - 1)
            break;
    }
    for (int j = 0; j < n; ++j)
        point(j).SetFlag(kCloudPointProcessed | kCloudPointTaken, 0);
    return loops;
}

std::vector<std::vector<int>> FindCloudBorderLoops(RePointCloud& cloud, double radius)
{
    const int n = cloud.GetNumOfPoints();
    if (n == 0)
        return {};
    cloud.CalculateBox();
    RePoint<double> lo, hi;
    cloud.GetMinMaxBox(lo, hi);
    const RePoint<float> c(static_cast<float>(0.5 * (lo[0] + hi[0])), static_cast<float>(0.5 * (lo[1] + hi[1])),
                           static_cast<float>(0.5 * (lo[2] + hi[2])));
    const double largest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    // A cloud whose points all coincide has no extent and keeps scale 1. Otherwise a box of 200 x
    // 100 x 50 gives 0.005, and a radius of 4 becomes 0.02.
    const double s = largest > 0.0 ? 1.0 / largest : 1.0;
    const float sf = static_cast<float>(s);
    for (int i = 0; i < n; ++i) {
        RePointCloudPoint& p = cloud.GetPointAt(i);
        p.Set((p[0] - c[0]) * sf, (p[1] - c[1]) * sf, (p[2] - c[2]) * sf);
    }
    std::vector<std::vector<int>> loops = DetectCloudBoundaryLoops(cloud, std::numbers::pi / 2, radius * s);
    const double back = 1.0 / s;
    for (int i = 0; i < n; ++i) {
        RePointCloudPoint& p = cloud.GetPointAt(i);
        p.Set(static_cast<float>(p[0] * back) + c[0], static_cast<float>(p[1] * back) + c[1],
              static_cast<float>(p[2] * back) + c[2]);
    }
    // The box is computed again because the restored coordinates can differ from the old ones by
    // rounding.
    cloud.CalculateBox();
    return loops;
}
