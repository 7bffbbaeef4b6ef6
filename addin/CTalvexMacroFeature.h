// The add-in's macro-feature class: Kestora asks it about a feature's state
// (also while the add-in is not connected, which starts the add-in on
// demand) and lets it validate the feature when it rebuilds.
#pragma once

#include "addin/AddinCom.h"

class CKestoraPart;

class CTalvexMacroFeature : public IKestoraComFeature, public CRefCounted {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
    ULONG STDMETHODCALLTYPE Release() override { return Down(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

    HRESULT STDMETHODCALLTYPE StartOnDemand(IUnknown* app, IUnknown* doc, IUnknown* feature, VARIANT* answer) override;
    HRESULT STDMETHODCALLTYPE ValidateEntity(IUnknown* app, IUnknown* doc, IUnknown* feature, VARIANT* message) override;

    // Offers the classic Show and Hide items for the part's selected scan
    // entities while the add-in is not connected.
    void UpdateShowHideMenus(CKestoraPart* part);

    int m_bShowMenuAdded = 0;
    int m_bHideMenuAdded = 0;
};

// Shows or hides the selected entities of the part of the last macro-feature
// callback (the targets of the classic Show and Hide items).
void ShowHideSelected(int show);
