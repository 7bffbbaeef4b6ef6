// The smoothing step of the mesh-preparation wizard: three sliders smooth
// the whole mesh, the triangles selected with the view's region tools, or
// the open boundary loops.  Every move restarts from the positions the mesh
// had before the current operation (never compounding), on a vertex
// adjacency built once when the page opens; one level of undo takes the
// last operation back.
#pragma once

#include "kernel/ReGeometry.h"
#include "kernel/RePoint.h"
#include "kernel/ReVector.h"
#include "kernel/algo/MeshSmooth.h"
#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "meshprep/MeshPrepPart.h"
#include "meshprep/uiBoundaryLines.h"

#include <array>
#include <vector>

class uiPageOperation_c;
class ReEntity;
class ReMesh;

enum SmoothMode_e {
    SMOOTH_GLOBAL = 0,
    SMOOTH_LOCAL = 1,
    SMOOTH_BOUNDARY = 2,
    SMOOTH_NONE = 3,
};

class uiMeshSmoothPage_c : public uiMeshPrepPage_c {
public:
    int CreatePage() override;
    // The view's selection changed: the selected triangles become the
    // region of local smoothing.
    void OnSelectionChanged();
    void OnPageSelectionChanged() override { OnSelectionChanged(); }
    // Smooths from the base positions in the current mode at its slider's
    // position; 1 when it smoothed.
    int RunSmoothing();

    int m_bChanged = 0;
    std::vector<RePoint<float>> m_BasePositions, m_InitialPositions, m_PrevBasePositions;
    std::vector<ReVector<float>> m_InitialNormals;
    ReMesh* m_pMesh = nullptr;
    SmoothMode_e m_nMode = SMOOTH_NONE;
    std::vector<int> m_SelectedFaces, m_UndoFaces;
    // Built once: the faces do not change while the page is open.
    ReSmoothAdjacency m_Adjacency;
    ReSmoothAdjacency m_BoundaryAdjacency;  // each boundary vertex with its two loop neighbours
    // The notch of the global slider whose positions m_Adjacency's scratch
    // holds (the last global run's), so that a move up runs only the steps
    // past it; 0 when none, set so whenever the base changes or another run
    // takes the scratch.
    int m_nScratchNotch = 0;
    int RunGlobalSmoothing(int notch, uiPageOperation_c& op);
    CComPtr<IKestoraPageGroup> m_pGlobalGroup, m_pLocalGroup, m_pBoundaryGroup;
    CKestoraNumberbox m_GlobalSlider, m_LocalSlider, m_BoundarySlider;
    int m_bUndoEnabled = 0;
    // Set when a tool change committed the smoothed region as the base; the
    // next commit (a new region, another mode) then keeps that undo target
    // instead of spending the one level of undo on an empty operation.
    int m_bRegionDropped = 0;
    // Set when a global run has cleared the mesh's element selection and no
    // event that may select (a selection change, a tool, Undo, another
    // slider) has come since: the next global run need not read every
    // vertex, edge and face again to clear it.
    bool m_bSelectionClear = false;
    // The mesh's open boundary, drawn green while the page is open.
    uiBoundaryLines_c m_BoundaryLines;
    // The region tools of local smoothing; the button of the active tool
    // stays pressed.
    CKestoraBitmapButton m_btnRectangle, m_btnLasso, m_btnPolygon;
    // On: the view's rectangle selection also leaves the part's selection box.
    CKestoraCheckbox m_chkSelectionBox;
    // The part's selection box at the last selection change and at the one
    // before, so that undoing a selection puts its box back.
    ReBox m_CurBox, m_PrevBox;

protected:
    bool Holds(const ReEntity* entity) const override;
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnSliderMoved(long id, double position) override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
    HRESULT OnUndoRequested() override;
    // Ctrl+Z takes the last operation back, as the Undo button does.
    HRESULT OnKeyPressed(long key, long message, long a, long b, VARIANT_BOOL* handled) override;
    HRESULT OnButtonPressed(long id) override;
    HRESULT OnCheckboxToggled(long id, VARIANT_BOOL checked) override;
    // The page menu's entry that finishes the polygon being drawn.
    HRESULT OnMenuEntryChosen(long id) override;
    HRESULT OnMenuEntryState(long id, long* state) override;

private:
    void CommitState();
    void DropSelection();
    // refresh: the face normals and the box follow at once (a smoothing
    // run that follows makes them itself).
    void SetPositions(const std::vector<RePoint<float>>& positions, bool refresh = true);
    void RefreshUnsmoothed(const ReSmoothResult& r);
    void RestoreInitialPositions();
    void BuildBoundaryAdjacency();
    int SliderPosition(SmoothMode_e mode) const;
    void AddRegionTools();
    // Makes mode the part's region tool, its button the pressed one.
    void SetTool(int mode);
    // The part's box goes back to where it was before the last selection,
    // and the box switch goes off.
    void UndoSelectionBox();
};
