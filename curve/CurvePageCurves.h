// The curves of the curve page and their edits.
//
// Every curve is a cubic B-spline fitted to a discrete curve (an ordered
// polyline); the lists indexed by curve (fitted curve, discrete curve,
// smoothness, section number, edited flag, deviation state) always stay
// parallel.  Edits never change a curve directly: ApplyCurveEdit builds
// preview curves from the edit points, and ApplyPendingEdit turns the
// previews into curves.  The page drives these from its controls and the
// view; everything here can run without a host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/ReCurve.h"
#include "kernel/RePoint.h"
#include "kernel/ReScanLine.h"

enum CurveSourceMode_e { CSM_SECTION = 0, CSM_BOUNDARY = 1, CSM_IMPORTED = 2 };

enum CurveEditMode_e {
    CEM_NONE = 0,
    CEM_REFIT = 1,
    CEM_ADDPOINT = 2,
    CEM_DELETEPOINT = 3,
    CEM_BREAK = 4,
    CEM_TRIM = 5,
    CEM_CLOSE = 6,
};

// One sample's needle: from the nearest point of the mesh section to the
// sample (magnified later), or a contact marker starting at (1e16, 1e16,
// 1e16) when the sample lies on the section; deviation 1e16 = none.
struct DeviationNeedle_s {
    std::unique_ptr<ReLineSeg> needle;
    double deviation = 1e16;
};

// The deviation records of a list of curves, one entry per curve.
struct CurveDeviationLists {
    std::vector<std::vector<RePoint<double>>> samples;
    std::vector<std::vector<DeviationNeedle_s>> needles;
    std::vector<std::vector<std::unique_ptr<ReLineSeg>>> envelopes;  // envelope j joins the previous tip to tip j
    std::vector<std::vector<std::pair<int, int>>> envelopeIndices;

    std::size_t size() const { return needles.size(); }
    void Clear() { Resize(0); }
    void Resize(std::size_t n)
    {
        samples.resize(n);
        needles.resize(n);
        envelopes.resize(n);
        envelopeIndices.resize(n);
    }
    void Erase(std::size_t k)
    {
        samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(k));
        needles.erase(needles.begin() + static_cast<std::ptrdiff_t>(k));
        envelopes.erase(envelopes.begin() + static_cast<std::ptrdiff_t>(k));
        envelopeIndices.erase(envelopeIndices.begin() + static_cast<std::ptrdiff_t>(k));
    }
};

// True when the three coordinates differ by less than 1e-6.
bool ArePointsEqual(const RePoint<double>& a, const RePoint<double>& b);

class CurvePageCurves {
public:
    // --- settings the page's controls set
    CurveSourceMode_e m_eSourceMode = CSM_IMPORTED;
    int m_nImportedSmoothing = 0;  // 1: imported curves are fitted at the slider tolerance
    int m_nSliderPosition = 10;    // smoothness slider, 1 .. 40
    int m_nBreakOption = 0;        // 0 none, 1 tangents, 2 tangents and second derivatives

    // --- per curve, parallel
    std::vector<std::unique_ptr<ReBCurve>> m_Curves;
    std::vector<std::unique_ptr<ReScanLine>> m_DiscreteCurves;
    std::vector<int> m_Smoothness;
    std::vector<int> m_SectionNumbers;  // section mode only
    std::vector<int> m_Edited;
    std::vector<int> m_DeviationState;  // sample count of each curve
    CurveDeviationLists m_Deviation;
    int m_nCurveNameCounter = 0;
    // Deviation range of the needles shown (metres): smallest, largest.
    double m_dDeviationMin = 1e16;
    double m_dDeviationMax = 0.0;

    // --- selection and the pending edit
    std::vector<int> m_SelectedCurves;
    CurveEditMode_e m_eEditMode = CEM_NONE;
    std::vector<RePoint<double>> m_AddedPoints;
    std::vector<int> m_DeletePoints;
    std::vector<int> m_BreakPoints;
    // The number each of the edit tool's points shows in its list row, in
    // the order of the points: taken from a counter that grows with every
    // point added and restarts when the list is emptied, so a row keeps its
    // number when an earlier one is taken out.
    std::vector<int> m_EditPointNumbers;
    int m_nPointNameCounter = 0;
    int m_nTrimEnd = 2;  // 0 start, 1 end, 2 none
    std::vector<std::unique_ptr<ReBCurve>> m_PreviewCurves;
    std::vector<std::unique_ptr<ReScanLine>> m_PreviewDiscreteCurves;
    std::vector<int> m_PreviewSectionNumbers;
    std::vector<int> m_PreviewSampleCounts;
    CurveDeviationLists m_PreviewDeviation;
    int m_nPreviewFailed = 0;

    int GetCurveCount() const { return static_cast<int>(m_Curves.size()); }
    // Slider position x 0.0005 (model units).
    double GetFitTolerance() const { return m_nSliderPosition * 0.0005; }

    // One fit of a polyline: an open one keeps its ends; the derivatives
    // (each may be null) constrain its start and end.  Imported curves without
    // imported smoothing follow their points closely and ignore the
    // tolerance.  Null when nothing can be fitted.
    std::unique_ptr<ReBCurve> FitCurve(const ReScanLine& line, double tolerance, const ReVector<double>* startTangent,
                                       const ReVector<double>* startSecond, const ReVector<double>* endTangent,
                                       const ReVector<double>* endSecond) const;

    // Drops every curve, discrete curve, preview and the selection; the name
    // counter starts again.
    void ClearCurves();
    // Fits each line at the slider tolerance and appends the fitted ones with
    // their names; sectionNumbers (empty, or one per line) go along.  Lines
    // that cannot be fitted are dropped with their section numbers.  Returns
    // how many curves were added.
    int CreateCurves(std::vector<std::unique_ptr<ReScanLine>> lines, const std::vector<int>& sectionNumbers = {});

    // Curve i's name, as the list shows it.
    std::wstring GetCurveName(int i) const;

    // Selects exactly the given curves (flag 0x2 on them, off the others).
    void SelectCurves(const std::vector<int>& indices);
    // Starts an edit tool: drops previews and the tool points.
    void SetEditMode(CurveEditMode_e mode);
    // The point list of the edit mode's tool and its size (0 for modes
    // without points).
    std::size_t EditPointCount() const;
    // Empties the edit tool's points, their numbers and the counter.
    void ClearEditPoints();
    // Numbers the tool's points anew where they changed without their
    // numbers: points appended get the next numbers, numbers past the
    // last point go.
    void SyncEditPointNumbers();

    // Builds the previews of the pending edit (add, delete, break, close,
    // refit).  Trims come from TrimSelectedCurve.
    void ApplyCurveEdit();
    // Trim preview: the grabbed end (0 start, 1 end) of the selected curve
    // moves to the curve point closest to `at`.  False without exactly one
    // selected curve or when no piece results.
    bool TrimSelectedCurve(int end, const RePoint<double>& at);
    // Unit first and second derivatives at the break points, from a close
    // degree-4 fit of the selected curve's discrete curve.
    void ComputeBreakDerivatives(std::vector<int> breaks, std::vector<ReVector<double>>& tangents,
                                 std::vector<ReVector<double>>& seconds) const;
    // Drops the previews and shows the curves they stood for again.
    void RemoveEditPreviews();
    // Turns the previews into curves.  Returns 1 when the curve list changed.
    int ApplyPendingEdit();
    // Rebuilds the selected indices from the curves' selected flags.
    void SyncCurveSelection();

private:
    void AppendCurve(std::unique_ptr<ReBCurve> curve, std::unique_ptr<ReScanLine> line, int smoothness,
                     int sectionNumber, bool named);
    void RemoveCurve(int index);
    void AddPreview(std::unique_ptr<ReBCurve> curve, std::unique_ptr<ReScanLine> line, int curveIndex);
    std::wstring NextName();
};
