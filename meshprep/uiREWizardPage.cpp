// The wizard's start page: the user picks the mesh, sub-mesh or point cloud
// to prepare (mesh preparation) or the mesh to make surfaces from (surface
// wizard), and Next takes it on.
#include "meshprep/uiMeshPrepPages.h"
#include "meshprep/MeshPrepCommon.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/FeatureGuards.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kernel/algo/MeshManifold.h"
#include "pages/uiPageManager.h"
#include "talvexres/ResourceIds.h"

#include <algorithm>
#include <cstdio>

using namespace meshprep;

namespace {

// A count line of the page message: "%d" of the resource text replaced.
std::wstring CountLine(unsigned id, int count)
{
    // Only the first "%d" is replaced: "%d points" with 12 becomes "12 points". A text without the
    // placeholder comes back unchanged.
    std::wstring text = Text(id);
    const size_t at = text.find(L"%d");
    if (at != std::wstring::npos)
        text.replace(at, 2, std::to_wstring(count));
    return text;
}

// Switches the host-selection sync off for a scope, so that the part ignores
// the host events its own selections cause.
struct SyncOff {
    // The former value is put back rather than a fixed 1, so a scope opened inside another one
    // leaves the sync off until the outer one ends.
    int saved = g_bHostSelectionSync;
    SyncOff() { g_bHostSelectionSync = 0; }
    ~SyncOff() { g_bHostSelectionSync = saved; }
};

// The surfaces are made on a manifold, consistently oriented mesh: a mesh
// that is not is repaired first, a bounded number of passes.
void RepairWorkingMesh(ReMesh& mesh, uiWizardState_s& wizard)
{
    if (!mesh.Analysis(0)) {
        TellUser(kIdsMeshRepaired);
        const ReManifoldResult r = RepairNonManifold(mesh);
        // The model counts as changed only if the repair really removed faces or split vertices.
        // OnPageClosing rolls back on cancel when this flag is set.
        if (r.nFacesRemoved + r.nVerticesSplit > 0)
            wizard.m_bModelChangedByPage = 1;
        // The first analysis describes the mesh before the repair, so it is run again.
        mesh.Analysis(0);
    }
    if (mesh.AdjustFaceNormal()) {
        wizard.m_bModelChangedByPage = 1;
        // Turned faces change the orientation counts: the analysis stays
        // current for the steps that bring it up to date piece by piece.
        mesh.Analysis(0);
    }
}

} // namespace

// Returns 1 for mesh preparation and 0 for the surface wizard. Without a wizard state it also
// answers 1.
int uiREWizardPage_c::Mode() const
{
    const MeshPrepPart s = State();
    return !s.wizard || s.wizard->m_Kind == uiWizardKind::MeshPreparation ? 1 : 0;
}

int uiREWizardPage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    const MeshPrepPart s = State();
    if (!s.model || !s.features || !s.wizard)
        return 0;
    const int mode = Mode();
    if (!OpenHostPage(Text(mode == 1 ? kIdsMeshPrepTitle : kIdsSurfWizardTitle), 4119))
        return 0;
    CComPtr<IKestoraPageGroup> group;
    CComBSTR caption(Text(mode == 1 ? kIdsMeshPrepEntityGroup : kIdsWorkEntityCaption).c_str());
    m_pHostPage->InsertGroup(10006, caption, 12, &group);
    // The callback captures this page, so the list must be disconnected before the page goes away;
    // OnPageClosed does that.
    m_EntityList.Create(group, 10007, Text(kIdsWorkEntityCaption), Text(kIdsWorkEntityTip), s.model, 10005,
                        [this](DISPID event, long, const std::wstring&) { OnListEvent(event); });
    m_pHostPage->Show();
    m_bNextEnabled = 0;
    // Gives the list its selected look at once, without waiting for a focus event.
    OnListEvent(kListOnSetFocus);

    // A new wizard run shows no region of an earlier decomposition or split.
    ReModel& model = s.model->m_Model;
    // Clears just the working-region bit; other bits in m_nMark are kept.
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i)
        static_cast<ReSubMesh*>(model.GetEntityOf(ReModel::EK_SUBMESH, i))->m_nMark &= ~RE_SUBMESH_WORKING_REGION;

    uiWizardState_s& wizard = *s.wizard;
    if (ReEntity* working = wizard.m_pWorkingEntity) {
        // Back from a later step: the working entity stays.
        ReEntity* named = wizard.m_pWorkingSubEntity ? wizard.m_pWorkingSubEntity : working;
        SetListNames({named->GetName()});
        // Marks the page as reopened with an entity already in work. OnForwardRequested then makes
        // no second backup, and OnSelectionChanged knows what to undo if another entity is picked.
        m_pOpenedEntity = working;
        SyncOff quiet;
        s.features->SelectEntity(working, 1);
        UpdateMessage();
    } else {
        // Takes over an entity that was already selected when the page opened.
        OnSelectionChanged();
    }
    return 1;
}

void uiREWizardPage_c::OnSelectionChanged()
{
    // While the page is closing, selection changes must not replace the working entity that the
    // closing code still uses.
    if (m_bClosing)
        return;
    const MeshPrepPart s = State();
    if (!s.model || !s.features || !s.wizard)
        return;
    SyncOff quiet;
    uiWizardState_s& wizard = *s.wizard;
    ReEntity* previous = wizard.m_pWorkingEntity;
    ReEntity* found = nullptr;
    const int mode = Mode();
    ReModel& model = s.model->m_Model;
    // Looks for a selected entity other than the current one. If several are selected the first
    // wins, in the order clouds, meshes, sub-meshes, and the other visible ones are deselected.
    for (ReModel::EntityKind kind : {ReModel::EK_POINTCLOUD, ReModel::EK_MESH, ReModel::EK_SUBMESH}) {
        for (int i = 0; i < model.GetNumOf(kind); ++i) {
            ReEntity* e = model.GetEntityOf(kind, i);
            if (e == previous || !e->IsSelected())
                continue;
            // Surfaces are not made from point clouds, so in that mode a selected cloud is
            // deselected even if it is hidden.
            if (mode == 0 && kind == ReModel::EK_POINTCLOUD) {
                s.features->SelectEntity(e, 0);
                continue;
            }
            if (!e->IsShown())
                continue;
            if (!found)
                found = e;
            else
                s.features->SelectEntity(e, 0);
        }
    }
    ReEntity* working = found;
    // A new pick replaces the old one. With A as working entity and B newly selected, the loop
    // skips A and finds B, then A is deselected and B takes over.
    if (found && previous)
        s.features->SelectEntity(previous, 0);
    // Without a new pick the old entity stays only while it is still selected and shown; otherwise
    // the page has no working entity.
    if (!found && previous && previous->IsSelected() && previous->IsShown())
        working = previous;

    if (working != previous) {
        SetListNames({});
        if (working) {
            // Reached with the reopened entity when it was deselected and then picked again; it
            // appears under the name of its sub-mesh once more.
            const std::wstring name = wizard.m_pWorkingSubEntity && working == m_pOpenedEntity
                                          ? wizard.m_pWorkingSubEntity->GetName()
                                          : working->GetName();
            if (m_pOpenedEntity && m_pOpenedEntity != working) {
                // Another entity replaces the one the page came back with:
                // undo what the wizard did to that one first.
                if (wizard.m_bModelChangedByPage) {
                    // The changes were made to the reopened entity, so it is made the working
                    // entity again for the rollback. The new pick is stored at the end of the
                    // method.
                    wizard.m_pWorkingEntity = m_pOpenedEntity;
                    s.features->RollBack(1);
                    s.features->SelectEntity(working, 1);
                } else if (ReEntity* sub = wizard.m_pWorkingSubEntity) {
                    // Nothing was changed, so it is enough to discard the mesh built from the
                    // sub-mesh and to show the hidden sub-mesh again.
                    s.features->RemoveFromTree(m_pOpenedEntity);
                    s.model->RemoveEntityFromModel(m_pOpenedEntity, 1, true);
                    s.features->SetEntityShown(sub, 1);
                }
                wizard.m_bModelChangedByPage = 0;
                wizard.m_pWorkingSubEntity = nullptr;
                // With this pointer cleared the new entity counts as a first pick, and
                // OnForwardRequested makes a backup of it.
                m_pOpenedEntity = nullptr;
            }
            SetListNames({name});
        }
    }
    wizard.m_pWorkingEntity = working;
    UpdateMessage();
}

void uiREWizardPage_c::UpdateMessage()
{
    const MeshPrepPart s = State();
    if (!s.wizard || !m_pHostPage)
        return;
    std::wstring text = Text(Mode() == 1 ? kIdsMeshPrepStartText : kIdsSurfWizardStartText);
    ReEntity* working = s.wizard->m_pWorkingEntity;
    if (working) {
        const int type = working->GetObjectType();
        if (type == OT_POINTCLOUD || type == OT_COLORPOINTCLOUD) {
            auto* cloud = static_cast<RePointCloud*>(working);
            text += CountLine(kIdsPointCount, cloud->GetNumOfPoints() - cloud->GetNumOfDeletedPoints());
        } else if (type == OT_MESH) {
            text += CountLine(kIdsTriangleCount, static_cast<ReMesh*>(working)->GetNumOfFaces());
        } else if (type == OT_SUBMESH) {
            text += CountLine(kIdsTriangleCount, static_cast<ReSubMesh*>(working)->GetNumOfFaces());
        }
    }
    // Next is available exactly while there is a working entity, so each change of
    // m_pWorkingEntity on the open page is followed by a call of this method.
    m_bNextEnabled = working ? 1 : 0;
    CComBSTR message((Text(kIdsWizardStartHeading) + L"\n" + text).c_str());
    if (!message)
        AtlThrow(E_OUTOFMEMORY);
    m_pHostPage->SetMessageText(message);
}

long uiREWizardPage_c::HelpTopic() const
{
    return Mode() == 1 ? 184817 : 184818;
}

HRESULT uiREWizardPage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    // The first step has no step before it.
    if (handled)
        *handled = VARIANT_FALSE;
    return S_OK;
}

HRESULT uiREWizardPage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    m_bForward = 1;
    m_bContinueWizard = 1;
    // Set before anything else, so that selection and list events during the step change leave the
    // working entity alone. The paths that keep the user on the page set it back to 0.
    m_bClosing = 1;
    const MeshPrepPart s = State();
    if (!s.model || !s.features || !s.wizard)
        return E_FAIL;
    uiWizardState_s& wizard = *s.wizard;
    ReEntity* working = wizard.m_pWorkingEntity;
    if (!working) {
        TellUser(kIdsSelectEntityFirst);
        m_bClosing = 0;
        m_bContinueWizard = 0;
        return S_FALSE;
    }
    working->SetFlag(RE_FLAG_HIGHLIGHTED, 0);
    // Collects the sub-meshes whose parent is the working mesh. For a picked sub-mesh or a cloud
    // the list stays empty.
    m_SubMeshes.clear();
    ReModel& model = s.model->m_Model;
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
        auto* sub = static_cast<ReSubMesh*>(model.GetEntityOf(ReModel::EK_SUBMESH, i));
        if (sub->GetParentMesh() == working)
            m_SubMeshes.push_back(sub);
    }
    wizard.m_bHasSubMeshes = m_SubMeshes.empty() ? 0 : 1;
    const int mode = Mode();
    if (mode == 1) {
        if (working->GetObjectType() == OT_MESH && wizard.m_bHasSubMeshes) {
            // The whole mesh replaces its sub-meshes only on a clear yes.
            long answer = kestora::kAnswerNo;
            CComBSTR question(Text(kIdsMeshPrepHasSubMeshes).c_str());
            if (IKestoraApp* app = Application())
                app->AskUser(question, kestora::kIconQuestion, kestora::kButtonsYesNo, &answer);
            if (answer != kestora::kAnswerYes) {
                // A refusal returns the page to the state without a pick: list, selection, working
                // entity and sub-mesh data are emptied and the closing flags reset, so the user
                // can choose again.
                SetListNames({});
                {
                    SyncOff quiet;
                    s.features->SelectEntity(working, 0);
                }
                wizard.m_pWorkingEntity = nullptr;
                wizard.m_bHasSubMeshes = 0;
                m_SubMeshes.clear();
                m_bClosing = 0;
                m_bContinueWizard = 0;
                UpdateMessage();
                return S_FALSE;
            }
        }
        // An entity the page was reopened with was backed up on the first pass. Another backup now
        // would record it with the wizard's changes.
        if (!m_pOpenedEntity)
            s.features->BackupEntity(working, 0);
    } else {
        if (!m_pOpenedEntity) {
            // For a sub-mesh the parent mesh is backed up. This has to come before the repair
            // below, so that the backup holds the mesh as it was picked.
            ReEntity* backup = working->GetObjectType() == OT_MESH      ? working
                               : working->GetObjectType() == OT_SUBMESH ? working->GetParentEntity()
                                                                        : nullptr;
            s.features->BackupEntity(backup, 0);
        }
        if (working->GetObjectType() == OT_MESH && !wizard.m_bHasSubMeshes)
            RepairWorkingMesh(*static_cast<ReMesh*>(working), wizard);
    }
    // The wizard's steps show no textures; the part saved the switches when
    // the page set its pick filter and puts them back when the wizard ends.
    for (int i = 0; i < model.GetNumOfMeshes(); ++i)
        model.GetMesh(i)->m_nTextureShown = 0;

    LeaveForStep(mode == 1 ? WS_ALIGN : WS_SURFACE, uiStepDirection::Forward, handled);

    // The mesh the split page works in, and the working sub-mesh's place:
    // a picked sub-mesh counts, not the mesh built from it.
    ReEntity* now = wizard.m_pWorkingSubEntity ? wizard.m_pWorkingSubEntity : wizard.m_pWorkingEntity;
    wizard.m_pPrepMesh = nullptr;
    // Stays -1 unless a sub-mesh is worked on.
    wizard.m_nSubMeshIndex = -1;
    if (now && now->GetObjectType() == OT_MESH) {
        wizard.m_pPrepMesh = now;
    } else if (now && now->GetObjectType() == OT_SUBMESH) {
        ReEntity* parent = now->GetParentEntity();
        wizard.m_pPrepMesh = parent;
        // Counts only sub-meshes of the same parent. In the model order A1, B1, A2, the sub-mesh
        // A2 of mesh A gets index 1, not 2.
        int before = 0;
        for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
            ReEntity* sub = model.GetEntityOf(ReModel::EK_SUBMESH, i);
            if (sub == now)
                break;
            if (sub->GetParentEntity() == parent)
                ++before;
        }
        wizard.m_nSubMeshIndex = before;
    }
    return S_OK;
}

HRESULT uiREWizardPage_c::OnPageClosing(long reason)
{
    m_bClosing = 1;
    const MeshPrepPart s = State();
    if (!s.model || !s.features || !s.wizard)
        return S_OK;
    uiWizardState_s& wizard = *s.wizard;
    if ((reason == kestora::kCloseOk || reason == kestora::kCloseApply) && m_bForward == 1)
        m_bClosedForward = 1;
    if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost) {
        wizard.m_pWorkingEntity = nullptr;
        if (wizard.m_bModelChangedByPage || wizard.m_pWorkingSubEntity) {
            // The rollback needs the entity that the wizard changed, so the pointer cleared above
            // is set again for a reopened entity.
            if (m_pOpenedEntity)
                wizard.m_pWorkingEntity = m_pOpenedEntity;
            s.features->RollBack(wizard.m_bModelChangedByPage);
        }
        m_bCancelled = 1;
    }
    const int mode = Mode();
    if (mode == 0 && m_bClosedForward && !m_bContinueWizard)
        wizard.m_pWorkingEntity = nullptr;
    if (mode == 1 && m_bClosedForward && m_bContinueWizard) {
        ReEntity* working = wizard.m_pWorkingEntity;
        // When the page was reopened, the working entity is already the built mesh and
        // m_pWorkingSubEntity is set, so no second mesh is built.
        if (working && working->GetObjectType() == OT_SUBMESH && !wizard.m_pWorkingSubEntity) {
            // The wizard works on a mesh of its own, built from the sub-mesh;
            // the sub-mesh waits, hidden, until the wizard ends.
            auto* sub = static_cast<ReSubMesh*>(working);
            wizard.m_pWorkingSubEntity = sub;
            {
                SyncOff quiet;
                s.features->SelectEntity(sub, 0);
            }
            ReMesh* mesh = sub->BuildMeshFromSubMesh();
            if (!mesh)
                AtlThrow(E_OUTOFMEMORY);
            mesh->Analysis(0);
            mesh->SetShown(1);
            wizard.m_pWorkingEntity = mesh;
            s.model->AddEntityIntoModel(mesh, L"", L"", 0, 1);
            s.features->SetEntityShown(sub, 0);
        } else if (wizard.m_bHasSubMeshes) {
            // In this mode the flag is still set only after the user agreed to replace the
            // sub-meshes. The list is emptied afterwards, so Holds no longer looks at deleted
            // objects.
            for (ReSubMesh* sub : m_SubMeshes)
                s.features->DeleteEntity(sub);
            m_SubMeshes.clear();
            wizard.m_bModelChangedByPage = 1;
        }
    }
    if (mode == 1 && m_bClosedForward && !m_bContinueWizard) {
        // The wizard ends here after a return from a later step. A changed mesh becomes a feature
        // and replaces its sub-mesh; an unchanged one is discarded and the sub-mesh is shown
        // again.
        if (ReEntity* sub = wizard.m_pWorkingSubEntity) {
            if (wizard.m_bModelChangedByPage) {
                s.features->AddEntityFeature(m_pOpenedEntity, nullptr, 1);
                s.features->DeleteEntity(sub);
            } else if (m_pOpenedEntity) {
                s.model->RemoveEntityFromModel(m_pOpenedEntity, 1, true);
                s.features->SetEntityShown(sub, 1);
            }
            wizard.m_pWorkingSubEntity = nullptr;
        }
        wizard.m_pWorkingEntity = nullptr;
    }
    // True as second argument when the wizard ends with this page, by cancel or by OK without a
    // next step.
    EndPageSelection(m_pPart, m_bCancelled || (m_bClosedForward && !m_bContinueWizard));
    return S_OK;
}

void uiREWizardPage_c::SetListNames(std::vector<std::wstring> names)
{
    // The stored names and the control are always replaced together, so they stay the same. An
    // empty vector clears the list.
    m_ListNames = std::move(names);
    m_EntityList.Reset();
    for (const std::wstring& name : m_ListNames)
        m_EntityList.Add(name);
}

void uiREWizardPage_c::OnListEvent(DISPID event)
{
    switch (event) {
    case kListOnSetFocus:
        m_EntityList.SetSelectedLook(true);
        break;
    // The list holds one name at most, so deleting the selected entry and clearing the list come
    // to the same thing.
    case kListOnClearSelection:
    case kListOnDeleteSelection:
        // Handled after the list's event has returned.
        PostToPageManager(WM_LIST_ITEMS_REMOVED, 0, 0);
        break;
    default:
        break;
    }
}

void uiREWizardPage_c::OnEntityListCleared()
{
    if (m_bClosing)
        return;
    const MeshPrepPart s = State();
    if (!s.wizard || !s.features)
        return;
    // m_pOpenedEntity is kept on purpose: picking that entity again resumes with it, while picking
    // another one makes OnSelectionChanged undo the wizard's work on it.
    SetListNames({});
    if (ReEntity* working = s.wizard->m_pWorkingEntity) {
        SyncOff quiet;
        // Deselected with the sync off, because the page is already handling the change and needs
        // no selection event for it.
        s.features->SelectEntity(working, 0);
    }
    s.wizard->m_pWorkingEntity = nullptr;
    UpdateMessage();
    RedrawViews(m_pHostDoc);
}

HRESULT uiREWizardPage_c::OnPageClosed()
{
    // Comes first, so that no list event reaches the callback while the rest of the page is taken
    // down.
    m_EntityList.Disconnect();
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    ReleaseSlot();
    return S_OK;
}

bool uiREWizardPage_c::Holds(const ReEntity* entity) const
{
    // Covers the entities this page itself points to: the one it was reopened with and the
    // sub-meshes collected for Next.
    if (EntityTouches(entity, m_pOpenedEntity))
        return true;
    return std::any_of(m_SubMeshes.begin(), m_SubMeshes.end(),
                       [&](const ReSubMesh* sub) { return EntityTouches(entity, sub); });
}
