// The sampling step of the mesh-preparation wizard for a mesh: the number
// of triangles is reduced over the whole mesh (slider and number box) or
// over a region selected with the view's region tools (local slider).
// Every run starts from the same base, so the preview always shows the base
// reduced to the target.  Back and Cancel put the mesh back.
#pragma once

#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "meshprep/MeshPrepPart.h"
#include "meshprep/uiRelaxOperation.h"
#include "meshprep/uiMeshDecimation.h"

#include <vector>

class ReEntity;
class ReMesh;

class uiMeshDecimatePage_c : public uiMeshPrepPage_c {
public:
    int CreatePage() override;
    void OnPageSelectionChanged() override;
    void UpdateMessage();

    ReMesh* m_pMesh = nullptr;
    uiMeshDecimation_c m_Decimation;
    RelaxOperation_e m_nOperation = RELAX_IDLE;
    int m_nTargetCount = 0;
    int m_nLastPercent = 0;
    int m_bNewLocalSelection = 0;
    std::vector<int> m_SelectedFaces;
    CComPtr<IKestoraPageGroup> m_pGroup, m_pLocalGroup;
    CKestoraNumberbox m_numPercent, m_PercentSlider, m_numTarget, m_LocalSlider;
    // The region tools of the local reduction, and the switch that takes
    // the rest of the mesh as the region.
    CKestoraBitmapButton m_btnRectangle, m_btnLasso, m_btnPolygon, m_btnPaintbrush;
    CKestoraCheckbox m_chkInvert;
    // On: the view's rectangle selection also leaves the part's selection box.
    CKestoraCheckbox m_chkSelectionBox;
    uiMeshDecimation_c::Outcome m_LastOutcome = uiMeshDecimation_c::Outcome::Nothing;

protected:
    bool Holds(const ReEntity* entity) const override;
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnNumberEdited(long id, double value) override;
    HRESULT OnButtonPressed(long id) override;
    HRESULT OnCheckboxToggled(long id, VARIANT_BOOL checked) override;
    HRESULT OnSliderReleased(long id, double position) override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
    // The page menu's entry that finishes the polygon being drawn.
    HRESULT OnMenuEntryChosen(long id) override;
    HRESULT OnMenuEntryState(long id, long* state) override;

private:
    int KeptFor(int percent, int count) const;
    void Apply(RelaxOperation_e operation);
    // Inverts the selection of the live faces; the region becomes the faces
    // now selected.
    void InvertRegion();
    void CollectRegion();
};
