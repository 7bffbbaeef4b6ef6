// The two halves of a mesh's plane section, shared by the one-plane
// section and the sections by a family of planes: the cut of single faces
// into segments, and the joining of a plane's segments into polylines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/ReEdgeIndex.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/PlaneSection.h"

// One cut face: the segment from the edge where the corners go from the
// positive to the negative side (walking the face's corners in order) to
// the edge where they come back, and the crossing point on the second.
// The point is made while the face's corners are at hand: joining a
// plane's segments then reads no corners, which lie scattered over the
// mesh.  On a consistently turned mesh every polyline's points are exit
// points; a segment walked the other way makes its entry point then.
// Trivial, so that arrays of segments are left unset until written.
struct ReSectionSegment {
    std::uint64_t key[2];
    int face;
    int plane;  // the plane of a family that cut it
    double exit[3];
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
        const float* x = Corner(v);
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
        const float* pa = Corner(a);
        const float* pb = Corner(b);
        const double t = da / (da - db);
        for (int k = 0; k < 3; ++k)
            out[k] = pa[k] + t * (double(pb[k]) - pa[k]);
    }
    // Crossing point of the edge with this key.
    void Crossing(std::uint64_t key, double* out) const
    {
        const int a = ReEdgeKeyLow(key), b = ReEdgeKeyHigh(key);
        Crossing(a, b, Distance(a), Distance(b), out);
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
        // Most faces lie on one side: told apart here, without a call.
        const bool p0 = d[0] >= 0.0;
        if (p0 == (d[1] >= 0.0) && p0 == (d[2] >= 0.0))
            return false;
        s.face = f;
        s.plane = 0;
        return CutFace(v, d, s);
    }
    // The cut of a face with corners v at signed distances d (this plane's,
    // or those of a plane with the same normal): its entry and exit edges
    // and the exit point; false when it is not cut.
    bool CutFace(const int* v, const double* d, ReSectionSegment& s) const
    {
        // On the plane counts as the positive side.
        const bool p0 = d[0] >= 0.0, p1 = d[1] >= 0.0, p2 = d[2] >= 0.0;
        if (p0 == p1 && p1 == p2)
            return false;
        // The corner alone on its side and the edges before and after it.
        const int i = p0 == p1 ? 2 : p0 == p2 ? 1 : 0;
        const int next = i == 2 ? 0 : i + 1, prev = i == 0 ? 2 : i - 1;
        const bool alonePositive = i == 0 ? p0 : i == 1 ? p1 : p2;
        const std::uint64_t before = ReEdgeKey(v[prev], v[i]), after = ReEdgeKey(v[i], v[next]);
        // Entry edge: positive to negative walking the corners in order;
        // exit edge: negative to positive.
        s.key[0] = alonePositive ? after : before;
        s.key[1] = alonePositive ? before : after;
        const int a = alonePositive ? prev : i, b = alonePositive ? i : next;
        Crossing(v[a], v[b], d[a], d[b], s.exit);
        return true;
    }

private:
    const float* Corner(int v) const
    {
        return m_Mesh.GetVertexAt(v).m_xyz;
    }

    const ReMesh& m_Mesh;
    int m_nVertices = 0, m_nFaces = 0;
    double m_A = 0, m_B = 0, m_C = 0, m_D = 0;
};

// Joins one plane's segments into polylines.  Its tables are kept from
// call to call, so one joiner serving many planes allocates them once.
class ReSectionJoiner {
public:
    // The polylines of one plane's segments, given in ascending face order
    // (the order decides which chain comes first); the cutter makes their
    // points.  Polylines of fewer than two distinct points are dropped
    // unless keepTiny; the faces of each polyline are listed only when
    // withFaces.
    ReMeshSectionResult Join(const ReSectionSegment* segments, std::size_t count, const ReMeshPlaneCutter& cutter,
                             bool keepTiny, bool withFaces = true);

private:
    // An edge of the open-addressed table: its key and the first two
    // segment ends on it (second -1: one so far; -2: three or more).
    struct Edge {
        std::uint64_t key;
        int end[2];
    };
    static constexpr std::uint64_t kFree = ~std::uint64_t(0);  // no edge has both ids at 2^32 - 1
    std::vector<Edge> m_Table;   // every slot free between calls
    std::vector<int> m_Used;     // slots taken by this call, freed at its end
    std::vector<int> m_Other;    // per segment end: the end joined to it, -1 none
    std::vector<char> m_Visited;  // per segment
    std::vector<int> m_Chain;     // the ends a walk enters, in order
};
