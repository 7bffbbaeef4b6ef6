/*
 * Measures how far the curve page's curves lie from the mesh section they belong to, and prepares
 * the result for display. ComputeCurveDeviation() drives the work: it samples the curves, measures
 * a needle for each sample, finds the range of deviations, colours the needles by it and lengthens
 * them so that they can be seen. Preview curves, when there are some, take the place of the normal
 * curves and have their own lists. Without previews only curves marked as edited are sampled and
 * measured again. The range kept in the page's data must be up to date before needles are
 * coloured.
 */
#include "curve/CurveDeviation.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/ReScanLine.h"
#include "kernel/algo/NearestOnPolylines.h"

namespace {

// Serves as a marker as well as a large number: a needle whose begin point has this x is a
// contact, see IsContact().
constexpr double kNoValue = 1e16;
constexpr double kLargestMeasured = 999999995904.0;   // 1e12 in single precision
constexpr double kContact = 1.0000000116860974e-6;     // 1e-6 in single precision

// GetColorBand() picks 0 to 13 for values within the range (0 at the largest), 14 and 15 when the
// range has almost no width, and 29 above the range.
const ReColor s_DeviationColors[33] = {
    {255, 6, 0},     {255, 89, 0},    {255, 115, 0},   {255, 147, 0},   {255, 179, 0},   {255, 204, 0},
    {255, 223, 0},   {255, 236, 0},   {255, 243, 0},   {236, 255, 0},   {211, 255, 0},   {166, 255, 0},
    {127, 255, 0},   {25, 255, 0},    {85, 204, 78},   {0, 255, 159},   {0, 255, 223},   {0, 236, 255},
    {0, 217, 255},   {0, 198, 255},   {0, 185, 255},   {0, 172, 255},   {0, 159, 255},   {0, 140, 255},
    {0, 127, 255},   {0, 102, 255},   {0, 76, 255},    {0, 0, 255},     {64, 16, 16},    {255, 255, 255},
    {0, 0, 0},       {255, 0, 0},     {0, 0, 255},
};

// Samples of one curve at n evenly spaced parameters of its valid range.
std::vector<RePoint<double>> Sample(const ReBCurve& c, int n)
{
    // The result has n points even when nothing can be evaluated; they then keep their default
    // value. Fewer than two samples are refused because the step divides by n - 1.
    std::vector<RePoint<double>> out(static_cast<std::size_t>(std::max(n, 0)));
    double t0 = 0, t1 = 1;
    if (n < 2 || !c.GetParameterRange(t0, t1))
        return out;
    const double step = (t1 - t0) / (n - 1);
    for (int k = 0; k < n; ++k) {
        RePoint<double> p;
        ReVector<double> tangent;
        // Rounding in k * step could pass the end of the range, so the parameter is held at t1.
        c.EvaluatePointAndTangent(std::min(t1, t0 + k * step), p, tangent);
        out[static_cast<std::size_t>(k)] = p;
    }
    return out;
}

// Needles of the samples against the mesh's section by the plane: the
// given cut, or the mesh cut here.
void Measure(const ReMesh& mesh, const RePlane& plane, const std::vector<std::vector<RePoint<double>>>* cut,
             const std::vector<RePoint<double>>& samples, std::vector<DeviationNeedle_s>& needles)
{
    // Clearing before resizing gives fresh records, so a sample that finds nothing nearby shows no
    // needle from an earlier measurement.
    needles.clear();
    needles.resize(samples.size());
    // The cut's polylines (the given one, or the mesh cut here); single
    // points are measured apart, as points.
    std::vector<std::vector<RePoint<double>>> own;
    if (!cut) {
        std::vector<std::vector<RePoint<float>>> polylines;
        mesh.IntersectWithPlane(plane, polylines, false, nullptr);
        for (const auto& pl : polylines) {
            std::vector<RePoint<double>> line;
            line.reserve(pl.size());
            for (const auto& p : pl)
                line.emplace_back(p[0], p[1], p[2]);
            own.push_back(std::move(line));
        }
        cut = &own;
    }
    std::vector<RePoint<float>> singles;
    bool lines = false;
    for (const auto& pl : *cut) {
        if (pl.size() == 1)
            singles.emplace_back(static_cast<float>(pl[0][0]), static_cast<float>(pl[0][1]), static_cast<float>(pl[0][2]));
        lines = lines || pl.size() >= 2;
    }
    if (!lines && singles.empty())
        return;
    const ReNearestOnPolylinesResult onLines = FindNearestOnPolylines(*cut, samples);
    for (std::size_t s = 0; s < samples.size(); ++s) {
        double best = onLines.distances[s];
        RePoint<double> nearest = onLines.nearest[s];
        for (const auto& p : singles) {
            const RePoint<float> sf(static_cast<float>(samples[s][0]), static_cast<float>(samples[s][1]),
                                    static_cast<float>(samples[s][2]));
            const double d = p.DistanceToPoint(sf);
            // A single point replaces the result from the polylines only when it is strictly
            // nearer.
            if (d < best) {
                best = d;
                nearest = RePoint<double>(p[0], p[1], p[2]);
            }
        }
        // Written as a negation so that a NaN distance is skipped too; the record then stays
        // without a needle.
        if (!(best < kLargestMeasured))
            continue;
        DeviationNeedle_s& rec = needles[s];
        rec.deviation = best;
        // Up to the contact limit the two ends practically coincide and give no direction, so the
        // begin point holds the marker and only the end point, the sample, is meaningful.
        rec.needle = best > kContact ? std::make_unique<ReLineSeg>(nearest, samples[s])
                                     : std::make_unique<ReLineSeg>(RePoint<double>(kNoValue, kNoValue, kNoValue), samples[s]);
    }
}

double MeshDiagonal(const ReMesh& mesh)
{
    const ReBox& box = mesh.GetMinMaxBox();
    if (!box.IsEmpty())
        return box.DiagonalLength();
    // With an empty box the extent is gathered from the vertices. A mesh without vertices leaves
    // hi below lo and gives 0.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
        const ReVertex& x = mesh.GetVertexAt(v);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], double(x[k]));
            hi[k] = std::max(hi[k], double(x[k]));
        }
    }
    return hi[0] < lo[0] ? 0.0 : std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
}

bool IsContact(const ReLineSeg& s) { return s.GetBeginPoint()[0] == kNoValue; }

// Lengthens the measured needles of one curve so that their mean is about
// 1 % of the mesh's size (at most 20 times), and joins the tips.
void Magnify(std::vector<DeviationNeedle_s>& needles, std::vector<std::unique_ptr<ReLineSeg>>& envelope,
             std::vector<std::pair<int, int>>& indices, double reference)
{
    double sum = 0;
    int count = 0;
    for (const auto& r : needles)
        if (r.needle && !IsContact(*r.needle)) {
            sum += r.needle->Length();
            ++count;
        }
    // The extra 1 avoids a division by zero when no needle was measured, and pulls the mean down a
    // little: three needles of 0.2 give 0.15.
    const double mean = sum / (count + 1);
    const double e = reference - mean;
    envelope.clear();
    indices.clear();
    if (e <= 0 || !(mean > 0))
        return;  // long enough already (or nothing measured): no envelope
    // This equals reference / mean, limited to 20. With a mean of 0.15 and a reference of 1.5 it
    // is 1.35 / 0.15 + 1 = 10.
    const double factor = std::min(e / mean + 1.0, 20.0);
    envelope.resize(needles.size());
    indices.assign(needles.size(), {0, 0});
    int previous = -1;
    RePoint<double> previousTip;
    for (std::size_t j = 0; j < needles.size(); ++j) {
        DeviationNeedle_s& r = needles[j];
        if (!r.needle)
            continue;
        RePoint<double> tip;
        if (!IsContact(*r.needle)) {
            const RePoint<double> a = r.needle->GetBeginPoint(), b = r.needle->GetEndPoint();
            const ReVector<double> u = (b - a).Normalized();
            // The tip is set from the stored deviation. From here on the needle's length is a
            // display length, and the true distance must be read from the deviation.
            tip = a + u * (r.deviation * factor);
            r.needle->SetEndPoint(tip);
        } else if (r.deviation < kLargestMeasured) {
            // A contact is not lengthened; its tip is the sample itself, so the envelope touches
            // the curve there.
            tip = r.needle->GetEndPoint();
        } else {
            continue;
        }
        // Samples without a needle are bridged. With needles at 0, 1 and 3, envelope[1] joins 0
        // and 1, envelope[3] joins 1 and 3, and entries 0 and 2 stay empty.
        if (previous >= 0) {
            envelope[j] = std::make_unique<ReLineSeg>(previousTip, tip);
            indices[j] = {previous, static_cast<int>(j)};
        }
        previous = static_cast<int>(j);
        previousTip = tip;
    }
}

void Colour(CurvePageCurves& c)
{
    // Thirteen steps between smallest and largest give fourteen bands, because GetColorBand()
    // rounds to the nearest step.
    const double step = (c.m_dDeviationMax - c.m_dDeviationMin) / 13.0;
    CurveDeviationLists& lists = c.m_PreviewCurves.empty() ? c.m_Deviation : c.m_PreviewDeviation;
    for (auto& curve : lists.needles)
        for (auto& r : curve)
            if (r.needle)
                r.needle->m_Color = s_DeviationColors[GetColorBand(r.deviation, step, c.m_dDeviationMin, c.m_dDeviationMax)];
}

}  // namespace

ReColor CurveDeviationColor(int index)
{
    return s_DeviationColors[std::clamp(index, 0, 32)];
}

void ColourNeedles(CurvePageCurves& curves)
{
    Colour(curves);
}

int GetColorBand(double d, double step, double smallest, double largest)
{
    // Can happen when the range comes from the selected curves alone while all curves are
    // coloured.
    if (d > largest)
        return 29;
    // Catches a range of almost no width before the division below.
    if (step < 1e-8)
        return std::abs(d - smallest) <= 1e-8 ? 14 : 15;
    // With a smallest value of 0 and a step of 0.1, a deviation of 0.32 gives 13 - 3.2 + 0.5 =
    // 10.3, so band 10; 0 gives 13.5, so band 13.
    const int band = static_cast<int>(13.0 - (d - smallest) / step + 0.5);
    // Values below the smallest would land above 13, where the colours have other uses.
    return std::min(band, 13);
}

std::wstring FormatLegendNumber(double x, double unitFactor)
{
    const double v = x / unitFactor, a = std::abs(v);
    if (a < 1e-16)
        return L"0.000000";
    wchar_t buf[64];
    // Very small and very large values use exponents so that they stay readable: 0.00002 becomes
    // 2.00e-05, 1234.5 becomes 1234.50 and 12.5 becomes 12.5000, padded to eight characters.
    const wchar_t* format = (a < 1e-4 || a > 1e6) ? L"%8.2e" : a >= 1000 ? L"%8.2f" : L"%8.4f";
    std::swprintf(buf, 64, format, v);
    return buf;
}

int CurveSampleCount(int discretePoints)
{
    // A curve with 12 discrete points gets 30 samples, one with 1000 gets 400.
    return std::clamp(discretePoints, 30, 400);
}

void UpdateDeviationRange(CurvePageCurves& c, int allCurves)
{
    // If no record counts, these starting values are stored, so the smallest is then greater than
    // the largest.
    double lo = kNoValue, hi = 0.0;
    auto take = [&](const std::vector<DeviationNeedle_s>& records) {
        for (const auto& r : records)
            if (!(r.deviation > kLargestMeasured)) {
                lo = std::min(lo, r.deviation);
                hi = std::max(hi, r.deviation);
            }
    };
    // Previews take precedence, and allCurves has no effect while there are some.
    if (!c.m_PreviewCurves.empty()) {
        for (const auto& records : c.m_PreviewDeviation.needles)
            take(records);
    } else if (allCurves) {
        for (const auto& records : c.m_Deviation.needles)
            take(records);
    } else {
        for (int i : c.m_SelectedCurves)
            if (i >= 0 && static_cast<std::size_t>(i) < c.m_Deviation.needles.size())
                take(c.m_Deviation.needles[static_cast<std::size_t>(i)]);
    }
    c.m_dDeviationMin = lo;
    c.m_dDeviationMax = hi;
}

void ComputeCurveDeviation(CurvePageCurves& c, const ReMesh* mesh, const std::vector<RePlane>& planes,
                           const CurveSectionCuts* cuts)
{
    if (!mesh || c.m_eSourceMode == CSM_BOUNDARY || c.m_Curves.empty())
        return;
    const bool previews = !c.m_PreviewCurves.empty();
    const std::size_t n = c.m_Curves.size();
    // Lists out of step with the curves are made again, and every curve measured.
    if (c.m_DeviationState.size() != n || c.m_Deviation.size() != n || c.m_Edited.size() != n) {
        c.m_DeviationState.assign(n, 0);
        c.m_Deviation.Clear();
        c.m_Deviation.Resize(n);
        c.m_Edited.assign(n, 1);
    }
    // Previews are measured on every call, since no edited marks are kept for them.
    if (!previews && std::find(c.m_Edited.begin(), c.m_Edited.end(), 1) == c.m_Edited.end())
        return;

    // Sample counts and samples.
    if (!previews) {
        for (std::size_t i = 0; i < n; ++i)
            if (c.m_Edited[i]) {
                c.m_DeviationState[i] = CurveSampleCount(c.m_DiscreteCurves[i] ? c.m_DiscreteCurves[i]->GetNumOfPoints() : 0);
                c.m_Deviation.samples[i] = Sample(*c.m_Curves[i], c.m_DeviationState[i]);
            }
    } else {
        const std::size_t m = c.m_PreviewCurves.size();
        c.m_PreviewSampleCounts.resize(m);
        c.m_PreviewDeviation.Clear();
        c.m_PreviewDeviation.Resize(m);
        const bool ownLines = c.m_PreviewDiscreteCurves.size() == m;
        for (std::size_t i = 0; i < m; ++i) {
            int count = 30;
            if (ownLines && c.m_PreviewDiscreteCurves[i])
                count = CurveSampleCount(c.m_PreviewDiscreteCurves[i]->GetNumOfPoints());
            else if (i < c.m_SelectedCurves.size())
                count = c.m_DeviationState[static_cast<std::size_t>(c.m_SelectedCurves[i])];
            c.m_PreviewSampleCounts[i] = count;
            c.m_PreviewDeviation.samples[i] = Sample(*c.m_PreviewCurves[i], count);
        }
    }
    if (c.m_eSourceMode != CSM_SECTION)
        return;  // imported curves: samples, no needles

    // A null result makes Measure() cut the mesh itself, so missing cuts cost time but not
    // needles.
    auto cutOf = [&](int section) -> const std::vector<std::vector<RePoint<double>>>* {
        return cuts && section >= 0 && static_cast<std::size_t>(section) < cuts->size()
                   ? &(*cuts)[static_cast<std::size_t>(section)]
                   : nullptr;
    };
    auto planeOf = [&](int section) -> const RePlane* {
        return section >= 0 && static_cast<std::size_t>(section) < planes.size() ? &planes[static_cast<std::size_t>(section)]
                                                                                  : nullptr;
    };
    if (!previews) {
        // Each curve is measured apart from the others: on several threads.
        ReForEachPiece(ReThreadsForItems(n, 2), n, [&](std::size_t i) {
            if (!c.m_Edited[i])
                return;
            const int section = i < c.m_SectionNumbers.size() ? c.m_SectionNumbers[i] : -1;
            const RePlane* plane = planeOf(section);
            if (plane) {
                Measure(*mesh, *plane, cutOf(section), c.m_Deviation.samples[i], c.m_Deviation.needles[i]);
            } else {
                // Without a plane there is nothing to measure against, but the list keeps one
                // record per sample.
                c.m_Deviation.needles[i].clear();
                c.m_Deviation.needles[i].resize(c.m_Deviation.samples[i].size());
            }
        });
    } else {
        for (std::size_t i = 0; i < c.m_PreviewCurves.size(); ++i) {
            const int section = i < c.m_PreviewSectionNumbers.size() ? c.m_PreviewSectionNumbers[i] : -1;
            const RePlane* plane = planeOf(section);
            if (plane)
                Measure(*mesh, *plane, cutOf(section), c.m_PreviewDeviation.samples[i], c.m_PreviewDeviation.needles[i]);
        }
    }
    UpdateDeviationRange(c, 1);
    Colour(c);
    // Magnify to 1 % of the mesh's size.
    const double reference = 0.01 * MeshDiagonal(*mesh);
    if (!previews) {
        // Only newly measured needles are magnified. The others were lengthened before, and a
        // second pass would take its mean from the lengthened needles.
        for (std::size_t i = 0; i < n; ++i)
            if (c.m_Edited[i]) {
                Magnify(c.m_Deviation.needles[i], c.m_Deviation.envelopes[i], c.m_Deviation.envelopeIndices[i], reference);
                c.m_Edited[i] = 0;
            }
    } else {
        for (std::size_t i = 0; i < c.m_PreviewCurves.size(); ++i)
            Magnify(c.m_PreviewDeviation.needles[i], c.m_PreviewDeviation.envelopes[i],
                    c.m_PreviewDeviation.envelopeIndices[i], reference);
    }
    // With a selection, the stored range ends up as that of the selected curves, and the needles
    // are coloured again to match it.
    if (!c.m_SelectedCurves.empty()) {
        UpdateDeviationRange(c, 0);
        Colour(c);
    }
}
