// The host face as the sampling's face: its parameter box, its surface's
// points and its closest point read through Kestora's face queries.
#include "surface/SurfaceSampling.h"

#include <cmath>
#include <vector>

#include "kernel/ReSurface.h"
#include "kestora/kestora.h"
#include <platform/atl.h>

namespace surfsampling {

namespace {

// The doubles of a host answer (VT_ARRAY|VT_R8); empty for anything else.
std::vector<double> Doubles(const VARIANT& v)
{
    std::vector<double> out;
    // The type is checked before parray is read, since the union holds something else for other
    // types.
    if (v.vt != (VT_ARRAY | VT_R8) || !v.parray || SafeArrayGetDim(v.parray) != 1) return out;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    void* data = nullptr;
    if (upper < lower || FAILED(SafeArrayAccessData(v.parray, &data))) return out;
    const double* d = static_cast<const double*>(data);
    // Both bounds are inclusive, hence the + 1, and the lower one need not be 0. The values are
    // copied because the pointer is valid only until SafeArrayUnaccessData.
    out.assign(d, d + (upper - lower + 1));
    SafeArrayUnaccessData(v.parray);
    return out;
}

// Adapts a host face to the sampling's FaceQuery. The face is borrowed and must outlive this
// object, while the surface reference is held by the smart pointer.
class HostFace final : public FaceQuery {
public:
    explicit HostFace(IKestoraFace* face) : m_face(face)
    {
        // Only construction tolerates a null face; ParameterBox and ClosestPoint dereference it
        // unchecked.
        if (m_face) m_face->QueryFaceSurface(&m_surface);
    }

    bool ParameterBox(ParameterDomain& box) const override
    {
        CComVariant answer;
        const std::vector<double> b = SUCCEEDED(m_face->QueryFaceParamBox(&answer)) ? Doubles(answer) : std::vector<double>{};
        if (b.size() < 4) return false;
        box = ParameterDomain{b[0], b[1], b[2], b[3]};
        return true;
    }

    bool HasSurface() const override { return m_surface != nullptr; }

    bool Evaluate(double u, double v, RePoint<double>& point) const override
    {
        CComVariant values;
        // Call only when HasSurface is true, as m_surface is not checked here. The two zeros ask
        // for no derivatives, and the first three doubles are the point.
        const std::vector<double> e = SUCCEEDED(m_surface->Evaluate(u, v, 0, 0, &values)) ? Doubles(values) : std::vector<double>{};
        if (e.size() < 3) return false;
        point.Set(e[0], e[1], e[2]);
        return true;
    }

    bool ClosestPoint(const RePoint<double>& p, RePoint<double>& out, double& u, double& v) const override
    {
        CComVariant answer;
        if (FAILED(m_face->ClosestPoint(p.X(), p.Y(), p.Z(), &answer))) return false;
        const std::vector<double> r = Doubles(answer);
        // The answer is a status that must be 0, then the point's x, y, z, then u and v.
        if (r.size() < 6 || r[0] != 0.0) return false;
        // Checked before anything is written, so a failed query leaves out, u and v untouched.
        for (int k = 1; k < 6; ++k)
            if (!std::isfinite(r[static_cast<size_t>(k)])) return false;
        out.Set(r[1], r[2], r[3]);
        u = r[4];
        v = r[5];
        return true;
    }

private:
    IKestoraFace* m_face;
    CComPtr<IKestoraSurface> m_surface;
};

}  // namespace

bool InvertPoint(const ReBSurface* surface, IKestoraFace* face, const ParameterDomain& domain, double u0, double v0,
                 const RePoint<double>& p, RePoint<double>& out, double& u, double& v)
{
    // This calls the overload without a face, so it does not recurse. If it fails, the face's
    // answer overwrites the outputs.
    if (surface != nullptr && InvertPoint(surface, domain, u0, v0, p, out, u, v)) return true;
    return face != nullptr && HostFace(face).ClosestPoint(p, out, u, v);
}

bool SampleSurfaceAgainstMesh(const ReBSurface* surface, const ReMesh* mesh, int nu, int nv, DistanceRange& range,
                              double& mean, ParameterDomain& domain, std::vector<ParameterSample>* grid,
                              std::vector<ParameterSample>* vertices, IKestoraFace* face)
{
    if (face == nullptr) return SampleSurfaceAgainstMesh(surface, mesh, nu, nv, range, mean, domain, grid, vertices);
    // Lives on the stack for the length of the call below. Passing &host selects the FaceQuery
    // overload, not this function again.
    const HostFace host(face);
    return SampleSurfaceAgainstMesh(surface, mesh, nu, nv, range, mean, domain, grid, vertices, &host);
}

}  // namespace surfsampling
