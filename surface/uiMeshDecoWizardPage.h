// uiMeshDecoWizardPage_c: the decomposition step of the surface wizard.
// The working mesh (or one region of it) is split into candidate regions by
// the kernel's decomposition with the sensitivity of the slider; the
// candidates are previewed in colour and become sub-mesh regions when
// applied; the regions are then edited with the eyedropper, the paintbrush
// and the paint can, every edit one undo step.
#pragma once

#include "kernel/ReObject.h"
#include "kernel/algo/ReMeshDecompose.h"
#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageListBox.h"
#include "pages/utUndo.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

class CDocView;
class ReMesh;
class ReSubMesh;
struct MeshPrepPart;

// The region palette: sixteen colours by region index, then red (16), the
// colour of marked regions.
extern const ReColor s_RegionColors[17];

// The faces across each face's edges, in compressed rows; an edge shared by
// more than two faces joins all of them.
struct FaceNeighbours {
    std::vector<int> start;  // face f's neighbours: list[start[f] .. start[f + 1])
    std::vector<int> list;
    std::span<const int> Of(int f) const
    {
        return {list.data() + start[static_cast<std::size_t>(f)], list.data() + start[static_cast<std::size_t>(f) + 1]};
    }
};

class uiMeshDecoWizardPage_c : public uiBaseWizardPage_c {
public:
    enum ToolMode_e { TOOL_NONE = 0, TOOL_PICK_REGION = 1, TOOL_EYEDROPPER = 2, TOOL_BRUSH = 3, TOOL_PAINTCAN = 4 };

    ~uiMeshDecoWizardPage_c() override;
    int CreatePage() override;

    // Page-manager hooks.
    void ApplyRegionTool() override { ApplyToolToPick(); }
    int RegionPickStep() const override { return m_nToolMode == TOOL_PICK_REGION && !m_bPickBusy; }
    void OnListFocus(long) override { OnRegionListFocus(); }
    void OnListCleared(long) override { OnRegionListCleared(); }

    // Switches between the decomposition controls (1) and the editing tools (0).
    void EnableDecomposeControls(int decompose);
    // Chooses what to decompose as the page opens.
    void PrepareDecomposeTarget();
    void SelectRegionToDecompose();
    // Decomposes the region under decomposition into candidates; true when
    // there are candidates to apply.
    bool Decompose();
    int OrderCandidatesByArea();
    void ApplyDecomposition();
    // What the current tool does with the view's pick.
    void ApplyToolToPick();
    ReSubMesh* TakePickedRegion();
    void ApplyPaintStroke();
    void UndoLastStep();
    void ClearUndo();
    void DeleteRemovedRegions();
    void OnRegionListFocus();
    void OnRegionListCleared();
    // The preview of the candidates; the number drawn.
    int Draw();
    // A colour chosen for the paint tools (what the colour button's dialog
    // gives back).
    void ChooseColour(const ReColor& colour);

    int GetColorIndex(const ReColor& colour);
    std::vector<ReSubMesh*> FindAdjacentRegionsOfColor(const std::vector<int>& faces, const ReColor& colour);
    void BuildFaceRegionMap();

    int m_nToolMode = TOOL_PICK_REGION;
    int m_bPickBusy = 0;
    int m_bClosing = 0;
    int m_bLastPaintBrush = 1;
    int m_bUndoEnabled = 0;
    double m_dSensitivity = 0.5;
    double m_dDecomposedAt = -1.0;  // the sensitivity of the pending candidates

    CComPtr<IKestoraPageGroup> m_pDecomposeGroup, m_pEditGroup;
    CComPtr<IKestoraPageActiveX> m_pColourHolder;
    uiPageListBox_c m_RegionList;  // its events reach the page through the page manager
    CComPtr<IDispatch> m_pRegionList, m_pColourLabel;
    CKestoraLabel m_HintLabel, m_ColourLabelText, m_PaintLabel;
    CKestoraNumberbox m_Slider;
    CKestoraButton m_ApplyButton, m_ResetButton, m_ColourButton;
    CKestoraBitmapButton m_EyedropperButton, m_BrushButton, m_PaintCanButton;
    int m_bDecomposeMode = 0;

    ReMeshDecompose m_Decomposer;
    ReSubMesh* m_pRegion = nullptr;  // under decomposition
    ReMesh* m_pMesh = nullptr;       // the mesh the regions partition
    std::vector<std::vector<int>> m_Candidates;
    int m_nLeadingCount = 0;
    std::vector<ReSubMesh*> m_FaceRegion;
    // The region of the whole mesh the page made as it opened; with every
    // step taken back (Back) it goes again, as it does on a close without OK
    // while no button was pressed.
    ReSubMesh* m_pWholeMeshRegion = nullptr;
    int m_bWholeMeshRegionKept = 0;
    ReSubMesh* m_pEyedropperRegion = nullptr;
    ReColor m_Colour{255, 0, 0};
    std::vector<std::unique_ptr<utUndo>> m_Undo;
    int m_nColourIndexCounter = 20;
    // The names the region list shows.
    std::vector<std::wstring> m_RegionListNames;

protected:
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnButtonPressed(long id) override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
    HRESULT OnSliderMoved(long id, double position) override;
    HRESULT OnSliderReleased(long id, double position) override;
    HRESULT OnUndoRequested() override;
    HRESULT OnKeyPressed(long key, long message, long a, long b, VARIANT_BOOL* handled) override;

private:
    MeshPrepPart State() const;
    bool InWorkingSet(const ReSubMesh* region) const;
    bool WorkingIsSubMesh() const;
    void MapFaces(const std::vector<int>& faces, ReSubMesh* owner);
    void ForgetRegions(const std::vector<ReSubMesh*>& regions);
    void ReleaseDecomposedRegion();
    void HideRegion(ReSubMesh* region);
    void ShowRegion(ReSubMesh* region);
    void SetChanged();
    void PushUndo(std::unique_ptr<utUndo> step);
    void RemoveFacesFromRegion(std::vector<int>& faces, ReSubMesh* region, utUndo& step);
    ReSubMesh* NewRegionLike(const std::vector<int>& faces, const ReSubMesh& model);
    ReSubMesh* MakeRegionFromPaintedFaces(std::vector<std::vector<int>>& faces, const std::vector<ReSubMesh*>& owners,
                                          utUndo& step);
    void MergeSameColorNeighbours(ReSubMesh* region, utUndo& step, bool record);
    void AddRegion(ReSubMesh* region, utUndo& step);
    void ResolveRegionColors(std::vector<int>& colours, const std::vector<ReSubMesh*>& regions,
                             std::vector<int>& markers, int leading);
    const FaceNeighbours& Adjacency();
    double FaceListArea(const std::vector<int>& faces) const;
    void ListRegion(const std::wstring& name);
    void ClearRegionList();
    void ShowColour();
    void SetTool(int mode);
    void Redraw();

    FaceNeighbours m_Adjacency;
    const ReMesh* m_pAdjacencyMesh = nullptr;
    int m_nAdjacencyFaces = -1;
};

// The preview of the open decomposition page in a view.
void MeshDecoPageDraw(IKestoraPageHandler5* page, CDocView* view);
