// A part's selection: Kestora's selection of macro features marks the scan
// entities, and the add-in's items in Kestora's right-click menu follow the
// selection, the open page and the document's state.
#include "addin/CKestoraDocument.h"

#include "addin/CReveng.h"
#include "addin/DocRegistry.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "deviation/uiDeviationAnalysisPage.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "meshprep/uiMergeMeshPage.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageManager.h"
#include "surface/uiASEWizardPage.h"
#include "view/CDocView.h"

#include <iterator>

// Remembers across calls that OnHighlightNotify has marked an entity, so that a later hover over
// something that is not a feature knows there is a mark to take away. It is one switch for the
// whole add-in, not one per part.
int g_bEntityHighlighted = 0;

namespace {

// Kestora's selection types the items are offered for.
constexpr long kSelNone = 0, kSelFeatureA = 2, kSelRefPlane = 4, kSelFeature = 22;

// One menu item: the callback name, the string ids for its text and hint, and the selection types
// it is registered for. Unused slots of types are 0, which is also kSelNone, so loops must stop at
// typeCount and not at the array's size.
struct MenuItemRow {
    const wchar_t* callback;
    unsigned text, hint;
    long types[3];
    int typeCount;
};

// The items in installed-switch order.
constexpr MenuItemRow kMenuItems[] = {
    {L"DeleteObject", kIdsCtxDeleteText, kIdsCtxDeleteHint, {kSelNone, kSelFeature}, 2},
    {L"Show", kIdsShowText, kIdsShowHint, {kSelNone, kSelFeature, kSelFeatureA}, 3},
    {L"Hide", kIdsHideText, kIdsHideHint, {kSelNone, kSelFeature, kSelFeatureA}, 3},
    {L"FitPlane", kIdsCtxFitPlaneText, kIdsCtxFitPlaneHint, {kSelNone, kSelFeature}, 2},
    {L"FitCylinder", kIdsCtxFitCylinderText, kIdsCtxFitCylinderHint, {kSelNone, kSelFeature}, 2},
    {L"FitSphere", kIdsCtxFitSphereText, kIdsCtxFitSphereHint, {kSelNone, kSelFeature}, 2},
    {L"FitCone", kIdsCtxFitConeText, kIdsCtxFitConeHint, {kSelNone, kSelFeature}, 2},
    {L"ShowTexture", kIdsCtxShowTextureText, kIdsCtxShowTextureHint, {kSelNone, kSelFeature}, 2},
    {L"HideTexture", kIdsCtxHideTextureText, kIdsCtxHideTextureHint, {kSelNone, kSelFeature}, 2},
    {L"ShowTextureForAll", kIdsCtxShowTextureText, kIdsCtxShowTextureHint, {kSelNone, kSelFeature}, 2},
    {L"HideTextureForAll", kIdsCtxHideTextureText, kIdsCtxHideTextureHint, {kSelNone, kSelFeature}, 2},
    {L"HideAll", kIdsCtxHideAllText, kIdsCtxHideAllHint, {kSelNone, kSelFeature, kSelFeatureA}, 3},
    {L"ShowAll", kIdsCtxShowAllText, kIdsCtxShowAllHint, {kSelNone, kSelFeature, kSelFeatureA}, 3},
    {L"ShowAllHiddenSurf", kIdsCtxShowHiddenSurfText, kIdsCtxShowHiddenSurfHint, {kSelNone, kSelFeature, kSelFeatureA}, 3},
    {L"ShowDatumPlane", kIdsShowText, kIdsShowHint, {kSelRefPlane}, 1},
    {L"HideDatumPlane", kIdsHideText, kIdsHideHint, {kSelRefPlane}, 1},
    {L"PreMeshWizard", kIdsCtxMeshPrepText, kIdsCtxMeshPrepHint, {kSelNone, kSelFeature}, 2},
    {L"MeshManipulate", kIdsCmdManipName, kIdsCmdManipHint, {kSelNone, kSelFeature}, 2},
    {L"DevAnalysis", kIdsCtxDevAnalysisText, kIdsCtxDevAnalysisHint, {kSelNone, kSelFeature}, 2},
    {L"CurveWizard", kIdsCmdCurveWizardName, kIdsCmdCurveWizardHint, {kSelNone, kSelFeature}, 2},
    {L"SurfaceWizard", kIdsCtxSurfWizardText, kIdsCtxSurfWizardHint, {kSelNone, kSelFeature}, 2},
    {L"MergeMesh", kIdsCtxMergeText, kIdsCtxMergeHint, {kSelNone, kSelFeature}, 2},
};
// The table is indexed in step with m_bContextItemInstalled, so the two must have the same length.
// The assertion checks the count alone; the order of the rows has to be kept in step with Item by
// hand.
static_assert(std::size(kMenuItems) == kContextMenuItemCount);

// Positions in kMenuItems, in the add-in's installed switches and in the offer and withdraw arrays
// below. Delete is 0 and FitPlane is 3, matching the rows "DeleteObject" and "FitPlane". A new
// item needs its row and its enumerator at the same position.
enum Item {
    Delete, Show, Hide, FitPlane, FitCylinder, FitSphere, FitCone, ShowTexture, HideTexture, ShowTextureAll,
    HideTextureAll, HideAll, ShowAll, ShowHiddenSurf, ShowDatum, HideDatum, PreMesh, Manipulate, DevAnalysis,
    Curve, Surface, Merge
};

// Inserts or removes one item with all its selection types, following the
// add-in's installed switch.
void SetItem(CReveng* addin, int item, bool offered)
{
    // Held by reference, so the assignment at the end updates the add-in's own switch.
    int& installed = addin->m_bContextItemInstalled[item];
    // Returning when the wanted state is already recorded lets callers pass every item on every
    // selection change without a call into Kestora. Without the application object the switch
    // stays as it was, so a later call tries again.
    if (offered == (installed != 0) || !g_pKestoraApp)
        return;
    const MenuItemRow& row = kMenuItems[item];
    // Removal passes the same strings, cookie and selection type as insertion did. The enable
    // callback is the same for all items.
    CComBSTR text(ResString(row.text)), hint(ResString(row.hint)), callback(row.callback),
        enable(L"MeasureRadiusUpdate");
    // Kestora gets one entry per selection type, so "Show" with three types takes three calls and
    // "ShowDatumPlane" takes one.
    for (int i = 0; i < row.typeCount; ++i) {
        long ok = 0;
        if (offered)
            g_pKestoraApp->InsertContextMenuEntry(kestora::kDocPart, addin->m_nCookie, row.types[i], text, callback,
                                                  enable, hint, 0, &ok);
        else
            g_pKestoraApp->RemoveContextMenuEntry(kestora::kDocPart, addin->m_nCookie, row.types[i], text, callback,
                                                  enable, hint, 0, &ok);
    }
    installed = offered ? 1 : 0;  // Kestora's answer is not examined
}

// Returns the class name of the page Kestora itself has open. A document that does not offer
// IKestoraDocExtra gives an empty name, which the callers treat as no page being open.
std::wstring OpenHostPageClass(IKestoraDoc* doc)
{
    CComQIPtr<IKestoraDocExtra> extra(doc);
    CComBSTR name;
    if (extra)
        extra->QueryOpenPageClass(&name);
    return name.str();
}

// Calls f for each non-null entity of one kind. The walk goes by index and reads the count again
// each time round, so f must not add or remove entities of that kind. A return inside f skips just
// that entity, not the rest of the walk.
template <class F>
void ForEach(const ReModel& model, ReModel::EntityKind kind, F f)
{
    for (int i = 0; i < model.GetNumOf(kind); ++i)
        if (ReEntity* e = model.GetEntityOf(kind, i))
            f(e);
}

// True as soon as one texture record holds pixels or is flagged as having an image. A mesh without
// records has none.
bool TextureImagePresent(const ReMesh* mesh)
{
    for (const MeshTextureRecord& r : mesh->m_TextureRecords)
        if (r.m_pPixels || r.m_bImagePresent)
            return true;
    return false;
}

} // namespace

// --- selection ---------------------------------------------------------------------------

HRESULT CKestoraPart::OnSelectionChange()
{
    // While the switch is off, a selection change leaves marks, pages and menus untouched.
    if (!g_bHostSelectionEvents || !m_pHostDoc)
        return S_OK;
    CComPtr<IKestoraSelectionList> selection;
    m_pHostDoc->QuerySelectionList(&selection);
    long count = 0;
    if (selection)
        selection->QuerySelectedCount(&count);
    // The marks are built anew on each change: the old flags go first, then the loop below marks
    // what Kestora lists now. Without this step an entity that has left the selection could keep
    // its mark.
    m_FeatureManager.ClearPickFlags();
    m_ScanModel.m_Model.ClearHighlightedFlag();
    if (count == 0 && (m_Pages.m_pDeviationPage || m_Pages.m_pMergeMeshPage)) {
        // An emptied selection empties the deviation and merge pages: what
        // they picked and the pictures they drew of it go.
        if (auto* deviation =
                static_cast<uiDeviationAnalysisPage_c*>(PageInSlot(m_Pages, &uiPageSlots_c::m_pDeviationPage)))
            deviation->ForgetSelection();
        if (auto* merge =
                static_cast<uiMergeMeshPage_c*>(PageInSlot(m_Pages, &uiPageSlots_c::m_pMergeMeshPage))) {
            for (const auto& [mesh, sub] : merge->m_MergeInputs) {
                mesh->m_bInMerge = 0;
                mesh->m_dwFlag &= ~RE_FLAG_SELECTED;
                if (sub)
                    sub->m_dwFlag &= ~RE_FLAG_SELECTED;
            }
            merge->DetectOverlap();
        }
        // ClearSelection is itself a change to the selection, so the guard is in place before the
        // call and lasts to the end of this block.
        GuardOff quiet(g_bHostClearSelectionEvents);
        m_pHostDoc->ClearSelection(1);
    }
    CComPtr<IKestoraModelView> activeView;
    m_pHostDoc->QueryActiveView(&activeView);
    CDocView* view = nullptr;
    FindDocView(m_pHostDoc, activeView, &view);
    // The filter of the active view's controller decides. The part's own filter, 113 at the start,
    // stands in when the view has no controller.
    const int filter = view ? view->GetPickFilter() : m_nPickFilter;
    // The filter is compared as a whole value, not bit by bit. 48, for example, is 16 + 32 and
    // takes meshes and sub-meshes, while 113 has no case of its own and so takes every type.
    auto accepts = [filter](long type) {
        switch (filter) {
        case 16: return type == OT_MESH;
        case 64: return type == OT_POINTCLOUD;
        case 32: return type == OT_SUBMESH;
        case 48: return type == OT_MESH || type == OT_SUBMESH;
        case 81: return type == OT_MESH || type == OT_POINTCLOUD || type == OT_COLORPOINTCLOUD;
        default: return true;
        }
    };
    // The deselection is handed to the page manager for later because the loop below is still
    // walking Kestora's list by position. Taking an object out at once would shift the ones after
    // it. Without an add-in pointer nothing is posted.
    auto deselectLater = [this](IKestoraFeature* feature) {
        if (m_pAddin)
            m_pAddin->m_PageManager.PostDeselect(feature);
    };
    const bool startOpen = m_Pages.m_pREWizardPage != nullptr;
    // Kestora's selection list counts from 1, so the last valid index is count itself.
    for (long i = 1; selection && i <= count; ++i) {
        long kind = 0;
        selection->QuerySelectedKind(i, &kind);
        CComPtr<IUnknown> object;
        selection->QuerySelectedObject(i, &object);
        CComQIPtr<IKestoraFeature> feature(object);
        // Just macro features can stand for a scan entity. Any other kind leaves entity null and
        // falls to the start page's rule at the end of the loop.
        ReEntity* entity = kind == kestora::kSelFeature ? m_FeatureManager.FindEntityByFeature(feature) : nullptr;
        if (entity) {
            bool ok = accepts(entity->GetObjectType());
            // A sub-mesh gets a stricter test while a page is at work, except on the curve, start,
            // deviation and merge pages, where the pick filter alone decides.
            if (entity->GetObjectType() == OT_SUBMESH && !m_Pages.m_pCurvePage && IsBusy() && !startOpen &&
                !m_Pages.m_pDeviationPage && !m_Pages.m_pMergeMeshPage) {
                ReEntity* working = m_Wizard.m_pWorkingEntity;
                const auto* sub = static_cast<ReSubMesh*>(entity);
                // The sub-mesh has to fit what the page works on. With mesh A as the working
                // entity, a sub-mesh of A passes and one of mesh B is refused; with a working
                // sub-mesh, that same one alone passes. With no working entity, or with a working
                // sub-entity already set, all are refused.
                const bool refused = !working || m_Wizard.m_pWorkingSubEntity ||
                                     (working->GetObjectType() == OT_SUBMESH && working != entity) ||
                                     (working->GetObjectType() == OT_MESH && sub->GetParentMesh() != working) ||
                                     (m_Pages.m_pExtractionPage && filter == 0x20F0000);
                ok = ok && !refused;
            }
            if (ok) {
                entity->m_dwFlag |= RE_FLAG_SELECTED;
                // A feature can be selected in Kestora while its scan entity is hidden, so that
                // case gets a flag of its own beside the normal mark.
                if (!entity->IsShown())
                    entity->m_dwFlag |= RE_FLAG_SELECTED_HIDDEN;
            } else if (feature) {
                // A refused entity is also deselected in Kestora, so that its selection agrees
                // with the marks on the scan model.
                deselectLater(feature);
            }
        } else if (startOpen && feature) {
            // While the start page is open, a selected feature with no scan entity behind it is
            // dropped again unless it is a reference plane. Objects that are not features are left
            // alone.
            long marked = 0;
            selection->QuerySelectedKindMarked(i, 0, &marked);
            if (marked != kestora::kSelRefPlane)
                deselectLater(feature);
        }
    }
    // The split page follows the planes selected in Kestora.
    if (auto* split = PageInSlot(m_Pages, &uiPageSlots_c::m_pMeshSplitPage))
        split->OnPageSelectionChanged();
    // When a page pick is posted, the menus are not updated in this pass. If the page manager has
    // no window, nothing is posted and the menus are updated here after all.
    bool pickPosted = false;
    // The start page, the decomposition page's region pick and the
    // extraction page follow the selection made in Kestora.
    if ((startOpen || m_Pages.m_pMeshDecoPage || m_Pages.m_pExtractionPage) && m_pAddin &&
        m_pAddin->m_PageManager.GetSafeHwnd()) {
        m_pAddin->m_PageManager.PostMessage(WM_RUN_PAGE_PICK, 0, 0);
        pickPosted = true;
    }
    if (!pickPosted)
        UpdatePopupMenus();
    // One repaint for every selection change before Kestora pumps its
    // queue: building host geometry selects and clears many times in a row.
    RequestViewsRedraw(m_pHostDoc);
    return S_OK;
}

HRESULT CKestoraPart::OnHighlightNotify()
{
    if (!m_pHostDoc)
        return S_OK;
    CComPtr<IKestoraSelectionList> selection;
    m_pHostDoc->QuerySelectionList(&selection);
    long kind = 0;
    // Index -1 asks for the object under the mouse instead of a selected one. Without a selection
    // list kind stays 0, which leads to the branch that removes the highlight.
    if (selection)
        selection->QuerySelectedKind(-1, &kind);
    if (kind == kestora::kSelFeature) {
        CComPtr<IUnknown> object;
        selection->QuerySelectedObject(-1, &object);
        CComQIPtr<IKestoraFeature> feature(object);
        if (ReEntity* entity = m_FeatureManager.FindEntityByFeature(feature)) {
            entity->m_dwFlag |= RE_FLAG_HIGHLIGHTED;
            g_bEntityHighlighted = 1;
            RedrawDocumentViews(m_pHostDoc);
        }
    } else if (g_bEntityHighlighted) {
        // The switch limits the clearing and the repaint to the first move off a highlighted
        // entity; further moves over empty space cost nothing.
        g_bEntityHighlighted = 0;
        m_ScanModel.m_Model.ClearHighlightedFlag();
        RedrawDocumentViews(m_pHostDoc);
    }
    return S_OK;
}

// --- the context menu --------------------------------------------------------------------

void CKestoraPart::UpdatePopupMenus()
{
    // The method works in three stages. It counts what is selected and shown, turns that into
    // wishes in offer and a few flags, and lets the edit state and open pages take wishes back.
    // SetItem then passes on just the differences to Kestora, so the later rules override the
    // earlier ones.
    CReveng* addin = m_pAddin;
    if (!g_bConnected || !addin || !m_pHostDoc)
        return;
    const ReModel& model = m_ScanModel.m_Model;
    // With an empty model there is nothing to count, so the listed items are taken out without
    // looking at views or pages.
    if (model.IsEmpty()) {
        for (int item : {Delete, Show, Hide, ShowTexture, HideTexture, ShowTextureAll, HideTextureAll, HideAll,
                         ShowAll, PreMesh, Manipulate, DevAnalysis, Curve, Surface, Merge})
            SetItem(addin, item, false);
        return;
    }
    // Everything starts as not offered; an item appears only if a rule below turns it on.
    bool offer[kContextMenuItemCount] = {};
    long editState = 0;
    m_pHostDoc->QueryEditState(&editState);
    CComPtr<IKestoraSketch> sketch;
    m_pHostDoc->QueryActiveSketch(&sketch);
    // Edit states 1 to 4 or an active sketch count as editing; a state of 0 with no sketch does
    // not. The mesh tools and wizards are dropped for it near the end.
    const bool editing = (editState >= 1 && editState <= 4) || sketch;

    int clouds = 0, meshes = 0, subMeshes = 0, shownSelected = 0, hiddenSelected = 0;
    bool anySelection = false, cloudShown = false, meshShown = false, subShown = false;
    // A selected entity counts by its kind and by whether it is shown.
    auto countSelected = [&](ReEntity* e, int& ofKind, bool& kindShown) {
        ++ofKind;
        anySelection = true;
        if (e->IsShown()) {
            ++shownSelected;
            kindShown = true;
        } else {
            ++hiddenSelected;
        }
    };
    ForEach(model, ReModel::EK_POINTCLOUD, [&](ReEntity* e) {
        // Temporary entities are left out of the counts, so they cannot bring up an item.
        if (e->m_dwFlag & RE_FLAG_TEMPORARY)
            return;
        auto* cloud = static_cast<RePointCloud*>(e);
        if (cloud->IsSelected())
            countSelected(cloud, clouds, cloudShown);
        // Selected points inside a cloud that is not selected as a whole are enough for "Delete",
        // but they do not enter the counts. The search stops at the first hit and is skipped once
        // any selection is known, which matters for large clouds.
        for (int i = 0; i < cloud->GetNumOfPoints() && !anySelection; ++i)
            anySelection = (cloud->GetPointAt(i).m_dwFlag & RE_FLAG_SELECTED) != 0;
    });
    CComPtr<IKestoraModelView> activeView;
    m_pHostDoc->QueryActiveView(&activeView);
    CDocView* view = nullptr;
    if (!FindDocView(m_pHostDoc, activeView, &view))
        return;  // without a view controller the menu stays as it is
    ReMesh* lastSelectedMesh = nullptr;
    // Reset before the walk, because the mesh under the mouse may set it again.
    m_bTextureForAllOffered = 0;
    ForEach(model, ReModel::EK_MESH, [&](ReEntity* e) {
        if (e->m_dwFlag & RE_FLAG_TEMPORARY)
            return;
        auto* mesh = static_cast<ReMesh*>(e);
        // The flag alone is not enough: without image data there would be no texture to show or
        // hide.
        const bool textured = (mesh->m_dwFlag & RE_FLAG_TEXTURED) && TextureImagePresent(mesh);
        if (mesh->IsSelected()) {
            countSelected(mesh, meshes, meshShown);
            lastSelectedMesh = mesh;
            // The item offered is the opposite of the current state. Two selected meshes, one with
            // its texture shown and one without, bring up both items.
            if (mesh->IsShown() && textured)
                offer[mesh->m_nTextureShown ? HideTexture : ShowTexture] = true;
        } else if (mesh == view->m_pHovered && mesh->IsShown() && textured) {
            // The textured mesh under the mouse offers its texture state to all meshes.
            offer[mesh->m_nTextureShown ? HideTextureAll : ShowTextureAll] = true;
            m_bTextureForAllOffered = 1;
        }
        // As with the points of a cloud, one selected face is enough to allow "Delete", and the
        // search ends there.
        for (int i = 0; i < mesh->GetNumOfFaces() && !anySelection; ++i)
            anySelection = (mesh->m_pFaces[i].m_dwFlag & RE_FLAG_SELECTED) != 0;
    });
    if (meshes > 0) {
        // A selection of meshes takes the texture items of its own.
        offer[ShowTextureAll] = offer[HideTextureAll] = false;
        m_bTextureForAllOffered = 0;
    }
    ForEach(model, ReModel::EK_SUBMESH, [&](ReEntity* e) {
        e->m_dwFlag &= ~RE_FLAG_ELEMENT_SELECTION;
        if (e->m_dwFlag & RE_FLAG_TEMPORARY)
            return;
        if (e->IsSelected())
            countSelected(e, subMeshes, subShown);
    });
    // "Hide all" and "Show all" need exactly one selected mesh, nothing else selected with it, and
    // at least one sub-mesh belonging to that mesh.
    if (clouds == 0 && meshes == 1 && subMeshes == 0) {
        bool owns = false;
        ForEach(model, ReModel::EK_SUBMESH, [&](ReEntity* e) {
            owns = owns || static_cast<ReSubMesh*>(e)->GetParentMesh() == lastSelectedMesh;
        });
        offer[HideAll] = offer[ShowAll] = owns;
    }
    // Each direction needs something to act on. Two shown entities and one hidden one in the
    // selection bring up both "Hide" and "Show".
    offer[Hide] = shownSelected > 0;
    offer[Show] = hiddenSelected > 0;
    const bool busy = IsBusy() != 0;
    if (busy && m_Wizard.m_pWorkingEntity) {
        ReEntity* working = m_Wizard.m_pWorkingEntity;
        const long type = working->GetObjectType();
        // If the page's working entity is itself selected, "Hide" and "Delete" go but "Show" may
        // stay. If just part of it is selected, "Show" goes as well.
        bool withdraw = working->IsSelected();
        if (!withdraw) {
            const bool elementSelection = (working->m_dwFlag & RE_FLAG_ELEMENT_SELECTION) != 0;
            withdraw = (type == OT_MESH && (elementSelection || (m_Wizard.m_pWorkingSubEntity &&
                                                                 m_Wizard.m_pWorkingSubEntity->IsSelected()))) ||
                       (type == OT_SUBMESH && elementSelection) ||
                       ((type == OT_POINTCLOUD || type == OT_COLORPOINTCLOUD) &&
                        static_cast<RePointCloud*>(working)->m_nNumOfSelectedPoints != 0);
            if (withdraw)
                offer[Show] = false;
        }
        if (withdraw) {
            offer[Hide] = false;
            // Clearing this is what withholds "Delete" further down.
            anySelection = false;
        }
    }
    // The wizards accept any shown selected entity, the mesh tools need a shown mesh or sub-mesh.
    // A selected cloud alone therefore leads to "PreMeshWizard" and "CurveWizard" but not to
    // "MergeMesh".
    bool wizardStart = false, meshTools = false;
    if (!busy) {
        wizardStart = cloudShown || meshShown || subShown;
        meshTools = meshShown || subShown;
    } else {
        // An open page drops the texture items of the selected meshes; those for all meshes are
        // not affected here.
        offer[ShowTexture] = offer[HideTexture] = false;
    }
    if (m_Pages.m_pMeshDecoPage || m_Pages.m_pCurvePage || m_Pages.m_pAutoAlignPage || m_Pages.m_pAutoTrimPage) {
        anySelection = false;
        offer[Hide] = false;
    }
    uiASEWizardPage_c* extraction = OpenExtractionPage(&m_Pages);
    if (extraction) {
        anySelection = false;
        // Results selected on the page turn the offer round: "Hide" then
        // hides them (and the page lists them as hidden).
        if (!extraction->m_Selection.empty())
            offer[Hide] = !offer[Hide];
        // This has to come after the reversal above, which could otherwise turn "Hide" on again
        // during curve editing.
        if (extraction->IsUVCurveEditChecked())
            offer[Hide] = false;
    }
    const std::wstring hostPage = OpenHostPageClass(m_pHostDoc);
    bool manipulateAllowed = true;
    // Any page of Kestora's own blocks "Delete" and "MeshManipulate", except the class named here.
    // The appearance and material dialogs block "Hide" too.
    if (!hostPage.empty() && hostPage != L"apiSamplePage_c") {
        anySelection = false;
        manipulateAllowed = false;
        if (hostPage == L"appearanceDlg_c" || hostPage == L"materialEditorDlg_c")
            offer[Hide] = false;
    }
    // Nothing an open page works on is offered for deletion.
    bool deleteAllowed = anySelection && !SelectionDeleteReachesPage();
    const bool toolPage = m_Pages.m_pDeviationPage || m_Pages.m_pMeshManipulationPage || m_Pages.m_pMergeMeshPage;
    bool devAllowed = true, mergeAllowed = true, surfaceAllowed = true;
    // Clearing wizardStart drops both wizards' entries. Of the mesh tools, the deviation page
    // leaves "DevAnalysis", the merge page leaves "MeshManipulate" and "MergeMesh", and the
    // manipulation page by itself leaves all three.
    if (toolPage) {
        deleteAllowed = false;
        for (int item : {Show, Hide, ShowAll, HideAll, ShowTexture, HideTexture, ShowTextureAll, HideTextureAll})
            offer[item] = false;
        wizardStart = false;
        surfaceAllowed = false;
        if (m_Pages.m_pDeviationPage) {
            manipulateAllowed = false;
            mergeAllowed = false;
        }
        if (m_Pages.m_pMergeMeshPage)
            devAllowed = false;
    }

    // Deleting needs an edit state outside 1 to 4, no active sketch and a selection that no rule
    // above has withheld.
    SetItem(addin, Delete, editState < 1 || editState > 4 ? (!sketch && deleteAllowed) : false);
    SetItem(addin, Show, offer[Show]);
    SetItem(addin, Hide, offer[Hide]);
    // The four fit items are kept out whatever is selected.
    for (int item : {FitPlane, FitCylinder, FitSphere, FitCone})
        SetItem(addin, item, false);
    SetItem(addin, ShowTexture, offer[ShowTexture]);
    SetItem(addin, HideTexture, offer[HideTexture]);
    // Offered only over a hovered mesh, so never without the view's hovered object.
    SetItem(addin, ShowTextureAll, offer[ShowTextureAll] && view->m_pHovered);
    SetItem(addin, HideTextureAll, offer[HideTextureAll] && view->m_pHovered);
    SetItem(addin, HideAll, offer[HideAll]);
    SetItem(addin, ShowAll, offer[ShowAll]);
    // Offered while the extraction page is open and has at least one result on its hidden list.
    SetItem(addin, ShowHiddenSurf, extraction && !extraction->m_Hidden.empty());

    // Reference planes, while a page that works with them is open.
    bool showDatum = false, hideDatum = false;
    const bool datumPage = m_Pages.m_pREWizardPage || m_Pages.m_pAutoAlignPage || m_Pages.m_pMeshDecoPage ||
                           m_Pages.m_pExtractionPage || m_Pages.m_pCullDataPage || m_Pages.m_pMeshSmoothPage ||
                           m_Pages.m_pMeshDoctorPage || m_Pages.m_pMeshSplitPage || m_Pages.m_pCurvePage;
    // With none of these pages open both switches stay false, and the two plane items are removed
    // below.
    if (datumPage) {
        CComPtr<IKestoraSelectionList> selection;
        m_pHostDoc->QuerySelectionList(&selection);
        long count = 0, p1 = 0, p2 = 0;
        if (selection)
            selection->QuerySelectedCount(&count);
        bool other = false;
        for (long i = 1; i <= count && !other; ++i) {
            long kind = 0;
            selection->QuerySelectedKind(i, &kind);
            if (kind != kSelRefPlane) {
                // One selected object that is not a reference plane rules out both plane items.
                // With the curve page open such objects are passed over and the planes still
                // count.
                other = !m_Pages.m_pCurvePage;
                continue;
            }
            CComPtr<IUnknown> object;
            selection->QuerySelectedObject(i, &object);
            CComQIPtr<IKestoraFeature> plane(object);
            long code = 0;
            if (plane)
                plane->QueryDisplayCode(&code);
            // Display code 1 counts toward "Show" and code 2 toward "Hide"; other codes, and
            // objects that are not features, count for neither.
            p1 += code == 1;
            p2 += code == 2;
        }
        if (!other) {
            // "Show" takes precedence. Planes with codes 1, 2 and 2 give p1 = 1 and p2 = 2, so
            // "Show" is offered and "Hide" is not.
            showDatum = p1 > 0;
            hideDatum = p1 == 0 && p2 > 0;
        }
    }
    SetItem(addin, ShowDatum, showDatum);
    SetItem(addin, HideDatum, hideDatum);

    // Applied after all page rules, so none of them can bring a tool back during editing.
    // "SurfaceWizard" goes too, since it depends on meshTools.
    if (editing)
        wizardStart = meshTools = devAllowed = mergeAllowed = manipulateAllowed = false;
    SetItem(addin, PreMesh, wizardStart);
    SetItem(addin, Curve, wizardStart);
    SetItem(addin, Manipulate, meshTools && manipulateAllowed);
    SetItem(addin, DevAnalysis, meshTools && devAllowed);
    SetItem(addin, Surface, meshTools && surfaceAllowed);
    SetItem(addin, Merge, meshTools && mergeAllowed);
}

void CKestoraPart::WithdrawContextMenus(IKestoraFeature* feature)
{
    CReveng* addin = m_pAddin;
    // Features with no scan entity in this part leave the menu as it is.
    if (!addin || !m_pHostDoc || !m_FeatureManager.FindEntityByFeature(feature))
        return;
    // This method can take items out but not put any in; UpdatePopupMenus offers them again when
    // its rules allow it.
    bool withdraw[kContextMenuItemCount] = {};
    long editState = 0;
    m_pHostDoc->QueryEditState(&editState);
    CComPtr<IKestoraSketch> sketch;
    m_pHostDoc->QueryActiveSketch(&sketch);
    if ((editState >= 1 && editState <= 4) || sketch)
        for (int item : {PreMesh, Curve, Manipulate, DevAnalysis, Surface, Merge})
            withdraw[item] = true;
    const std::wstring hostPage = OpenHostPageClass(m_pHostDoc);
    if (!hostPage.empty() && hostPage != L"apiSamplePage_c") {
        // Any such page withdraws these two; "Show" and "Hide" go just for the appearance and
        // material dialogs.
        withdraw[Delete] = withdraw[Manipulate] = true;
        if (hostPage == L"appearanceDlg_c" || hostPage == L"materialEditorDlg_c")
            withdraw[Show] = withdraw[Hide] = true;
    }
    // Items that are not installed pass through SetItem without a call into Kestora, so repeated
    // withdrawals cost nothing.
    for (int item : {PreMesh, Curve, Manipulate, DevAnalysis, Surface, Merge, Delete, Show, Hide})
        if (withdraw[item])
            SetItem(addin, item, false);
}
