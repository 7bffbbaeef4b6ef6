// The two halves of a mesh's plane section, shared by the one-plane
// section and the sections by a family of planes: the cut of single faces
// into segments, and the joining of a plane's segments into polylines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kernel/ReGeometry.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/PlaneSection.h"

inline std::uint64_t ReSectionEdgeKey(int a, int b)
{
    const auto lo = static_cast<std::uint32_t>(std::min(a, b)), hi = static_cast<std::uint32_t>(std::max(a, b));
    return (static_cast<std::uint64_t>(lo) << 32) | hi;
}

// One cut face: the segment from the edge where the corners go from the
// positive to the negative side (walking the face's corners in order) to
// the edge where they come back.  Only the edges are kept: a crossing point
// is made from its edge once, when the segments are joined, so the many cut
// faces of a section cost a few bytes each.
struct ReSectionSegment {
    std::uint64_t key[2];
    int face = -1;
};

// Cuts single faces of a mesh by one plane.
class ReMeshPlaneCutter {
public:
    ReMeshPlaneCutter(const ReMesh& mesh, const RePlane& plane)
        : m_Mesh(mesh), m_nVertices(mesh.GetNumOfVertices()), m_nFaces(mesh.GetNumOfFaces())
    {
        const ReVector<double> n = plane.GetNormal();
        m_A = n[0];
        m_B = n[1];
        m_C = n[2];
        m_D = plane.SignedDistance(RePoint<double>(0, 0, 0));
    }

    // Height of vertex v along the plane's normal; the signed distance is
    // the height plus Offset(), so heights made once serve every plane of
    // a family with the same normal and give the very same distances.
    double Height(int v) const
    {
        const ReVertex& x = m_Mesh.GetVertexAt(v);
        return m_A * double(x[0]) + m_B * double(x[1]) + m_C * double(x[2]);
    }
    double Offset() const { return m_D; }
    // The plane's signed distance (A x + B y + C z + D) of vertex v.
    double Distance(int v) const { return Height(v) + m_D; }
    // Crossing point of edge (a, b), computed from the lower vertex id so
    // that both faces of the edge get the same point.
    void Crossing(int a, int b, double da, double db, double* out) const
    {
        if (a > b) {
            std::swap(a, b);
            std::swap(da, db);
        }
        const ReVertex& pa = m_Mesh.GetVertexAt(a);
        const ReVertex& pb = m_Mesh.GetVertexAt(b);
        const double t = da / (da - db);
        for (int k = 0; k < 3; ++k)
            out[k] = pa[k] + t * (double(pb[k]) - pa[k]);
    }
    // Crossing point of the edge with this key.
    RePoint<double> Crossing(std::uint64_t key) const
    {
        const int a = static_cast<int>(key >> 32), b = static_cast<int>(key & 0xffffffffu);
        double p[3];
        Crossing(a, b, Distance(a), Distance(b), p);
        return {p[0], p[1], p[2]};
    }
    // Asks the processor to fetch the corners of the edge with this key.
    void Prefetch(std::uint64_t key) const
    {
        const int a = static_cast<int>(key >> 32), b = static_cast<int>(key & 0xffffffffu);
        __builtin_prefetch(&m_Mesh.GetVertexAt(a));
        __builtin_prefetch(&m_Mesh.GetVertexAt(b));
    }
    bool Cut(int f, ReSectionSegment& s) const
    {
        if (f < 0 || f >= m_nFaces)
            return false;
        const ReTriangle& t = m_Mesh.GetFaceAt(f);
        if (t.IsDeleted())
            return false;
        const int* v = t.m_nVertexID;
        const int nV = m_nVertices;
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= nV || v[1] >= nV || v[2] >= nV)
            return false;
        const double d[3] = {Distance(v[0]), Distance(v[1]), Distance(v[2])};
        return CutFace(f, v, d, s);
    }
    // The cut of face f with corners v at signed distances d.
    static bool CutFace(int f, const int* v, const double* d, ReSectionSegment& s)
    {
        bool pos[3];
        for (int k = 0; k < 3; ++k)
            pos[k] = d[k] >= 0.0;  // on the plane counts as the positive side
        if (pos[0] == pos[1] && pos[1] == pos[2])
            return false;
        int found = 0;
        for (int k = 0; k < 3 && found < 2; ++k) {
            const int a = k, b = (k + 1) % 3;
            if (pos[a] == pos[b])
                continue;
            // Entry edge: positive to negative; exit edge: negative to positive.
            s.key[pos[a] ? 0 : 1] = ReSectionEdgeKey(v[a], v[b]);
            ++found;
        }
        s.face = f;
        return found == 2;
    }

private:
    const ReMesh& m_Mesh;
    int m_nVertices = 0, m_nFaces = 0;
    double m_A = 0, m_B = 0, m_C = 0, m_D = 0;
};

// The polylines of one plane's segments, given in ascending face order (the
// order decides which chain comes first); the cutter makes their points.
// Polylines of fewer than two distinct points are dropped unless keepTiny;
// the faces of each polyline are listed only when withFaces.
ReMeshSectionResult JoinSectionSegments(const ReSectionSegment* segments, std::size_t count, const ReMeshPlaneCutter& cutter,
                                        bool keepTiny, bool withFaces = true);
