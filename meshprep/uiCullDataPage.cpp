// The culling step: region tools in the view select, Delete marks the
// selection deleted as one step, undo takes steps back; the deleted flags
// this page set are the only ones it ever clears.
#include "meshprep/uiCullDataPage.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "meshprep/MeshPrepCommon.h"
#include "meshprep/MeshPrepViewTools.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageManager.h"
#include "pages/uiPageOperation.h"
#include "talvexres/ResourceIds.h"
#include "view/CDocView.h"

#include <platform/message.h>

using namespace meshprep;

namespace {

constexpr long kGroup = 10201;
constexpr long kRectangle = 10202;
constexpr long kLasso = 10203;
constexpr long kPaintbrush = 10204;
constexpr long kDelete = 10206;
constexpr long kPolygon = 10208;
constexpr long kSelectionBox = 10210;
constexpr long kFinishPolygon = 10211;
constexpr long kCutAtBorder = 10212;
constexpr long kDeleteKey = 0x2E;
constexpr long kUndoKey = 0x5A;  // Z, with Ctrl

bool IsCloud(const ReEntity* e)
{
    return e && (e->GetObjectType() == OT_POINTCLOUD || e->GetObjectType() == OT_COLORPOINTCLOUD);
}

}  // namespace

// Looked up anew at each call, because Commit and a cancel can set the wizard's working entity to
// null while the page is still closing.
ReEntity* uiCullDataPage_c::Working() const
{
    const MeshPrepPart s = State();
    return s.wizard ? s.wizard->m_pWorkingEntity : nullptr;
}

ReMesh* uiCullDataPage_c::WorkingMesh() const
{
    ReEntity* e = Working();
    return e && e->GetObjectType() == OT_MESH ? static_cast<ReMesh*>(e) : nullptr;
}

RePointCloud* uiCullDataPage_c::WorkingCloud() const
{
    ReEntity* e = Working();
    return IsCloud(e) ? static_cast<RePointCloud*>(e) : nullptr;
}

// Returns 0 when the host page cannot be opened. When ShowAgain succeeds nothing below runs, so
// the tool, the undo state and the Next state are not reset.
int uiCullDataPage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    if (!OpenHostPage(Text(kIdsCullTitle), 14359))
        return 0;
    CComBSTR message((Text(kIdsCullHeading) + L"\n" + Text(kIdsCullMessage)).c_str());
    m_pHostPage->SetMessageText(message);
    CComBSTR caption(Text(kIdsCullToolsGroup).c_str());
    m_pHostPage->InsertGroup(kGroup, caption, 12, &m_pGroup);
    if (m_pGroup) {
        auto add = [&](long id, long kind, unsigned text) {
            CComPtr<IUnknown> control;
            CComBSTR label(Text(text).c_str());
            m_pGroup->InsertControl(id, kind, label, 1, 3, label, &control);
            return control;
        };
        const bool cloud = WorkingCloud() != nullptr;
        m_btnRectangle.Attach(add(kRectangle, kestora::kControlBitmapButton, kIdsToolRectangle), 1, 1);
        m_btnLasso.Attach(add(kLasso, kestora::kControlBitmapButton, kIdsToolLasso), 1, 1);
        m_btnPolygon.Attach(add(kPolygon, kestora::kControlBitmapButton, kIdsToolPolygon), 1, 1);
        // The paintbrush paints faces; a point cloud has none.
        m_btnPaintbrush.Attach(add(kPaintbrush, kestora::kControlBitmapButton, kIdsToolPaintbrush), 1, cloud ? 0 : 1);
        m_chkSelectionBox.Attach(add(kSelectionBox, kestora::kControlCheckbox, kIdsCullSelectionBox), 1, 1, 0);
        // Cutting along a border needs faces: meshes only.
        m_chkCutAtBorder.Attach(add(kCutAtBorder, kestora::kControlCheckbox, kIdsCullCutAtBorder),
                                WorkingMesh() ? 1 : 0, 1, 0);
        m_btnDelete.Attach(add(kDelete, kestora::kControlButton, kIdsCullDelete), 1, 1);
    }
    AddFinishPolygonEntry(m_pHostPage, kFinishPolygon);
    m_pHostPage->Show();
    SetTool(VTM_SELECTRECT);
    m_bUndoEnabled = 0;
    m_bNextEnabled = 1;
    RebuildBoundaryLines();
    OnSelectionChanged();
    return 1;
}

// Needed after each step that changes which faces are live or how they are numbered. For a point
// cloud it does nothing.
void uiCullDataPage_c::RebuildBoundaryLines()
{
    if (ReMesh* mesh = WorkingMesh())
        m_BoundaryLines.Rebuild(State().model, *mesh);
}

void uiCullDataPage_c::SetTool(int mode)
{
    const MeshPrepPart s = State();
    if (s.toolMode)
        *s.toolMode = mode;
}

// Works out afresh whether Delete has something to act on. A selected face that is already deleted
// does not count. In border mode the result from the faces is replaced: there the outlined regions
// decide.
void uiCullDataPage_c::OnSelectionChanged()
{
    bool any = false;
    if (ReMesh* mesh = WorkingMesh()) {
        any = mesh->IsSelected();
        for (int f = 0; f < mesh->GetNumOfFaces() && !any; ++f) {
            const ReTriangle& t = mesh->GetFaceAt(f);
            any = t.IsSelected() && !t.IsDeleted();
        }
    } else if (RePointCloud* cloud = WorkingCloud()) {
        any = cloud->GetNumOfSelectedPoints() > 0 || cloud->IsSelected();
    } else {
        return;
    }
    if (BorderMode())
        any = !m_Regions.empty();
    UpdateDeleteButton(any);
}

// Keeps the flag and the button in step, since the Delete key tests m_bDeleteEnabled and not the
// button.
void uiCullDataPage_c::UpdateDeleteButton(bool enabled)
{
    m_bDeleteEnabled = enabled ? 1 : 0;
    m_btnDelete.SetEnabled(enabled);
}

// Sets flags but removes and renumbers nothing, so the indices in the record stay good for
// UndoStep; the removal waits for Commit. Each run adds one undo step, even when the record stays
// empty.
void uiCullDataPage_c::DeleteSelection()
{
    std::vector<int> record;
    bool everything = false;
    if (ReMesh* mesh = WorkingMesh()) {
        if (mesh->IsSelected()) {
            // The mesh selected as a whole: every live face goes.
            for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
                if (!mesh->GetFaceAt(f).IsDeleted())
                    mesh->GetFaceAt(f).SetSelected(1);
        }
        // Works from the faces' selected flags, which is why a mesh selected as a whole has them
        // set above, and fills the record with the faces that undo has to revive.
        mesh->SetDeletedFaces(record);
        mesh->ClearSelectedFlag();
        everything = true;
        for (int f = 0; f < mesh->GetNumOfFaces() && everything; ++f)
            everything = mesh->GetFaceAt(f).IsDeleted() != 0;
        RebuildBoundaryLines();
    } else if (RePointCloud* cloud = WorkingCloud()) {
        const bool whole = cloud->IsSelected();
        // Points deleted earlier are skipped, so that undo cannot revive them with this step. With
        // 1000 points of which 40 are already deleted, deleting the whole cloud records 960 and
        // brings the count to 1000, which sets everything.
        for (int i = 0; i < cloud->GetNumOfPoints(); ++i) {
            RePointCloudPoint& p = cloud->GetPointAt(i);
            if (p.IsDeleted() || !(whole || p.IsSelected()))
                continue;
            p.SetDeleted(1);
            p.SetSelected(0);
            record.push_back(i);
        }
        cloud->m_nNumOfDeletedPoints += static_cast<int>(record.size());
        everything = cloud->m_nNumOfDeletedPoints >= cloud->GetNumOfPoints();
        if (!record.empty())
            cloud->CalculateBox();
        cloud->ClearSelectedFlag();
        cloud->m_nNumOfSelectedPoints = 0;
    } else {
        return;
    }
    if (ReEntity* e = Working())
        e->SetSelected(0);
    // The record and its kind go on their stacks together: false marks a delete, true a cut.
    // UndoStep relies on there being one record for each false entry.
    m_DeleteUndoRecords.push_back(std::move(record));
    m_UndoKinds.push_back(false);
    UpdateDeleteButton(false);
    m_bUndoEnabled = 1;
    if (everything)
        m_bNextEnabled = 0;
}

// Takes back the newest step of either kind and returns false when there is none. The order
// matters: a cut can renumber the faces, so the record of an earlier delete fits again only once
// the cut's snapshot is back.
bool uiCullDataPage_c::UndoStep()
{
    // This comes before the test for an empty list, so Ctrl+Z drops the outlined regions even when
    // there is no step to undo.
    ClearBorderSelection();
    if (m_UndoKinds.empty())
        return false;
    const bool cut = m_UndoKinds.back();
    m_UndoKinds.pop_back();
    if (cut) {
        RestoreCutSnapshot();
    } else if (!m_DeleteUndoRecords.empty()) {
        const std::vector<int> record = std::move(m_DeleteUndoRecords.back());
        m_DeleteUndoRecords.pop_back();
        if (ReMesh* mesh = WorkingMesh()) {
            for (int f : record)
                mesh->GetFaceAt(f).SetDeleted(0);
            mesh->ClearSelectedFlag();
        } else if (RePointCloud* cloud = WorkingCloud()) {
            for (int i : record)
                cloud->GetPointAt(i).SetDeleted(0);
            cloud->m_nNumOfDeletedPoints -= static_cast<int>(record.size());
            cloud->ClearSelectedFlag();
            cloud->m_nNumOfSelectedPoints = 0;
            cloud->CalculateBox();
        }
    }
    RebuildBoundaryLines();
    m_bUndoEnabled = m_UndoKinds.empty() ? 0 : 1;
    m_bNextEnabled = 1;
    return true;
}

void uiCullDataPage_c::UndoAllSteps()
{
    while (UndoStep()) {
    }
}

HRESULT uiCullDataPage_c::OnButtonPressed(long id)
{
    const MeshPrepPart s = State();
    const int tool = s.toolMode ? *s.toolMode : VTM_SELECTRECT;
    // The paintbrush takes the box out of use. While the checkbox is ticked, the next button press
    // puts it back, and the brush case below clears it again.
    if (m_chkSelectionBox.IsChecked())
        SetSelectionBoxBits(s.selectionBox, kBoxInUse, true);
    // A tool pressed again goes back to the rectangle; a new outline
    // starts empty.
    const auto outlineTool = [&](int mode) {
        EnableToolSwitches(true);
        // Pressing the lasso while VTM_FREEHAND is active gives VTM_SELECTRECT and leaves the
        // outline alone; pressing it from the polygon gives VTM_FREEHAND and clears the outline.
        const int next = tool == mode ? VTM_SELECTRECT : mode;
        if (next == mode)
            if (CDocView* view = ActiveDocView(m_pPart))
                view->m_outline.clear();
        SetTool(next);
    };
    switch (id) {
    case kRectangle:
        EnableToolSwitches(true);
        SetTool(VTM_SELECTRECT);
        break;
    case kLasso: outlineTool(VTM_FREEHAND); break;
    case kPolygon: outlineTool(VTM_POLYGON); break;
    case kPaintbrush:
        if (WorkingCloud())
            break;
        // The brush paints faces, never a box.
        SetSelectionBoxBits(s.selectionBox, kBoxInUse, false);
        // Here tool is still the mode from before the press: if the brush was on, it is about to
        // go off and the checkboxes come back; otherwise they are locked while it paints.
        EnableToolSwitches(tool == VTM_BRUSH);
        SetTool(tool == VTM_BRUSH ? VTM_SELECTRECT : VTM_BRUSH);
        break;
    case kDelete:
        if (BorderMode())
            CutAlongBorder();
        else
            DeleteAndEndBox(false);
        break;
    default: return S_FALSE;
    }
    RedrawViews(m_pHostDoc);
    return S_OK;
}

// Border mode keeps the selection box locked even when a tool change frees the other checkbox.
void uiCullDataPage_c::EnableToolSwitches(bool enabled)
{
    m_chkCutAtBorder.SetEnabled(enabled);
    m_chkSelectionBox.SetEnabled(enabled && !m_bCutAtBorder);
}

// Outside border mode a Delete removes the selection; the box around it
// is done with: the button shrinks it to nothing, the key ends the box
// mode as well.
void uiCullDataPage_c::DeleteAndEndBox(bool fromKey)
{
    DeleteSelection();
    DocViewSelectionBox* box = State().selectionBox;
    if (fromKey) {
        // The checkbox is cleared along with the bits; left ticked, it would make the next button
        // press put the box in use again.
        m_chkSelectionBox.SetChecked(false);
        SetSelectionBoxBits(box, kBoxInUse | kBoxWanted, false);
    } else {
        CollapseSelectionBox(box, 0);
    }
}

HRESULT uiCullDataPage_c::OnCheckboxToggled(long id, VARIANT_BOOL checked)
{
    const MeshPrepPart s = State();
    if (id == kSelectionBox) {
        SetSelectionBoxBits(s.selectionBox, kBoxInUse | kBoxWanted, checked != 0);
        RedrawViews(m_pHostDoc);
        return S_OK;
    }
    if (id != kCutAtBorder)
        return S_OK;
    // Switching either way starts from nothing: the outline, a mesh's selection and the regions
    // are dropped below, so that neither mode deletes what was marked in the other.
    m_bCutAtBorder = checked ? 1 : 0;
    // A border comes from an outline: no box, no paintbrush.
    if (m_bCutAtBorder) {
        m_chkSelectionBox.SetChecked(false);
        SetSelectionBoxBits(s.selectionBox, kBoxInUse | kBoxWanted, false);
    }
    m_chkSelectionBox.SetEnabled(!m_bCutAtBorder);
    m_btnPaintbrush.SetEnabled(!m_bCutAtBorder && !WorkingCloud());
    // A brush that is on would otherwise stay on behind its disabled button.
    if (m_bCutAtBorder && s.toolMode && *s.toolMode == VTM_BRUSH)
        SetTool(VTM_SELECTRECT);
    if (CDocView* view = ActiveDocView(m_pPart))
        view->m_outline.clear();
    if (ReMesh* mesh = WorkingMesh())
        mesh->ClearSelectedFlag();
    ClearBorderSelection();
    OnSelectionChanged();
    RedrawViews(m_pHostDoc);
    return S_OK;
}

HRESULT uiCullDataPage_c::OnMenuEntryChosen(long id)
{
    CDocView* view = ActiveDocView(m_pPart);
    if (!view)
        return S_OK;
    const MeshPrepPart s = State();
    if (id == kFinishPolygon)
        FinishPolygon(view, s.toolMode ? *s.toolMode : VTM_SELECTRECT);
    else
        view->m_outline.clear();
    RedrawViews(m_pHostDoc);
    return S_OK;
}

HRESULT uiCullDataPage_c::OnMenuEntryState(long id, long* state)
{
    if (!state || id != kFinishPolygon)
        return S_OK;
    const MeshPrepPart s = State();
    *state = CanFinishPolygon(ActiveDocView(m_pPart), s.toolMode ? *s.toolMode : VTM_SELECTRECT) ? 1 : 0;
    return S_OK;
}

// The regions, their segments and the lines drawn from them describe one selection, so they go
// together. Outside border mode the Delete button depends on the selected data and is left alone.
void uiCullDataPage_c::ClearBorderSelection()
{
    m_Regions.clear();
    m_BorderSegments.clear();
    m_BorderLines.Clear();
    if (BorderMode())
        UpdateDeleteButton(false);
}

// Returns 1 when the outline gives a region on a mesh, otherwise 0. A failed outline clears the
// selection unless add is set, in which case the earlier regions stay as they were.
int uiCullDataPage_c::SelectInScreenRegion(const std::vector<std::array<int, 2>>& points, bool add, bool rectangle,
                                           const std::array<double, 16>& window)
{
    (void)rectangle;  // a rectangle arrives as its closed outline, like a lasso
    ReMesh* mesh = WorkingMesh();
    MeshBorderRegion region;
    if (!mesh || !MakeBorderRegion(points, window, region)) {
        if (!add) {
            ClearBorderSelection();
            if (mesh)
                mesh->ClearSelectedFlag();
        }
        return 0;
    }
    if (!add) {
        ClearBorderSelection();
        mesh->ClearSelectedFlag();
    }
    BorderSelectResult selected = SelectFacesInRegion(*mesh, region);
    m_Regions.push_back(std::move(region));
    m_BorderSegments.insert(m_BorderSegments.end(), selected.segments.begin(), selected.segments.end());
    // ShowSegments replaces its lines, so the segments of all the regions so far are passed, not
    // just the new ones.
    m_BorderLines.ShowSegments(State().model, m_BorderSegments);
    UpdateDeleteButton(true);
    return 1;
}

std::vector<ReSubMesh*> uiCullDataPage_c::SubMeshesOf(ReMesh* mesh) const
{
    std::vector<ReSubMesh*> subs;
    const MeshPrepPart s = State();
    if (!s.model || !mesh)
        return subs;
    ReModel& model = s.model->m_Model;
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
        auto* sub = static_cast<ReSubMesh*>(model.GetEntityOf(ReModel::EK_SUBMESH, i));
        if (sub->GetParentMesh() == mesh)
            subs.push_back(sub);
    }
    return subs;
}

// Cuts the mesh along the regions in the order they were drawn, as one undo step. Either every
// region is cut and the snapshot is kept, or the mesh and its sub-meshes are put back and no step
// is recorded.
void uiCullDataPage_c::CutAlongBorder()
{
    ReMesh* mesh = WorkingMesh();
    if (!mesh)
        return;
    uiPageOperation_c op(kIdsCullTitle, kIdsOutOfMemory, kIdsCullCutRefused);
    // The whole mesh and its sub-meshes' face lists, for one undo step; they
    // also put the mesh back when the cut does not end.
    CutSnapshot snapshot;
    try {
        snapshot.mesh = std::make_unique<ReMesh>(*mesh);
    } catch (const std::bad_alloc&) {
        op.Note(uiOperationOutcome::OutOfMemory, {});
        return;
    }
    const std::vector<ReSubMesh*> subs = SubMeshesOf(mesh);
    // These lists are overwritten during the cut. They hold face numbers of the mesh as it is now,
    // so they must be saved and put back together with it.
    for (ReSubMesh* sub : subs)
        snapshot.subMeshes.emplace_back(sub, sub->GetFaceIDs());
    {
        const int n = static_cast<int>(m_Regions.size());
        for (int k = 0; k < n; ++k) {
            const MeshBorderRegion& region = m_Regions[static_cast<std::size_t>(k)];
            // Taken anew for each region, since the previous cut may have changed the number of
            // faces; faceOrigin refers to the numbering at this point.
            const int before = mesh->GetNumOfFaces();
            // The regions share the progress range evenly: with n = 3 they get 0 to 33, 33 to 66
            // and 66 to 100.
            const BorderCutResult cut = op.Run([&](const ReProgress& progress) {
                return CutMeshAlongRegion(*mesh, region, progress.Sub(100 * k / n, 100 * (k + 1) / n));
            });
            if (!op.Done())
                break;
            // Each sub-mesh keeps the pieces of its faces.
            for (ReSubMesh* sub : subs) {
                // Marks the sub-mesh's faces from before the cut, so that each face after it can
                // be looked up by its origin. If the sub-mesh had face 4, and faces 4, 10 and 11
                // now have origin 4, it gets all three.
                std::vector<unsigned char> member(static_cast<std::size_t>(before), 0);
                for (int f : sub->GetFaceIDs())
                    if (f >= 0 && f < before)
                        member[static_cast<std::size_t>(f)] = 1;
                std::vector<int> faces;
                for (std::size_t f = 0; f < cut.faceOrigin.size(); ++f)
                    if (member[static_cast<std::size_t>(cut.faceOrigin[f])])
                        faces.push_back(static_cast<int>(f));
                sub->ResetFaces(faces);
            }
        }
    }
    if (!op.Done()) {
        // Stopped, refused or out of memory: the mesh and its sub-meshes as
        // they were, the regions kept for another try.
        *mesh = *snapshot.mesh;
        for (auto& [sub, faces] : snapshot.subMeshes)
            sub->ResetFaces(faces);
        return;
    }
    mesh->ClearSelectedFlag();
    mesh->CalculateBox();
    // Faces deleted by earlier steps are still in the mesh with their flag set, so the face count
    // alone cannot tell whether anything is left.
    bool anyLive = false;
    for (int f = 0; f < mesh->GetNumOfFaces() && !anyLive; ++f)
        anyLive = !mesh->GetFaceAt(f).IsDeleted();
    if (!anyLive)
        m_bNextEnabled = 0;
    m_CutSnapshots.push_back(std::move(snapshot));
    m_UndoKinds.push_back(true);
    ClearBorderSelection();
    UpdateDeleteButton(false);
    m_bUndoEnabled = 1;
    RebuildBoundaryLines();
}

// The mesh object stays and its contents are replaced, so pointers to it remain good. The
// sub-meshes' lists follow, as they must match the restored face numbers.
bool uiCullDataPage_c::RestoreCutSnapshot()
{
    ReMesh* mesh = WorkingMesh();
    if (!mesh || m_CutSnapshots.empty())
        return false;
    CutSnapshot snapshot = std::move(m_CutSnapshots.back());
    m_CutSnapshots.pop_back();
    *mesh = *snapshot.mesh;
    for (auto& [sub, faces] : snapshot.subMeshes)
        sub->ResetFaces(faces);
    return true;
}

// The Delete key is reported as handled even when there is nothing to delete, whereas other keys
// are passed on to the host.
HRESULT uiCullDataPage_c::OnKeyPressed(long key, long message, long, long, VARIANT_BOOL* handled)
{
    // The high bit of GetKeyState is set while Ctrl is held. Testing for WM_KEYDOWN keeps the
    // release of Z from undoing a second step.
    if (key == kUndoKey && message == WM_KEYDOWN && (GetKeyState(VK_CONTROL) & 0x8000)) {
        // Ctrl+Z takes a step back; the key goes on to Kestora as well.
        OnUndoRequested();
        if (handled)
            *handled = VARIANT_FALSE;
        return S_OK;
    }
    if (key != kDeleteKey) {
        if (handled)
            *handled = VARIANT_FALSE;
        return S_OK;
    }
    // The Delete key acts while the Delete button does.
    OnSelectionChanged();
    if (m_bDeleteEnabled) {
        if (BorderMode())
            CutAlongBorder();
        else
            DeleteAndEndBox(true);
        RedrawViews(m_pHostDoc);
    }
    if (handled)
        *handled = VARIANT_TRUE;
    return S_OK;
}

HRESULT uiCullDataPage_c::OnUndoRequested()
{
    UndoStep();
    OnSelectionChanged();
    RedrawViews(m_pHostDoc);
    return S_OK;
}

long uiCullDataPage_c::HelpTopic() const
{
    return 184821;
}

// With m_bForward at 0, OnPageClosing runs neither the commit nor the cancel branch: the steps are
// already undone here, and the working entity stays for the step that follows.
HRESULT uiCullDataPage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    m_bForward = 0;
    UndoAllSteps();
    // One connected piece goes back to the alignment, several (and any
    // point cloud) to the noise removal.
    WizardStep_e step = WS_NOISE;
    // Counted after the undo, so this page's own deletions and cuts do not affect which step comes
    // next.
    if (ReMesh* mesh = WorkingMesh()) {
        std::vector<std::vector<int>> pieces;
        if (mesh->ClusterByFaceConnectivity(pieces) == 1)
            step = WS_ALIGN;
    }
    return LeaveForStep(step, uiStepDirection::Back, handled);
}

HRESULT uiCullDataPage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    if (!m_bNextEnabled)
        return S_FALSE;
    m_bForward = 1;
    m_bContinueWizard = 1;
    return LeaveForStep(WS_RELAX, uiStepDirection::Forward, handled);
}

// Removes what the steps deleted for good.
void uiCullDataPage_c::Commit()
{
    const MeshPrepPart s = State();
    if (!s.wizard || !s.features || !s.model)
        return;
    uiWizardState_s& wizard = *s.wizard;
    if (ReMesh* mesh = WorkingMesh()) {
        std::vector<ReSubMesh*> subs;
        ReModel& model = s.model->m_Model;
        for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
            auto* sub = static_cast<ReSubMesh*>(model.GetEntityOf(ReModel::EK_SUBMESH, i));
            if (sub->GetParentMesh() == mesh)
                subs.push_back(sub);
        }
        // From here on the undo records are of no use, because removing faces can change the
        // numbers they hold.
        if (mesh->UpdateDeletedFaces(subs) > 0) {
            mesh->DeleteBadTriangles();
            wizard.m_bModelChangedByPage = 1;
        }
        // A cut changed the mesh in place; one that left nothing deletes it.
        if (!m_CutSnapshots.empty()) {
            // Set even when no face was removed, since split faces are a change too, and a later
            // cancel reads this flag to decide whether to roll back.
            wizard.m_bModelChangedByPage = 1;
            if (mesh->GetNumOfFaces() == 0)
                mesh->SetDeleted(1);
        }
        if (mesh->IsDeleted()) {
            // When the mesh was made from a sub-entity, the source is deleted through the features
            // and the mesh is taken out of the model directly. Either way the working pointer is
            // cleared, so the rest of the closing finds no mesh.
            if (ReEntity* source = wizard.m_pWorkingSubEntity) {
                s.features->DeleteEntity(source);
                s.model->RemoveEntityFromModel(mesh, 1, true);
                wizard.m_pWorkingSubEntity = nullptr;
            } else {
                s.features->DeleteEntity(mesh);
            }
            wizard.m_pWorkingEntity = nullptr;
            return;
        }
        for (ReSubMesh* sub : subs)
            if (sub->IsDeleted())
                s.features->DeleteEntity(sub);
        mesh->Analysis(0);
        mesh->CalculateBox();
        if (m_pHostDoc) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            m_pHostDoc->Rebuild(1, &ok);
        }
    } else if (RePointCloud* cloud = WorkingCloud()) {
        const int deleted = cloud->GetNumOfDeletedPoints();
        // The first test matters for a cloud without points, where 0 >= 0 would otherwise count as
        // everything deleted.
        if (deleted > 0 && deleted >= cloud->GetNumOfPoints()) {
            s.features->DeleteEntity(cloud);
            wizard.m_pWorkingEntity = nullptr;
            return;
        }
        if (deleted > 0) {
            cloud->UpdateAfterDeletion();
            wizard.m_bModelChangedByPage = 1;
        }
        cloud->CalculateBox();
    }
}

// OK or Apply commits if m_bForward is 1, and another reason is then a cancel. After Back, which
// sets it to 0, just the tidying runs.
HRESULT uiCullDataPage_c::OnPageClosing(long reason)
{
    const MeshPrepPart s = State();
    if (!s.wizard || !s.features)
        return S_OK;
    uiWizardState_s& wizard = *s.wizard;
    const bool commit = (reason == kestora::kCloseOk || reason == kestora::kCloseApply) && m_bForward == 1;
    // The lines leave the model before a commit or a rollback changes the mesh they were drawn
    // from.
    m_BoundaryLines.Clear();
    ClearBorderSelection();
    if (commit) {
        m_bClosedForward = 1;
        Commit();
    } else if (m_bForward == 1) {
        // Cancel: the steps go back, then the wizard's backup returns when
        // an earlier step changed the model.
        UndoAllSteps();
        // The undo above finds the mesh through the working entity, so that pointer may be cleared
        // only after it.
        if (wizard.m_bModelChangedByPage || wizard.m_pWorkingSubEntity)
            s.features->RollBack(wizard.m_bModelChangedByPage);
        wizard.m_pWorkingEntity = nullptr;
        m_bCancelled = 1;
    }
    if (ReMesh* mesh = WorkingMesh())
        mesh->ClearSelectedFlag();
    // The box belongs to this page's tools: it goes with the page.
    SetSelectionBoxBits(s.selectionBox, kBoxInUse | kBoxWanted, false);
    CollapseSelectionBox(s.selectionBox, 0.000001);
    // True after a cancel and after a commit that did not come from Next; false when the wizard
    // goes on to another step.
    EndPageSelection(m_pPart, m_bCancelled || (m_bClosedForward && !m_bContinueWizard));
    return S_OK;
}

// Lets go of the controls before the group that made them, and gives up the slot last.
HRESULT uiCullDataPage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    m_btnRectangle.Detach();
    m_btnLasso.Detach();
    m_btnPolygon.Detach();
    m_btnPaintbrush.Detach();
    m_btnDelete.Detach();
    m_chkCutAtBorder.Detach();
    m_chkSelectionBox.Detach();
    m_pGroup.Release();
    ReleaseSlot();
    return S_OK;
}
