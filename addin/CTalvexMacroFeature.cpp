/*
 * Answers Kestora's macro-feature callbacks and, while the add-in is not connected, sets up just
 * enough for them to work. The first callback for a document takes the application pointer, loads
 * the resources, creates the message window and registers the open documents without an add-in.
 * Later callbacks find their part in the document registry and bring the classic Show and Hide
 * items in line with its selection. The document of the latest start callback is kept in a global,
 * through which ShowHideSelected finds its part when one of those items is chosen.
 */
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

namespace {

// A document object with no add-in for every open, unregistered document.
void RegisterOpenDocumentsUnattached()
{
    CComPtr<IKestoraDoc> doc;
    g_pKestoraApp->QueryFirstDocument(&doc);
    while (doc) {
        RegisterDocument(nullptr, doc);
        CComPtr<IKestoraDoc> next;
        doc->QueryNextDocument(&next);
        // An empty next pointer ends the walk. RegisterDocument skips documents that already have
        // an entry, so the walk can be repeated.
        doc = std::move(next);
    }
}

} // namespace

HRESULT CTalvexMacroFeature::StartOnDemand(IUnknown* app, IUnknown* doc, IUnknown* feature, VARIANT* answer)
{
    return ComBarrier([&] { return Start(app, doc, feature, answer); });
}

HRESULT CTalvexMacroFeature::ValidateEntity(IUnknown*, IUnknown* doc, IUnknown* feature, VARIANT* message)
{
    return ComBarrier([&] { return Validate(doc, feature, message); });
}

// The answer is set to 0 before anything can fail, so each early return leaves a valid variant. A
// failure to get the application or the resources returns before the document is listed, and the
// next callback tries again.
HRESULT CTalvexMacroFeature::Start(IUnknown* app, IUnknown* docObject, IUnknown* feature, VARIANT* answer)
{
    if (!answer)
        return E_POINTER;
    VariantInit(answer);
    answer->vt = VT_I4;
    answer->lVal = 0;
    CComQIPtr<IKestoraDoc> doc(docObject);
    // Set on every call, connected or not, because ShowHideSelected has no document argument and
    // works on this one.
    g_pFeatureCallbackDoc = doc;

    const bool known = std::find(g_OnDemandDocuments.begin(), g_OnDemandDocuments.end(), doc) != g_OnDemandDocuments.end();
    if (!g_bConnected && doc && !known) {
        g_pKestoraApp = CComQIPtr<IKestoraApp>(app);
        if (!g_pKestoraApp)
            return S_FALSE;
        ReadKestoraRevision(g_pKestoraApp);
        if (!LoadResourceDll())
            return S_FALSE;
        // Detach hands the reference over to the list, which holds plain pointers;
        // UnregisterDocument releases it.
        g_OnDemandDocuments.push_back(CComPtr<IKestoraDoc>(doc).Detach());
        CreateMsgWnd();
        long kind = 0;
        doc->QueryKind(&kind);
        // CreatePartDocument does not look for an existing entry, so the check has to come first.
        // The walk below then skips this document.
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
        // The part's context-menu items for this feature (a part without an
        // add-in has none), then the classic Show and Hide items.
        CComQIPtr<IKestoraFeature> hostFeature(feature);
        part->WithdrawContextMenus(hostFeature);
        // Runs while the add-in is connected too; the call then withdraws items left from the time
        // before.
        UpdateShowHideMenus(part);
    }
    return S_OK;
}

// Leaves the message untouched when there is nothing to report, and returns S_OK in either case.
HRESULT CTalvexMacroFeature::Validate(IUnknown* docObject, IUnknown* featureObject, VARIANT* message)
{
    if (!g_bFeatureCallbacksLive)
        return S_OK;
    CComQIPtr<IKestoraDoc> doc(docObject);
    CKestoraPart* part = nullptr;
    if (FindPartDocument(doc, &part) && message) {
        CComQIPtr<IKestoraFeature> feature(featureObject);
        ReEntity* entity = part->m_FeatureManager.FindEntityByFeature(feature);
        // Both counts must be zero: a mesh with vertices but no faces is not reported as empty.
        const bool emptyMesh = entity && entity->GetObjectType() == OT_MESH &&
                               static_cast<ReMesh*>(entity)->GetNumOfFaces() == 0 &&
                               static_cast<ReMesh*>(entity)->GetNumOfVertices() == 0;
        // A part stored without its scan data still lists the features: each
        // says it holds nothing, and the user hears why once.
        const bool dataAbsent = !entity && part->m_bStreamAbsent;
        if (emptyMesh || dataAbsent) {
            VariantInit(message);
            message->vt = VT_BSTR;
            // Detach leaves the string to the caller, who frees it with the variant.
            message->bstrVal = CComBSTR(ResString(kIdsMeshFeatureEmpty)).Detach();
        }
        if (dataAbsent && !part->m_bStreamAbsentReported) {
            // Set before the box opens, so a validation that runs while it is up does not ask a
            // second time.
            part->m_bStreamAbsentReported = 1;
            AskUserResource(kIdsModelStreamMissing, kestora::kIconWarning, 0);
        }
    }
    return S_OK;
}

// The two member flags record which items are in the menus, so each is inserted once and removed
// only if it was added. They belong to this object, not to the part.
void CTalvexMacroFeature::UpdateShowHideMenus(CKestoraPart* part)
{
    if (!part || !g_pKestoraApp)
        return;
    // Adds or removes one item for two document kinds and two selection kinds, four entries in
    // all. Removal passes the same text and callback as insertion, so both must be built from the
    // same resource strings.
    auto change = [](bool add, unsigned textId, const wchar_t* target, unsigned tailId) {
        CComBSTR text(ResString(textId)), callback(std::wstring(target) + ResString(tailId));
        CComPtr<IKestoraFrame> frame;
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
    };
    auto show = [&](bool add) { change(add, kIdsShowText, L"TALVEX@ShowMenu,", kIdsShowHint); };
    auto hide = [&](bool add) { change(add, kIdsHideText, L"TALVEX@HideMenu,", kIdsHideHint); };

    ReModel& model = part->m_ScanModel.m_Model;
    // With nothing to show, or with the add-in connected, both items are withdrawn and the flags
    // cleared, whatever the selection.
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
            // Done before the filter below, so the flag is cleared on every sub-mesh, including
            // temporary and unselected ones.
            if (k == ReModel::EK_SUBMESH)
                e->SetFlag(0x10000, 0);
            if (e->IsTemporary() || !e->IsSelected())
                continue;
            (e->IsShown() ? selectedShown : selectedHidden)++;
        }
    // Show is offered for selected entities that are hidden, Hide for those that are shown. With
    // two shown and one hidden selected, both items appear; with only the two shown, Show is
    // withdrawn.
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
    CComPtr<IKestoraDoc> active;
    g_pKestoraApp->QueryActiveDocument(&active);
    CKestoraPart* part = nullptr;
    if (!FindPartDocument(g_pFeatureCallbackDoc, &part) || part->m_ScanModel.m_Model.IsEmpty())
        return;
    CComPtr<IKestoraModelView> view;
    CComPtr<IKestoraFeatureManager> manager;
    if (active) {
        active->QueryActiveView(&view);
        active->QueryFeatureManager(&manager);
    }
    // Tree updates, view graphics and the feature-tree events are all off while the entities
    // change. Nothing may return between here and the lines that switch them back on.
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
    // When setting 131 is on, the views are redrawn once with it off, then it is restored for the
    // redraw below. When it is off, only that last redraw takes place.
    if (on) {
        g_pKestoraApp->WriteSettingSwitch(131, VARIANT_FALSE);
        RedrawDocumentViews(active);
        g_pKestoraApp->WriteSettingSwitch(131, VARIANT_TRUE);
    }
    RedrawDocumentViews(active);
}
