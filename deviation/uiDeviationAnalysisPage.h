// uiDeviationAnalysisPage_c: the property page of the deviation analysis.
// It measures a reference mesh of the part against other meshes, colours
// the compared meshes by the deviation of each vertex, shows the legend and
// the statistics, and writes text and HTML reports.
#pragma once

#include <array>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deviation/uiDeviationColors.h"
#include "deviation/uiDeviationReport.h"
#include "deviation/uiDeviationStatistics.h"
#include "deviation/uiDeviationSurfaceAnalysis.h"
#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"

class CDocView;
class CKestoraREFeatureManager;
class ReEntity;
class ReLineSeg;
class ReMesh;
class ReObject;
class RePlane;
class ReTriangleTree;
class uiPageOperation_c;


// The open deviation page's part in a view of its part: the probe follows
// the mouse; the legend strip and the probe's label are drawn at the end of
// each frame.  `page` is the part's deviation page slot (null: none).
void DeviationPageMouseMove(IKestoraPageHandler5* page, CDocView* view, int x, int y);
void DeviationPageDraw(IKestoraPageHandler5* page, CDocView* view);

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
    IDC_DEV_SWATCH_ABOVE_MAX = 860232,
    IDC_DEV_SWATCH_AT_MAX = 860233,
    IDC_DEV_LEGEND = 860234,
    IDC_DEV_SWATCH_AT_MIN = 860235,
    IDC_DEV_SWATCH_BELOW_MIN = 860236,
    IDC_DEV_COLOR_ABOVE_MAX = 860237,
    IDC_DEV_COLOR_AT_MAX = 860238,
    IDC_DEV_COLOR_AT_MIN = 860239,
    IDC_DEV_COLOR_BELOW_MIN = 860240,
    IDC_DEV_LEGEND_TOP = 860241,
    IDC_DEV_LEGEND_MID = 860242,
    IDC_DEV_LEGEND_BOTTOM = 860243,
};

// One sample's needle in curve mode: a segment from the nearest point of
// the mesh to the sample point, and the distance.  A needle whose begin x
// is 1e16 touches the mesh (distance at most 1e-6); a null needle means no
// nearest point (deviation 1e16).
struct CurveNeedle_s {
    CurveNeedle_s();
    CurveNeedle_s(std::unique_ptr<ReLineSeg> n, double d);
    CurveNeedle_s(CurveNeedle_s&&) noexcept;
    CurveNeedle_s& operator=(CurveNeedle_s&&) noexcept;
    ~CurveNeedle_s();
    std::unique_ptr<ReLineSeg> needle;
    double deviation = 1e16;
};

class uiDeviationAnalysisPage_c : public uiBaseWizardPage_c {
public:
    uiDeviationAnalysisPage_c();
    ~uiDeviationAnalysisPage_c() override;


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
    // Kestora's selection was emptied: the page forgets its reference and
    // every picked item, and the results leave the views.
    void ForgetSelection();
    // The sampling slider's position (0 to 100), as the engines read it.
    int SliderPosition() const;
    // A colour button: the colour chooser for its special colour; a chosen
    // colour recolours the results without measuring again.
    void ChooseSpecialColour(long id);

    // Curve to mesh: samples every picked curve, measures each sample's
    // distance to the reference, colours and lengthens the needles and shows
    // them.  False (with the page's message set) when the inputs do not
    // allow it.
    bool ComputeCurveToMesh();
    void MeasureSketchSegments();
    void MeasureModelCurves();
    // Before curve i of a computation: moves the bar; false once stopped.
    bool CurveStepGoesOn(std::size_t i);
    // Needles of curve i by closest points on the mesh; the sample count.
    int MeasureSamplesToMesh(int i);
    // Needles of curve i by nearest points of the mesh's section in the plane.
    void MeasureSamplesInPlane(int i, const RePlane& plane);
    void ColourCurveNeedles();
    // Lengthens needles too short to see and joins their tips.
    void ScaleCurveNeedles();
    // The box of the needles and profiles, widened by a tenth of its
    // diagonal; 0 when there is nothing to frame.
    int GetCurveResultBox(double& minX, double& minY, double& minZ, double& maxX, double& maxY, double& maxZ) const;
    // The active view zoomed to the box of the needles (GetCurveResultBox).
    void ZoomToCurveResult();
    // Samples of curve `index` (a sketch segment's position, or a model
    // curve's); stores and returns the count.
    int ComputeCurveSampleCount(int index, bool sketch);
    void SampleCurve(int index, IKestoraCurve* curve, std::vector<DeviationPoint>& samples, bool sketch);
    // Takes the needles off the views and releases them.
    void ClearCurveResults();

    // The probe: the result point within 7 pixels of the cursor (nearest the
    // viewer) becomes the probed one; the views are redrawn only when it
    // changes.
    void OnViewMouseMove(CDocView* view, int x, int y);
    // The legend strip at the view's right edge, then the probe's marker and
    // label (the deviation in the document's unit).
    void DrawInView(CDocView* view);
    // The statistics callout over the view; its row texts stay in
    // m_vecCalloutRows until the next frame.
    void DrawStatisticsCallout(CDocView* view);
    // Surface mode: the compared faces painted in their bands.
    void DrawFacePictures() const;

    // Surface to mesh: the signed distance of every vertex of the reference
    // mesh to the nearest picked face it lies over (positive on the face's
    // outer side); colours the mesh.  False (with the page's message set)
    // when the inputs do not allow it.
    bool ComputeSurfaceToMesh();

    // Mode.
    int m_bSurfaceMode = 1, m_bCurveMode = 0, m_bMeshMode = 0;
    short m_bOneSided = 0;
    // Reference and targets (entities of the part's model, not owned).
    ReEntity* m_pRefMesh = nullptr;
    ReMesh* m_pWorkMesh = nullptr;
    std::vector<ReMesh*> m_vecTargetMeshes;
    std::vector<ReEntity*> m_vecTargetEntities;
    std::vector<CComPtr<IUnknown>> m_vecTargetItems;  // the objects picked for them, in the same order
    std::vector<std::wstring> m_vecSelectionNames; // the item box's texts at the last computation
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
    // Curve mode: the picked sketch segments and model curves (edges); per
    // curve (segments first): measured flag, sample count, samples, needles,
    // profile segments and the needles each profile segment joins.
    std::vector<CComPtr<IKestoraSketchSegment>> m_vecSketchSegments;
    std::vector<CComPtr<IKestoraEdge>> m_vecModelCurves;
    // Per item of the curves box, in box order: the object picked, whether
    // it brought sketch segments (else model curves) and how many
    // (consecutive in their list, in the same order).
    struct CurveItem_s {
        CComPtr<IUnknown> object;
        bool sketch = false;
        int count = 0;
    };
    std::vector<CurveItem_s> m_vecCurveItems;
    double m_dMeshArea = 0, m_dMeanTriangleArea = 0;
    std::vector<int> m_vecCurveDone;
    std::vector<int> m_vecUCells;
    std::vector<std::vector<DeviationPoint>> m_vecGridPoints;
    std::vector<std::vector<CurveNeedle_s>> m_vecCurveNeedles;
    std::vector<std::vector<std::unique_ptr<ReLineSeg>>> m_vecCurveProfiles;
    std::vector<std::vector<std::pair<int, int>>> m_vecCurveProfileLinks;
    const ReTriangleTree* m_pBSPTree = nullptr;  // during one computation
    uiPageOperation_c* m_pCurveOperation = nullptr;  // during one computation
    // Surface mode: the picked faces, and per reference vertex its face
    // (-1: none); its deviation (1e16: none), closest point and position are
    // the one target's (m_vecTargetDeviations[0] and the like).
    std::vector<CComPtr<IKestoraFace>> m_vecHostFaces;
    // Per item of the faces box, in box order: the object picked (a face, a
    // body or a feature) and how many faces it brought to m_vecHostFaces
    // (consecutive, in the same order).
    std::vector<std::pair<CComPtr<IUnknown>, int>> m_vecFaceItems;
    std::vector<int> m_vecVertexFace;
    // The last surface-mode measurement: face grids, node bands and the
    // faces' pictures (empty when none is shown); its per-vertex
    // deviations, feet and points are moved to the target arrays.
    DeviationSurfaceResult m_SurfaceResult;
    // The probe: the probed item (a vertex of the mesh or of a target, or a
    // sample of a curve; -1 none), its target or curve, the cursor where it
    // was found and the label last drawn for it.
    int m_nProbeIndex = -1;
    int m_nProbeCurve = -1;
    int m_nProbeMesh = -1;
    int m_ptProbeCursor[2] = {0, 0};
    std::wstring m_strProbeLabel;
    std::vector<std::wstring> m_vecCalloutRows;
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
    // The analysis's topic of the add-in's help file.
    long HelpTopic() const override { return 185402; }

private:
    // The reference as a mesh for one computation: the mesh itself, or one
    // built from the reference sub-mesh (freed by EndWorkMesh); null when
    // the reference is neither.
    ReMesh* BeginWorkMesh();
    void EndWorkMesh();
    // A mesh built from a compared sub-mesh is drawn in the sub-mesh's
    // place while it shows the result; the page owns it until then.
    ReMesh* ShowInPlaceOf(ReEntity* subMesh, std::unique_ptr<ReMesh> built);
    void ShowMessage(unsigned id, const std::wstring& detail = {});
    void ShowMessageText(const std::wstring& text);
    // Message `id` with the last statistics (%1 maximum, %2 minimum, %3
    // average, %4 standard deviation, in the document's unit) and %5 the
    // count of values left out.
    std::wstring StatisticsSummary(unsigned id, std::size_t leftOut) const;
    void UpdateButtons();
    void RestoreTargetColours();

    void ShowCurveNeedles();
    // The faces an object offered to the faces box brings: a face itself,
    // a body's or a feature's faces; none for anything else, for the
    // part's scan features and for suppressed features.
    std::vector<CComPtr<IKestoraFace>> FacesOffered(IUnknown* object) const;
    // For each object, whether the host's selection still holds it; empty
    // when the selection cannot be read.
    std::vector<bool> HeldBySelection(const std::vector<IUnknown*>& objects) const;
    // Drop the items the host's selection no longer holds from the faces,
    // curves or target box's lists, with what they brought; true when any
    // went.
    bool ForgetRemovedFaceItems();
    bool ForgetRemovedCurveItems();
    bool ForgetRemovedTargets();
    HRESULT OfferSketchSegments(IUnknown* object, VARIANT_BOOL* take);
    // A body or curve feature offered to the curves box: its edges join as
    // model curves (those not there yet).
    HRESULT OfferEdgesOf(IUnknown* object, VARIANT_BOOL* take);
    // The 1-based curves-box item that brought curve i (segments first,
    // then model curves; 0 none).
    int CurveItemNumber(std::size_t i) const;
    // The 1-based faces-box item that brought face f (0 none).
    int FaceItemNumber(int f) const;

    CKestoraOption m_optSurface, m_optCurve, m_optMesh;
    CKestoraSelectionbox m_selRefMesh, m_selFaces, m_selCurves, m_selTargetMeshes;
    CKestoraNumberbox m_numUpperBound, m_numLowerBound;
    CKestoraButton m_btnCompute, m_btnReport;
    CKestoraNumberbox m_pSlider;
    CKestoraButton m_btnColorAboveMax, m_btnColorAtMax, m_btnColorAtMin, m_btnColorBelowMin;
    CKestoraLabel m_lblLegendTop, m_lblLegendMid, m_lblLegendBottom;
    // The swatches of the four special colours: colour-label controls in
    // holders on the page (above, at the upper, at the lower, below the
    // lower bound); null where the control is not installed, and the view
    // draws that swatch beside its legend instead.
    CKestoraControl m_ctlSwatch[4];
    // Sets each swatch to its special colour.
    void ShowSwatchColours();

    // The legend strip: a colour-label control in its holder on the page;
    // null where the control is not installed, and the view draws the
    // strip and its three values instead.
    CKestoraControl m_ctlLegend;

public:
    CComPtr<IDispatch> m_pSwatchLabel[4];
    CComPtr<IDispatch> m_pLegendLabel;
    // Whether the page shows the special colours' swatches itself.
    bool SwatchesOnPage() const;
    // Whether the page shows the legend strip itself.
    bool LegendOnPage() const { return m_pLegendLabel != nullptr; }

private:
    // The colours the targets' vertices had before the page coloured them.
    std::vector<std::vector<ReColor>> m_vecSavedColours;
    ReEntity* m_pHiddenRef = nullptr;  // the reference while the page hides it
    std::unique_ptr<ReMesh> m_pBuiltWorkMesh;  // built from a reference sub-mesh, one computation long
    // Meshes built from compared sub-meshes, drawn in their place, and
    // the sub-meshes hidden meanwhile.
    std::vector<std::unique_ptr<ReMesh>> m_vecBuiltMeshes;
    std::vector<ReEntity*> m_vecHiddenSubMeshes;
    std::list<ReObject*>* m_pShownBuilt = nullptr;  // the part's list the built meshes are in
    std::list<ReObject*>* m_pShownNeedles = nullptr;  // the part's list the needles are in
};
