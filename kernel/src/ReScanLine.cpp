#include "kernel/ReScanLine.h"

#include <algorithm>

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
    if (m_bClosed && m_Points.size() > 2)
        len += m_Points.back().DistanceToPoint(m_Points.front());
    return len;
}

RE_REGISTER_OBJECT(ReScanLine)
