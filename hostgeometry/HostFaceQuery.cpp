// A Kestora face answering the kernel's face queries.
#include "hostgeometry/HostFaceQuery.h"

#include <cmath>

#include "hostgeometry/HostGeometry.h"
#include "kernel/ReSurface.h"
#include "kestora/kestora.h"

// A null face is accepted: the surface is then not fetched, and the queries test their pointers
// and answer false, zero or null. The surface is asked for once and shared by the later calls.
HostFaceQuery::HostFaceQuery(IKestoraFace* face) : m_face(face)
{
    if (m_face)
        m_face->QueryFaceSurface(&m_surface);
}

HostFaceQuery::~HostFaceQuery() = default;

bool HostFaceQuery::ParamBox(double& u0, double& u1, double& v0, double& v1) const
{
    if (!m_face || !m_surface)
        return false;
    CComVariant box;
    m_face->QueryFaceParamBox(&box);
    // The call's HRESULT is not looked at; too few numbers in the result is what counts as
    // failure, and the outputs are then left untouched.
    const std::vector<double> b = Doubles(box);
    if (b.size() < 4)
        return false;
    u0 = b[0], u1 = b[1], v0 = b[2], v1 = b[3];
    return true;
}

bool HostFaceQuery::Reversed() const
{
    VARIANT_BOOL reversed = VARIANT_FALSE;
    if (m_face)
        m_face->QuerySense(&reversed);
    // VARIANT_TRUE is -1, so the test is against VARIANT_FALSE and not against 1.
    return reversed != VARIANT_FALSE;
}

void HostFaceQuery::Periods(double& pu, double& pv) const
{
    pu = pv = 0;
    double info[11] = {};
    if (m_surface && SUCCEEDED(m_surface->QueryParamInfo(info))) {
        // Entry 4 decides whether entry 6 is used as the u period, and 5 does the same for 7 in v.
        // With info[4] = 0, `pu` is 0 whatever info[6] holds; 0 tells the caller there is no
        // period.
        pu = info[4] != 0 ? info[6] : 0.0;
        pv = info[5] != 0 ? info[7] : 0.0;
    }
}

double HostFaceQuery::Area() const
{
    double area = 0;
    if (m_face)
        m_face->QueryArea(&area);
    return area;
}

bool HostFaceQuery::Box(Point& lo, Point& hi) const
{
    if (!m_face)
        return false;
    CComVariant box;
    m_face->QueryBox(&box);
    const std::vector<double> b = Doubles(box);
    if (b.size() < 6)
        return false;
    lo = {b[0], b[1], b[2]};
    hi = {b[3], b[4], b[5]};
    return true;
}

std::unique_ptr<ReBSurface> HostFaceQuery::SplineForm() const
{
    VARIANT_BOOL spline = VARIANT_FALSE;
    if (!m_surface || FAILED(m_surface->IsSplineSurface(&spline)) || !spline)
        return nullptr;
    ReBSurface* surface = nullptr;
    if (!BSurfaceFromHostSurface(m_surface, surface) || !surface)
        return nullptr;
    // The raw pointer filled in above passes to the caller here, who then owns the surface.
    return std::unique_ptr<ReBSurface>(surface);
}

bool HostFaceQuery::Evaluate(double u, double v, Point& at, Point& normal) const
{
    CComVariant values;
    // The two zeros ask for no derivatives, so the six numbers needed are the point followed by
    // the normal.
    if (!m_surface || FAILED(m_surface->Evaluate(u, v, 0, 0, &values)))
        return false;
    const std::vector<double> e = Doubles(values);
    if (e.size() < 6)
        return false;
    at = {e[0], e[1], e[2]};
    normal = {e[3], e[4], e[5]};
    return true;
}

bool HostFaceQuery::Closest(const Point& p, Point& at, double& u, double& v) const
{
    CComVariant result;
    if (!m_face || FAILED(m_face->ClosestPoint(p[0], p[1], p[2], &result)))
        return false;
    const std::vector<double> r = Doubles(result);
    // A first value other than 0 counts as no answer. The point follows in entries 1 to 3, then u
    // and v in 4 and 5.
    if (r.size() < 6 || r[0] != 0 || !std::isfinite(r[1]) || !std::isfinite(r[4]) || !std::isfinite(r[5]))
        return false;
    at = {r[1], r[2], r[3]};
    u = r[4];
    v = r[5];
    return true;
}

void HostFaceQuery::ListEdges() const
{
    if (m_edgesListed)
        return;
    // Set before the host is asked, so a failed listing is remembered too: the edge count stays 0
    // and the host is not asked again.
    m_edgesListed = true;
    long count = -1;
    if (!m_face || FAILED(m_face->CountFaceEdges(&count)) || count < 1)
        return;
    std::vector<IKestoraEdge*> edges(static_cast<std::size_t>(count), nullptr);
    if (SUCCEEDED(m_face->ListFaceEdges(count, edges.data())))
        for (IKestoraEdge* edge : edges) {
            // Null entries are stored as well, which keeps indices in step with the host's list;
            // `Edge` and `EdgePoint` refuse them. The CComPtr must take its reference before the
            // release below, or the edge could be destroyed in between.
            m_edges.emplace_back(edge);
            if (edge)
                edge->Release();  // the list handed out counted references; the CComPtr holds its own
        }
}

int HostFaceQuery::EdgeCount() const
{
    ListEdges();
    return static_cast<int>(m_edges.size());
}

bool HostFaceQuery::Edge(int e, ReFaceEdge& out) const
{
    ListEdges();
    if (e < 0 || e >= static_cast<int>(m_edges.size()) || !m_edges[static_cast<std::size_t>(e)])
        return false;
    IKestoraEdge* edge = m_edges[static_cast<std::size_t>(e)];
    CComVariant params;
    edge->QueryCurveParams(&params);
    const std::vector<double> d = Doubles(params);
    if (d.size() < 8)
        return false;
    out.start = {d[0], d[1], d[2]};
    out.end = {d[3], d[4], d[5]};
    out.t0 = d[6], out.t1 = d[7];
    // The length stays 0 when the edge gives no curve; the edge is still reported as found.
    out.length = 0;
    CComPtr<IKestoraCurve> curve;
    edge->QueryCurve(&curve);
    if (curve)
        curve->QueryLength(d[6], d[7], &out.length);
    return true;
}

bool HostFaceQuery::EdgePoint(int e, double t, Point& at) const
{
    ListEdges();
    if (e < 0 || e >= static_cast<int>(m_edges.size()) || !m_edges[static_cast<std::size_t>(e)])
        return false;
    CComVariant xyz;
    if (FAILED(m_edges[static_cast<std::size_t>(e)]->Evaluate(t, &xyz)))
        return false;
    const std::vector<double> x = Doubles(xyz);
    if (x.size() < 3)
        return false;
    at = {x[0], x[1], x[2]};
    return true;
}

namespace {

// COM promises one fixed pointer per object only for IUnknown, so both sides are asked for it
// before comparing. Two nulls are not the same object.
bool SameObject(IUnknown* a, IUnknown* b)
{
    CComPtr<IUnknown> x, y;
    if (a)
        a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&x));
    if (b)
        b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&y));
    return x && x == y;
}

}  // namespace

bool IsSameHostFace(IKestoraFace* a, IKestoraFace* b)
{
    if (!a || !b)
        return false;
    if (SameObject(a, b))
        return true;
    // Two different COM objects may still stand for one face, so the geometry decides: parameter
    // box, bounding box, area and normal must all match exactly, with no tolerance.
    CComVariant pa, pb, xa, xb;
    a->QueryFaceParamBox(&pa);
    b->QueryFaceParamBox(&pb);
    a->QueryBox(&xa);
    b->QueryBox(&xb);
    // Unequal starting values keep two failed area queries from passing as equal areas.
    double areaA = -1, areaB = -2;
    a->QueryArea(&areaA);
    b->QueryArea(&areaB);
    CComVariant na, nb;
    a->QueryFaceNormal(&na);
    b->QueryFaceNormal(&nb);
    const std::vector<double> boxA = Doubles(pa), boxB = Doubles(pb);
    return boxA.size() >= 4 && boxA == boxB && Doubles(xa) == Doubles(xb) && areaA == areaB &&
           Doubles(na) == Doubles(nb);
}

bool IsSameHostEdge(IKestoraEdge* a, IKestoraEdge* b)
{
    if (!a || !b)
        return false;
    if (SameObject(a, b))
        return true;
    CComVariant pa, pb;
    a->QueryCurveParams(&pa);
    b->QueryCurveParams(&pb);
    const std::vector<double> ea = Doubles(pa), eb = Doubles(pb);
    // The size test stops two empty answers from matching. The order of the numbers counts, so the
    // same curve with start and end swapped is a different edge here.
    return ea.size() >= 8 && ea == eb;
}
