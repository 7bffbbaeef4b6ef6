// The add-in's macro-feature class: Kestora asks it about a feature's state
// (also while the add-in is not connected, which starts the add-in on
// demand) and lets it validate the feature when it rebuilds.
#pragma once

#include "addin/AddinCom.h"
#include "addin/ComBarrier.h"
#include "addin/TalvexClassIds.h"

class CKestoraPart;

class CTalvexMacroFeature : public CComObjectRootEx<CComSingleThreadModel>,
                            public CComCoClass<CTalvexMacroFeature, &CLSID_TalvexMacroFeature>,
                            public IKestoraComFeature {
public:
    DECLARE_BARRIER_CREATOR(CTalvexMacroFeature)
    DECLARE_REGISTRY_CLASS(L"TALVEX.TalvexMacroFeature.20", L"TALVEX.TalvexMacroFeature", nullptr,
                           THREADFLAGS_APARTMENT | REGFLAG_CURVER)

    BEGIN_COM_MAP(CTalvexMacroFeature)
    COM_INTERFACE_ENTRY(IKestoraComFeature)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE StartOnDemand(IUnknown* app, IUnknown* doc, IUnknown* feature, VARIANT* answer) override;
    HRESULT STDMETHODCALLTYPE ValidateEntity(IUnknown* app, IUnknown* doc, IUnknown* feature, VARIANT* message) override;

    // Offers the classic Show and Hide items for the part's selected scan
    // entities while the add-in is not connected.
    void UpdateShowHideMenus(CKestoraPart* part);

    int m_bShowMenuAdded = 0;
    int m_bHideMenuAdded = 0;

private:
    // The bodies of the two callbacks, run behind the exception barrier.
    HRESULT Start(IUnknown* app, IUnknown* doc, IUnknown* feature, VARIANT* answer);
    HRESULT Validate(IUnknown* doc, IUnknown* feature, VARIANT* message);
};

// Shows or hides the selected entities of the part of the last macro-feature
// callback (the targets of the classic Show and Hide items).
void ShowHideSelected(int show);
