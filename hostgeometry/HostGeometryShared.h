// What the two directions of host geometry share: variant arrays, the
// sketch transform, the spline block of a kernel curve and a few host
// helpers.  Used only by the files of this folder.
#pragma once

#include "features/TalvexServices.h"
#include "kernel/ReCurve.h"
#include "kernel/ReSurface.h"

#include <kestora/kestora.h>
#include <platform/atl.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace hostgeometry {

constexpr double kPi = 3.14159265358979323846;

inline CComVariant DoubleArray(const double* values, std::size_t count)
{
    CComVariant v;
    SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(count));
    if (!a)
        return v;
    void* data = nullptr;
    if (count && SUCCEEDED(SafeArrayAccessData(a, &data))) {
        std::memcpy(data, values, count * sizeof(double));
        SafeArrayUnaccessData(a);
    }
    v.vt = VT_ARRAY | VT_R8;
    v.parray = a;
    return v;
}

inline CComVariant DoubleArray(const std::vector<double>& values) { return DoubleArray(values.data(), values.size()); }

inline CComVariant LongArray(const std::vector<long>& values)
{
    CComVariant v;
    SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
    if (!a)
        return v;
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
        LONG l = static_cast<LONG>(values[i]);
        SafeArrayPutElement(a, &i, &l);
    }
    v.vt = VT_ARRAY | VT_I4;
    v.parray = a;
    return v;
}

// The 32-bit integer `word` of a spline block (two to a double, low first).
inline std::int32_t Word(const std::vector<double>& block, int word)
{
    std::int32_t ints[2];
    std::memcpy(ints, &block[static_cast<std::size_t>(word / 2)], sizeof ints);
    return ints[word % 2];
}

inline IKestoraApp* ProcessApp() { return Services().Application(); }

// A point through a sketch transform (inverse: sketch to model).
inline int MapBySketch(IKestoraApp* app, IKestoraSketch* sketch, double& x, double& y, double& z, bool inverse)
{
    if (!app || !sketch)
        return 0;
    CComPtr<IKestoraGeometryFactory> factory;
    CComPtr<IKestoraMathTransform> transform;
    app->QueryGeometryFactory(&factory);
    sketch->QueryModelToSketch(&transform);
    if (!factory || !transform)
        return 0;
    if (inverse) {
        CComPtr<IKestoraMathTransform> inverted;
        transform->Inverted(&inverted);
        transform = inverted;
    }
    const double xyz[3] = {x, y, z};
    CComPtr<IKestoraMathPoint> point, mapped;
    factory->NewPoint(DoubleArray(xyz, 3), &point);
    if (!point || !transform)
        return 0;
    point->ApplyTransform(transform, &mapped);
    if (!mapped)
        return 0;
    CComVariant out;
    mapped->ReadCoordinates(&out);
    auto c = Doubles(out);
    c.resize(3, 0.0);
    x = c[0];
    y = c[1];
    z = c[2];
    return 1;
}

// The block of a kernel curve as the host takes it: dimension 3, order,
// count, periodic flag; knots; x, y, z triples. A closed curve is sent in
// its own clamped form: it is already closed, and the host takes order +
// count knots for any curve.
struct CurveBlock
{
    std::vector<long> header;
    std::vector<double> knots, points;
};

inline CurveBlock BlockOf(const ReBCurve& c)
{
    CurveBlock b;
    const int n = c.GetNumOfCtrlPnts(), k = c.GetNumOfKnots();
    b.header = {3, k - n, n, 0};
    for (int i = 0; i < k; ++i)
        b.knots.push_back(c.GetKnotAt(i));
    for (int i = 0; i < n; ++i) {
        const ReCPoint& p = c.GetCtrlPntAt(i);
        b.points.insert(b.points.end(), {p.m_x, p.m_y, p.m_z});
    }
    return b;
}

template <class T>
inline void Replace(T*& slot, T* entity)
{
    delete slot;
    slot = entity;
}

inline CComPtr<IKestoraFeature> LastFeature(IKestoraDocExtension* extension)
{
    CComPtr<IKestoraFeature> feature;
    if (extension)
        extension->QueryLastFeature(&feature);
    return feature;
}

inline CComPtr<IKestoraDoc> ActiveDoc(IKestoraApp* app)
{
    CComPtr<IKestoraDoc> doc;
    if (app)
        app->QueryActiveDocument(&doc);
    return doc;
}

// Reads and sets the sketch-input switches; puts them back (B, then A).
class SketchSwitches
{
public:
    explicit SketchSwitches(IKestoraDoc* doc) : m_doc(doc)
    {
        m_doc->QuerySketchSwitchA(&m_a);
        m_doc->QuerySketchSwitchB(&m_b);
        m_doc->SetSketchSwitchA(VARIANT_TRUE);
        m_doc->SetSketchSwitchB(VARIANT_FALSE);
    }
    ~SketchSwitches()
    {
        m_doc->SetSketchSwitchB(m_b);
        m_doc->SetSketchSwitchA(m_a);
    }
    SketchSwitches(const SketchSwitches&) = delete;
    SketchSwitches& operator=(const SketchSwitches&) = delete;

private:
    IKestoraDoc* m_doc;
    VARIANT_BOOL m_a = 0;
    VARIANT_BOOL m_b = VARIANT_TRUE;
};

// The surface block the host takes: header, U knots, V knots, poles with V
// outer and U inner (dimension 4 keeps the weights).
inline HRESULT MakeHostSurface(IKestoraApp* app, const ReBSurface& s, int dimension, IKestoraSurface** out)
{
    const int nu = s.GetNumOfCtrlPnts_U(), nv = s.GetNumOfCtrlPnts_V();
    std::vector<double> uk, vk, points;
    for (int i = 0; i < s.GetNumOfKnots_U(); ++i)
        uk.push_back(s.GetKnotAt_U(i));
    for (int i = 0; i < s.GetNumOfKnots_V(); ++i)
        vk.push_back(s.GetKnotAt_V(i));
    for (int v = 0; v < nv; ++v)
        for (int u = 0; u < nu; ++u) {
            const ReCPoint& p = s.GetCtrlPntAt(u, v);
            points.insert(points.end(), {p.m_x, p.m_y, p.m_z});
            if (dimension == 4)
                points.push_back(p.m_w);
        }
    CComPtr<IKestoraModeler> modeler;
    app->QueryModeler(&modeler);
    if (!modeler)
        return E_FAIL;
    return modeler->MakeSplineSurface(LongArray({s.GetDegree_U() + 1, s.GetDegree_V() + 1, nv, nu, s.GetUPeriod(),
                                                 s.GetVPeriod(), dimension, 0}),
                                      DoubleArray(uk), DoubleArray(vk), DoubleArray(points), out);
}

inline CComPtr<IKestoraBody> SheetOf(IKestoraModeler* modeler, IKestoraSurface* surface)
{
    double info[11] = {};
    surface->QueryParamInfo(info);
    CComPtr<IKestoraBody> sheet;
    modeler->MakeSheetFromSurface(surface, DoubleArray(info, 4), &sheet);
    return sheet;
}

inline void MarkFirstSplinePoint(IKestoraSketchSegment* segment)
{
    CComQIPtr<IKestoraSplineSegment> spline(segment);
    if (!spline)
        return;
    long count = 0;
    spline->CountSplinePoints(&count);
    if (count <= 0)
        return;
    CComVariant points;
    spline->ListSplinePoints(&points);
    if (points.vt != (VT_ARRAY | VT_UNKNOWN) || !points.parray)
        return;
    LONG first = 0;
    IUnknown* item = nullptr;
    if (SUCCEEDED(SafeArrayGetElement(points.parray, &first, &item)) && item) {
        CComQIPtr<IKestoraSketchPoint> point(item);
        item->Release();
        if (point) {
            VARIANT_BOOL ok = 0;
            point->MarkPoint(1, &ok);
        }
    }
}

} // namespace hostgeometry
