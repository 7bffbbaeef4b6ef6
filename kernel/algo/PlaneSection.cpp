// Plane sections of meshes and point clouds.
#include "kernel/algo/PlaneSection.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "kernel/ReGeometry.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReScanLine.h"
#include "kernel/ReSubMesh.h"
#include "MeshSectionParts.h"

namespace {

using Vec = ReVector<double>;

}  // namespace

// Cuts the faces one by one into loose segments, then has ReSectionJoiner chain them into
// polylines through the mesh edges they share. The mesh and submesh IntersectWithPlane calls all
// come through here and only reshape the result. An empty params.faces means the whole mesh, so a
// caller with an empty selection has to return before calling.
ReMeshSectionResult SectionMeshByPlane(const ReMesh& mesh, const RePlane& plane, const ReMeshSectionParams& params)
{
    const ReMeshPlaneCutter cutter(mesh, plane);
    const bool all = params.faces.empty();
    const std::size_t nf = all ? static_cast<std::size_t>(std::max(mesh.GetNumOfFaces(), 0)) : params.faces.size();
    const int threads =
        params.threads > 0 ? params.threads : ReThreadsFor(static_cast<std::int64_t>(nf), 16, 100000);

    // Cut the faces in fixed blocks, then join the blocks' segments in order.
    constexpr std::size_t kBlock = 16384;
    // Rounds up, so the last block may be short: 40000 faces give 3 blocks, the last holding faces
    // 32768 to 39999.
    const std::size_t blocks = (nf + kBlock - 1) / kBlock;
    std::vector<std::vector<ReSectionSegment>> parts(blocks);
    // Each block appends only to its own parts entry, so no lock is needed. Joining the entries by
    // block number afterwards makes the segment order, and so the order of the polylines,
    // independent of the thread count.
    ReForEachPiece(threads, blocks, [&](std::size_t b) {
        const std::size_t e = std::min(nf, (b + 1) * kBlock);
        for (std::size_t i = b * kBlock; i < e; ++i) {
            const int f = all ? static_cast<int>(i) : params.faces[i];
            ReSectionSegment s;
            if (cutter.Cut(f, s))
                parts[b].push_back(s);
        }
    });
    std::vector<ReSectionSegment> segs;
    for (auto& p : parts)
        segs.insert(segs.end(), p.begin(), p.end());
    ReMeshSectionResult out = ReSectionJoiner().Join(segs.data(), segs.size(), cutter, params.bKeepTiny);
    out.status = ReAlgoStatus::Done;
    return out;
}

// Pairs segment ends that lie on the same edge, then walks the pairs into polylines, open chains
// first and closed loops second. The member arrays are scratch space kept between calls to save
// allocations; between calls each key in m_Table must be kFree.
ReMeshSectionResult ReSectionJoiner::Join(const ReSectionSegment* segs, std::size_t count, const ReMeshPlaneCutter& cutter,
                                          bool keepTiny, bool withFaces)
{
    ReMeshSectionResult out;
    out.nCutFaces = static_cast<int>(count);
    if (count == 0)
        return out;

    // Ends meeting at an edge are paired as they come, through a table of
    // the edges open by address (a plane's few thousand edges stay in
    // cache, unlike a sort).  An edge reached a third time is a
    // non-manifold break: none of its ends is paired.
    const int S = static_cast<int>(count);
    // The size is a power of two so that the mask and shift below work. It is at least count * 2,
    // the number of ends, so even if no two ends shared an edge each key would find a slot and
    // probing would stop. For 100 segments it is 256.
    std::size_t size = 16;
    while (size < count * 2)  // about as many edges as segments: half full
        size *= 2;
    // The table only grows. A larger one from an earlier call is used just in its first size
    // slots, which are already free.
    if (m_Table.size() < size)
        m_Table.assign(size, Edge{kFree, {-1, -1}});
    // Keeps the top bits of the 64-bit product, as many as index the table: for size 256 the shift
    // is 56, leaving 8 bits.
    const int shift = 64 - std::countr_zero(size);
    Edge* const table = m_Table.data();
    m_Used.clear();
    // Maps each end to the end it is joined to, with -1 for a free one. Ends are numbered segment
    // * 2 + side, so end 5 is side 1 of segment 2, and end ^ 1 is the opposite end of the same
    // segment.
    m_Other.assign(static_cast<std::size_t>(S) * 2, -1);
    int* const other = m_Other.data();
    for (int end = 0; end < S * 2; ++end) {
        const std::uint64_t key = segs[end >> 1].key[end & 1];
        std::size_t i = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> shift);
        // Linear probing that wraps round at size. A real edge key may not equal kFree, since its
        // slot would read as empty.
        while (table[i].key != key && table[i].key != kFree)
            i = (i + 1) & (size - 1);
        Edge& edge = table[i];
        // end[1] tells how often the edge was met: -1 for once, an end number for twice, -2 for
        // three times or more.
        if (edge.key == kFree) {
            edge = Edge{key, {end, -1}};
            m_Used.push_back(static_cast<int>(i));
        } else if (edge.end[1] == -1) {
            edge.end[1] = end;
            other[end] = edge.end[0];
            other[edge.end[0]] = end;
        } else if (edge.end[1] >= 0) {
            // Undoes the pairing made by the second end; the third end still has its -1. With -2
            // in place, a fourth end matches no branch, so it stays free and the break is counted
            // once.
            other[edge.end[0]] = -1;
            other[edge.end[1]] = -1;
            edge.end[1] = -2;
            ++out.nNonManifoldBreaks;
        }
    }
    // Frees only the slots this call filled, which is cheaper than clearing a large table. The
    // stale end values do no harm, as a slot is overwritten whole when it is claimed.
    for (int i : m_Used)
        table[i].key = kFree;

    m_Visited.assign(static_cast<std::size_t>(S), 0);
    char* const visited = m_Visited.data();
    // The point of segment end e (segment e / 2, its entry edge when e is
    // even): kept with the segment for its exit, made from the corners for
    // its entry.
    const auto pointAt = [&](int e, double* p) {
        const ReSectionSegment& seg = segs[e >> 1];
        if (e & 1) {
            p[0] = seg.exit[0];
            p[1] = seg.exit[1];
            p[2] = seg.exit[2];
        } else {
            cutter.Crossing(seg.key[0], p);
        }
    };
    // Walks from segment s entering at its end `in` to a free or visited
    // end, which it returns.
    auto walk = [&](int s, int in, ReSectionPolyline& pl) {
        // The chain's ends in order first (a chain can come back only to
        // its first segment): its arrays are then made once.
        m_Chain.clear();
        int next = s * 2 + in;
        do {
            m_Chain.push_back(next);
            visited[next >> 1] = 1;
            // With ends 1-2, 3-4 and 5-0 joined, a walk from end 0 goes to 2, then 4, then back to
            // 0, which is visited, and returns 0. An open chain returns -1.
            next = other[next ^ 1];  // the end joined to the segment's other end
        } while (next >= 0 && !visited[next >> 1]);
        const int* const chain = m_Chain.data();
        const std::size_t length = m_Chain.size();
        // A chain of n segments gives at most n + 1 points; the spare place is for the closing
        // point of a loop.
        pl.points.reserve(length + 2);
        if (withFaces)
            pl.faces.reserve(length);
        // Repeated positions are dropped as they come.
        double last[3];
        const auto add = [&](int e) {
            double p[3];
            pointAt(e, p);
            // The comparison is exact, and last is read only once a first point has set it.
            if (pl.points.empty() || p[0] != last[0] || p[1] != last[1] || p[2] != last[2]) {
                pl.points.emplace_back(p[0], p[1], p[2]);
                last[0] = p[0];
                last[1] = p[1];
                last[2] = p[2];
            }
        };
        add(s * 2 + in);
        for (std::size_t i = 0; i < length; ++i) {
            const int end = chain[i];
            add(end ^ 1);  // out through the segment's other end
            // One face goes in per segment even when its point was dropped as a repeat, so faces
            // can outnumber the steps between points.
            if (withFaces)
                pl.faces.push_back(segs[end >> 1].face);
        }
        return next;
    };
    // Drops a polyline whose points all equal the first one, a lone point included, unless
    // keepTiny asks for it.
    auto keep = [&](ReSectionPolyline&& pl) {
        bool distinct = false;
        for (std::size_t i = 1; i < pl.points.size() && !distinct; ++i)
            distinct = !(pl.points[i] == pl.points[0]);
        if (distinct || keepTiny)
            out.polylines.push_back(std::move(pl));
    };
    // Open chains, from a free end.
    for (int s = 0; s < S; ++s) {
        if (visited[s])
            continue;
        const bool free0 = other[s * 2] < 0, free1 = other[s * 2 + 1] < 0;
        if (!free0 && !free1)
            continue;
        ReSectionPolyline pl;
        // Entering at end 1 when only that end is free walks the chain against the direction of
        // its segments.
        walk(s, free0 ? 0 : 1, pl);
        keep(std::move(pl));
    }
    // Closed loops.
    for (int s = 0; s < S; ++s) {
        if (visited[s])
            continue;
        ReSectionPolyline pl;
        const int last = walk(s, 0, pl);
        // The walk closed if it came back through the very end it entered by.
        pl.bClosed = last == s * 2;
        // A closed polyline repeats its first point at the end. The last exit and the first entry
        // are obtained in different ways and may differ slightly, so the point is added only when
        // they do.
        if (pl.bClosed && !(pl.points.back() == pl.points.front()))
            pl.points.push_back(pl.points.front());
        keep(std::move(pl));
    }
    return out;
}

// ---------------------------------------------------------------- clouds

namespace {

// The point source nanoflann reads through these fixed method names. The tree refers to this
// object instead of copying it, so pts must not change while a tree over it is in use.
struct Cloud2D {
    std::vector<std::array<double, 2>> pts;
    std::size_t kdtree_get_point_count() const { return pts.size(); }
    double kdtree_get_pt(std::size_t i, std::size_t d) const { return pts[i][d]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        // False tells nanoflann to work out the bounding box itself.
        return false;
    }
};
using Tree2D = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud2D>, Cloud2D, 2,
                                                   std::size_t>;

}  // namespace

// Turns a slab of cloud points into ordered runs along the plane: project to 2D, thin to one mean
// point per grid cell, chain by nearest neighbour, and map back to 3D. The points returned are
// therefore cell means lying in the plane, not points of the cloud.
ReCloudSlabResult SliceCloudByPlane(const RePointCloud& cloud, const RePlane& plane, const ReCloudSlabParams& params)
{
    ReCloudSlabResult out;
    const double half = 0.5 * params.dThickness;
    const Vec n = plane.GetNormal();
    // Written as negated tests so that a NaN thickness or normal is refused too.
    if (!(half > 0.0) || !std::isfinite(half) || !(n.Length() > 0.0)) {
        out.Refuse("the slab thickness is not positive or the plane has no normal");
        return out;
    }
    out.status = ReAlgoStatus::Done;
    // A frame of the plane.
    const RePoint<double> origin = plane.CalculateOneArbitraryPoint(0);
    // Starts from the X axis unless the normal runs close to it, where the projection below would
    // leave almost nothing to normalize. A normal of (0, 0, 1) gives e1 = (1, 0, 0) and e2 = (0,
    // 1, 0); a normal of (1, 0, 0) starts from Y instead.
    Vec e1 = std::abs(n[0]) < 0.9 ? Vec(1, 0, 0) : Vec(0, 1, 0);
    // Takes the part along n out of the axis, which counts on n having unit length.
    e1 = (e1 - n * n.Dot(e1)).Normalized();
    const Vec e2 = n.Cross(e1);

    // Points of the slab, in plane coordinates.
    const bool all = params.points.empty();
    const int nCloud = std::max(cloud.GetNumOfPoints(), 0);
    const std::size_t count = all ? static_cast<std::size_t>(nCloud) : params.points.size();
    const int threads =
        params.threads > 0 ? params.threads : ReThreadsFor(static_cast<std::int64_t>(count), 16, 200000);
    constexpr std::size_t kBlock = 65536;
    const std::size_t blocks = (count + kBlock - 1) / kBlock;
    std::vector<std::vector<std::array<double, 2>>> parts(blocks);
    ReForEachPiece(threads, blocks, [&](std::size_t b) {
        const std::size_t e = std::min(count, (b + 1) * kBlock);
        for (std::size_t i = b * kBlock; i < e; ++i) {
            const int at = all ? static_cast<int>(i) : params.points[i];
            // Indices outside the cloud are skipped silently, while an index listed twice counts
            // twice in the cell means.
            if (at < 0 || at >= nCloud)
                continue;
            const RePointCloudPoint& q = cloud.GetPointAt(at);
            if (q.IsDeleted())
                continue;
            const RePoint<double> p(q[0], q[1], q[2]);
            // Half the thickness lies on each side of the plane, limits included. The negated form
            // also drops points whose distance is NaN.
            if (!(std::abs(plane.SignedDistance(p)) <= half))
                continue;
            const Vec d = p - origin;
            parts[b].push_back({d.Dot(e1), d.Dot(e2)});
        }
    });
    Cloud2D slab;
    for (auto& p : parts)
        slab.pts.insert(slab.pts.end(), p.begin(), p.end());
    out.nSlabPoints = static_cast<int>(slab.pts.size());
    if (slab.pts.empty())
        return out;

    // Cell size: the slab's width, or the median spacing of the slab's
    // points when larger.
    double h = params.dThickness;
    // A spacing needs two points; a lone one keeps the thickness as its cell size.
    if (slab.pts.size() >= 2) {
        Tree2D tree(2, slab, nanoflann::KDTreeSingleIndexAdaptorParams(16));
        std::vector<double> spacing;
        // Samples the spacing on large slabs: 10000 points give a stride of 5 and 2000 queries.
        const std::size_t stride = std::max<std::size_t>(1, slab.pts.size() / 2000);
        for (std::size_t i = 0; i < slab.pts.size(); i += stride) {
            std::size_t idx[2];
            double d2[2];
            // The query point is in the tree itself and takes one of the two places at distance 0,
            // so d2[1] is the squared distance to its nearest neighbour.
            if (tree.knnSearch(slab.pts[i].data(), 2, idx, d2) == 2)
                spacing.push_back(std::sqrt(d2[1]));
        }
        if (!spacing.empty()) {
            std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
            // Without this, a slab thinner than the point spacing would get cells, and a reach,
            // too small to link neighbours.
            h = std::max(h, spacing[spacing.size() / 2]);
        }
    }
    // Mean of the points of each occupied cell.
    std::map<std::pair<long long, long long>, std::array<double, 3>> cells;
    for (const auto& p : slab.pts) {
        // A new cell starts as zeros and gathers the sum of x, the sum of y and the count. floor
        // keeps the cells on both sides of zero apart: with h = 1, -0.5 falls in cell -1 and 0.5
        // in cell 0, where a plain cast would put both in 0.
        auto& c = cells[{static_cast<long long>(std::floor(p[0] / h)), static_cast<long long>(std::floor(p[1] / h))}];
        c[0] += p[0];
        c[1] += p[1];
        c[2] += 1.0;
    }
    Cloud2D merged;
    merged.pts.reserve(cells.size());
    for (const auto& [key, c] : cells)
        merged.pts.push_back({c[0] / c[2], c[1] / c[2]});

    // Order: grow a chain at its tail, then at its head, through the nearest
    // point not taken within a reach of a few cells; a new piece starts at
    // the untaken point nearest to the last one when neither end can grow.
    const std::size_t m = merged.pts.size();
    Tree2D tree(2, merged, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    std::vector<char> taken(m, 0);
    const double reach = 3.0 * h;
    // Returns the nearest untaken point within reach of q, or -1. The loop takes the first free
    // hit, so it depends on the results being sorted by distance.
    auto nearestFree = [&](const std::array<double, 2>& q) -> long {
        std::vector<std::pair<std::size_t, double>> found;
        nanoflann::SearchParams sp;
        sp.sorted = true;
        // With this metric nanoflann expects the radius squared.
        tree.radiusSearch(q.data(), reach * reach, found, sp);
        for (const auto& [i, d2] : found)
            if (!taken[i])
                return static_cast<long>(i);
        return -1;
    };
    std::vector<std::array<double, 2>> ordered;
    ordered.reserve(m);
    // Start at the point with the lowest first coordinate.
    std::size_t startAt = 0;
    for (std::size_t i = 1; i < m; ++i)
        if (merged.pts[i][0] < merged.pts[startAt][0])
            startAt = i;
    std::size_t left = m;
    // On each round startAt must be an untaken point, and left is the number of points not yet
    // taken.
    while (left > 0) {
        std::vector<std::array<double, 2>> piece;
        taken[startAt] = 1;
        --left;
        piece.push_back(merged.pts[startAt]);
        for (long next; left > 0 && (next = nearestFree(piece.back())) >= 0; --left) {
            taken[static_cast<std::size_t>(next)] = 1;
            piece.push_back(merged.pts[static_cast<std::size_t>(next)]);
        }
        std::vector<std::array<double, 2>> head;
        // Grows from the other side of the start point, so a chain begun mid-curve still covers
        // both directions.
        for (long next; left > 0 && (next = nearestFree(head.empty() ? piece.front() : head.back())) >= 0; --left) {
            taken[static_cast<std::size_t>(next)] = 1;
            head.push_back(merged.pts[static_cast<std::size_t>(next)]);
        }
        // The offset is recorded before the piece is added, so it indexes the piece's first point
        // in out.points.
        out.pieceStarts.push_back(static_cast<int>(ordered.size()));
        // head was gathered going outward, so it goes in reversed: a piece S, A, B with head C, D
        // becomes D, C, S, A, B.
        ordered.insert(ordered.end(), head.rbegin(), head.rend());
        ordered.insert(ordered.end(), piece.begin(), piece.end());
        ++out.nPieces;
        if (left == 0)
            break;
        // The next piece: the free point nearest to where this one ended.
        const auto& tail = ordered.back();
        // Scans all points without a reach limit. As left is above zero, a free point exists and
        // startAt is sure to move to it.
        double best = std::numeric_limits<double>::max();
        for (std::size_t i = 0; i < m; ++i)
            if (!taken[i]) {
                const double dx = merged.pts[i][0] - tail[0], dy = merged.pts[i][1] - tail[1];
                if (dx * dx + dy * dy < best) {
                    best = dx * dx + dy * dy;
                    startAt = i;
                }
            }
    }
    out.points.reserve(ordered.size());
    for (const auto& q : ordered)
        out.points.push_back(origin + e1 * q[0] + e2 * q[1]);
    return out;
}

// ---------------------------------------------------------------- entity calls

namespace {

// Narrows the points to float and moves the face lists out. faceIds, when given, stays parallel to
// polylines, and the return value is the number of polylines, 0 when nothing was cut.
int ToFloatPolylines(ReMeshSectionResult&& r, std::vector<std::vector<RePoint<float>>>& polylines,
                     std::vector<std::vector<int>>* faceIds)
{
    polylines.clear();
    if (faceIds)
        faceIds->clear();
    for (ReSectionPolyline& pl : r.polylines) {
        std::vector<RePoint<float>> pts;
        pts.reserve(pl.points.size());
        for (const auto& p : pl.points)
            pts.emplace_back(p[0], p[1], p[2]);
        polylines.push_back(std::move(pts));
        if (faceIds)
            faceIds->push_back(std::move(pl.faces));
    }
    return static_cast<int>(polylines.size());
}

// Runs all polylines together into one list with no mark where one ends and the next begins. The
// result is 1 if there are any points, otherwise 0.
int ToPointList(ReMeshSectionResult&& r, std::vector<RePoint<double>>& points)
{
    points.clear();
    for (ReSectionPolyline& pl : r.polylines)
        points.insert(points.end(), pl.points.begin(), pl.points.end());
    return points.empty() ? 0 : 1;
}

}  // namespace

int ReMesh::IntersectWithPlane(const RePlane& plane, std::vector<std::vector<RePoint<float>>>& polylines,
                               bool bKeepTiny, std::vector<std::vector<int>>* pFaceIds) const
{
    ReMeshSectionParams params;
    params.bKeepTiny = bKeepTiny;
    // A value of 0 or less lets SectionMeshByPlane choose the thread count from the number of
    // faces.
    params.threads = m_nBuildThreads;
    return ToFloatPolylines(SectionMeshByPlane(*this, plane, params), polylines, pFaceIds);
}

int ReMesh::IntersectWithPlane(const RePlane& plane, std::vector<RePoint<double>>& points) const
{
    ReMeshSectionParams params;
    params.threads = m_nBuildThreads;
    return ToPointList(SectionMeshByPlane(*this, plane, params), points);
}

int ReSubMesh::IntersectWithPlane(const RePlane& plane, std::vector<std::vector<RePoint<float>>>& polylines,
                                  bool bKeepTiny, std::vector<std::vector<int>>* pFaceIds) const
{
    // Cleared here as well, because the early return below never reaches ToFloatPolylines and
    // would leave the caller's old contents.
    polylines.clear();
    if (pFaceIds)
        pFaceIds->clear();
    // An empty face list has to stop here: passed on, it would mean every face of the parent mesh.
    if (m_pParentMesh == nullptr || m_FaceIDs.empty())
        return 0;
    ReMeshSectionParams params;
    params.faces = m_FaceIDs;
    params.bKeepTiny = bKeepTiny;
    params.threads = m_pParentMesh->m_nBuildThreads;
    return ToFloatPolylines(SectionMeshByPlane(*m_pParentMesh, plane, params), polylines, pFaceIds);
}

int ReSubMesh::IntersectWithPlane(const RePlane& plane, std::vector<RePoint<double>>& points) const
{
    points.clear();
    // The same guard as in the polyline overload, against sectioning the whole parent.
    if (m_pParentMesh == nullptr || m_FaceIDs.empty())
        return 0;
    ReMeshSectionParams params;
    params.faces = m_FaceIDs;
    params.threads = m_pParentMesh->m_nBuildThreads;
    return ToPointList(SectionMeshByPlane(*m_pParentMesh, plane, params), points);
}

// Puts the ordered slab points into line one after another; the piece starts are not passed on, so
// separate pieces follow each other directly. The line is emptied even when nothing is found, and
// the result is then 0 with count 0.
int RePointCloud::IntersectWithPlane(const RePlane& plane, double thickness, ReScanLine& line, int& count) const
{
    ReCloudSlabParams params;
    params.dThickness = thickness;
    const ReCloudSlabResult r = SliceCloudByPlane(*this, plane, params);
    line.RemoveAll();
    for (const auto& p : r.points)
        line.AddPoint(p);
    count = static_cast<int>(r.points.size());
    return count > 0 ? 1 : 0;
}
