// The culling step of the mesh-preparation wizard: the user marks unwanted
// parts of the working mesh or point cloud with the view's region tools
// (rectangle, lasso, polygon, paintbrush) and deletes them a step at a time,
// with undo.  Deleted elements only carry the deleted flag while the page is
// open, so the view shows the result at once; OK and Forward remove them for
// good, Back and Cancel put the entity back as the page received it.
#pragma once

#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "meshprep/MeshBorderCut.h"
#include "meshprep/MeshPrepPart.h"
#include "meshprep/uiBoundaryLines.h"

#include <array>
#include <memory>
#include <vector>

class ReEntity;
class ReMesh;
class RePointCloud;
class ReSubMesh;

class uiCullDataPage_c : public uiMeshPrepPage_c {
public:
    int CreatePage() override;
    // After the view's selection changed: Delete is available while the
    // working entity has selected elements.
    void OnSelectionChanged();
    void OnPageSelectionChanged() override { OnSelectionChanged(); }

    // Deletes the selected faces or points as one undoable step.
    void DeleteSelection();
    // Border mode (a mesh only): a finished outline of window pixels, drawn
    // with the view's window matrix (WindowMatrixOf), becomes a region whose
    // inside faces are selected and whose border is shown; with add the
    // earlier regions stay.  0 when the outline is too small (without add
    // the regions are then dropped).
    int SelectInScreenRegion(const std::vector<std::array<int, 2>>& points, bool add, bool rectangle,
                             const std::array<double, 16>& window);
    bool BorderMode() const { return m_bCutAtBorder != 0 && WorkingMesh() != nullptr; }
    // Cuts the mesh along every region drawn since the last reset and
    // removes what lies inside, as one undoable step.
    void CutAlongBorder();
    void ClearBorderSelection();

    // Takes back the last step; false when there is none.
    bool UndoStep();
    // Takes back every step, last first.
    void UndoAllSteps();

    CComPtr<IKestoraPageGroup> m_pGroup;
    CKestoraBitmapButton m_btnRectangle, m_btnLasso, m_btnPaintbrush, m_btnPolygon;
    CKestoraButton m_btnDelete;
    CKestoraCheckbox m_chkCutAtBorder;
    int m_bCutAtBorder = 0;
    // On: the view's rectangle selection also leaves the part's selection
    // box, whose faces can be dragged to pick again.
    CKestoraCheckbox m_chkSelectionBox;
    // One record per Delete step: the faces (mesh) or points (cloud) it
    // deleted, each of which was live before.
    std::vector<std::vector<int>> m_DeleteUndoRecords;
    int m_bDeleteEnabled = 0;
    int m_bUndoEnabled = 0;
    int m_bNextEnabled = 1;
    // The mesh's open boundary, drawn green while the page is open.
    uiBoundaryLines_c m_BoundaryLines;
    // Border mode: the regions drawn since the last reset, and their border
    // (shown green).
    std::vector<MeshBorderRegion> m_Regions;
    std::vector<BorderSegment> m_BorderSegments;
    uiBoundaryLines_c m_BorderLines;
    // One entry per undoable step, oldest first: true for a cut.
    std::vector<bool> m_UndoKinds;
    // The mesh before each cut, with the face lists of its sub-meshes.
    struct CutSnapshot {
        std::unique_ptr<ReMesh> mesh;
        std::vector<std::pair<ReSubMesh*, std::vector<int>>> subMeshes;
    };
    std::vector<CutSnapshot> m_CutSnapshots;

protected:
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnButtonPressed(long id) override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
    HRESULT OnUndoRequested() override;
    HRESULT OnCheckboxToggled(long id, VARIANT_BOOL checked) override;
    HRESULT OnKeyPressed(long key, long message, long a, long b, VARIANT_BOOL* handled) override;
    // The page menu's entry that finishes the polygon being drawn.
    HRESULT OnMenuEntryChosen(long id) override;
    HRESULT OnMenuEntryState(long id, long* state) override;

private:
    ReEntity* Working() const;
    ReMesh* WorkingMesh() const;
    RePointCloud* WorkingCloud() const;
    void SetTool(int mode);
    void Commit();
    void RebuildBoundaryLines();
    std::vector<ReSubMesh*> SubMeshesOf(ReMesh* mesh) const;
    bool RestoreCutSnapshot();
    // The Delete button follows what the page could delete now.
    void UpdateDeleteButton(bool enabled);
    // The check boxes that go with the region tools: enabled with the
    // rectangle, lasso and polygon, disabled with the paintbrush.
    void EnableToolSwitches(bool enabled);
    // A Delete outside border mode, from the button or the key.
    void DeleteAndEndBox(bool fromKey);
};
