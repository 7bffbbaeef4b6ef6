// uiDeviationAnalysisPage_c: the property page of the deviation analysis.
// It measures a reference mesh of the part against other meshes, colours
// the compared meshes by the deviation of each vertex, shows the legend and
// the statistics, and writes text and HTML reports.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "deviation/uiDeviationColors.h"
#include "deviation/uiDeviationReport.h"
#include "deviation/uiDeviationStatistics.h"
#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"

class CKestoraREFeatureManager;
class ReEntity;
class ReMesh;

// What the page needs of the add-in, filled when the add-in connects.
struct uiDeviationLinks {
    IKestoraApp* (*App)() = nullptr;
    // The feature-tree manager of a part object; null: none.
    CKestoraREFeatureManager* (*FeatureManager)(void* part) = nullptr;
    void (*RedrawViews)(IKestoraDoc* doc) = nullptr;
};
void SetDeviationLinks(const uiDeviationLinks& links);

// Control ids of the page.
enum DeviationControl_e : long {
    IDC_DEV_MODE_GROUP = 860200,
    IDC_DEV_SURFACE = 860221,
    IDC_DEV_CURVE = 860222,
    IDC_DEV_MESH = 860203,
    IDC_DEV_SELECT_GROUP = 860223,
    IDC_DEV_REF_MESH = 860225,
    IDC_DEV_FACES = 860224,
    IDC_DEV_CURVES = 860201,
    IDC_DEV_TARGET_MESHES = 860204,
    IDC_DEV_SLIDER = 860226,
    IDC_DEV_UPPER = 860228,
    IDC_DEV_LOWER = 860227,
    IDC_DEV_COMPUTE = 860229,
    IDC_DEV_REPORT = 860230,
    IDC_DEV_LEGEND_GROUP = 860231,
    IDC_DEV_LEGEND_TOP = 860241,
    IDC_DEV_LEGEND_MID = 860242,
    IDC_DEV_LEGEND_BOTTOM = 860243,
};

class uiDeviationAnalysisPage_c : public uiBaseWizardPage_c {
public:
    uiDeviationAnalysisPage_c();
    ~uiDeviationAnalysisPage_c() override;

    static CComPtr<uiBaseWizardPage_c> Create();

    int CreatePage() override;

    // Mesh to mesh: the signed deviation of every vertex of every target
    // from the reference; colours the targets.  False (with the page's
    // message set) when the inputs do not allow it.
    bool ComputeMeshToMesh();
    // Recolours the targets: mode 0 recomputes the statistics and shows
    // them, mode 1 recomputes them quietly, other modes keep them.
    void ColorTargetMeshes(int mode);
    void UpdateLegend();
    // Writes the report chosen by the path's extension (txt, html, pdf).
    DeviationReportWrite WriteReport(const std::wstring& path) const;
    // Empties the results and forgets the compared items.
    void ClearResults();

    // Mode.
    int m_bSurfaceMode = 1, m_bCurveMode = 0, m_bMeshMode = 0;
    short m_bOneSided = 0;
    // Reference and targets (entities of the part's model, not owned).
    ReEntity* m_pRefMesh = nullptr;
    ReMesh* m_pWorkMesh = nullptr;
    std::vector<ReMesh*> m_vecTargetMeshes;
    std::vector<ReEntity*> m_vecTargetEntities;
    // Results, one list per target, one value per target vertex (1e16: none).
    std::vector<std::vector<double>> m_vecTargetDeviations;
    std::vector<std::vector<DeviationPoint>> m_vecTargetFootPoints;
    std::vector<std::vector<DeviationPoint>> m_vecTargetVertexPoints;
    std::vector<std::vector<int>> m_vecNodeBands;
    // Bounds, statistics and band range (metres).
    DeviationBandRange_s m_Range;
    DeviationStatistics_s m_Stats;
    DeviationCallout_s m_Callout;
    DeviationLegend_s m_Legend;
    double m_dUnitFactor = 0.001;
    std::wstring m_strUnit = L"mm";
    int m_nSlider = 50;
    int m_bHasResult = 0;
    std::wstring m_strMessage;  // the last message shown on the page

protected:
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    HRESULT OnOptionChosen(long id) override;
    HRESULT OnButtonPressed(long id) override;
    HRESULT OnNumberEdited(long id, double value) override;
    HRESULT OnSelectionBoxChanged(long id, long count) override;
    HRESULT OnSelectionOffered(long id, IUnknown* object, long kind, long value, VARIANT_BOOL* take) override;
    HRESULT OnSliderMoved(long id, double position) override;
    HRESULT OnSliderReleased(long id, double position) override;

private:
    void ShowMessage(unsigned id, const std::wstring& detail = {});
    void UpdateButtons();
    void RestoreTargetColours();

    CKestoraOption m_optSurface, m_optCurve, m_optMesh;
    CKestoraSelectionbox m_selRefMesh, m_selFaces, m_selCurves, m_selTargetMeshes;
    CKestoraNumberbox m_numUpperBound, m_numLowerBound;
    CKestoraButton m_btnCompute, m_btnReport;
    CKestoraLabel m_lblLegendTop, m_lblLegendMid, m_lblLegendBottom;
    // The colours the targets' vertices had before the page coloured them.
    std::vector<std::vector<ReColor>> m_vecSavedColours;
    ReEntity* m_pHiddenRef = nullptr;  // the reference while the page hides it
};
