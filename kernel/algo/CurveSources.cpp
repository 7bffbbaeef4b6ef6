// Parallel sections of meshes and point clouds, and border loops of meshes.
#include "kernel/algo/CurveSources.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "MeshSectionParts.h"
#include "kernel/algo/PlaneSection.h"

namespace {

using Vec = ReVector<double>;

constexpr int kMaxPlanes = 100000;

// The planes and the rule that says which planes an interval of heights
// along the normal can touch.
struct PlaneFamily {
    Vec n;
    double h0 = 0.0;  // height of plane 0 along n
    double step = 0.0;
    int count = 0;
    double eps = 0.0;  // slack so that rounding never loses a plane
    double invStep = 0.0;

    // Planes k with h0 + k * step in [lo, hi] (with the slack), as [first, last];
    // first > last when none.
    std::pair<int, int> Span(double lo, double hi) const
    {
        lo -= eps;
        hi += eps;
        if (step == 0.0)  // every plane the same
            return (h0 >= lo && h0 <= hi) ? std::pair<int, int>{0, count - 1} : std::pair<int, int>{1, 0};
        double a = (lo - h0) / step, b = (hi - h0) / step;
        if (a > b)
            std::swap(a, b);
        const double first = std::max(0.0, std::ceil(a)), last = std::min(double(count - 1), std::floor(b));
        if (!(first <= last))
            return {1, 0};
        return {static_cast<int>(first), static_cast<int>(last)};
    }
    // The same rule for a single height, kept as bounds to take the min and
    // max of over a face's corners: the lowest first and highest last of the
    // corners are the face's Span (every step of it keeps order), and first
    // > last still says none.
    std::pair<int, int> Bounds(double h) const
    {
        if (!std::isfinite(h))  // every plane decides for itself
            return {0, count - 1};
        if (step == 0.0)
            return {h - eps <= h0 ? 0 : count, h + eps >= h0 ? count - 1 : -1};
        // Times the reciprocal: its rounding is far inside the slack.
        double a = (h - eps - h0) * invStep, b = (h + eps - h0) * invStep;
        if (a > b)
            std::swap(a, b);
        // Rounding up and down by truncation of numbers clamped to be
        // positive: cheaper than ceil and floor on a plain x86-64.
        const double lo = std::clamp(a, 0.0, double(count)), hi = std::clamp(b, -1.0, double(count - 1)) + 1.0;
        const int i = static_cast<int>(lo);
        return {i + (double(i) < lo ? 1 : 0), static_cast<int>(hi) - 1};
    }
};

bool MakeFamily(const ReParallelSectionParams& p, double scale, PlaneFamily& fam, ReParallelSectionResult& out)
{
    const double len = p.direction.Length();
    if (!(len > 0.0) || !std::isfinite(len)) {
        out.reason = "the section direction is zero";
        return false;
    }
    if (p.nPlanes < 1 || p.nPlanes > kMaxPlanes) {
        out.reason = "the number of planes is out of range";
        return false;
    }
    if (!std::isfinite(p.dSpacing) || !std::isfinite(p.origin[0]) || !std::isfinite(p.origin[1]) ||
        !std::isfinite(p.origin[2])) {
        out.reason = "the plane position is not a number";
        return false;
    }
    fam.n = p.direction * (1.0 / len);
    fam.h0 = fam.n.Dot(p.origin - RePoint<double>(0, 0, 0));
    fam.step = p.dSpacing;
    fam.invStep = p.dSpacing != 0.0 ? 1.0 / p.dSpacing : 0.0;
    fam.count = p.nPlanes;
    fam.eps = 1e-9 * std::max({1.0, scale, std::abs(fam.h0), std::abs(p.dSpacing) * p.nPlanes});
    for (int k = 0; k < p.nPlanes; ++k)
        out.planes.emplace_back(fam.n, p.origin + fam.n * (k * p.dSpacing));
    return true;
}

// Items bucketed by plane: bucket k lists, in ascending order, the items
// whose height interval touches plane k.  spanOf(i) gives item i's planes.
template <class SpanOf>
std::vector<std::vector<int>> Bucket(int items, int planes, int threads, SpanOf spanOf)
{
    // Spans first (in parallel), then counts and a stable fill.
    std::vector<std::pair<int, int>> spans(static_cast<std::size_t>(items));
    constexpr std::size_t kBlock = 65536;
    const std::size_t blocks = (static_cast<std::size_t>(items) + kBlock - 1) / kBlock;
    ReForEachPiece(threads, blocks, [&](std::size_t b) {
        const std::size_t e = std::min<std::size_t>(static_cast<std::size_t>(items), (b + 1) * kBlock);
        for (std::size_t i = b * kBlock; i < e; ++i)
            spans[i] = spanOf(static_cast<int>(i));
    });
    std::vector<std::size_t> counts(static_cast<std::size_t>(planes), 0);
    for (const auto& s : spans)
        for (int k = s.first; k <= s.second; ++k)
            ++counts[static_cast<std::size_t>(k)];
    std::vector<std::vector<int>> buckets(static_cast<std::size_t>(planes));
    for (int k = 0; k < planes; ++k)
        buckets[static_cast<std::size_t>(k)].reserve(counts[static_cast<std::size_t>(k)]);
    for (int i = 0; i < items; ++i)
        for (int k = spans[static_cast<std::size_t>(i)].first; k <= spans[static_cast<std::size_t>(i)].second; ++k)
            buckets[static_cast<std::size_t>(k)].push_back(i);
    return buckets;
}

}  // namespace

ReParallelSectionResult SectionMeshByParallelPlanes(const ReMesh& mesh, const ReParallelSectionParams& params)
{
    ReParallelSectionResult out;
    const int nf = std::max(mesh.GetNumOfFaces(), 0), nv = std::max(mesh.GetNumOfVertices(), 0);
    double scale = 0.0;
    for (int v = 0; v < nv; v += std::max(1, nv / 64)) {
        const ReVertex& x = mesh.GetVertexAt(v);
        scale = std::max({scale, std::abs(double(x[0])), std::abs(double(x[1])), std::abs(double(x[2]))});
    }
    PlaneFamily fam;
    if (!MakeFamily(params, scale, fam, out))
        return out;
    const ReProgress& progress = params.progress;
    const auto stopped = [&out] {
        out = ReParallelSectionResult{};
        out.Stop();
        return out;
    };
    if (!progress.Report(progress.From()))
        return stopped();
    const int threads = params.threads > 0 ? params.threads : ReThreadsFor(nf, 16, 100000);
    std::vector<ReMeshPlaneCutter> cutters;
    cutters.reserve(out.planes.size());
    std::vector<double> offsets;
    offsets.reserve(out.planes.size());
    for (const RePlane& plane : out.planes) {
        cutters.emplace_back(mesh, plane);
        offsets.push_back(cutters.back().Offset());
    }

    // Every vertex's height along the normal, once (a plane's signed
    // distance is the height plus the plane's offset), and the planes the
    // vertex is near.
    struct Vertex {
        double h;
        int first, last;
        // first and last as one word, to compare both at once.
        std::uint64_t Planes() const
        {
            std::uint64_t both;
            std::memcpy(&both, &first, sizeof both);
            return both;
        }
    };
    static_assert(offsetof(Vertex, last) == offsetof(Vertex, first) + sizeof(int));
    // Left unset until the threads fill it: the first touch of its pages
    // is shared out too.
    const std::unique_ptr<Vertex[]> heights(new Vertex[static_cast<std::size_t>(nv)]);
    constexpr std::size_t kBlock = 32768;
    ReForEachPiece(threads, (static_cast<std::size_t>(nv) + kBlock - 1) / kBlock, [&](std::size_t b) {
        // Locals, so that the loop keeps them in registers across its stores.
        const PlaneFamily planes = fam;
        const ReMeshPlaneCutter& along = cutters[0];
        Vertex* const out = heights.get();
        const int e = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(nv), (b + 1) * kBlock));
        // The vertex records are asked for a few ahead: the processor's
        // own look-ahead falls behind on records this size.
        const ReVertex* const records = nv > 0 ? &mesh.GetVertexAt(0) : nullptr;
        constexpr int kRecordsAhead = 32;
        for (int v = static_cast<int>(b * kBlock); v < e; ++v) {
            if (v + kRecordsAhead < e)
                __builtin_prefetch(records[v + kRecordsAhead].m_xyz);
            const double h = along.Height(v);
            const auto [first, last] = planes.Bounds(h);
            out[v] = {h, first, last};
        }
    });

    // One pass over the faces: a face's corners name the few planes it may
    // reach, and each of them cuts it from the heights; the cut's exit point
    // is made there, from corners that are near in the mesh.  Each block
    // keeps its segments in face order, and counts them by plane.
    // A block's segments are grouped by plane, each plane's in face order.
    struct Block {
        std::unique_ptr<ReSectionSegment[]> segments;  // left unset until written
        int low = 0;                       // the planes of its segments: low ..
        std::vector<std::size_t> perPlane;  // .. low + size - 2, where each's start
        long long tested = 0;
        // The segments of plane k, as [first, first + count).
        const ReSectionSegment* Of(int k, std::size_t& count) const
        {
            const std::size_t i = static_cast<std::size_t>(k - low);
            if (k < low || i + 1 >= perPlane.size()) {
                count = 0;
                return nullptr;
            }
            count = perPlane[i + 1] - perPlane[i];
            return segments.get() + perPlane[i];
        }
    };
    const std::size_t blocks = (static_cast<std::size_t>(nf) + kBlock - 1) / kBlock;
    std::vector<Block> cut(blocks);
    std::atomic<std::size_t> nextBlock{0};
    const int parts = static_cast<int>(std::min<std::size_t>(std::size_t(std::max(threads, 1)), std::max<std::size_t>(blocks, 1)));
    ReRunParts(parts, [&](int) {
        // Counts by plane, all zero between blocks.
        std::vector<std::size_t> tally(static_cast<std::size_t>(fam.count), 0);
        const ReTriangle* const faces = nf > 0 ? &mesh.GetFaceAt(0) : nullptr;
        const unsigned vertices = static_cast<unsigned>(nv);
        const Vertex* const hv = heights.get();
        const double* const offs = offsets.data();
        const ReMeshPlaneCutter& corners = cutters[0];
        // A block's segments are made here and then copied to a list of
        // their own size: no list grows through copies of itself.
        std::vector<ReSectionSegment> made;
        std::vector<std::size_t> fill;
        constexpr std::size_t kFacesAhead = 32, kCornersAhead = 8;
        const std::uintptr_t heightsAt = reinterpret_cast<std::uintptr_t>(hv);
        const std::uintptr_t recordsAt = nv > 0 ? reinterpret_cast<std::uintptr_t>(mesh.GetVertexAt(0).m_xyz) : 0;
        for (std::size_t b = nextBlock++; b < blocks && !progress.Stopped(); b = nextBlock++) {
            Block& mine = cut[b];
            made.clear();
            long long looked = 0;
            int low = fam.count, high = -1;
            const std::size_t e = std::min<std::size_t>(static_cast<std::size_t>(nf), (b + 1) * kBlock);
            for (std::size_t f = b * kBlock; f < e; ++f) {
                // Records are asked for ahead of their use, the processor's
                // own look-ahead falling behind on records this size: the
                // faces further on, and the heights and vertex records (for
                // the exit points) of the corners of a face a few on.  A
                // prefetch of a bad id's address does no harm.
                if (f + kFacesAhead < e) {
                    __builtin_prefetch(&faces[f + kFacesAhead]);
                    const int* w = faces[f + kCornersAhead].m_nVertexID;
                    const std::size_t a = static_cast<unsigned>(w[0]), b = static_cast<unsigned>(w[1]),
                                      c = static_cast<unsigned>(w[2]);
                    __builtin_prefetch(reinterpret_cast<const void*>(heightsAt + a * sizeof(Vertex)));
                    __builtin_prefetch(reinterpret_cast<const void*>(heightsAt + b * sizeof(Vertex)));
                    __builtin_prefetch(reinterpret_cast<const void*>(heightsAt + c * sizeof(Vertex)));
                    __builtin_prefetch(reinterpret_cast<const void*>(recordsAt + a * sizeof(ReVertex)));
                    __builtin_prefetch(reinterpret_cast<const void*>(recordsAt + b * sizeof(ReVertex)));
                    __builtin_prefetch(reinterpret_cast<const void*>(recordsAt + c * sizeof(ReVertex)));
                }
                const ReTriangle& t = faces[f];
                const int* v = t.m_nVertexID;
                // (Negative ids wrap round to large unsigned ones.)
                if (t.IsDeleted() || static_cast<unsigned>(v[0]) >= vertices ||
                    static_cast<unsigned>(v[1]) >= vertices || static_cast<unsigned>(v[2]) >= vertices)
                    continue;
                const Vertex& x = hv[static_cast<std::size_t>(v[0])];
                const Vertex& y = hv[static_cast<std::size_t>(v[1])];
                const Vertex& z = hv[static_cast<std::size_t>(v[2])];
                // Most faces meet no plane: their corners lie between the
                // same two planes and near neither, so that their bounds
                // are alike and say none.
                const std::uint64_t planes = x.Planes();
                if (planes == y.Planes() && planes == z.Planes() && x.last < x.first)
                    continue;
                const int first = std::min({x.first, y.first, z.first}), last = std::max({x.last, y.last, z.last});
                if (first > last)
                    continue;
                looked += last - first + 1;
                for (int k = first; k <= last; ++k) {
                    const double D = offs[static_cast<std::size_t>(k)];
                    const double d[3] = {x.h + D, y.h + D, z.h + D};
                    ReSectionSegment s;
                    if (corners.CutFace(v, d, s)) {
                        s.face = static_cast<int>(f);
                        s.plane = k;
                        made.push_back(s);
                        ++tally[static_cast<std::size_t>(k)];
                        low = std::min(low, k);
                        high = std::max(high, k);
                    }
                }
            }
            // Copied out grouped by plane, into a list of their own size.
            if (low <= high) {
                mine.low = low;
                mine.perPlane.resize(static_cast<std::size_t>(high - low) + 2);
                std::size_t at = 0;
                for (int k = low; k <= high; ++k) {
                    mine.perPlane[static_cast<std::size_t>(k - low)] = at;
                    at += tally[static_cast<std::size_t>(k)];
                    tally[static_cast<std::size_t>(k)] = 0;
                }
                mine.perPlane.back() = at;
                mine.segments.reset(new ReSectionSegment[made.size()]);
                fill.assign(mine.perPlane.begin(), mine.perPlane.end() - 1);
                for (const ReSectionSegment& s : made)
                    mine.segments[fill[static_cast<std::size_t>(s.plane - low)]++] = s;
            }
            mine.tested = looked;
        }
    });

    if (!progress.ReportShare(70))
        return stopped();
    for (const Block& block : cut)
        out.nFacesTested += block.tested;

    // Each plane's segments joined into polylines: read in place when one
    // block holds them all, else gathered from the blocks in order (so that
    // they stay in face order).
    std::vector<ReMeshSectionResult> joined(static_cast<std::size_t>(fam.count));
    {
        std::atomic<int> next{0};
        ReRunParts(std::min(threads, fam.count), [&](int) {
            ReSectionJoiner joiner;  // its tables serve every plane this thread joins
            std::vector<ReSectionSegment> gathered;
            for (int k = next++; k < fam.count && !progress.Stopped(); k = next++) {
                const ReSectionSegment* only = nullptr;
                std::size_t total = 0, runs = 0;
                for (const Block& block : cut) {
                    std::size_t n;
                    const ReSectionSegment* run = block.Of(k, n);
                    if (n > 0) {
                        only = run;
                        total += n;
                        ++runs;
                    }
                }
                if (runs > 1) {
                    gathered.clear();
                    for (const Block& block : cut) {
                        std::size_t n;
                        const ReSectionSegment* run = block.Of(k, n);
                        gathered.insert(gathered.end(), run, run + n);
                    }
                    only = gathered.data();
                }
                joined[static_cast<std::size_t>(k)] = joiner.Join(only, total, cutters[static_cast<std::size_t>(k)], false, false);
            }
        });
    }
    for (int k = 0; k < fam.count; ++k) {
        for (ReSectionPolyline& pl : joined[static_cast<std::size_t>(k)].polylines) {
            ReSectionCurve c;
            c.points = std::move(pl.points);
            c.bClosed = pl.bClosed;
            c.nPlane = k;
            out.curves.push_back(std::move(c));
        }
    }
    if (!progress.Done())
        return stopped();
    out.status = ReAlgoStatus::Done;
    return out;
}

ReParallelSectionResult SectionCloudByParallelPlanes(const RePointCloud& cloud, const ReParallelSectionParams& params)
{
    ReParallelSectionResult out;
    const int np = std::max(cloud.GetNumOfPoints(), 0);
    if (!(params.dThickness > 0.0) || !std::isfinite(params.dThickness)) {
        out.reason = "the slab thickness must be positive";
        return out;
    }
    double scale = 0.0;
    for (int i = 0; i < np; i += std::max(1, np / 64)) {
        const RePointCloudPoint& q = cloud.GetPointAt(i);
        scale = std::max({scale, std::abs(double(q[0])), std::abs(double(q[1])), std::abs(double(q[2]))});
    }
    PlaneFamily fam;
    if (!MakeFamily(params, scale, fam, out))
        return out;
    const int threads = params.threads > 0 ? params.threads : ReThreadsFor(np, 16, 200000);
    const double half = 0.5 * params.dThickness;
    const auto buckets = Bucket(np, fam.count, threads, [&](int i) -> std::pair<int, int> {
        const RePointCloudPoint& q = cloud.GetPointAt(i);
        if (q.IsDeleted())
            return {1, 0};
        const double h = fam.n[0] * q[0] + fam.n[1] * q[1] + fam.n[2] * q[2];
        return fam.Span(h - half, h + half);
    });

    std::vector<ReCloudSlabResult> slabs(static_cast<std::size_t>(fam.count));
    ReForEachPiece(threads, static_cast<std::size_t>(fam.count), [&](std::size_t k) {
        if (buckets[k].empty())
            return;
        ReCloudSlabParams sp;
        sp.dThickness = params.dThickness;
        sp.points = buckets[k];
        sp.threads = 1;
        slabs[k] = SliceCloudByPlane(cloud, out.planes[k], sp);
    });
    for (int k = 0; k < fam.count; ++k) {
        out.nFacesTested += static_cast<long long>(buckets[static_cast<std::size_t>(k)].size());
        const ReCloudSlabResult& s = slabs[static_cast<std::size_t>(k)];
        for (std::size_t p = 0; p < s.pieceStarts.size(); ++p) {
            const std::size_t b = static_cast<std::size_t>(s.pieceStarts[p]);
            const std::size_t e = p + 1 < s.pieceStarts.size() ? static_cast<std::size_t>(s.pieceStarts[p + 1]) : s.points.size();
            if (e - b < 2)
                continue;
            ReSectionCurve c;
            c.points.assign(s.points.begin() + static_cast<std::ptrdiff_t>(b), s.points.begin() + static_cast<std::ptrdiff_t>(e));
            c.nPlane = k;
            out.curves.push_back(std::move(c));
        }
    }
    out.status = ReAlgoStatus::Done;
    return out;
}

ReBorderCurvesResult FindMeshBorderCurves(ReMesh& mesh)
{
    ReBorderCurvesResult out;
    std::vector<std::vector<int>> loops;
    mesh.FindHoles(loops);
    const int nv = mesh.GetNumOfVertices();
    for (auto& loop : loops) {
        if (loop.size() < 2)
            continue;
        ReSectionCurve c;
        c.points.reserve(loop.size() + 1);
        bool valid = true;
        for (int v : loop) {
            if (v < 0 || v >= nv) {
                valid = false;
                break;
            }
            const ReVertex& x = mesh.GetVertexAt(v);
            c.points.emplace_back(x[0], x[1], x[2]);
        }
        if (!valid)
            continue;
        // The walk comes back to its first vertex: a loop of three or more
        // vertices is closed.
        c.bClosed = loop.size() >= 3;
        if (c.bClosed)
            c.points.push_back(c.points.front());
        out.curves.push_back(std::move(c));
        out.loops.push_back(std::move(loop));
    }
    out.status = ReAlgoStatus::Done;
    return out;
}
