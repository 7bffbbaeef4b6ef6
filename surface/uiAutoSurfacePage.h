// The automatic surfacing step of the surface wizard: the working mesh is
// turned into a half-edge mesh, segmented into regions and four-sided
// patches, and one B-spline surface is fitted per patch.  The user sets the
// level of detail, starts the run (on a worker, with progress and Cancel),
// may edit the feature lines that separate the regions, and accepts the
// result, which becomes surface bodies in Kestora.
#pragma once

#include "kernel/ReMeshRecords.h"
#include "kernel/algo/AutoSurfacingRun.h"
#include "kernel/algo/ReHEFeatureLineEdit.h"
#include "kernel/algo/ReSegMentForPolyMesh.h"
#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageListBox.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "view/CDocView.h"

class ReBSurface;
class ReEntity;
class ReHEMesh;
class ReMesh;
class uiPageOperation_c;
class uiPageWorker_c;
struct HostSurfaceBodiesReport;
struct uiWizardState_s;

// The detail factor of a slider position: its share of the range, at least 0.06.
double AutoSurfaceDetailFactor(double position, double minimum, double maximum);

class uiAutoSurfacePage_c : public uiBaseWizardPage_c {
public:
    ~uiAutoSurfacePage_c() override;

    int CreatePage() override;
    ReMesh* GetWorkingEntity() const { return m_pWorkingMesh; }

    // --- the run ---------------------------------------------------------
    // Starts a run on a worker (or here, when no worker can be had).
    void StartRun();
    // The run's parameters from the page's settings (texts read here).
    AutoSurfacingRunParams RunParams() const;
    // The run itself (the kernel's SurfaceMeshAutomatically into the run's
    // result): touches only the run's own objects and the segmenter.
    void RunAutoSurfacing(const AutoSurfacingRunParams& params);
    // Completion on the user-interface thread.
    void OnSurfacingDone();
    void OnWorkerDone() override;
    // A run was started and has not been completed yet.
    bool RunPending() const { return m_pRun != nullptr; }
    // A full run here, with Kestora's status-bar progress, for editing; 0
    // when the mesh cannot be segmented.
    int BuildEditableSurfacing();
    // Asks Kestora for a surface of every patch; those it cannot make are
    // coloured, named "Failed patch <n>" and listed.
    void HostSurfaceTest();
    // Takes the patch surfaces out of the model's previews and deletes them.
    void RemovePatchPreviews();

    // --- feature-line editing ---------------------------------------------
    void SetEditMode(int mode);
    void RefreshFeatureLines(bool rebuild);
    void ClearFeatureLines(bool all);
    // Adds a line between two feature vertices (a region split): along the
    // cut of `plane` when given, else along mesh edges.  Tells the user and
    // answers 0 when no such line can divide the region.
    int AddFeatureLine(const ReHEVertex* first, const ReHEVertex* second, const RePlane* plane);
    // Moves the line through poly vertex `vertex` so that it runs through `target`.
    int MoveFeatureLineVertex(const ReHEVertex* vertex, const ReHEVertex* target);
    // The lines whose scan lines are selected: merged (their regions joined)
    // or relaxed.
    void MergeSelectedLines();
    void RelaxSelectedLines();
    // Undoes the last edit (split, merge, move or relax).
    void UndoLastEdit();

    // --- the view's mouse while editing (window pixels, y down) -------------
    // Hover: the feature vertex (add line) or line vertex (move) under the
    // cursor; with the button held, the dragged stroke or the armed move.
    int OnViewMouseMove(CDocView* view, int x, int y);
    // True when the page takes the press (the view's tool then does nothing).
    bool OnViewLButtonDown(CDocView* view, int x, int y);
    int OnViewLButtonUp(CDocView* view, int x, int y);
    // The view's pick changed: a clicked line is deleted or relaxed.
    void OnSelectionChanged(CDocView* view);
    // The shown line within 4 pixels of a window point, nearest the viewer; -1 none.
    int FeatureLineAt(CDocView* view, int x, int y) const;
    // Delete mode: merges the selected lines away; relax mode: relaxes them.
    void ActOnSelectedLines();
    // Kestora cleared its selection: the selected lines and the edit in
    // progress are dropped.
    void ClearSelection();
    // Adds the line from the first to the second vertex: clicked, along the
    // cut of the plane through both and the line of sight; dragged, along
    // the stroke as the view shows the mesh.
    int ApplySplitEdit(CDocView* view, const std::vector<ViewPoint>& stroke, int dragged);
    int ApplyMoveEdit();
    // Splits the region along the path's nodes as a new line (undoable);
    // tells the user and answers 0 when the kernel refuses.
    int AddPathAsLine(const ReHENodeList& nodes);
    void DrawEditOverlay(CDocView* view);
    // Whether the view's cursor shows a vertex under it, a vertex ready to move.
    bool IsVertexHovered() const { return m_pHoverVertex || m_bOverLinePoint; }
    bool IsMoveVertexReady() const;

    // Patch boundaries, feature lines and failed patches over the model;
    // while editing the vertex markers and the rubber lines over the view.
    void Draw(CDocView* view = nullptr);

    // --- acceptance -------------------------------------------------------
    void FinishSurfacing();
    // Tells the user when the bodies made of a closed scan are not one
    // closed solid, or those of an open scan (scanBoundaries loops) not one
    // sheet open along the same loops: the patches Kestora refused and
    // those left open.
    void TellOpenBodies(const HostSurfaceBodiesReport& report, int scanBoundaries);
    void RestoreWorkingMesh();
    // A row of the failed-patch list chosen: its patch gets the arrow (or
    // loses it when it had it), every other patch loses it.
    void OnPatchChosen(long row);
    void ShowPatchList(bool shown);
    void DrawFailedPatches() const;

    // Controls.
    CComPtr<IKestoraPageGroup> m_pGroupMain;
    CKestoraNumberbox m_Slider;
    CKestoraButton m_btnStart;
    CKestoraCheckbox m_chkEditLines;
    CKestoraBitmapButton m_btnAddLine, m_btnDeleteLine, m_btnMoveVertex, m_btnRelaxLine;
    CKestoraCheckbox m_chkShowBoundaries;
    CComPtr<IKestoraPageGroup> m_pGroupPatches;
    uiPageListBox_c m_PatchList;  // the failed patches

    // The working mesh as it was before its normals were made outward.
    std::unique_ptr<ReMesh> m_pMeshBackup;
    int m_bNormalsFlipped = 0;
    int m_bResultCurrent = 0;
    int m_bEditing = 0;
    double m_dDetailFactor = 0.5;
    ReMesh* m_pWorkingMesh = nullptr;
    std::unique_ptr<ReMesh> m_pBuiltMesh;  // the mesh built from a working sub-mesh
    ReEntity* m_pWorkingEntity = nullptr;
    ReHEMesh* m_pHEMesh = nullptr;
    ReHEMesh* m_pPatchMesh = nullptr;
    ReSegMentForPolyMesh* m_pSegmenter = nullptr;
    ReHEFeatureLineEdit* m_pLineEdit = nullptr;
    std::vector<ReHEFeatureLine> m_vFeatureLines;
    std::vector<ReBSurface*> m_vPatchSurfaces;
    std::vector<std::vector<RePoint<double>>> m_vPatchBoundaries;
    std::vector<ReBSurface*> m_vFailedPatches;  // entries of m_vPatchSurfaces
    std::vector<std::wstring> m_FailedPatchNames;
    std::vector<int> m_vHostSurfaceOk;
    std::vector<std::vector<std::vector<RePoint<double>>>> m_vFailedBoundaries;
    ReHENodeList m_vSplitNodes;
    std::vector<ReHENodeList> m_vMergeNodes;
    int m_nLastEdit = -1;  // 0 split, 1 move, 2 merge, 3 relax, -1 nothing to undo
    std::vector<int> m_vRelaxUndo;  // the regions' face labels before the last relax
    int m_nEditMode = 0;   // 0 add line, 1 move vertex, 2 delete line, 3 relax line
    // The edit in progress in the view.
    const ReHEVertex* m_pFirstVertex = nullptr;
    const ReHEVertex* m_pSecondVertex = nullptr;
    const ReHEVertex* m_pHoverVertex = nullptr;
    std::vector<ViewPoint> m_aStroke;
    ViewPoint m_ptCursor;
    int m_bButtonDown = 0;
    int m_bDragStroke = 0;
    int m_bMoveArmed = 0;
    int m_bOverLinePoint = 0;
    int m_bMenuShown = 0;
    std::vector<ReHEVertex*> m_vMoveLine;
    int m_bLinesValid = 0;
    int m_nConversion = -1;  // 0 once the half-edge conversion failed
    std::atomic<int> m_bWorkerBusy{0};  // written by the worker
    int m_bUndoEnabled = 0;
    int m_bAccepting = 0;  // the page closes with acceptance
    int m_bDisabled = 0;   // the mesh cannot be surfaced: the controls are off
    // The created host bodies' features (counted references).
    std::vector<IKestoraFeature*> m_CreatedFeatures;
    int m_nCreatedCount = 0;

protected:
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
    HRESULT OnCheckboxToggled(long id, VARIANT_BOOL checked) override;
    HRESULT OnButtonPressed(long id) override;
    HRESULT OnSliderMoved(long id, double position) override;
    HRESULT OnUndoRequested() override;
    HRESULT OnKeyPressed(long key, long message, long a, long b, VARIANT_BOOL* handled) override;
    HRESULT OnMenuEntryChosen(long id) override;
    HRESULT OnMenuEntryState(long id, long* state) override;

private:
    // What one run made, installed on the user-interface thread.
    using RunResult = AutoSurfacingRunResult;
    uiWizardState_s* Wizard() const;
    bool CheckScan();
    void TakeDetailFactor();
    void InstallResult(RunResult& r);
    void UpdateMessage();
    void EnableUndo(bool on);
    void ShowEditTools(bool on);
    void SelectCreatedBodies();
    void ReleaseCreated();

    std::unique_ptr<RunResult> m_pRun;
    std::unique_ptr<uiPageOperation_c> m_pOperation;
    uiPageWorker_c* m_pWorker = nullptr;
};

// The view's hooks for the open automatic surfacing page: drawing, the
// mouse (true from the press when the page takes it) and the selection.
void AutoSurfacePageDraw(IKestoraPageHandler5* page, CDocView* view);
void AutoSurfacePageMouseMove(IKestoraPageHandler5* page, CDocView* view, int x, int y);
bool AutoSurfacePageLButtonDown(IKestoraPageHandler5* page, CDocView* view, int x, int y);
bool AutoSurfacePageLButtonUp(IKestoraPageHandler5* page, CDocView* view, int x, int y);
void AutoSurfacePageSelectionChanged(IKestoraPageHandler5* page, CDocView* view);
void AutoSurfacePageClearSelection(IKestoraPageHandler5* page);

// Registers the automatic surfacing page for its wizard step.
void RegisterAutoSurfacePage();
