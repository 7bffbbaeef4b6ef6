// Helpers that write and read value members of entities exactly.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/ReArchive.h"
#include "kernel/RePoint.h"
#include "kernel/ReVector.h"

// A point member with its flag word, colour and coordinates.
template <class T>
inline void ReWritePoint(ReArchiveWriter& ar, const RePoint<T>& p)
{
    ar.Write(p.m_dwFlag);
    p.Save(ar);
}
template <class T>
inline bool ReReadPoint(ReArchiveReader& ar, RePoint<T>& p)
{
    p.m_dwFlag = ar.Read<DWORD>();
    return p.Load(ar) != 0;
}

template <class T>
inline void ReWriteVec(ReArchiveWriter& ar, const ReVector<T>& v)
{
    ar.WriteBytes(v.Array(), sizeof(T) * 3);
}
template <class T>
inline bool ReReadVec(ReArchiveReader& ar, ReVector<T>& v)
{
    return ar.ReadBytes(v.Array(), sizeof(T) * 3);
}

// A sequence of points, each as ReWritePoint writes it.
template <class P>
inline void ReWritePoints(ReArchiveWriter& ar, const std::vector<P>& pts)
{
    ar.Write<std::uint64_t>(pts.size());
    for (const P& p : pts)
        ReWritePoint(ar, p);
}
template <class P>
inline bool ReReadPoints(ReArchiveReader& ar, std::vector<P>& pts)
{
    // Each record: flag word, colour, three coordinates.
    using Coord = std::remove_cvref_t<decltype(std::declval<P>().m_xyz[0])>;
    std::size_t n = ar.ReadCount(4 + 3 + 3 * sizeof(Coord));
    pts.assign(n, P());
    for (std::size_t i = 0; i < n && ar.Ok(); ++i)
        ReReadPoint(ar, pts[i]);
    if (!ar.Ok())
        pts.clear();
    return ar.Ok();
}
