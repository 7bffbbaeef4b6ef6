#include "addin/CTalvexMacroFeature.h"

#include "addin/CKestoraDocument.h"
#include "addin/DocRegistry.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/TalvexMsgWnd.h"
#include "features/FeatureGuards.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"

#include <algorithm>

HRESULT CTalvexMacroFeature::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IKestoraComFeature)
        *out = static_cast<IKestoraComFeature*>(this);
    if (!*out)
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

namespace {

// A document object with no add-in for every open, unregistered document.
void RegisterOpenDocumentsUnattached()
{
    IKestoraDoc* doc = nullptr;
    g_pKestoraApp->QueryFirstDocument(&doc);
    while (doc) {
        RegisterDocument(nullptr, doc);
        IKestoraDoc* next = nullptr;
        doc->QueryNextDocument(&next);
        doc->Release();
        doc = next;
    }
}

} // namespace

HRESULT CTalvexMacroFeature::StartOnDemand(IUnknown* app, IUnknown* docObject, IUnknown* feature, VARIANT* answer)
{
    if (!answer)
        return E_POINTER;
    VariantInit(answer);
    answer->vt = VT_I4;
    answer->lVal = 0;
    IKestoraDoc* doc = QueryAs<IKestoraDoc>(docObject, IID_IKestoraDoc);
    SafeRelease(g_pFeatureCallbackDoc);
    g_pFeatureCallbackDoc = doc;  // takes the reference

    const bool known = std::find(g_OnDemandDocuments.begin(), g_OnDemandDocuments.end(), doc) != g_OnDemandDocuments.end();
    if (!g_bConnected && doc && !known) {
        IKestoraApp* host = QueryAs<IKestoraApp>(app, IID_IKestoraApp);
        SafeRelease(g_pKestoraApp);
        g_pKestoraApp = host;
        if (!g_pKestoraApp)
            return S_FALSE;
        ReadKestoraRevision(g_pKestoraApp);
        if (!LoadResourceDll())
            return S_FALSE;
        doc->AddRef();
        g_OnDemandDocuments.push_back(doc);
        CreateMsgWnd();
        long kind = 0;
        doc->QueryKind(&kind);
        if (kind == kestora::kDocPart && !FindPartDocument(doc, nullptr))
            CreatePartDocument(nullptr, doc);
        RegisterOpenDocumentsUnattached();
    }
    if (!g_bFeatureCallbacksLive) {
        answer->lVal = 0;
        return S_OK;
    }
    answer->lVal = g_bFeatureStateChanging ? 4 : 6;
    CKestoraPart* part = nullptr;
    if (FindPartDocument(doc, &part)) {
        // The part's context-menu items follow with the selection handling;
        // a part without an add-in has none.
        (void)feature;
        UpdateShowHideMenus(part);
    }
    return S_OK;
}

HRESULT CTalvexMacroFeature::ValidateEntity(IUnknown*, IUnknown* docObject, IUnknown* featureObject, VARIANT* message)
{
    if (!g_bFeatureCallbacksLive)
        return S_OK;
    IKestoraDoc* doc = QueryAs<IKestoraDoc>(docObject, IID_IKestoraDoc);
    CKestoraPart* part = nullptr;
    if (FindPartDocument(doc, &part) && message) {
        IKestoraFeature* feature = QueryAs<IKestoraFeature>(featureObject, IID_IKestoraFeature);
        ReEntity* entity = part->m_FeatureManager.FindEntityByFeature(feature);
        if (entity && entity->GetObjectType() == OT_MESH && static_cast<ReMesh*>(entity)->GetNumOfFaces() == 0 &&
            static_cast<ReMesh*>(entity)->GetNumOfVertices() == 0) {
            VariantInit(message);
            message->vt = VT_BSTR;
            message->bstrVal = CBstr(ResString(kIdsMeshFeatureEmpty)).Detach();
        }
        SafeRelease(feature);
    }
    SafeRelease(doc);
    return S_OK;
}

void CTalvexMacroFeature::UpdateShowHideMenus(CKestoraPart* part)
{
    if (!part || !g_pKestoraApp)
        return;
    auto change = [](bool add, unsigned textId, const wchar_t* target, unsigned tailId) {
        CBstr text(ResString(textId)), callback(std::wstring(target) + ResString(tailId));
        IKestoraFrame* frame = nullptr;
        if (add)
            g_pKestoraApp->QueryMainFrame(&frame);
        for (long docKind : {1L, 2L})
            for (long selKind : {0L, 22L}) {
                long ok = 0;
                if (add && frame)
                    frame->InsertClassicMenuEntry(docKind, selKind, text, callback, 0, 0, &ok);
                else if (!add)
                    g_pKestoraApp->RemoveClassicMenuEntry(docKind, selKind, text, callback, 0, 0, &ok);
            }
        SafeRelease(frame);
    };
    auto show = [&](bool add) { change(add, kIdsShowText, L"TALVEX@ShowMenu,", kIdsShowHint); };
    auto hide = [&](bool add) { change(add, kIdsHideText, L"TALVEX@HideMenu,", kIdsHideHint); };

    ReModel& model = part->m_ScanModel.m_Model;
    if (model.IsEmpty() || g_bConnected) {
        if (m_bShowMenuAdded)
            show(false);
        if (m_bHideMenuAdded)
            hide(false);
        m_bShowMenuAdded = m_bHideMenuAdded = 0;
        return;
    }
    int selectedShown = 0, selectedHidden = 0;
    for (ReModel::EntityKind k : {ReModel::EK_POINTCLOUD, ReModel::EK_MESH, ReModel::EK_SUBMESH})
        for (int i = 0; i < model.GetNumOf(k); ++i) {
            ReEntity* e = model.GetEntityOf(k, i);
            if (!e)
                continue;
            if (k == ReModel::EK_SUBMESH)
                e->SetFlag(0x10000, 0);
            if (e->IsTemporary() || !e->IsSelected())
                continue;
            (e->IsShown() ? selectedShown : selectedHidden)++;
        }
    if (!selectedHidden) {
        if (m_bShowMenuAdded)
            show(false);
        m_bShowMenuAdded = 0;
    } else if (!m_bShowMenuAdded) {
        show(true);
        m_bShowMenuAdded = 1;
    }
    if (selectedShown) {
        if (!m_bHideMenuAdded)
            hide(true);
        m_bHideMenuAdded = 1;
    } else {
        if (m_bHideMenuAdded)
            hide(false);
        m_bHideMenuAdded = 0;
    }
}

void ShowHideSelected(int show)
{
    if (!g_pKestoraApp)
        return;
    IKestoraDoc* active = nullptr;
    g_pKestoraApp->QueryActiveDocument(&active);
    CKestoraPart* part = nullptr;
    if (!FindPartDocument(g_pFeatureCallbackDoc, &part) || part->m_ScanModel.m_Model.IsEmpty()) {
        SafeRelease(active);
        return;
    }
    IKestoraModelView* view = nullptr;
    IKestoraFeatureManager* manager = nullptr;
    if (active) {
        active->QueryActiveView(&view);
        active->QueryFeatureManager(&manager);
    }
    if (manager)
        manager->EnableTreeUpdate(VARIANT_FALSE);
    if (view)
        view->EnableGraphicsUpdate(VARIANT_FALSE);
    g_bFeatureTreeEvents = 0;
    if (show)
        part->m_FeatureManager.ShowSelectedEntities(0);
    else
        part->m_FeatureManager.HideSelectedEntities(0);
    if (manager)
        manager->EnableTreeUpdate(VARIANT_TRUE);
    if (view)
        view->EnableGraphicsUpdate(VARIANT_TRUE);
    g_bFeatureTreeEvents = 1;
    VARIANT_BOOL on = 0;
    g_pKestoraApp->ReadSettingSwitch(131, &on);
    if (on) {
        g_pKestoraApp->WriteSettingSwitch(131, VARIANT_FALSE);
        RedrawDocumentViews(active);
        g_pKestoraApp->WriteSettingSwitch(131, VARIANT_TRUE);
    }
    RedrawDocumentViews(active);
    SafeRelease(manager);
    SafeRelease(view);
    SafeRelease(active);
}
