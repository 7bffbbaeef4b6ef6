// Deviation of a mesh or of points from a reference mesh (closest points in
// a triangle tree), and the statistics of deviation values.
#include "kernel/algo/MeshDeviation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "MeshMemory.h"

namespace {

using V3 = std::array<double, 3>;

V3 Sub(const V3& a, const V3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double Dot(const V3& a, const V3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V3 Cross(const V3& a, const V3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Norm(const V3& a)
{
    return std::sqrt(Dot(a, a));
}
// A vector of zero length, or whose length is not a number, gives the zero vector instead of a
// division by zero. A degenerate face therefore adds nothing to the normal sums below.
V3 Unit(const V3& a)
{
    const double n = Norm(a);
    return n > 0 ? V3{a[0] / n, a[1] / n, a[2] / n} : V3{0, 0, 0};
}

V3 Position(const ReVertex& v)
{
    return {v.X(), v.Y(), v.Z()};
}

bool IsFinite(const V3& p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Threaded pass over n items in blocks taken as threads come free, fn
// called on each block [first, last); the calling thread reports progress
// between its blocks.  Returns false when
// stopped (some items then were not visited).
template <class Fn>
bool ForBlocks(std::size_t n, int nThreads, const ReProgress& progress, Fn&& fn)
{
    constexpr std::size_t kBlock = 2048;
    // Rounded up so the tail gets a block of its own: 5000 items make (5000 + 2047) / 2048 = 3
    // blocks, the last holding the 904 items from 4096 on.
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    // A count of zero or less lets the item count choose. There are no more threads than blocks,
    // and the inner max keeps that cap at 1 when there are no items.
    const int threads = std::min<int>(nThreads > 0 ? nThreads : ReThreadsForItems(n, 20000),
                                      static_cast<int>(std::max<std::size_t>(blocks, 1)));
    std::atomic<std::size_t> next{0}, done{0};
    ReRunParts(threads, [&](int t) {
        // Each fetch_add hands a block number to one thread only. Relaxed order is enough because
        // the counter gives out numbers and publishes no data; fn must write only to the items of
        // its own block.
        for (std::size_t b = next.fetch_add(1, std::memory_order_relaxed); b < blocks;
             b = next.fetch_add(1, std::memory_order_relaxed)) {
            // A stop is noticed between blocks, so a thread still finishes the block it has begun.
            if (progress.Stopped()) return;
            const std::size_t first = b * kBlock, last = std::min(n, first + kBlock);
            fn(first, last);
            const std::size_t k = done.fetch_add(1, std::memory_order_relaxed) + 1;
            // The share counts the blocks finished by all threads, not just this one: 3 of 8
            // blocks report 37.
            if (t == 0 && !progress.ReportShare(static_cast<int>(100 * k / blocks))) return;
        }
    });
    if (progress.Stopped()) return false;
    return progress.Done();
}

}  // namespace

// Gives one unit normal per vertex, indexed by vertex id. A first pass notes which vertex ids each
// run of faces touches, a second sums the normals by vertex range. A vertex with no usable face
// ends with the zero vector.
ReDeviationNormals ComputeDeviationNormals(const ReMesh& mesh)
{
    ReDeviationNormals n;
    const int nv = std::max(mesh.GetNumOfVertices(), 0), nf = std::max(mesh.GetNumOfFaces(), 0);
    const auto faces = static_cast<std::size_t>(nf), vertices = static_cast<std::size_t>(nv);
    ReMeshCore::ResizeLarge(n.vertex, vertices);  // unset: each range below writes its own
    const auto usable = [&](const ReTriangle& t) {
        if (t.IsDeleted()) return false;
        for (int v : t.m_nVertexID)
            if (v < 0 || v >= nv) return false;
        return true;
    };
    // The lowest and highest corner id of each run of faces.
    constexpr std::size_t kRun = 4096;
    const std::size_t runs = (faces + kRun - 1) / kRun;
    const int threads = ReThreadsForItems(faces, 50000);
    std::vector<std::array<int, 2>> runIds(runs);
    ReForEachPiece(threads, runs, [&](std::size_t run) {
        // An empty span: a run without a usable face keeps the highest id -1, which is below any
        // lo, so every range passes over it.
        std::array<int, 2> span{std::numeric_limits<int>::max(), -1};
        for (std::size_t f = run * kRun; f < std::min(faces, (run + 1) * kRun); ++f) {
            const ReTriangle& t = mesh.GetFaceAt(static_cast<int>(f));
            if (!usable(t)) continue;
            const int* id = t.m_nVertexID;
            span = {std::min({span[0], id[0], id[1], id[2]}), std::max({span[1], id[0], id[1], id[2]})};
        }
        runIds[run] = span;
    });
    // Each range of vertex ids sums the angle-weighted normals of the faces
    // round its own vertices, walking the faces in order (a vertex's sum has
    // the same order on any thread count) and passing over runs of faces
    // with no corner in the range.
    const std::size_t ranges = std::min<std::size_t>(8 * static_cast<std::size_t>(threads), std::max<std::size_t>(vertices / 1024, 1));
    ReForEachPiece(threads, ranges, [&](std::size_t range) {
        // Each range ends where the next begins, so every vertex has one writer and no lock is
        // needed. With 10000 vertices in 9 ranges the first is [0, 1111) and the second [1111,
        // 2222).
        const auto lo = static_cast<int>(vertices * range / ranges), hi = static_cast<int>(vertices * (range + 1) / ranges);
        for (int v = lo; v < hi; ++v) n.vertex[static_cast<std::size_t>(v)] = V3{0, 0, 0};
        for (std::size_t run = 0; run < runs; ++run) {
            if (runIds[run][1] < lo || runIds[run][0] >= hi) continue;
            for (std::size_t f = run * kRun; f < std::min(faces, (run + 1) * kRun); ++f) {
                const ReTriangle& t = mesh.GetFaceAt(static_cast<int>(f));
                const int* id = t.m_nVertexID;
                // Here the ids are only compared, so unchecked ones do no harm. The usable test
                // must still come before the vertices are fetched.
                if ((id[0] < lo || id[0] >= hi) && (id[1] < lo || id[1] >= hi) && (id[2] < lo || id[2] >= hi)) continue;
                if (!usable(t)) continue;
                const V3 p[3] = {Position(mesh.GetVertexAt(id[0])), Position(mesh.GetVertexAt(id[1])),
                                 Position(mesh.GetVertexAt(id[2]))};
                // Made unit length so that a face counts by its angle at the vertex and not by its
                // area.
                const V3 fn = Unit(Cross(Sub(p[1], p[0]), Sub(p[2], p[0])));
                for (int k = 0; k < 3; ++k) {
                    // A face whose corners fall in several ranges is visited by each of them, and
                    // each adds only to its own corners.
                    if (id[k] < lo || id[k] >= hi) continue;
                    const V3 e1 = Unit(Sub(p[(k + 1) % 3], p[k])), e2 = Unit(Sub(p[(k + 2) % 3], p[k]));
                    // Rounding can push the dot product of two unit vectors just past 1, where
                    // acos gives NaN; the clamp prevents that. A right-angled corner weighs about
                    // 1.571.
                    const double angle = std::acos(std::clamp(Dot(e1, e2), -1.0, 1.0));
                    V3& vn = n.vertex[static_cast<std::size_t>(id[k])];
                    for (std::size_t c = 0; c < 3; ++c) vn[c] += angle * fn[c];
                }
            }
        }
        for (int v = lo; v < hi; ++v) n.vertex[static_cast<std::size_t>(v)] = Unit(n.vertex[static_cast<std::size_t>(v)]);
    });
    return n;
}

// Signed distance from each target vertex to the reference: negative behind the surface, as its
// normals point, and positive in front. The normals must come from the same mesh as the tree,
// because the corner ids found in the tree index them unchecked.
ReMeshDeviationResult ComputeMeshDeviation(const ReTriangleTree& reference, const ReDeviationNormals& normals,
                                           const ReMesh& target, const ReMeshDeviationParams& params)
{
    ReMeshDeviationResult r;
    if (reference.IsEmpty()) {
        r.reason = "The reference mesh has no triangle.";
        return r;
    }
    const std::size_t n = static_cast<std::size_t>(std::max(target.GetNumOfVertices(), 0));
    // Every value is written in the pass below; the arrays are only sized
    // here (on huge pages, so that zeroing them costs few page faults).
    ReMeshCore::ResizeLarge(r.deviations, n);
    ReMeshCore::ResizeLarge(r.footPoints, n);
    ReMeshCore::ResizeLarge(r.faces, n);
    // A limit of zero or less means the search has no limit.
    const double reach = params.dMaxDistance > 0 ? params.dMaxDistance : std::numeric_limits<double>::infinity();

    const bool finished = ForBlocks(n, params.threads, params.progress, [&](std::size_t first, std::size_t last) {
        // Neighbouring vertices have neighbouring feet: each search starts
        // from the triangle the previous vertex found.
        int hint = -1;
        for (std::size_t i = first; i < last; ++i) {
            const ReVertex& vx = target.GetVertexAt(static_cast<int>(i));
            const V3 p = Position(vx);
            // The record for no measurement is written first, so each continue below leaves a
            // complete entry: no deviation, the vertex itself as foot, and face -1.
            r.deviations[i] = ReNoDeviation;
            r.footPoints[i] = p;
            r.faces[i] = -1;
            if (vx.IsDeleted() || !IsFinite(p)) continue;
            const ReClosestOnMesh c = reference.Closest(p.data(), reach, hint);
            if (!c.bFound) continue;
            hint = c.nSlot;
            const V3 off = Sub(p, c.point);
            double d = c.dDistance;
            // So near the surface the direction of the offset says little, so the value becomes 0
            // and both the angle test and the sign are skipped.
            if (d < params.dZeroDistance) {
                d = 0;
            } else {
                // The face's normal from its corners (as the mesh has them).
                const V3 corner = reference.GetCorner(c.nSlot, 0);
                const V3 fn = Unit(Cross(Sub(reference.GetCorner(c.nSlot, 1), corner), Sub(reference.GetCorner(c.nSlot, 2), corner)));
                // The offset is d long, so its dot product with the unit normal is d times the
                // cosine; scaling the limit by d saves a division. With a limit of 0.5 and d = 2,
                // a dot product of 0.8 is below 1 and the vertex stays unmeasured. The absolute
                // value treats both sides alike.
                if (params.dMinNormalCosine > 0 && std::abs(Dot(fn, off)) < params.dMinNormalCosine * d) continue;
                // The normal of the feature the closest point lies on.
                V3 sn = fn;
                const std::array<int, 3> ids = reference.GetCornerIds(c.nSlot);
                // At a corner or edge several faces are equally near and may disagree about the
                // side, so the sign comes from the averaged vertex normals instead of the one face
                // found.
                if (c.feature == ReTriangleFeature::Vertex) {
                    sn = normals.vertex[static_cast<std::size_t>(ids[static_cast<std::size_t>(c.nCorner)])];
                } else if (c.feature == ReTriangleFeature::Edge) {
                    // The edge runs from nCorner to the next corner, wrapping round: nCorner 2
                    // pairs corners 2 and 0.
                    const V3& a = normals.vertex[static_cast<std::size_t>(ids[static_cast<std::size_t>(c.nCorner)])];
                    const V3& b = normals.vertex[static_cast<std::size_t>(ids[static_cast<std::size_t>((c.nCorner + 1) % 3)])];
                    // Left unnormalised, since only the sign of its dot product is used.
                    sn = {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
                }
                // A dot product of exactly zero, as from a zero normal, leaves the distance
                // positive.
                if (Dot(sn, off) < 0) d = -d;
            }
            r.deviations[i] = d;
            r.footPoints[i] = c.point;
            r.faces[i] = c.nFace;
        }
    });
    if (!finished) {
        // Blocks not visited hold unset entries, so the partial arrays are dropped as a whole.
        r = ReMeshDeviationResult{};
        r.status = ReAlgoStatus::Stopped;
        return r;
    }
    // Unmeasured entries hold ReNoDeviation, which the limit tells apart from real values; the two
    // counts add up to the number of vertices.
    for (double d : r.deviations) (d < ReNoDeviationLimit ? r.nMeasured : r.nSkipped)++;
    r.status = ReAlgoStatus::Done;
    return r;
}

ReDeviationReference BuildDeviationReference(const ReMesh& reference, const ReAlgoParams& params)
{
    ReDeviationReference r;
    if (!params.progress.Report(params.progress.From())) {
        r.Stop();
        return r;
    }
    // The two parts only read the mesh and write different members of r, so they can run at the
    // same time.
    const auto build = [&](int part) {
        if (part == 0)
            r.tree = ReTriangleTree(reference, params.threads);
        else
            r.normals = ComputeDeviationNormals(reference);
    };
    if (params.threads == 1) {
        build(0);
        build(1);
    } else {
        ReRunParts(2, build);
    }
    // Tested before the stop, so a reference without triangles is refused even if the run was also
    // stopped. Resetting r drops the normals already made.
    if (r.tree.IsEmpty()) {
        r = ReDeviationReference{};
        r.Refuse("The reference mesh has no triangle.");
        return r;
    }
    if (!params.progress.Done()) {
        r = ReDeviationReference{};
        r.Stop();
        return r;
    }
    r.status = ReAlgoStatus::Done;
    return r;
}

ReMeshDeviationResult ReDeviationReference::Measure(const ReMesh& target, const ReMeshDeviationParams& params) const
{
    if (!IsDone()) {
        ReMeshDeviationResult r;
        r.reason = "The reference mesh was not prepared.";
        return r;
    }
    return ComputeMeshDeviation(tree, normals, target, params);
}

// Prepares the reference for this one call. The caller's progress goes only to the measuring, not
// to the preparation.
ReMeshDeviationResult ComputeMeshDeviation(const ReMesh& reference, const ReMesh& target,
                                           const ReMeshDeviationParams& params)
{
    ReAlgoParams build;
    build.threads = params.threads;
    return BuildDeviationReference(reference, build).Measure(target, params);
}

// Distances here are unsigned and without limit, so no normals are needed.
RePointDeviationResult ComputePointDeviation(const ReTriangleTree& tree, const std::vector<std::array<double, 3>>& points,
                                             const RePointDeviationParams& params)
{
    RePointDeviationResult r;
    if (tree.IsEmpty()) {
        r.reason = "The reference mesh has no triangle.";
        return r;
    }
    // Points that are not finite, or for which nothing is found, keep these values: no deviation
    // and themselves as foot.
    r.distances.assign(points.size(), ReNoDeviation);
    r.footPoints = points;
    const bool finished = ForBlocks(points.size(), params.threads, params.progress, [&](std::size_t first, std::size_t last) {
        int hint = -1;  // the previous point's triangle
        for (std::size_t i = first; i < last; ++i) {
            if (!IsFinite(points[i])) continue;
            const ReClosestOnMesh c = tree.Closest(points[i].data(), std::numeric_limits<double>::infinity(), hint);
            if (!c.bFound) continue;
            hint = c.nSlot;
            r.distances[i] = c.dDistance;
            r.footPoints[i] = c.point;
        }
    });
    if (!finished) {
        r = RePointDeviationResult{};
        r.status = ReAlgoStatus::Stopped;
        return r;
    }
    r.status = ReAlgoStatus::Done;
    return r;
}

// Unmeasured values are left out of every figure. If none remain, the result is returned as
// constructed, before any division by the count.
ReDeviationStatistics ComputeDeviationStatistics(const std::vector<double>& values, double upperBound,
                                                 double lowerBound)
{
    ReDeviationStatistics s;
    double sum = 0, sum2 = 0;
    bool anyPos = false, anyNeg = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (!(v < ReNoDeviationLimit)) continue;  // none, or not a number
        const int idx = static_cast<int>(i);
        // The first counted value always sets the extreme; after that the strict comparison keeps
        // the lowest index among equal values.
        if (s.nCount == 0 || v < s.dMin) s.dMin = v, s.nMinIndex = idx;
        if (s.nCount == 0 || v > s.dMax) s.dMax = v, s.nMaxIndex = idx;
        if (v < 0) {
            // Minimum and maximum are by signed value: for -3 and -1 the negative minimum is -3
            // and the maximum -1, the one nearer zero.
            if (!anyNeg || v < s.dMinNegative) s.dMinNegative = v;
            if (!anyNeg || v > s.dMaxNegative) s.dMaxNegative = v;
            anyNeg = true;
            ++s.nNegative;
        } else {
            // Zero is counted on the positive side.
            if (!anyPos || v < s.dMinPositive) s.dMinPositive = v;
            if (!anyPos || v > s.dMaxPositive) s.dMaxPositive = v;
            anyPos = true;
            ++s.nPositive;
        }
        // The small margin makes both bounds inclusive despite rounding.
        if (lowerBound - 1e-12 < v && v < upperBound + 1e-12) ++s.nInBound;
        sum += v;
        sum2 += v * v;
        ++s.nCount;
    }
    if (s.nCount == 0) return s;
    s.dAverage = sum / s.nCount;
    double var = 0;  // second pass: steadier than sum2 / n - mean^2
    for (double v : values)
        if (v < ReNoDeviationLimit) var += (v - s.dAverage) * (v - s.dAverage);
    // Divides by the full count, not the count less one. The values 3 and -1 give average 1,
    // deviation 2 and root mean square about 2.236, which is taken about zero.
    s.dStdDev = std::sqrt(var / s.nCount);
    s.dRms = std::sqrt(sum2 / s.nCount);
    s.dPercentInBound = 100.0 * s.nInBound / s.nCount;
    return s;
}
