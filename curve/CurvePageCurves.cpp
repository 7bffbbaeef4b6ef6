// Curve lists of the curve page: creation, edit previews and their application.
#include "curve/CurvePageCurves.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "kernel/algo/ReCurveFairFitting.h"
#include "kernel/ReParallel.h"
#include "kernel/algo/CurvePieces.h"

namespace {

// Cleared on a curve while its preview stands in for it; RemoveEditPreviews sets it again.
constexpr DWORD kShown = 0x1;
// This bit on the curve is what counts; m_SelectedCurves is a list rebuilt from it by
// SyncCurveSelection.
constexpr DWORD kSelected = 0x2;

// The longest format used, "Discrete Curve <%d>", needs fewer than 30 characters even with the
// longest int, so the buffer of 64 is ample.
std::wstring Numbered(const wchar_t* format, int n)
{
    wchar_t buf[64];
    std::swprintf(buf, 64, format, n);
    return buf;
}

// The caller owns the copy.
std::unique_ptr<ReBCurve> CopyCurve(const ReBCurve& c)
{
    return std::unique_ptr<ReBCurve>(static_cast<ReBCurve*>(c.Clone()));
}

// A zero vector comes back unchanged instead of being divided by zero, so a derivative that
// vanishes stays zero.
ReVector<double> Unit(const ReVector<double>& v)
{
    const double l = v.Length();
    return l > 0.0 ? v * (1.0 / l) : v;
}

}  // namespace

// Each axis is compared on its own, so points 9e-7 apart on all three axes are equal although
// their distance is about 1.6e-6. The relation does not chain: a equal to b and b equal to c do
// not make a equal to c.
bool ArePointsEqual(const RePoint<double>& a, const RePoint<double>& b)
{
    return std::abs(a[0] - b[0]) < 1e-6 && std::abs(a[1] - b[1]) < 1e-6 && std::abs(a[2] - b[2]) < 1e-6;
}

// Fits one polyline, with optional first and second derivatives prescribed at its ends; a null
// pointer leaves that end free. Returns null for fewer than two points or when the fit gives
// nothing, and callers must handle that. It changes no member, which lets CreateCurves call it
// from several threads.
std::unique_ptr<ReBCurve> CurvePageCurves::FitCurve(const ReScanLine& line, double tolerance,
                                                    const ReVector<double>* startTangent,
                                                    const ReVector<double>* startSecond,
                                                    const ReVector<double>* endTangent,
                                                    const ReVector<double>* endSecond) const
{
    const int n = line.GetNumOfPoints();
    if (n < 2)
        return nullptr;
    // Only an open polyline passes its two end indices as fixed; a closed one has no ends to hold.
    std::vector<int> fixed;
    if (!line.IsClosed())
        fixed = {0, n - 1};
    // Index lists and vector lists run in parallel: ti[i] is the point at which tv[i] applies, and
    // likewise for si and sv.
    std::vector<int> ti, si;
    std::vector<ReVector<double>> tv, sv;
    if (startTangent) {
        ti.push_back(0);
        tv.push_back(*startTangent);
    }
    if (endTangent) {
        ti.push_back(n - 1);
        tv.push_back(*endTangent);
    }
    if (startSecond) {
        si.push_back(0);
        sv.push_back(*startSecond);
    }
    if (endSecond) {
        si.push_back(n - 1);
        sv.push_back(*endSecond);
    }
    ReBCurve* c = nullptr;
    // Curves from ".ibl" files (imported, smoothing 0) take the fair fit, which receives neither
    // the tolerance nor the fixed ends. All other curves take the spline fit within the tolerance.
    if (m_eSourceMode == CSM_IMPORTED && m_nImportedSmoothing == 0)
        c = ReCurveFairFitting::s_CurveFairFitting(line, ti, tv, si, sv, 0.0, 3);
    else
        c = ReCurveFairFitting::s_FitCubicSplineOld(line, fixed, ti, tv, si, sv, 500, tolerance, 3, 0.2, nullptr);
    return std::unique_ptr<ReBCurve>(c);
}

// The counter goes up before use, so the first name after ClearCurves has number 1. It is not
// lowered when a curve is removed, so numbers are not given twice until the page is cleared.
std::wstring CurvePageCurves::NextName()
{
    ++m_nCurveNameCounter;
    const wchar_t* format = m_eSourceMode == CSM_SECTION    ? L"Section Curve <%d>"
                            : m_eSourceMode == CSM_BOUNDARY ? L"Boundary Curve <%d>"
                                                            : L"Discrete Curve <%d>";
    return Numbered(format, m_nCurveNameCounter);
}

// Empties every list that runs parallel to the curves or previews, so none can be left with
// entries for curves that are gone. The source mode, edit mode and picked points are not touched;
// SetEditMode resets the last two.
void CurvePageCurves::ClearCurves()
{
    m_PreviewCurves.clear();
    m_PreviewDiscreteCurves.clear();
    m_PreviewSectionNumbers.clear();
    m_Curves.clear();
    m_DiscreteCurves.clear();
    m_Smoothness.clear();
    m_SectionNumbers.clear();
    m_Edited.clear();
    m_DeviationState.clear();
    m_Deviation.Clear();
    m_PreviewDeviation.Clear();
    m_PreviewSampleCounts.clear();
    // A minimum above the maximum is an empty range.
    m_dDeviationMin = 1e16;
    m_dDeviationMax = 0.0;
    m_SelectedCurves.clear();
    m_nPreviewFailed = 0;
    m_nCurveNameCounter = 0;
}

// Adds one entry to each parallel list, so that one index means the same curve in all of them.
// Pass named as false when the curve already has its name, as the pieces of a break do.
void CurvePageCurves::AppendCurve(std::unique_ptr<ReBCurve> curve, std::unique_ptr<ReScanLine> line, int smoothness,
                                  int sectionNumber, bool named)
{
    if (named)
        curve->SetName(NextName());
    // Deviations grow only while they are in step with the curves, and the test must come before
    // the curve is added, when both sizes still refer to the old count.
    if (m_Deviation.size() == m_Curves.size())
        m_Deviation.Resize(m_Curves.size() + 1);
    m_Curves.push_back(std::move(curve));
    m_DiscreteCurves.push_back(std::move(line));
    m_Smoothness.push_back(smoothness);
    // Set so that the deviation of the new curve is computed on the next pass.
    m_Edited.push_back(1);
    m_DeviationState.push_back(0);
    // Section numbers exist only in section mode. In the other modes the list stays empty, so
    // readers compare the index with its size first.
    if (m_eSourceMode == CSM_SECTION)
        m_SectionNumbers.push_back(sectionNumber);
}

// Takes ownership of the lines, fits them and returns how many became curves. With section numbers
// 5, 6, 7 on an emptied page in section mode and a failed second fit, the result is curves 1 and 2
// with sections 5 and 7.
int CurvePageCurves::CreateCurves(std::vector<std::unique_ptr<ReScanLine>> lines,
                                  const std::vector<int>& sectionNumbers)
{
    const double tolerance = GetFitTolerance();
    // The fits are apart from each other: made on several threads, then
    // kept in the lines' order.
    std::vector<std::unique_ptr<ReBCurve>> fits(lines.size());
    // Each call writes only its own slot in fits, so the threads share nothing they change. Naming
    // and appending alter the page and are left to the loop below.
    ReForEachPiece(ReThreadsForItems(lines.size(), 2), lines.size(), [&](std::size_t i) {
        if (lines[i])
            fits[i] = FitCurve(*lines[i], tolerance, nullptr, nullptr, nullptr, nullptr);
    });
    int added = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i])
            continue;
        std::unique_ptr<ReBCurve> c = std::move(fits[i]);
        if (!c)
            continue;  // dropped with its section number
        c->SetFlag(kShown, 1);
        c->SetFlag(kSelected, 0);
        // The slider position is stored as the smoothness the curve was made with. A line beyond
        // the given section numbers gets -1.
        AppendCurve(std::move(c), std::move(lines[i]), m_nSliderPosition,
                    i < sectionNumbers.size() ? sectionNumbers[i] : -1, true);
        ++added;
    }
    return added;
}

std::wstring CurvePageCurves::GetCurveName(int i) const
{
    return i >= 0 && i < GetCurveCount() ? m_Curves[static_cast<std::size_t>(i)]->GetName() : std::wstring();
}

// Replaces the selection. Indices out of range are ignored, and the list is rebuilt from the
// flags, so {4, 1, 1} gives the ascending list {1, 4}.
void CurvePageCurves::SelectCurves(const std::vector<int>& indices)
{
    for (auto& c : m_Curves)
        c->SetFlag(kSelected, 0);
    for (int i : indices)
        if (i >= 0 && i < GetCurveCount())
            m_Curves[static_cast<std::size_t>(i)]->SetFlag(kSelected, 1);
    SyncCurveSelection();
}

// Has to run after anything that changes selection flags or shifts curve indices, since the edit
// methods index m_Curves through this list without checking again.
void CurvePageCurves::SyncCurveSelection()
{
    m_SelectedCurves.clear();
    m_nPreviewFailed = 0;
    for (int i = 0; i < GetCurveCount(); ++i)
        if (m_Curves[static_cast<std::size_t>(i)]->TestFlag(kSelected))
            m_SelectedCurves.push_back(i);
}

// Switching drops what the former tool had prepared without applying it; ApplyPendingEdit must be
// called before if the edit is to be kept.
void CurvePageCurves::SetEditMode(CurveEditMode_e mode)
{
    RemoveEditPreviews();
    m_eEditMode = mode;
    ClearEditPoints();
    // 0 is the start and 1 the end of a curve; 2 means that no end is trimmed yet.
    m_nTrimEnd = 2;
}

// Counts the points of the current tool only; modes that take no points give 0.
std::size_t CurvePageCurves::EditPointCount() const
{
    switch (m_eEditMode) {
    case CEM_ADDPOINT: return m_AddedPoints.size();
    case CEM_DELETEPOINT: return m_DeletePoints.size();
    case CEM_BREAK: return m_BreakPoints.size();
    default: return 0;
    }
}

void CurvePageCurves::ClearEditPoints()
{
    m_AddedPoints.clear();
    m_DeletePoints.clear();
    m_BreakPoints.clear();
    m_EditPointNumbers.clear();
    m_nPointNameCounter = 0;
}

// Gives new points the next numbers and cuts surplus numbers from the back. With numbers 1, 2 and
// one point fewer, 1 remains; a point added after that gets 3, because the counter does not go
// back.
void CurvePageCurves::SyncEditPointNumbers()
{
    const std::size_t n = EditPointCount();
    if (n == 0 && m_EditPointNumbers.empty())
        return;
    while (m_EditPointNumbers.size() < n)
        m_EditPointNumbers.push_back(++m_nPointNameCounter);
    m_EditPointNumbers.resize(n);
}

// Discards the previews and shows the originals again. The originals are found through
// m_SelectedCurves, so this has to run while that list still names the curves that were hidden.
void CurvePageCurves::RemoveEditPreviews()
{
    m_PreviewDeviation.Clear();
    m_PreviewSampleCounts.clear();
    m_PreviewCurves.clear();
    m_PreviewDiscreteCurves.clear();
    m_PreviewSectionNumbers.clear();
    for (int i : m_SelectedCurves)
        if (i >= 0 && i < GetCurveCount())
            m_Curves[static_cast<std::size_t>(i)]->SetFlag(kShown, 1);
}

// Adds a preview that stands in for curve curveIndex, shown and selected. The line may be null, as
// for a trim, whose polyline is built only when the edit is applied.
void CurvePageCurves::AddPreview(std::unique_ptr<ReBCurve> curve, std::unique_ptr<ReScanLine> line, int curveIndex)
{
    curve->SetFlag(kSelected, 1);
    curve->SetFlag(kShown, 1);
    m_PreviewCurves.push_back(std::move(curve));
    m_PreviewDiscreteCurves.push_back(std::move(line));
    if (m_eSourceMode == CSM_SECTION && curveIndex >= 0 &&
        static_cast<std::size_t>(curveIndex) < m_SectionNumbers.size())
        m_PreviewSectionNumbers.push_back(m_SectionNumbers[static_cast<std::size_t>(curveIndex)]);
}

// Gives one unit tangent and one unit second derivative for each break, in the order of breaks, so
// both pieces that meet at a break can be fitted to the same directions. A break without a usable
// direction still gets zero vectors, which keeps the indices in step with the breaks.
void CurvePageCurves::ComputeBreakDerivatives(std::vector<int> breaks, std::vector<ReVector<double>>& tangents,
                                              std::vector<ReVector<double>>& seconds) const
{
    tangents.clear();
    seconds.clear();
    if (m_SelectedCurves.empty())
        return;
    const std::size_t e = static_cast<std::size_t>(m_SelectedCurves.front());
    const ReScanLine& line = *m_DiscreteCurves[e];
    // The directions come from a separate fair fit of the whole polyline; the page's own curve
    // serves only when that fit fails.
    std::unique_ptr<ReBCurve> close(ReCurveFairFitting::s_CurveFairFitting(line, {}, {}, {}, {}, 0.0, 4));
    const ReBCurve& f = close ? *close : *m_Curves[e];
    for (int b : breaks) {
        if (b < 0 || b >= line.GetNumOfPoints()) {  // an index from outside: no direction
            tangents.emplace_back(0, 0, 0);
            seconds.emplace_back(0, 0, 0);
            continue;
        }
        // The curve need not pass through the polyline's point, so the derivatives are taken at
        // the closest place on it.
        const ReCurveFoot foot = ClosestPointOnCurve(f, line.GetPoint(b));
        std::vector<ReVector<double>> d;
        // Entries 1 and 2 are the first and second derivatives, so three entries are needed.
        if (!foot.bFound || !f.EvaluateDerivatives(foot.t, 2, d) || d.size() < 3) {
            tangents.emplace_back(0, 0, 0);
            seconds.emplace_back(0, 0, 0);
            continue;
        }
        tangents.push_back(Unit(d[1]));
        seconds.push_back(Unit(d[2]));
    }
}

// Builds previews for the current tool and hides the originals; the curves and their polylines
// stay as they are until ApplyPendingEdit. Close and refit work on every selected curve, the point
// tools on exactly one. Trimming has its own entry, TrimSelectedCurve. A fit that fails leaves no
// preview and sets m_nPreviewFailed.
void CurvePageCurves::ApplyCurveEdit()
{
    const double tol = GetFitTolerance();
    m_nPreviewFailed = 0;
    if (m_eEditMode == CEM_CLOSE) {
        RemoveEditPreviews();
        for (int i : m_SelectedCurves) {
            const std::size_t k = static_cast<std::size_t>(i);
            m_Curves[k]->SetFlag(kShown, 0);
            // Works on a copy, so the stored polyline is still open if the preview is discarded.
            auto line = std::make_unique<ReScanLine>(*m_DiscreteCurves[k]);
            // A polyline that already ends where it starts loses the repeat.
            if (line->GetNumOfPoints() > 2 &&
                ArePointsEqual(line->GetPoint(0), line->GetPoint(line->GetNumOfPoints() - 1)))
                line->SetNumOfPoints(line->GetNumOfPoints() - 1);
            line->MakeClosed();
            if (auto c = FitCurve(*line, tol, nullptr, nullptr, nullptr, nullptr))
                AddPreview(std::move(c), std::move(line), i);
            else
                m_nPreviewFailed = 1;
        }
        return;
    }
    // The polyline is unchanged, so the result differs from the present curve through the current
    // tolerance.
    if (m_eEditMode == CEM_REFIT) {
        RemoveEditPreviews();
        for (int i : m_SelectedCurves) {
            const std::size_t k = static_cast<std::size_t>(i);
            m_Curves[k]->SetFlag(kShown, 0);
            auto line = std::make_unique<ReScanLine>(*m_DiscreteCurves[k]);
            if (auto c = FitCurve(*line, tol, nullptr, nullptr, nullptr, nullptr))
                AddPreview(std::move(c), std::move(line), i);
            else
                m_nPreviewFailed = 1;
        }
        return;
    }
    // Returns before the previews are removed, so with no curve or several selected the present
    // state stays.
    if (m_SelectedCurves.size() != 1)
        return;
    const int e = m_SelectedCurves.front();
    const std::size_t k = static_cast<std::size_t>(e);
    ReBCurve& c = *m_Curves[k];
    const ReScanLine& P = *m_DiscreteCurves[k];
    switch (m_eEditMode) {
    case CEM_ADDPOINT: {
        RemoveEditPreviews();
        if (m_AddedPoints.empty())
            return;
        c.SetFlag(kShown, 0);
        auto L = std::make_unique<ReScanLine>(P);
        // Each point goes in right after its nearest neighbour: with points at x = 0, 10, 20, a
        // point at 12 is nearest to index 1 and becomes index 2. Points added earlier count as
        // neighbours for later ones, so the order of picking matters.
        for (const RePoint<double>& a : m_AddedPoints) {
            // Stays -1 for a polyline without points, which makes the insertion index 0.
            int best = -1;
            double bestD = 1e16;
            for (int j = 0; j < L->GetNumOfPoints(); ++j) {
                const double d = L->GetPoint(j).SquareDistanceToPoint(a);
                if (d < bestD) {
                    bestD = d;
                    best = j;
                }
            }
            L->InsertPointAt(best + 1, a);
        }
        auto fit = FitCurve(*L, tol, nullptr, nullptr, nullptr, nullptr);
        // When the fit fails, the old shape is shown with the new polyline, so the added points
        // are not lost and no failure is flagged.
        if (!fit)
            fit = CopyCurve(c);
        AddPreview(std::move(fit), std::move(L), e);
        break;
    }
    case CEM_DELETEPOINT: {
        RemoveEditPreviews();
        if (m_DeletePoints.empty())
            return;
        c.SetFlag(kShown, 0);
        auto L = std::make_unique<ReScanLine>();
        const bool closed = P.IsClosed();
        const int n = P.GetNumOfPoints();
        // A closed polyline that repeats its first point drops the repeat.
        const int end = closed && n > 1 && ArePointsEqual(P.GetPoint(0), P.GetPoint(n - 1)) ? n - 1 : n;
        for (int j = 0; j < end; ++j)
            if (std::find(m_DeletePoints.begin(), m_DeletePoints.end(), j) == m_DeletePoints.end())
                L->AddPoint(P.GetPoint(j));
        if (closed)
            L->MakeClosed();
        // Deleting down to fewer than two points ends in the failure branch, since FitCurve
        // returns null. ApplyPendingEdit then removes the curve.
        if (auto fit = FitCurve(*L, tol, nullptr, nullptr, nullptr, nullptr))
            AddPreview(std::move(fit), std::move(L), e);
        else
            m_nPreviewFailed = 1;
        break;
    }
    case CEM_BREAK: {
        RemoveEditPreviews();
        const int n = P.GetNumOfPoints();
        // Picks out of range and repeated picks are dropped, because each entry becomes a piece
        // boundary and a repeat would make a piece of a single point.
        std::vector<int> B;
        for (int b : m_BreakPoints)  // indices from the picks: only real points
            if (b >= 0 && b < n && std::find(B.begin(), B.end(), b) == B.end())
                B.push_back(b);
        if (B.empty())
            return;
        std::sort(B.begin(), B.end());
        c.SetFlag(kShown, 0);
        const bool closed = P.IsClosed();
        const int nb = static_cast<int>(B.size());
        // Neighbouring pieces both contain the break point between them. With 10 points and breaks
        // 2 and 6, an open polyline gives [0,2], [2,6], [6,9] and a closed one gives [6,2] round
        // the end and [2,6]: one piece more than breaks when open, as many when closed.
        std::vector<std::pair<int, int>> ranges;  // [from, to] by index
        if (closed) {
            ranges.push_back({B.back(), B.front()});
            for (int j = 0; j + 1 < nb; ++j)
                ranges.push_back({B[static_cast<std::size_t>(j)], B[static_cast<std::size_t>(j + 1)]});
        } else {
            ranges.push_back({0, B.front()});
            for (int j = 0; j + 1 < nb; ++j)
                ranges.push_back({B[static_cast<std::size_t>(j)], B[static_cast<std::size_t>(j + 1)]});
            ranges.push_back({B.back(), n - 1});
        }
        // T[j] and D[j] belong to break B[j]. They stay empty for option 0, which leaves the loop
        // below before they are read.
        std::vector<ReVector<double>> T, D;
        if (m_nBreakOption != 0)
            ComputeBreakDerivatives(B, T, D);
        const int K = static_cast<int>(ranges.size());
        for (int s = 0; s < K; ++s) {
            auto piece = std::make_unique<ReScanLine>();
            const auto [from, to] = ranges[static_cast<std::size_t>(s)];
            const bool wraps = closed && s == 0;  // from the last break round the end to the first
            if (!wraps) {
                for (int j = from; j <= to; ++j)
                    piece->AddPoint(P.GetPoint(j));
            } else {  // around the end of a closed polyline
                for (int j = from; j < n; ++j)
                    piece->AddPoint(P.GetPoint(j));
                for (int j = 0; j <= to; ++j)
                    if (!(j == 0 && piece->GetNumOfPoints() > 0 &&
                          ArePointsEqual(piece->GetPoint(piece->GetNumOfPoints() - 1), P.GetPoint(0))))
                        piece->AddPoint(P.GetPoint(j));
            }
            // A free fit comes first. It is the result for option 0; for the other options it
            // supplies the size of the derivatives at the piece's ends. A piece of one point, as
            // from a break at the end of an open polyline, fails here.
            auto first = FitCurve(*piece, tol, nullptr, nullptr, nullptr, nullptr);
            if (!first) {
                m_nPreviewFailed = 1;
                continue;
            }
            if (m_nBreakOption == 0) {
                AddPreview(std::move(first), std::move(piece), e);
                continue;
            }
            std::vector<ReVector<double>> d0, d1;
            first->EvaluateDerivatives(0.0, 2, d0);
            first->EvaluateDerivatives(1.0, 2, d1);
            ReVector<double> st, ss, et, es;
            bool hasStart = false, hasEnd = false;
            // The outer ends of an open polyline are not breaks and stay free.
            if ((closed || s > 0) && d0.size() >= 3) {
                // The break where piece s starts is the one before it, wrapping round when closed.
                // With two breaks on a closed polyline, piece 0 starts at break 1 and ends at
                // break 0; on an open one, piece 1 starts at break 0.
                const std::size_t jb = static_cast<std::size_t>((K + s - 1) % K);
                // Projects the piece's own derivative on the common direction: with T = (1,0,0)
                // and a derivative of (3,4,0) the result is (3,0,0). The neighbouring piece uses
                // the same T, so their tangents at the break lie on one line while each keeps its
                // own speed along it.
                st = T[jb] * T[jb].Dot(d0[1]);
                ss = D[jb] * D[jb].Dot(d0[2]);
                hasStart = true;
            }
            if ((closed || s < K - 1) && d1.size() >= 3) {
                const std::size_t jb = static_cast<std::size_t>(s);
                et = T[jb] * T[jb].Dot(d1[1]);
                es = D[jb] * D[jb].Dot(d1[2]);
                hasEnd = true;
            }
            // Option 1 prescribes tangents only, option 2 second derivatives as well.
            const bool second = m_nBreakOption == 2;
            auto again = FitCurve(*piece, tol, hasStart ? &st : nullptr, hasStart && second ? &ss : nullptr,
                                  hasEnd ? &et : nullptr, hasEnd && second ? &es : nullptr);
            if (again)
                AddPreview(std::move(again), std::move(piece), e);
            else
                m_nPreviewFailed = 1;
        }
        break;
    }
    default:
        break;
    }
}

// Makes the preview of a trim. End 0 cuts away the start and keeps the part from the foot of `at`
// to the end; end 1 keeps the part from the start to the foot. The original is only hidden, so
// trimming again starts from the full curve and replaces the former preview.
bool CurvePageCurves::TrimSelectedCurve(int end, const RePoint<double>& at)
{
    if (m_SelectedCurves.size() != 1 || (end != 0 && end != 1))
        return false;
    const int e = m_SelectedCurves.front();
    ReBCurve& c = *m_Curves[static_cast<std::size_t>(e)];
    const ReCurveFoot foot = ClosestPointOnCurve(c, at);
    if (!foot.bFound)
        return false;
    std::unique_ptr<ReBCurve> piece;
    // A line segment is rebuilt directly from its end points and stays a segment; other curves are
    // cut by parameter.
    if (c.GetObjectType() == OT_LINESEG) {
        const auto& seg = static_cast<const ReLineSeg&>(c);
        piece = end == 0 ? std::make_unique<ReLineSeg>(foot.point, seg.GetEndPoint())
                         : std::make_unique<ReLineSeg>(seg.GetBeginPoint(), foot.point);
    } else {
        double t0 = 0, t1 = 1;
        c.GetParameterRange(t0, t1);
        piece = end == 0 ? ExtractCurvePiece(c, foot.t, t1) : ExtractCurvePiece(c, t0, foot.t);
    }
    // Nothing has been changed up to here, so a failed trim leaves an earlier preview in place.
    if (!piece)
        return false;
    piece->SetName(c.GetName());
    c.SetFlag(kShown, 0);
    // Cleared by hand because RemoveEditPreviews would show the original again, which was hidden
    // just above.
    m_PreviewCurves.clear();
    m_PreviewDiscreteCurves.clear();
    m_PreviewSectionNumbers.clear();
    // ApplyPendingEdit reads this to know which end of the polyline to shorten.
    m_nTrimEnd = end;
    AddPreview(std::move(piece), nullptr, e);
    return true;
}

// Takes one index out of every parallel list; the index must be valid. Later curves move down by
// one and m_SelectedCurves is not corrected, so the caller has to run SyncCurveSelection
// afterwards.
void CurvePageCurves::RemoveCurve(int index)
{
    const std::size_t k = static_cast<std::size_t>(index);
    // Taken before the first erase. The lists that may be out of step with the curves are compared
    // with this old count and left alone if they differ.
    const std::size_t count = m_Curves.size();
    m_Curves.erase(m_Curves.begin() + static_cast<std::ptrdiff_t>(k));
    m_DiscreteCurves.erase(m_DiscreteCurves.begin() + static_cast<std::ptrdiff_t>(k));
    m_Smoothness.erase(m_Smoothness.begin() + static_cast<std::ptrdiff_t>(k));
    m_Edited.erase(m_Edited.begin() + static_cast<std::ptrdiff_t>(k));
    if (m_DeviationState.size() == count)
        m_DeviationState.erase(m_DeviationState.begin() + static_cast<std::ptrdiff_t>(k));
    if (m_Deviation.size() == count)
        m_Deviation.Erase(k);
    if (m_SectionNumbers.size() == count)
        m_SectionNumbers.erase(m_SectionNumbers.begin() + static_cast<std::ptrdiff_t>(k));
}

// Makes the previews permanent and returns 1 if the curves changed, else 0. The edit mode stays
// set, so the tool can go on with the new curves.
int CurvePageCurves::ApplyPendingEdit()
{
    int changed = 0;
    if (!m_PreviewCurves.empty()) {
        changed = 1;
        switch (m_eEditMode) {
        case CEM_REFIT:
        case CEM_CLOSE:
        case CEM_ADDPOINT:
        case CEM_DELETEPOINT: {
            // Previews pair with the selected curves in order.
            const std::size_t pairs = std::min(m_PreviewCurves.size(), m_SelectedCurves.size());
            for (std::size_t p = 0; p < pairs; ++p) {
                const std::size_t k = static_cast<std::size_t>(m_SelectedCurves[p]);
                // Saved first, because the assignment below destroys the old curve, and the edited
                // curve is to keep its name.
                const std::wstring name = m_Curves[k]->GetName();
                m_Curves[k] = std::move(m_PreviewCurves[p]);
                m_Curves[k]->SetName(name);
                m_Curves[k]->SetFlag(kShown, 1);
                m_Curves[k]->SetFlag(kSelected, 1);
                // A refit changes only the curve and records the slider position it was made with;
                // the other tools bring a new polyline and leave the smoothness entry as it was.
                if (m_eEditMode == CEM_REFIT)
                    m_Smoothness[k] = m_nSliderPosition;
                else if (p < m_PreviewDiscreteCurves.size() && m_PreviewDiscreteCurves[p])
                    m_DiscreteCurves[k] = std::move(m_PreviewDiscreteCurves[p]);
                // Marks the curve so that its deviation is computed anew.
                m_Edited[k] = 1;
            }
            break;
        }
        case CEM_TRIM: {
            const std::size_t k = static_cast<std::size_t>(m_SelectedCurves.front());
            const ReScanLine& P = *m_DiscreteCurves[k];
            const ReBCurve& pv = *m_PreviewCurves.front();
            // Copied as values, since the preview itself is moved into the curve list further
            // down.
            const RePoint<double> B = pv.GetBeginPoint(), E = pv.GetEndPoint();
            const int n = P.GetNumOfPoints();
            int first = 0, last = n - 1;
            // The discrete points beyond the cut go: the first point whose
            // neighbours lie on both sides of the cut point ends the cut part.
            if (m_nTrimEnd == 0) {
                // The difference vectors to two neighbouring points oppose each other when the cut
                // lies between them. With points at 0, 1, 2, 3 and a cut at 1.5, the product is
                // positive at i = 1 and -0.25 at i = 2, so first is 2 and the new polyline is 1.5,
                // 2, 3. A cut exactly on point i - 1 also ends the search, so that point is not
                // added twice.
                for (int i = 1; i < n; ++i) {
                    const ReVector<double> u = P.GetPoint(i - 1) - B, v = P.GetPoint(i) - B;
                    if (u.Length() == 0.0 || u.Dot(v) < 0) {
                        first = i;
                        break;
                    }
                }
            } else if (m_nTrimEnd == 1) {
                // The same search from the other end: with the cut at 1.5, i = 1 is the first to
                // change sign, and the polyline becomes 0, 1, 1.5.
                for (int i = n - 2; i >= 0; --i) {
                    const ReVector<double> u = P.GetPoint(i) - E, v = P.GetPoint(i + 1) - E;
                    if (u.Length() == 0.0 || u.Dot(v) < 0) {
                        last = i;
                        break;
                    }
                }
            }
            auto L = std::make_unique<ReScanLine>();
            if (m_nTrimEnd == 0)
                L->AddPoint(B);
            for (int i = first; i <= last; ++i)
                L->AddPoint(P.GetPoint(i));
            if (m_nTrimEnd == 1)
                L->AddPoint(E);
            const std::wstring name = m_Curves[k]->GetName();
            m_Curves[k] = std::move(m_PreviewCurves.front());
            m_Curves[k]->SetName(name);
            m_Curves[k]->SetFlag(kShown | kSelected, 1);
            // P refers to the old polyline and is invalid after this assignment, so the new one
            // has to be complete by now.
            m_DiscreteCurves[k] = std::move(L);
            m_Edited[k] = 1;
            break;
        }
        case CEM_BREAK: {
            const int e = m_SelectedCurves.front();
            const std::size_t k = static_cast<std::size_t>(e);
            // Smoothness and section number are read before RemoveCurve erases them; every piece
            // inherits both.
            const int smooth = m_Smoothness[k];
            const int section = k < m_SectionNumbers.size() ? m_SectionNumbers[k] : -1;
            RemoveCurve(e);
            for (std::size_t p = 0; p < m_PreviewCurves.size(); ++p) {
                // The pieces are appended at the end of the lists and not selected, so no curve
                // takes the place of the broken one in the selection.
                m_PreviewCurves[p]->SetFlag(kSelected, 0);
                std::unique_ptr<ReScanLine> line = p < m_PreviewDiscreteCurves.size()
                                                       ? std::move(m_PreviewDiscreteCurves[p])
                                                       : std::make_unique<ReScanLine>();
                // Pieces are numbered on from the page's last curve number;
                // imported pieces take the section name.
                ++m_nCurveNameCounter;
                m_PreviewCurves[p]->SetName(Numbered(
                    m_eSourceMode == CSM_BOUNDARY ? L"Boundary Curve <%d>" : L"Section Curve <%d>", m_nCurveNameCounter));
                // The name is already set, so AppendCurve must not call NextName, which would
                // count once more and name imported pieces differently.
                AppendCurve(std::move(m_PreviewCurves[p]), std::move(line), smooth, section, false);
            }
            break;
        }
        default:
            // A mode that applies no previews drops them without a change to the curves.
            changed = 0;
            break;
        }
        m_PreviewCurves.clear();
        m_PreviewDiscreteCurves.clear();
        m_PreviewSectionNumbers.clear();
        m_PreviewDeviation.Clear();
        m_PreviewSampleCounts.clear();
    } else if (!m_SelectedCurves.empty() &&
               ((m_eEditMode == CEM_ADDPOINT && !m_AddedPoints.empty()) ||
                (m_eEditMode == CEM_DELETEPOINT && !m_DeletePoints.empty()) ||
                (m_eEditMode == CEM_BREAK && !m_BreakPoints.empty()))) {
        // The tool had points but fitted nothing: the curve goes.
        RemoveCurve(m_SelectedCurves.front());
        changed = 1;
    }
    if (changed) {
        // The picked points are indices or positions on the polyline before the edit and mean
        // nothing on the new one.
        ClearEditPoints();
        // Curves may have been removed or appended, so the old indices in m_SelectedCurves can no
        // longer be used. This also resets the failure flag.
        SyncCurveSelection();
    }
    return changed;
}
