/*
 * Finds the points of a cloud that lie inside the view volume and the section planes, each with
 * its window depth. A uiPointPickTest turns matrices and planes into half-spaces over model
 * coordinates; Hit tests one point, Classify a whole box. Build sorts the finite points along a Z
 * curve, cuts them into blocks and puts a tree of boxes over them. Collect walks that tree, drops
 * boxes outside, takes boxes inside without testing their points and tests the rest singly, so
 * that it finds what CollectCloudHitsByPoint finds. Build has to come before Collect.
 */
#include "view/uiCloudPickIndex.h"

#include "kernel/ReMortonOrder.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "view/uiGL.h"

#include <algorithm>
#include <cmath>

namespace {

// Clip coordinates of a model point: one routine for the per-point test and
// the depth of points in blocks taken whole, so both give the same bits.
inline void ClipOf(const double* m, double x, double y, double z, double c[4])
{
    for (int r = 0; r < 4; ++r)
        c[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
}

// The window depth of clip coordinates as a record holds it; false when it
// is no number.
inline bool DepthOf(const double c[4], double depthNear, double depthFar, std::uint32_t& depth)
{
    // Perspective division gives -1 to 1, which is mapped to the depth range and then to 32 bits.
    // With the range 0 to 1, a quotient of 0 gives 0.5 and is stored as 2147483647. A point with z
    // and w both 0 gives NaN, which must be caught before the conversion to an integer.
    const double window = depthNear + (depthFar - depthNear) * (c[2] / c[3] * 0.5 + 0.5);
    if (std::isnan(window))
        return false;
    depth = static_cast<std::uint32_t>(std::clamp(window, 0.0, 1.0) * 4294967295.0);
    return true;
}

// The margin of the box test against the rounding of the per-point test:
// that rounding stays within a few units in the last place of the sums of
// absolute terms, some 1e-15 of them.
constexpr double kBoxMargin = 1e-10;

}  // namespace

// Reads the state of the current GL context, so the matrices, depth range and clip planes of the
// wanted view must be set when this is called.
uiPointPickTest uiPointPickTest::FromGL()
{
    uiPointPickTest t;
    double p[16];
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glGetDoublev(GL_MODELVIEW_MATRIX, t.m_mv);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // Projection times model-view, both column-major: element (r, c) is at c * 4 + r.
            double v = 0;
            for (int k = 0; k < 4; ++k)
                v += p[k * 4 + r] * t.m_mv[c * 4 + k];
            t.m_pmv[c * 4 + r] = v;
        }
    GLdouble range[2] = {0, 1};
    glGetDoublev(GL_DEPTH_RANGE, range);
    t.m_near = range[0];
    t.m_far = range[1];
    GLint planes = 6;
    glGetIntegerv(GL_MAX_CLIP_PLANES, &planes);
    for (GLint i = 0; i < planes; ++i)
        if (glIsEnabled(GL_CLIP_PLANE0 + i)) {
            // GL hands the plane back in eye coordinates, which is why Hit and Prepare combine it
            // with the model-view matrix alone.
            std::array<double, 4> eq{};
            glGetClipPlane(GL_CLIP_PLANE0 + i, eq.data());
            t.m_planes.push_back(eq);
        }
    t.Prepare();
    return t;
}

uiPointPickTest::uiPointPickTest(const double projection[16], const double modelView[16], double depthNear,
                                 double depthFar, std::vector<std::array<double, 4>> planes)
    : m_near(depthNear), m_far(depthFar), m_planes(std::move(planes))
{
    std::copy(modelView, modelView + 16, m_mv);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double v = 0;
            for (int k = 0; k < 4; ++k)
                v += projection[k * 4 + r] * m_mv[c * 4 + k];
            m_pmv[c * 4 + r] = v;
        }
    Prepare();
}

// Rewrites each limit as a linear form a . (x, y, z, 1) >= 0 of the model point, the six of the
// clip volume first, then one for each section plane. It must run after the matrices and planes
// are set, since Classify reads just these forms. The scale holds the absolute sizes of the summed
// terms, from which Classify derives its rounding margin.
void uiPointPickTest::Prepare()
{
    m_forms.clear();
    // The clip volume: -w <= x, x <= w, and so on, as w + x >= 0 and
    // w - x >= 0.
    for (int axis = 0; axis < 3; ++axis)
        for (double sign : {1.0, -1.0}) {
            Form f{};
            for (int i = 0; i < 4; ++i) {
                f.a[i] = m_pmv[4 * i + 3] + sign * m_pmv[4 * i + axis];
                f.scale[i] = std::fabs(m_pmv[4 * i + 3]) + std::fabs(m_pmv[4 * i + axis]);
            }
            m_forms.push_back(f);
        }
    // A section plane q keeps q . (model-view x point) >= 0.
    for (const auto& q : m_planes) {
        Form f{};
        for (int i = 0; i < 4; ++i) {
            f.a[i] = 0;
            f.scale[i] = 0;
            for (int r = 0; r < 4; ++r) {
                f.a[i] += q[r] * m_mv[4 * i + r];
                f.scale[i] += std::fabs(q[r]) * std::fabs(m_mv[4 * i + r]);
            }
        }
        m_forms.push_back(f);
    }
}

bool uiPointPickTest::Hit(double x, double y, double z, std::uint32_t& depth) const
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return false;
    double c[4];
    ClipOf(m_pmv, x, y, z, c);
    // The limits themselves count as inside. A negative w fails here whatever the other
    // coordinates, because no value lies between -w and w then, so points behind the eye drop out.
    if (c[0] < -c[3] || c[0] > c[3] || c[1] < -c[3] || c[1] > c[3] || c[2] < -c[3] || c[2] > c[3])
        return false;
    if (!m_planes.empty()) {
        double e[4];
        ClipOf(m_mv, x, y, z, e);
        for (const auto& q : m_planes)
            if (q[0] * e[0] + q[1] * e[1] + q[2] * e[2] + q[3] * e[3] < 0)
                return false;
    }
    return DepthOf(c, m_near, m_far, depth);
}

// For points already known to be inside every half-space: nothing is tested here, and a depth that
// is no number comes back as 0.
std::uint32_t uiPointPickTest::Depth(double x, double y, double z) const
{
    double c[4];
    ClipOf(m_pmv, x, y, z, c);
    std::uint32_t depth = 0;
    DepthOf(c, m_near, m_far, depth);
    return depth;
}

// Bounds the linear form over the box by choosing the smaller and the larger product on each axis.
// With a = (2, -1, 0, 0) and a box from (0, 0, 0) to (1, 3, 1), the form runs from -3 to 2, so the
// box straddles.
uiPointPickTest::Side uiPointPickTest::Classify(int halfSpace, const float lo[3], const float hi[3]) const
{
    const Form& f = m_forms[static_cast<std::size_t>(halfSpace)];
    double least = f.a[3], most = f.a[3], scale = f.scale[3];
    for (int i = 0; i < 3; ++i) {
        const double u = f.a[i] * double(lo[i]), v = f.a[i] * double(hi[i]);
        least += std::min(u, v);
        most += std::max(u, v);
        scale += f.scale[i] * std::max(std::fabs(double(lo[i])), std::fabs(double(hi[i])));
    }
    // A box within the margin of the limit counts as straddling, so its points still go through
    // Hit and rounding cannot make the box test contradict the point test.
    const double margin = kBoxMargin * scale;
    // Comparisons false for a number that is none: such a box straddles.
    if (most < -margin)
        return kOutside;
    if (least > margin)
        return kInside;
    return kStraddles;
}

void CollectCloudHitsByPoint(const RePointCloud& cloud, const uiPointPickTest& test, int step, uiCloudHits& hits)
{
    hits.clear();
    const int n = cloud.GetNumOfPoints();
    step = std::max(step, 1);
    const int parts = ReThreadsFor(n);
    std::vector<uiCloudHits> kept(static_cast<std::size_t>(parts));
    ReRunParts(parts, [&](int t) {
        const auto [p0, p1] = RePartRange(static_cast<std::size_t>(n), parts, t);
        // Starts at the first multiple of step in this part, so the sampled points do not depend
        // on how the cloud is split: with p0 = 10 and step 4 it starts at 12, with p0 = 8 at 8.
        for (std::size_t i = (p0 + step - 1) / step * step; i < p1; i += static_cast<std::size_t>(step)) {
            const RePointCloudPoint& p = cloud.GetPointAt(static_cast<int>(i));
            std::uint32_t depth = 0;
            if (!p.IsDeleted() && test.Hit(p.X(), p.Y(), p.Z(), depth))
                kept[static_cast<std::size_t>(t)].push_back({static_cast<int>(i), depth});
        }
    });
    for (const uiCloudHits& list : kept)
        hits.insert(hits.end(), list.begin(), list.end());
}

void uiCloudPickIndex_c::Build(const RePointCloud& cloud)
{
    m_order.clear();
    m_nodes.clear();
    // Kept even when no point is finite: Collect compares it with the cloud's count. Moved points
    // leave the count as it was, so they call for a new Build.
    m_nPoints = cloud.GetNumOfPoints();
    const int n = m_nPoints;
    // The box of the finite points; points with a coordinate that is not
    // finite never make a hit and stay out of the index.
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    std::vector<int> finitePoints;
    finitePoints.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const RePointCloudPoint& p = cloud.GetPointAt(i);
        if (!std::isfinite(p.X()) || !std::isfinite(p.Y()) || !std::isfinite(p.Z()))
            continue;
        finitePoints.push_back(i);
        const double xyz[3] = {p.X(), p.Y(), p.Z()};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], xyz[k]);
            hi[k] = std::max(hi[k], xyz[k]);
        }
    }
    // With no finite point the box is still inverted; the tree stays empty and Collect returns no
    // hits.
    if (!(lo[0] <= hi[0]))
        return;
    // The finite points in the order of a Z curve through their box (ties
    // in index order).
    const std::size_t m = finitePoints.size();
    const ReMorton::Grid grid(lo, hi);
    std::vector<std::uint32_t> codes(m);
    const int parts = ReThreadsFor(static_cast<int>(m));
    ReRunParts(parts, [&](int t) {
        const auto [p0, p1] = RePartRange(m, parts, t);
        for (std::size_t j = p0; j < p1; ++j) {
            const RePointCloudPoint& p = cloud.GetPointAt(finitePoints[j]);
            codes[j] = grid.Code(p.X(), p.Y(), p.Z());
        }
    });
    const std::vector<std::uint32_t> sorted = ReMorton::SortByCode(codes, parts);
    m_order.resize(m);
    // The sort yields positions in the list of finite points; this turns them into cloud indices.
    for (std::size_t j = 0; j < m; ++j)
        m_order[j] = finitePoints[sorted[j]];
    const int blocks = static_cast<int>((m + kBlock - 1) / kBlock);
    // A binary tree with b leaves has 2b - 1 nodes, so this room is enough.
    m_nodes.reserve(static_cast<std::size_t>(2 * blocks));
    BuildNode(cloud, 0, blocks);
}

// Builds the subtree over blocks [firstBlock, lastBlock), which must hold at least one block, and
// returns its node number. The slot is taken before the children are built, so the root is node 0,
// where Collect starts. The node is filled in a local copy and stored last, because the recursion
// appends to the same vector.
int uiCloudPickIndex_c::BuildNode(const RePointCloud& cloud, int firstBlock, int lastBlock)
{
    const int id = static_cast<int>(m_nodes.size());
    m_nodes.emplace_back();
    Node node{};
    // The range counts positions in m_order, not cloud indices; the last block may be short.
    node.first = firstBlock * kBlock;
    node.last = std::min(static_cast<int>(m_order.size()), lastBlock * kBlock);
    node.left = node.right = -1;
    if (lastBlock - firstBlock == 1) {
        for (int k = 0; k < 3; ++k) {
            node.lo[k] = HUGE_VALF;
            node.hi[k] = -HUGE_VALF;
        }
        for (int i = node.first; i < node.last; ++i) {
            const RePointCloudPoint& p = cloud.GetPointAt(m_order[static_cast<std::size_t>(i)]);
            const float xyz[3] = {p.X(), p.Y(), p.Z()};
            for (int k = 0; k < 3; ++k) {
                node.lo[k] = std::min(node.lo[k], xyz[k]);
                node.hi[k] = std::max(node.hi[k], xyz[k]);
            }
        }
    } else {
        // Five blocks split into two and three; both halves are never empty, so the recursion ends
        // at single blocks.
        const int mid = firstBlock + (lastBlock - firstBlock) / 2;
        node.left = BuildNode(cloud, firstBlock, mid);
        node.right = BuildNode(cloud, mid, lastBlock);
        const Node& a = m_nodes[static_cast<std::size_t>(node.left)];
        const Node& b = m_nodes[static_cast<std::size_t>(node.right)];
        for (int k = 0; k < 3; ++k) {
            node.lo[k] = std::min(a.lo[k], b.lo[k]);
            node.hi[k] = std::max(a.hi[k], b.hi[k]);
        }
    }
    m_nodes[static_cast<std::size_t>(id)] = node;
    return id;
}

void uiCloudPickIndex_c::Collect(const RePointCloud& cloud, const uiPointPickTest& test, int step,
                                 uiCloudHits& hits) const
{
    hits.clear();
    if (cloud.GetNumOfPoints() != m_nPoints) {
        CollectCloudHitsByPoint(cloud, test, step, hits);
        return;
    }
    if (m_nodes.empty())
        return;
    step = std::max(step, 1);
    // The runs of points to look at: whole blocks inside every half-space,
    // and blocks that straddle one.
    struct Run {
        int first, last;
        bool inside;
    };
    std::vector<Run> runs;
    const int spaces = test.HalfSpaces();
    // One bit for each half-space still undecided: seven of them give 0x7F. Shifting a 32-bit
    // value by 32 is undefined, so that case takes the full mask directly.
    const std::uint32_t all = spaces >= 32 ? 0xFFFFFFFFu : (1u << spaces) - 1;
    std::vector<std::pair<int, std::uint32_t>> stack{{0, all}};
    std::size_t total = 0;
    while (!stack.empty()) {
        auto [id, open] = stack.back();
        stack.pop_back();
        const Node& node = m_nodes[static_cast<std::size_t>(id)];
        bool outside = false;
        for (int j = 0; j < spaces && !outside; ++j) {
            if (!(open & (1u << j)))
                continue;
            switch (test.Classify(j, node.lo, node.hi)) {
            case uiPointPickTest::kOutside: outside = true; break;
            // A box inside a half-space has all its child boxes inside too, so the cleared bit
            // passes down and spares them this test.
            case uiPointPickTest::kInside: open &= ~(1u << j); break;
            default: break;
            }
        }
        if (outside)
            continue;
        // With no bit left the whole subtree becomes one run without going deeper; a leaf with
        // bits left becomes a run whose points are tested singly.
        if (!open || node.left < 0) {
            runs.push_back({node.first, node.last, open == 0});
            total += static_cast<std::size_t>(node.last - node.first);
            continue;
        }
        stack.push_back({node.right, open});
        stack.push_back({node.left, open});
    }
    const int parts = ReThreadsFor(static_cast<std::int64_t>(total));
    std::vector<uiCloudHits> kept(static_cast<std::size_t>(parts));
    ReRunParts(parts, [&](int t) {
        const auto [r0, r1] = RePartRange(runs.size(), parts, t);
        uiCloudHits& out = kept[static_cast<std::size_t>(t)];
        for (std::size_t r = r0; r < r1; ++r) {
            const Run& run = runs[r];
            for (int k = run.first; k < run.last; ++k) {
                const int i = m_order[static_cast<std::size_t>(k)];
                // Sampling goes by cloud index, not by position on the curve, so the same points
                // are taken as in the plain scan.
                if (i % step)
                    continue;
                const RePointCloudPoint& p = cloud.GetPointAt(i);
                // Deletion is looked up at each call, and deleted points stay in the index, so
                // deleting or restoring points needs no new Build.
                if (p.IsDeleted())
                    continue;
                std::uint32_t depth = 0;
                if (run.inside)
                    depth = test.Depth(p.X(), p.Y(), p.Z());
                else if (!test.Hit(p.X(), p.Y(), p.Z(), depth))
                    continue;
                out.push_back({i, depth});
            }
        }
    });
    for (const uiCloudHits& list : kept)
        hits.insert(hits.end(), list.begin(), list.end());
    // The runs follow the Z curve, so the joined hits are out of index order until they are
    // sorted.
    std::sort(hits.begin(), hits.end());
}

std::size_t uiCloudPickIndex_c::MemoryBytes() const
{
    // Counts the room reserved by both vectors, used or not.
    return m_order.capacity() * sizeof(int) + m_nodes.capacity() * sizeof(Node);
}
