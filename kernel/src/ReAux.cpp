/*
 * Builds, moves and stores an auxiliary plane with four corners and an auxiliary axis held as two
 * end points. The plane's corners come from measuring a box along two in-plane directions, and its
 * own box then follows from the corners. Save and Load call ReEntity first and must go through the
 * remaining fields in the same order.
 */
#include "kernel/ReAux.h"

#include <algorithm>
#include <cmath>

#include "kernel/ReSerialize.h"

namespace {
constexpr std::uint16_t kVersion = 1;
}

ReAuxPlane::ReAuxPlane(const ReVector<double>& normal, const RePoint<double>& p) : m_Plane(normal, p)
{
    // The rectangle is a single point until CalculateFourCornerPoints spreads it.
    for (auto& c : m_Corners)
        c = p;
}

void ReAuxPlane::CalculateFourCornerPoints(const ReBox& box, const ReVector<double>& refDir)
{
    const ReVector<double> n = m_Plane.GetNormal();
    // Subtracting the part along n leaves the in-plane part of refDir, which holds only for an n
    // of unit length. It vanishes when refDir is parallel to n.
    ReVector<double> u = refDir - n * n.Dot(refDir);
    if (u.Length() < 1e-9) {
        // The x axis serves unless n is within about 26 degrees of it, then y, so the projected
        // direction stays well away from zero length.
        ReVector<double> other = std::abs(n[0]) < 0.9 ? ReVector<double>(1, 0, 0) : ReVector<double>(0, 1, 0);
        u = other - n * n.Dot(other);
    }
    u.Normalize();
    const ReVector<double> v = n.Cross(u).Normalized();
    const RePoint<double> origin = box.Center().ProjectToPlane(m_Plane);
    // Starting from zero keeps the projected centre inside the rectangle; for an empty box all
    // four corners fall on it.
    double uMin = 0, uMax = 0, vMin = 0, vMax = 0;
    for (int k = 0; k < 8 && !box.IsEmpty(); ++k) {
        const ReVector<double> w = box.Corner(k) - origin;
        uMin = std::min(uMin, w.Dot(u));
        uMax = std::max(uMax, w.Dot(u));
        vMin = std::min(vMin, w.Dot(v));
        vMax = std::max(vMax, w.Dot(v));
    }
    // The corners run counter-clockwise seen from the tip of the normal.
    m_Corners[0] = origin + u * uMin + v * vMin;
    m_Corners[1] = origin + u * uMax + v * vMin;
    m_Corners[2] = origin + u * uMax + v * vMax;
    m_Corners[3] = origin + u * uMin + v * vMax;
    CalculateBox();
}

void ReAuxPlane::CalculateBox()
{
    m_Box.SetEmpty();
    for (const auto& c : m_Corners)
        m_Box.AddPoint(c);
}

void ReAuxPlane::MoveBy(const ReVector<double>& v)
{
    for (auto& c : m_Corners)
        c += v;
    // Keeps n.p + D = 0 for the moved points: with normal (0, 0, 1) and D = -5, a shift of 2 along
    // z gives D = -7, the plane z = 7.
    m_Plane.m_D -= m_Plane.GetNormal().Dot(v);
    ReEntity::MoveBy(v);
}

int ReAuxPlane::Save(ReArchiveWriter& ar) const
{
    ReEntity::Save(ar);
    ReWriteVersion(ar, kVersion);
    m_Plane.Save(ar);
    for (const auto& c : m_Corners)
        ReWritePoint(ar, c);
    ar.WriteBool(m_bStandard);
    return 1;
}

int ReAuxPlane::Load(ReArchiveReader& ar)
{
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    m_Plane.Load(ar);
    for (auto& c : m_Corners)
        ReReadPoint(ar, c);
    m_bStandard = ar.ReadBool();
    return ar.Ok() ? 1 : 0;
}

void ReAuxAxis::CalculateBox()
{
    m_Box.SetMinMax(m_BeginPnt, m_EndPnt);
}

void ReAuxAxis::MoveBy(const ReVector<double>& v)
{
    m_BeginPnt += v;
    m_EndPnt += v;
    ReEntity::MoveBy(v);
}

int ReAuxAxis::Save(ReArchiveWriter& ar) const
{
    ReEntity::Save(ar);
    ReWriteVersion(ar, kVersion);
    ReWritePoint(ar, m_BeginPnt);
    ReWritePoint(ar, m_EndPnt);
    ar.WriteBool(m_bStandard);
    return 1;
}

int ReAuxAxis::Load(ReArchiveReader& ar)
{
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    ReReadPoint(ar, m_BeginPnt);
    ReReadPoint(ar, m_EndPnt);
    m_bStandard = ar.ReadBool();
    return ar.Ok() ? 1 : 0;
}

RE_REGISTER_OBJECT(ReAuxPlane)
RE_REGISTER_OBJECT(ReAuxAxis)
