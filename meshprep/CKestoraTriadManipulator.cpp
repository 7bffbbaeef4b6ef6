/*
 * Wraps the host's triad manipulator and turns its drag callbacks into moves and turns for the
 * page's client. A drag start only arms the handler; the first point after it becomes the
 * reference, and each later point is reported as the step from the point before. The handle number
 * decides whether that step is a translation or a rotation. Host points cross the interface as
 * arrays of doubles, which are checked before use.
 */
#include "meshprep/CKestoraTriadManipulator.h"

#include <cmath>
#include <new>

#include "features/TalvexServices.h"

namespace {

// The first three numbers of a VT_R8 array; false when there are fewer.
bool ReadXyz(const VARIANT& v, double p[3])
{
    // The type must match exactly, so arrays of another element type or passed by reference are
    // rejected.
    if (v.vt != (VT_ARRAY | VT_R8) || !v.parray)
        return false;
    // These defaults describe an empty array, so if the bounds cannot be read the length test
    // fails.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    if (hi - lo + 1 < 3)
        return false;
    for (LONG i = 0; i < 3; ++i) {
        // Indexes count from the array's own lower bound: with bounds 1 to 3 the elements read are
        // 1, 2 and 3.
        LONG index = lo + i;
        if (FAILED(SafeArrayGetElement(v.parray, &index, &p[i])))
            return false;
    }
    return true;
}

} // namespace

// The triad interface is reached through the manipulator's definition. If any step fails m_pTriad
// stays null, and the methods that use it check for that.
CKestoraTriadManipulator::CKestoraTriadManipulator(IKestoraManipulator* manipulator) : CKestoraManipulator(manipulator)
{
    CComPtr<IUnknown> definition;
    if (m_pManipulator)
        m_pManipulator->QueryDefinition(&definition);
    if (definition)
        definition->QueryInterface(uuidof<IKestoraTriadManipulator>(), reinterpret_cast<void**>(&m_pTriad));
}

void CKestoraTriadManipulator::SetOriginAndAxes(const RePoint<double>& origin)
{
    IKestoraApp* app = Services().Application();
    CComPtr<IKestoraGeometryFactory> factory;
    if (!m_pTriad || !app || FAILED(app->QueryGeometryFactory(&factory)) || !factory)
        return;
    CComVariant v;
    // The variant owns the array from here on and frees it on every way out.
    v.vt = VT_ARRAY | VT_R8;
    v.parray = SafeArrayCreateVector(VT_R8, 0, 3);
    if (!v.parray)
        AtlThrow(E_OUTOFMEMORY);
    for (LONG i = 0; i < 3; ++i) {
        double x = origin[i];
        SafeArrayPutElement(v.parray, &i, &x);
    }
    CComPtr<IKestoraMathPoint> point;
    factory->NewPoint(v, &point);
    if (!point)
        return;
    m_pTriad->SetOrigin(point);
    m_pTriad->UpdatePosition();
}

// Returns (0, 0, 0) on any failure, which a caller cannot tell from a triad standing at the
// origin.
RePoint<double> CKestoraTriadManipulator::GetOrigin() const
{
    CComPtr<IKestoraMathPoint> point;
    if (!m_pTriad || FAILED(m_pTriad->QueryOrigin(&point)) || !point)
        return RePoint<double>(0, 0, 0);
    CComVariant v;
    point->ReadCoordinates(&v);
    double p[3];
    return ReadXyz(v, p) ? RePoint<double>(p[0], p[1], p[2]) : RePoint<double>(0, 0, 0);
}

bool CKestoraTriadManipulator::Show(IKestoraDoc* doc)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The call has to succeed and the host has to report true through ok as well.
    return m_pManipulator && SUCCEEDED(m_pManipulator->Show(doc, &ok)) && ok;
}

void CKestoraTriadManipulator::SetVisible(bool visible)
{
    if (m_pManipulator) m_pManipulator->SetVisible(visible ? VARIANT_TRUE : VARIANT_FALSE);
}

void CKestoraTriadManipulator::SetSize(long pixels)
{
    if (m_pTriad) m_pTriad->SetSize(pixels);
}

double SignedAngleBetween(const double a[3], const double b[3], const double axis[3])
{
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    // atan2 of the cross product's length and the dot product gives 0 to pi, without needing unit
    // vectors.
    const double angle = std::atan2(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    const double pi2 = 6.283185307179586;
    // A cross product pointing against the axis means a turn the other way. From (1,0,0) to
    // (0,-1,0) about Z the cross product is (0,0,-1), so pi/2 becomes 3 pi/2.
    return c[0] * axis[0] + c[1] * axis[1] + c[2] * axis[2] < 0 ? pi2 - angle : angle;
}

CComPtr<CTriadManipulatorHandler> CTriadManipulatorHandler::Create()
{
    CComObject<CTriadManipulatorHandler>* handler = nullptr;
    CComObject<CTriadManipulatorHandler>::CreateInstance(&handler);
    // The new object has no references yet; the smart pointer adds the first. If creation failed,
    // the result is null.
    return CComPtr<CTriadManipulatorHandler>(handler);
}

void CTriadManipulatorHandler::SetLastPoint(const double p[3])
{
    for (int i = 0; i < 3; ++i) m_LastPoint[i] = p[i];
}

HRESULT CTriadManipulatorHandler::OnDragStart(IUnknown*, long)
{
    // No point comes with this call, so the next drag event has to supply the reference.
    m_bStartPending = 1;
    return S_OK;
}

HRESULT CTriadManipulatorHandler::OnTriadDrag(IUnknown*, long handle, IUnknown* point)
{
    return ComBarrier([&] { Drag(handle, point); });
}

void CTriadManipulatorHandler::Drag(long handle, IUnknown* point)
{
    // Kestora's triad has ten handles; anything else is not a drag of it.
    if (!m_pClient || handle < 0 || handle >= kestora::kTriadHandleCount)
        return;
    CComQIPtr<IKestoraMathPoint> mathPoint(point);
    if (!mathPoint)
        return;
    CComVariant v;
    mathPoint->ReadCoordinates(&v);
    double p[3];
    if (!ReadXyz(v, p))
        return;
    // Without this step the first event would report a jump from the previous drag's last point.
    if (m_bStartPending) {
        SetLastPoint(p);
        m_bStartPending = 0;
        return;
    }
    // Points at the member itself, so the differences must be taken before SetLastPoint overwrites
    // it.
    const double* l = m_LastPoint;
    double d[3] = {p[0] - l[0], p[1] - l[1], p[2] - l[2]};
    // Handles 7, 8 and 9 turn about Z, X and Y, which the client receives as axis 2, 0 and 1. A
    // step back by 0.1 arrives as about 6.183, since the angle is never negative.
    if (handle >= 7) {
        RePoint<double> o(0, 0, 0);
        m_pClient->TriadOrigin(o);
        const double axes[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
        const int axisIndex[3] = {2, 0, 1};
        const double a[3] = {l[0] - o[0], l[1] - o[1], l[2] - o[2]}, b[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
        const double angle = SignedAngleBetween(a, b, axes[handle - 7]);
        SetLastPoint(p);
        m_pClient->OnTriadRotate(angle, axisIndex[handle - 7]);
        return;
    }
    // Arrows keep their own axis, planes their two.
    static const int keep[7][3] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    // For example, handle 4 turns the step (2, 3, 4) into (2, 3, 0).
    for (int i = 0; i < 3; ++i) d[i] *= keep[handle][i];
    // The full point is stored, not the masked one, so the parts dropped from this step do not
    // come back in the next.
    SetLastPoint(p);
    m_pClient->OnTriadTranslate(d, handle == 0 ? 1 : 0);
}
