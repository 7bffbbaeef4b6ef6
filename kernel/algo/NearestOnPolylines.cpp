// Nearest points on polylines through a uniform grid of their segments.
//
// The grid lies across the two axes along which the points spread most (a
// section's points lie in one plane); a segment is listed in every cell its
// box covers.  A query looks at rings of cells around its own until the
// distance to the cells not yet looked at exceeds the best distance found:
// a distance measured across two axes never exceeds the true one, so no
// nearer segment is missed.  Every segment looked at is measured with the
// scan lines' own rule, and the per-line and across-line choices repeat the
// scan's order, so the answers are the scan's to the last bit.
#include "kernel/algo/NearestOnPolylines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kernel/ReParallel.h"
#include "kernel/ReScanLine.h"

namespace {

constexpr double kNone = 1e16;

struct Segment {
    int line;   // index into the polylines
    int index;  // segment index within its line
    const double* a;
    const double* b;
};

class SegmentGrid {
public:
    SegmentGrid(const std::vector<std::vector<RePoint<double>>>& polylines)
    {
        for (std::size_t j = 0; j < polylines.size(); ++j) {
            const auto& pl = polylines[j];
            if (pl.size() < 2)
                continue;
            for (std::size_t i = 0; i + 1 < pl.size(); ++i)
                m_Segments.push_back({static_cast<int>(j), static_cast<int>(i), pl[i].Array(), pl[i + 1].Array()});
        }
        m_nLines = static_cast<int>(polylines.size());
        if (m_Segments.empty())
            return;

        // The box, and the two axes along which it is widest.
        double lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::numeric_limits<double>::max();
            hi[k] = std::numeric_limits<double>::lowest();
        }
        for (const Segment& s : m_Segments)
            for (const double* p : {s.a, s.b})
                for (int k = 0; k < 3; ++k)
                    if (std::isfinite(p[k])) {
                        lo[k] = std::min(lo[k], p[k]);
                        hi[k] = std::max(hi[k], p[k]);
                    }
        double ext[3];
        for (int k = 0; k < 3; ++k)
            ext[k] = hi[k] >= lo[k] ? hi[k] - lo[k] : 0.0;
        int drop = 0;
        for (int k = 1; k < 3; ++k)
            if (ext[k] < ext[drop])
                drop = k;
        m_Axis[0] = drop == 0 ? 1 : 0;
        m_Axis[1] = drop == 2 ? 1 : 2;
        double scale = 0.0;
        for (int k = 0; k < 2; ++k) {
            m_Lo[k] = hi[m_Axis[k]] >= lo[m_Axis[k]] ? lo[m_Axis[k]] : 0.0;
            scale = std::max({scale, std::abs(m_Lo[k]), ext[m_Axis[k]]});
        }
        // Rounding in the cell arithmetic stays far inside this.
        m_dSlack = 1e-9 * scale;

        // About one cell per segment over the spread area, at most 2048 a side.
        const double eu = ext[m_Axis[0]], ev = ext[m_Axis[1]];
        const double count = static_cast<double>(m_Segments.size());
        double h = std::sqrt(eu * ev / count);
        if (!(h > 0.0))
            h = std::max(eu, ev) / count;
        for (int k = 0; k < 2; ++k) {
            const double e = k == 0 ? eu : ev;
            m_nCells[k] = h > 0.0 ? static_cast<int>(std::clamp(e / h, 1.0, 2048.0)) : 1;
            m_Size[k] = e > 0.0 ? e / m_nCells[k] : 1.0;
        }

        // Cells of each segment's box, listed cell by cell.
        const std::size_t cells = static_cast<std::size_t>(m_nCells[0]) * static_cast<std::size_t>(m_nCells[1]);
        m_Start.assign(cells + 1, 0);
        const auto range = [&](const Segment& s, int* c0, int* c1) {
            for (int k = 0; k < 2; ++k) {
                const int ca = Cell(k, s.a[m_Axis[k]]), cb = Cell(k, s.b[m_Axis[k]]);
                c0[k] = std::min(ca, cb);
                c1[k] = std::max(ca, cb);
            }
        };
        for (const Segment& s : m_Segments) {
            int c0[2], c1[2];
            range(s, c0, c1);
            for (int v = c0[1]; v <= c1[1]; ++v)
                for (int u = c0[0]; u <= c1[0]; ++u)
                    ++m_Start[Index(u, v) + 1];
        }
        for (std::size_t c = 0; c < cells; ++c)
            m_Start[c + 1] += m_Start[c];
        m_Items.resize(m_Start.back());
        std::vector<std::size_t> at(m_Start.begin(), m_Start.end() - 1);
        for (std::size_t i = 0; i < m_Segments.size(); ++i) {
            int c0[2], c1[2];
            range(m_Segments[i], c0, c1);
            for (int v = c0[1]; v <= c1[1]; ++v)
                for (int u = c0[0]; u <= c1[0]; ++u)
                    m_Items[at[Index(u, v)]++] = static_cast<int>(i);
        }
    }

    // Scratch of one thread: the last query each segment and line was seen by.
    struct Scratch {
        std::vector<std::uint32_t> segmentSeen, lineSeen;
        struct LineBest {
            double d2;
            int index;  // -1: the line's first point
            double q[3];
        };
        std::vector<LineBest> lines;
        std::vector<int> touched;
        std::uint32_t stamp = 0;
    };
    Scratch MakeScratch() const
    {
        Scratch s;
        s.segmentSeen.assign(m_Segments.size(), 0);
        s.lineSeen.assign(static_cast<std::size_t>(m_nLines), 0);
        s.lines.resize(static_cast<std::size_t>(m_nLines));
        return s;
    }

    double Find(const RePoint<double>& query, RePoint<double>& nearest, Scratch& sc) const
    {
        nearest = query;
        if (m_Segments.empty())
            return kNone;
        const double* p = query.Array();
        ++sc.stamp;
        sc.touched.clear();
        double best2 = std::numeric_limits<double>::infinity();
        const auto offer = [&](int line, int index, double d2, const double* q) {
            auto& lb = sc.lines[static_cast<std::size_t>(line)];
            if (sc.lineSeen[static_cast<std::size_t>(line)] != sc.stamp) {
                sc.lineSeen[static_cast<std::size_t>(line)] = sc.stamp;
                sc.touched.push_back(line);
                lb = {d2, index, {q[0], q[1], q[2]}};
            } else if (d2 < lb.d2 || (d2 == lb.d2 && index < lb.index)) {
                lb = {d2, index, {q[0], q[1], q[2]}};
            }
            best2 = std::min(best2, d2);
        };
        const auto look = [&](int u, int v) {
            const std::size_t c = Index(u, v);
            for (std::size_t i = m_Start[c]; i < m_Start[c + 1]; ++i) {
                const int s = m_Items[i];
                if (sc.segmentSeen[static_cast<std::size_t>(s)] == sc.stamp)
                    continue;
                sc.segmentSeen[static_cast<std::size_t>(s)] = sc.stamp;
                const Segment& seg = m_Segments[static_cast<std::size_t>(s)];
                double q[3];
                offer(seg.line, seg.index, ReNearestOnSegment(seg.a, seg.b, p, q), q);
                if (seg.index == 0) {  // the scan starts from the line's first point
                    double d2 = 0.0;
                    for (int k = 0; k < 3; ++k) {
                        const double e = seg.a[k] - p[k];
                        d2 += e * e;
                    }
                    offer(seg.line, -1, d2, seg.a);
                }
            }
        };

        const double pu = p[m_Axis[0]], pv = p[m_Axis[1]];
        const int cu = Cell(0, pu), cv = Cell(1, pv);
        const double inf = std::numeric_limits<double>::infinity();
        for (int r = 0;; ++r) {
            // Ring r: the cells at Chebyshev distance r from (cu, cv).
            const int u0 = cu - r, u1 = cu + r, v0 = cv - r, v1 = cv + r;
            for (int v = std::max(v0, 0); v <= std::min(v1, m_nCells[1] - 1); ++v) {
                if (v == v0 || v == v1) {
                    for (int u = std::max(u0, 0); u <= std::min(u1, m_nCells[0] - 1); ++u)
                        look(u, v);
                } else {
                    if (u0 >= 0)
                        look(u0, v);
                    if (u1 < m_nCells[0] && u1 != u0)
                        look(u1, v);
                }
            }
            // The nearest any cell outside the rings can be.
            double gap = inf;
            if (u0 > 0)
                gap = std::min(gap, pu - (m_Lo[0] + u0 * m_Size[0]));
            if (u1 < m_nCells[0] - 1)
                gap = std::min(gap, m_Lo[0] + (u1 + 1) * m_Size[0] - pu);
            if (v0 > 0)
                gap = std::min(gap, pv - (m_Lo[1] + v0 * m_Size[1]));
            if (v1 < m_nCells[1] - 1)
                gap = std::min(gap, m_Lo[1] + (v1 + 1) * m_Size[1] - pv);
            if (gap == inf)
                break;  // every cell looked at
            if (best2 < inf && gap - m_dSlack > std::sqrt(best2) * (1.0 + 1e-9))
                break;
        }

        // The lines in order, as the scan keeps them.
        std::sort(sc.touched.begin(), sc.touched.end());
        double best = kNone;
        for (int line : sc.touched) {
            const auto& lb = sc.lines[static_cast<std::size_t>(line)];
            const double d = std::sqrt(lb.d2);
            if (d < best) {
                best = d;
                nearest = RePoint<double>(lb.q[0], lb.q[1], lb.q[2]);
            }
        }
        return best;
    }

private:
    int Cell(int k, double x) const
    {
        const double c = std::floor((x - m_Lo[k]) / m_Size[k]);
        // Not a number falls to cell 0.
        return c > 0.0 ? static_cast<int>(std::min(c, double(m_nCells[k] - 1))) : 0;
    }
    std::size_t Index(int u, int v) const
    {
        return static_cast<std::size_t>(v) * static_cast<std::size_t>(m_nCells[0]) + static_cast<std::size_t>(u);
    }

    std::vector<Segment> m_Segments;
    int m_nLines = 0;
    int m_Axis[2] = {0, 1};
    double m_Lo[2] = {0, 0}, m_Size[2] = {1, 1};
    int m_nCells[2] = {1, 1};
    double m_dSlack = 0.0;
    std::vector<std::size_t> m_Start;
    std::vector<int> m_Items;
};

}  // namespace

ReNearestOnPolylinesResult FindNearestOnPolylines(const std::vector<std::vector<RePoint<double>>>& polylines,
                                                  const std::vector<RePoint<double>>& queries,
                                                  const ReNearestOnPolylinesParams& params)
{
    ReNearestOnPolylinesResult out;
    out.distances.assign(queries.size(), kNone);
    out.nearest.resize(queries.size());
    const SegmentGrid grid(polylines);
    const int threads = params.threads > 0 ? params.threads : ReThreadsFor(static_cast<std::int64_t>(queries.size()), 16, 4096);
    constexpr std::size_t kBlock = 512;
    const std::size_t blocks = (queries.size() + kBlock - 1) / kBlock;
    ReRunParts(std::min<int>(threads, static_cast<int>(std::max<std::size_t>(blocks, 1))), [&](int t) {
        SegmentGrid::Scratch sc = grid.MakeScratch();
        const int parts = std::min<int>(threads, static_cast<int>(std::max<std::size_t>(blocks, 1)));
        const auto [b0, b1] = RePartRange(blocks, parts, t);
        for (std::size_t i = b0 * kBlock; i < std::min(queries.size(), b1 * kBlock); ++i)
            out.distances[i] = grid.Find(queries[i], out.nearest[i], sc);
    });
    out.status = ReAlgoStatus::Done;
    return out;
}
