/*
 * Keeps an ordered list of 3D points, open or closed, and measures, searches and splits it. The
 * editing methods do not refresh the box, so CalculateBox has to run after them. The closing
 * segment from the last point back to the first counts only in a closed line of more than two
 * points, and only in Length and in the search along segments.
 */
#include "kernel/ReScanLine.h"

#include <algorithm>
#include <cmath>

#include "kernel/ReSerialize.h"

namespace {
constexpr std::uint16_t kVersion = 1;
}

int ReScanLine::Save(ReArchiveWriter& ar) const
{
    ReEntity::Save(ar);
    ReWriteVersion(ar, kVersion);
    ar.WriteBool(m_bClosed);
    ReWritePoints(ar, m_Points);
    return 1;
}

int ReScanLine::Load(ReArchiveReader& ar)
{
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    m_bClosed = ar.ReadBool();
    return ReReadPoints(ar, m_Points) ? 1 : 0;
}

void ReScanLine::CalculateBox()
{
    m_Box.SetEmpty();
    for (const auto& p : m_Points)
        m_Box.AddPoint(p);
}

void ReScanLine::MoveBy(const ReVector<double>& v)
{
    for (auto& p : m_Points)
        p += v;
    ReEntity::MoveBy(v);
}

void ReScanLine::SetNumOfPoints(int n)
{
    m_Points.resize(static_cast<std::size_t>(std::max(n, 0)));
}

void ReScanLine::InsertPointAt(int i, const RePoint<double>& p)
{
    // A position past the end appends and a negative one inserts at the front.
    i = std::clamp(i, 0, GetNumOfPoints());
    m_Points.insert(m_Points.begin() + i, ReScanLinePoint(p));
}

void ReScanLine::SetPoints(const std::vector<RePoint<double>>& pts)
{
    m_Points.assign(pts.begin(), pts.end());
}

void ReScanLine::Reverse()
{
    std::reverse(m_Points.begin(), m_Points.end());
}

double ReScanLine::Length() const
{
    double len = 0.0;
    for (std::size_t i = 1; i < m_Points.size(); ++i)
        len += m_Points[i - 1].DistanceToPoint(m_Points[i]);
    // For corners of a 3-4-5 triangle the open line gives 3 + 4 = 7 and the closed one 12.
    if (m_bClosed && m_Points.size() > 2)
        len += m_Points.back().DistanceToPoint(m_Points.front());
    return len;
}

double ReScanLine::GetClosestPointOnScanLine(const RePoint<double>& p, RePoint<double>& nearest) const
{
    const std::size_t n = m_Points.size();
    // Without points the query point itself is returned, with 1e16 as a distance larger than real
    // ones.
    if (n == 0) {
        nearest = p;
        return 1e16;
    }
    // Distances stay squared until the final square root. Starting from point 0 also answers for a
    // single point, where the loop has no segment to visit.
    double best = m_Points[0].SquareDistanceToPoint(p);
    double at[3] = {m_Points[0][0], m_Points[0][1], m_Points[0][2]};
    const std::size_t segments = (m_bClosed && n > 2) ? n : n - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        double q[3];
        const double dist = ReNearestOnSegment(m_Points[i].Array(), m_Points[(i + 1) % n].Array(), p.Array(), q);
        if (dist < best) {
            best = dist;
            std::copy(q, q + 3, at);
        }
    }
    nearest = RePoint<double>(at[0], at[1], at[2]);
    return std::sqrt(best);
}

int ReScanLine::GetClosestPointOnScanLine(const RePoint<double>& p) const
{
    int best = -1;
    double bestDist = 0.0;
    for (std::size_t i = 0; i < m_Points.size(); ++i) {
        const double d = m_Points[i].SquareDistanceToPoint(p);
        // The strict comparison lets the first of equally near points win; an empty line leaves
        // -1.
        if (best < 0 || d < bestDist) {
            best = static_cast<int>(i);
            bestDist = d;
        }
    }
    return best;
}

// Appends the pieces to out without clearing it, and the caller takes over the new objects. Points
// at x = 0, 1, 5, 6 with a gap of 2 give {0, 1} and {5, 6} and return 2; a step exactly equal to
// gap does not split.
int ReScanLine::BreakByDistance(std::vector<ReScanLine*>& out, double gap) const
{
    if (m_Points.empty())
        return 0;
    int added = 0;
    auto startPiece = [&]() {
        auto* piece = new ReScanLine;
        piece->SetName(m_strName);
        piece->SetColor(m_Color);
        piece->SetMaterial(m_Material);
        piece->m_dwFlag = m_dwFlag;
        out.push_back(piece);
        ++added;
        return piece;
    };
    ReScanLine* piece = startPiece();
    piece->m_Points.push_back(m_Points[0]);
    for (std::size_t i = 1; i < m_Points.size(); ++i) {
        if (m_Points[i - 1].DistanceToPoint(m_Points[i]) > gap) {
            piece->CalculateBox();
            piece = startPiece();
        }
        piece->m_Points.push_back(m_Points[i]);
    }
    // The loop boxes a piece only when the next one starts, so the last piece is boxed here.
    piece->CalculateBox();
    return added;
}

double ReScanLine::CalculateAverageDistance() const
{
    if (m_Points.size() < 2)
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = 1; i < m_Points.size(); ++i)
        sum += m_Points[i - 1].DistanceToPoint(m_Points[i]);
    // n points have n - 1 steps between them; the closing step is left out even for a closed line.
    return sum / static_cast<double>(m_Points.size() - 1);
}

RE_REGISTER_OBJECT(ReScanLine)
