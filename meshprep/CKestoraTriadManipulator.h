// Kestora's triad at the entities of the mesh-manipulation page: the
// wrappers that own the host manipulator, and the handler Kestora calls
// while the user drags one of the triad's handles.
#pragma once

#include "kernel/RePoint.h"
#include "kestora/kestora.h"
#include "kestora/manipulator.h"
#include <platform/atl.h>

// What a drag does on the page: moves add to its move, ring turns multiply
// its rotation.
class mgTriadClient {
public:
    virtual ~mgTriadClient() = default;
    virtual void OnTriadTranslate(const double v[3], int free) = 0;
    virtual void OnTriadRotate(double angle, int axis) = 0;
    // Where the triad stands now; false without a triad.
    virtual bool TriadOrigin(RePoint<double>& origin) = 0;
};

class CKestoraManipulator {
public:
    explicit CKestoraManipulator(IKestoraManipulator* manipulator) : m_pManipulator(manipulator) {}
    virtual ~CKestoraManipulator() = default;
    CKestoraManipulator(const CKestoraManipulator&) = delete;
    CKestoraManipulator& operator=(const CKestoraManipulator&) = delete;
    IKestoraManipulator* Host() const { return m_pManipulator; }

protected:
    CComPtr<IKestoraManipulator> m_pManipulator;
};

class CKestoraTriadManipulator : public CKestoraManipulator {
public:
    explicit CKestoraTriadManipulator(IKestoraManipulator* manipulator);
    // Moves the triad's origin (its axes stay the model's).
    void SetOriginAndAxes(const RePoint<double>& origin);
    RePoint<double> GetOrigin() const;
    bool Show(IKestoraDoc* doc);
    void SetVisible(bool visible);
    void SetSize(long pixels);
    IKestoraTriadManipulator* Triad() const { return m_pTriad; }

private:
    CComPtr<IKestoraTriadManipulator> m_pTriad;
};

// (a x b) measured about `axis`: the angle from a to b in [0, 2 pi),
// counted positive by the right hand about the axis.
double SignedAngleBetween(const double a[3], const double b[3], const double axis[3]);

class CTriadManipulatorHandler : public CComObjectRootEx<CComSingleThreadModel>, public IKestoraManipulatorHandler2 {
public:
    BEGIN_COM_MAP(CTriadManipulatorHandler)
    COM_INTERFACE_ENTRY(IKestoraManipulatorHandler2)
    END_COM_MAP()

    static CComPtr<CTriadManipulatorHandler> Create();

    HRESULT STDMETHODCALLTYPE OnDelete(IUnknown*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDoubleClick(IUnknown*, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnEndDrag(IUnknown*, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnTriadDrag(IUnknown* manipulator, long handle, IUnknown* point) override;
    HRESULT STDMETHODCALLTYPE OnDragStart(IUnknown*, long) override;
    HRESULT STDMETHODCALLTYPE OnEndNoDrag(IUnknown*, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnHandleSelected(IUnknown*, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUpdateDrag(IUnknown*, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnHighlight(IUnknown*, long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStringValue(IUnknown*, long, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnNumberValue(IUnknown*, long, double) override { return S_OK; }

    void SetClient(mgTriadClient* client) { m_pClient = client; }
    void SetLastPoint(const double p[3]);

    mgTriadClient* m_pClient = nullptr;  // borrowed; null once the page lets go
    int m_bStartPending = 1;
    double m_LastPoint[3] = {0, 0, 0};

private:
    void Drag(long handle, IUnknown* point);
};
