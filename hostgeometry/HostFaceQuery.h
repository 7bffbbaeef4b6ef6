// A Kestora face answering the kernel's face queries: its parameter box,
// sense, surface and area from the face, points and normals from its
// surface, closest points from the host's trimmed-face query, its edges
// from the host's edge list.
#pragma once

#include <platform/atl.h>

#include <vector>

#include "kernel/ReFaceQuery.h"

struct IKestoraFace;
struct IKestoraSurface;
struct IKestoraEdge;

class HostFaceQuery : public ReFaceQuery {
public:
    // Holds a reference to the face (and its surface) while it lives.
    explicit HostFaceQuery(IKestoraFace* face);
    ~HostFaceQuery() override;

    bool ParamBox(double& u0, double& u1, double& v0, double& v1) const override;
    bool Reversed() const override;
    void Periods(double& pu, double& pv) const override;
    double Area() const override;
    bool Box(Point& lo, Point& hi) const override;
    std::unique_ptr<ReBSurface> SplineForm() const override;
    bool Evaluate(double u, double v, Point& at, Point& normal) const override;
    bool Closest(const Point& p, Point& at, double& u, double& v) const override;
    int EdgeCount() const override;
    bool Edge(int e, ReFaceEdge& out) const override;
    bool EdgePoint(int e, double t, Point& at) const override;

private:
    void ListEdges() const;

    CComPtr<IKestoraFace> m_face;
    CComPtr<IKestoraSurface> m_surface;
    mutable bool m_edgesListed = false;
    mutable std::vector<CComPtr<IKestoraEdge>> m_edges;
};

// Whether two host faces are the same face: the host may hand out new
// objects for a face (and its body) each time it lists it, so besides the
// objects themselves their parameter box, box, area and outward normal are
// compared.
bool IsSameHostFace(IKestoraFace* a, IKestoraFace* b);
// Whether two host edges are the same edge: the same object, or the same
// curve between the same ends over the same range.
bool IsSameHostEdge(IKestoraEdge* a, IKestoraEdge* b);
