// The deviation page's curve mode: sample points along the picked sketch
// segments and model curves, their distances to the reference mesh as
// needles coloured by band, lengthened when too short to see.
#include "deviation/uiDeviationAnalysisPage.h"

#include <platform/mfc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "common/ResourceModule.h"
#include "hostgeometry/HostGeometry.h"
#include "hostgeometry/HostGeometryShared.h"
#include "kernel/ReCurve.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReMesh.h"
#include "kernel/ReScanLine.h"
#include "kernel/algo/CurveSampling.h"
#include "kernel/algo/MeshDeviation.h"
#include "kernel/algo/TriangleTree.h"
#include "pages/uiPageOperation.h"

namespace {

// Measures how far the picked curves lie from the reference mesh and turns each sample into a
// coloured line from the mesh to the curve. For each curve a sample count is set first, then the
// points are sampled, then their nearest mesh points are found, either in space through the
// triangle tree or on the mesh's section with the curve's plane. The statistics over all curves
// come next, followed by colouring, lengthening and showing, in that order. The per-curve arrays
// share one index, sketch segments first and model curves after them. The needles belong to the
// page, while the part's display list holds plain pointers to them, so they have to leave that
// list before they are released.
constexpr double kFar = 1e16;
// Distances at or above this count as no result; the 1e16 marker lies well above it, so one
// comparison recognises both missing deviations and marked begin points.
constexpr double kNoneLimit = 999999995904.0;  // 1e12 in single precision
constexpr double kTouching = 1e-6;

RePoint<double> Pt(const DeviationPoint& p)
{
    return {p[0], p[1], p[2]};
}

DeviationPoint Dp(const RePoint<double>& p)
{
    return {p[0], p[1], p[2]};
}

// A host point object's coordinates, mapped from the sketch into the model.
DeviationPoint SketchPoint(IKestoraApp* app, IKestoraSketch* sketch, IKestoraSketchPoint* point)
{
    DeviationPoint p{0, 0, 0};
    if (!point)
        return p;
    CComVariant v;
    point->ReadCoordinates(&v);
    std::vector<double> c = Doubles(v);
    // Guarantees three values before they are indexed; a coordinate that was not delivered reads
    // as 0.
    c.resize(3, 0.0);
    p = {c[0], c[1], c[2]};
    TransformPointBySketchInverse(app, sketch, p[0], p[1], p[2]);
    return p;
}

// Single-precision distance, widened, as the needles record it.
double FloatDistance(const DeviationPoint& a, const DeviationPoint& b)
{
    // The coordinates are narrowed before the subtraction, so the result carries single-precision
    // rounding: around 1.0, neighbouring values are about 1e-7 apart.
    const float d[3] = {float(a[0]) - float(b[0]), float(a[1]) - float(b[1]), float(a[2]) - float(b[2])};
    return double(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
}

// The needle record of one sample from its nearest point and distance.
CurveNeedle_s NeedleFor(const DeviationPoint& sample, const DeviationPoint& nearest, double d)
{
    // Written as a negation so that a NaN distance also ends here, as a null needle with the
    // default deviation of 1e16.
    if (!(d < kNoneLimit))
        return {};
    // A touching sample has no usable direction, so its begin is set to the marker while its end
    // still holds the sample; the record can then be coloured and the profile can pass through it.
    const RePoint<double> begin = d > kTouching ? Pt(nearest) : RePoint<double>(kFar, kFar, kFar);
    return CurveNeedle_s(std::make_unique<ReLineSeg>(begin, Pt(sample)), d);
}

// True for a needle with a real begin point, false for a null or a touching one. Lengths, boxes
// and drawing depend on this test, because a begin point at 1e16 would swamp all three.
bool IsFull(const CurveNeedle_s& n)
{
    return n.needle && n.needle->GetBeginPoint()[0] < kNoneLimit;
}

// The length of a spline curve's control polygon (its block's poles in
// turn); 0 for a curve without a spline block.
double ControlPolygonLength(IKestoraCurve* curve)
{
    long size = 0;
    if (!curve || FAILED(curve->QuerySplineDataSize(0, 0, &size)) || size < 2)
        return 0;
    std::vector<double> block(static_cast<std::size_t>(size));
    if (FAILED(curve->ReadSplineData(size, block.data())))
        return 0;
    // The header's integers are packed into the first two doubles of the block, which the size
    // check above guarantees; memcpy reads them without an invalid pointer cast.
    std::int32_t header[4];
    std::memcpy(header, block.data(), sizeof header);
    const int dim = header[0], order = header[1], count = header[2];
    if (dim < 3 || order < 1 || count < 1)
        return 0;
    // The poles follow the two header doubles and order + count knots. With order 4 and 6 poles
    // they start at 12, and in three dimensions the block needs at least 12 + 18 = 30 doubles; a
    // shorter block is refused before any pole is read.
    const std::size_t first = 2 + static_cast<std::size_t>(order) + static_cast<std::size_t>(count);
    if (first + static_cast<std::size_t>(count) * static_cast<std::size_t>(dim) > block.size())
        return 0;
    double length = 0;
    for (int i = 1; i < count; ++i) {
        const double* a = &block[first + static_cast<std::size_t>((i - 1) * dim)];
        const double* b = &block[first + static_cast<std::size_t>(i * dim)];
        length += std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
    }
    return length;
}

}  // namespace

// These members are defined here because the header only forward declares ReLineSeg, and
// destroying the unique_ptr needs the complete type.
CurveNeedle_s::CurveNeedle_s() = default;
CurveNeedle_s::CurveNeedle_s(std::unique_ptr<ReLineSeg> n, double d) : needle(std::move(n)), deviation(d) {}
CurveNeedle_s::CurveNeedle_s(CurveNeedle_s&&) noexcept = default;
CurveNeedle_s& CurveNeedle_s::operator=(CurveNeedle_s&&) noexcept = default;
CurveNeedle_s::~CurveNeedle_s() = default;

// Each stage relies on the one before it: the colours read m_Range, which goes through the
// statistics first, and ShowCurveNeedles copies needle colours to the profile segments that
// ScaleCurveNeedles creates. The previous needles are cleared before the inputs are checked, so a
// refused computation leaves none behind.
bool uiDeviationAnalysisPage_c::ComputeCurveToMesh()
{
    ClearCurveResults();
    // Ends the work mesh on every return path. It is declared before the tree, so the tree built
    // from that mesh is destroyed first, and ScaleCurveNeedles can still read the mesh near the
    // end.
    struct WorkMeshScope {
        uiDeviationAnalysisPage_c* page;
        ~WorkMeshScope() { page->EndWorkMesh(); }
    } scope{this};
    ReMesh* ref = BeginWorkMesh();
    if (!ref || ref->GetNumOfVertices() == 0 || ref->GetNumOfFaces() == 0) {
        ShowMessage(kIdsDevNeedReference);
        return false;
    }
    if (m_vecSketchSegments.empty() && m_vecModelCurves.empty()) {
        ShowMessage(kIdsDevStatusPickCurves);
        return false;
    }
    const std::size_t n = m_vecSketchSegments.size() + m_vecModelCurves.size();
    // One slot per curve: with 2 sketch segments and 3 model curves, model curve 0 uses slot 2.
    m_vecCurveDone.assign(n, 0);
    m_vecUCells.assign(n, 50);
    m_vecGridPoints.assign(n, {});
    // Cleared and resized rather than assigned, because the needle records can be moved but not
    // copied.
    m_vecCurveNeedles.clear();
    m_vecCurveNeedles.resize(n);

    CWaitCursor wait;
    // The reference's tree (a fifth of the bar), then each curve in turn.
    // A stopped or refused computation shows no needles at all.
    uiPageOperation_c op(kIdsDevProgress, kIdsOutOfMemory, kIdsDevCurvesRefused);
    ReTriangleTree tree;
    op.Run([&](const ReProgress& progress) {
        ReAlgoResult r;
        tree = ReTriangleTree(*ref);
        r.status = progress.Report(20) ? ReAlgoStatus::Done : ReAlgoStatus::Stopped;
        return r;
    });
    if (op.Done()) {
        // Both members point at locals of this call, so they are set for the measuring only and
        // reset straight after it.
        m_pBSPTree = &tree;
        m_pCurveOperation = &op;
        MeasureSketchSegments();
        MeasureModelCurves();
        m_pCurveOperation = nullptr;
        m_pBSPTree = nullptr;
    }
    op.Finish();
    if (!op.Done()) {
        ClearCurveResults();
        m_bHasResult = 0;
        UpdateButtons();
        if (m_pHostDoc)
            Services().RedrawViews(m_pHostDoc);
        return false;
    }

    // Every record contributes a value, including the 1e16 of samples without a nearest point, so
    // values and samples stay aligned by position.
    std::vector<std::vector<double>> values(n);
    for (std::size_t i = 0; i < n; ++i)
        for (const CurveNeedle_s& r : m_vecCurveNeedles[i])
            values[i].push_back(r.deviation);
    // Curves without needle records take no part (their samples stay for
    // the report, which counts them as out of mesh).
    std::vector<std::vector<DeviationPoint>> samples(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!values[i].empty())
            samples[i] = m_vecGridPoints[i];
    m_Callout = ComputeCurveStatistics(values, samples, m_Stats, m_Range);
    ColourCurveNeedles();
    ScaleCurveNeedles();
    ShowCurveNeedles();
    m_bHasResult = 1;
    if (!m_Callout.bShow) {
        ShowMessage(kIdsDevNothingMeasured);
    } else {
        std::size_t none = 0;
        // The negated comparison counts a NaN as left out too.
        for (const auto& curve : values)
            none += static_cast<std::size_t>(
                std::count_if(curve.begin(), curve.end(), [](double d) { return !(d <= ReNoDeviationLimit); }));
        ShowMessageText(StatisticsSummary(kIdsDevCurveSummary, none));
    }
    UpdateButtons();
    m_btnCompute.SetEnabled(false);  // until the inputs or the slider change
    if (m_pHostDoc)
        Services().RedrawViews(m_pHostDoc);
    return true;
}

// The curves share the last 80 of the 100 progress steps: before curve 2 of 4 the bar is at 20 +
// 160 / 4 = 60. Without a running operation there is nothing to stop, and the answer is true.
bool uiDeviationAnalysisPage_c::CurveStepGoesOn(std::size_t i)
{
    if (!m_pCurveOperation)
        return true;
    // An earlier curve's measurement may already have ended the operation; the remaining curves
    // are then skipped.
    if (!m_pCurveOperation->Done())
        return false;
    const std::size_t n = std::max<std::size_t>(m_vecCurveDone.size(), 1);
    if (m_pCurveOperation->Progress().Report(20 + static_cast<int>(80 * i / n)))
        return true;
    // The stop has to be noted on the operation, since ComputeCurveToMesh learns of it through
    // Done() and not from the two measuring loops.
    m_pCurveOperation->Note(uiOperationOutcome::Stopped, {});
    return false;
}

// Picks the way of measuring from the sketch. Segments of a 3D sketch, or without an owner sketch,
// go to the nearest mesh points in space; those of a planar sketch are measured within its plane,
// which comes from the face or reference plane the sketch lies on.
void uiDeviationAnalysisPage_c::MeasureSketchSegments()
{
    for (std::size_t s = 0; s < m_vecSketchSegments.size(); ++s) {
        const int i = static_cast<int>(s);
        if (!CurveStepGoesOn(s))
            return;
        if (m_vecCurveDone[s] == 1)
            continue;
        // Marked before the measuring, so a segment whose plane cannot be found still counts as
        // done, with samples but no needle records.
        m_vecCurveDone[s] = 1;
        IKestoraSketchSegment* segment = m_vecSketchSegments[s];
        CComPtr<IKestoraCurve> curve;
        segment->QueryCurve(&curve);
        // The count has to be stored before the sampling, which reads it and may lower it; the
        // needle records are sized from it afterwards.
        ComputeCurveSampleCount(i, true);
        SampleCurve(i, curve, m_vecGridPoints[s], true);
        CComPtr<IKestoraSketch> sketch;
        segment->QueryOwnerSketch(&sketch);
        VARIANT_BOOL is3d = VARIANT_FALSE;
        if (sketch)
            sketch->QueryOrientationFlag(&is3d);
        if (!sketch || is3d) {
            MeasureSamplesToMesh(i);
            continue;
        }
        long kind = 0;
        CComPtr<IUnknown> reference;
        sketch->QueryReference(&kind, &reference);
        RePlane* plane = nullptr;
        if (kind == 2) {
            CComQIPtr<IKestoraFace> face(reference);
            CComVariant v;
            if (face)
                face->QueryFaceNormal(&v);
            std::vector<double> nrm = Doubles(v);
            // The face supplies only the normal; the first sample fixes the plane's position, as
            // it already lies on the sketch in model coordinates. Without a sample there is no
            // plane.
            if (nrm.size() >= 3 && !m_vecGridPoints[s].empty())
                plane = new RePlane(ReVector<double>(nrm[0], nrm[1], nrm[2]), Pt(m_vecGridPoints[s][0]));
        } else if (kind == 4) {
            CComQIPtr<IKestoraRefPlane> refPlane(reference);
            if (refPlane)
                PlaneFromHostRefPlane(refPlane, plane);
        } else {
            // A sketch on anything else: this segment keeps its samples, and
            // the segments after it are left unmeasured.
            break;
        }
        // Takes over the plane from either branch, so it is freed at the end of each turn. If none
        // was made, the segment gets no needles and is left out of the statistics.
        const std::unique_ptr<RePlane> owned(plane);
        if (owned)
            MeasureSamplesInPlane(i, *owned);
    }
}

// Circles and ellipses lie in a plane, so they are measured against the mesh's section in it;
// other edges, and those whose circle or ellipse data is too short, use the nearest mesh points in
// space.
void uiDeviationAnalysisPage_c::MeasureModelCurves()
{
    const std::size_t first = m_vecSketchSegments.size();
    for (std::size_t j = 0; j < m_vecModelCurves.size(); ++j) {
        // Two indices run side by side: j is the position among the model curves, i the slot in
        // the per-curve arrays. The counting and sampling methods take j and add the offset
        // themselves, while the measuring methods expect i.
        const std::size_t i = first + j;
        if (!CurveStepGoesOn(i))
            return;
        if (m_vecCurveDone[i] == 1)
            continue;
        m_vecCurveDone[i] = 1;
        CComPtr<IKestoraCurve> curve;
        m_vecModelCurves[j]->QueryCurve(&curve);
        ComputeCurveSampleCount(static_cast<int>(j), false);
        SampleCurve(static_cast<int>(j), curve, m_vecGridPoints[i], false);
        VARIANT_BOOL circle = VARIANT_FALSE, ellipse = VARIANT_FALSE;
        if (curve) {
            curve->IsCircle(&circle);
            curve->IsEllipse(&ellipse);
        }
        std::vector<double> data;
        if (circle || ellipse) {
            CComVariant v;
            if (circle)
                curve->ReadCircleData(&v);
            else
                curve->ReadEllipseData(&v);
            data = Doubles(v);
        }
        // Values 0 to 2 are used as a point of the plane and 3 to 5 as its normal.
        if (circle && data.size() >= 6) {
            MeasureSamplesInPlane(static_cast<int>(i), RePlane(ReVector<double>(data[3], data[4], data[5]),
                                                               RePoint<double>(data[0], data[1], data[2])));
        } else if (ellipse && data.size() >= 11) {
            // The two axis directions start at 4 and 8, and their cross product is the normal of
            // the ellipse's plane; that is why 11 values are required.
            const ReVector<double> a(data[4], data[5], data[6]), b(data[8], data[9], data[10]);
            MeasureSamplesInPlane(static_cast<int>(i), RePlane(a.Cross(b), RePoint<double>(data[0], data[1], data[2])));
        } else {
            MeasureSamplesToMesh(static_cast<int>(i));
        }
    }
}

// The records are sized before anything is measured, so a sample that gets no result keeps a null
// needle and the deviation 1e16 instead of being missing from the list.
int uiDeviationAnalysisPage_c::MeasureSamplesToMesh(int i)
{
    const auto c = static_cast<std::size_t>(i);
    std::vector<CurveNeedle_s>& records = m_vecCurveNeedles[c];
    records.clear();
    records.resize(static_cast<std::size_t>(std::max(m_vecUCells[c], 0)));
    const std::vector<DeviationPoint>& samples = m_vecGridPoints[c];
    if (samples.empty() || !m_pBSPTree)
        return 0;
    const auto measure = [&](const ReProgress& progress) {
        RePointDeviationParams params;
        params.progress = progress;
        return ComputePointDeviation(*m_pBSPTree, samples, params);
    };
    const std::size_t n = std::max<std::size_t>(m_vecCurveDone.size(), 1);
    const RePointDeviationResult r =
        m_pCurveOperation ? m_pCurveOperation->Run([&](const ReProgress& progress) {
            // Each curve gets its own part of the bar: curve 1 of 4 runs from 40 to 60.
            return measure(progress.Sub(20 + static_cast<int>(80 * c / n), 20 + static_cast<int>(80 * (c + 1) / n)));
        })
                          : measure(ReProgress());
    // The sampler's output and the stored count may differ in length, so the loop stops at the
    // shorter one.
    for (std::size_t k = 0; k < samples.size() && k < records.size(); ++k) {
        // The status is tested first, so the distances are not read after an unfinished run.
        if (r.status != ReAlgoStatus::Done || !(r.distances[k] < kNoneLimit))
            continue;
        // The tree's own distance only decides whether there is a result; the recorded deviation
        // is worked out again from the foot point in single precision, as for one-point sections.
        records[k] = NeedleFor(samples[k], r.footPoints[k], FloatDistance(samples[k], r.footPoints[k]));
    }
    return static_cast<int>(samples.size());
}

// Cuts the mesh with the plane and gives each sample the nearest point on any of the resulting
// polylines. The deviation is therefore measured within the plane and can be larger than the
// shortest distance to the mesh. When the plane misses the mesh, the records stay empty and the
// curve takes no part in the statistics.
void uiDeviationAnalysisPage_c::MeasureSamplesInPlane(int i, const RePlane& plane)
{
    const auto c = static_cast<std::size_t>(i);
    std::vector<CurveNeedle_s>& records = m_vecCurveNeedles[c];
    records.clear();
    if (!m_pWorkMesh)
        return;
    std::vector<std::vector<RePoint<float>>> polylines;
    if (m_pWorkMesh->IntersectWithPlane(plane, polylines, false) == 0 || polylines.empty())
        return;
    records.resize(static_cast<std::size_t>(std::max(m_vecUCells[c], 0)));
    // One entry per polyline: a single point, or a scan line.
    std::vector<ReScanLine> lines(polylines.size());
    for (std::size_t p = 0; p < polylines.size(); ++p) {
        std::vector<RePoint<double>> pts;
        for (const RePoint<float>& q : polylines[p])
            pts.emplace_back(q[0], q[1], q[2]);
        lines[p].SetPoints(pts);
    }
    const std::vector<DeviationPoint>& samples = m_vecGridPoints[c];
    for (std::size_t k = 0; k < samples.size() && k < records.size(); ++k) {
        double best = kFar;
        // Holds a valid point even if no polyline comes closer than 1e16; NeedleFor then returns a
        // null needle and ignores it.
        DeviationPoint nearest = samples[k];
        for (std::size_t p = 0; p < lines.size(); ++p) {
            double d;
            DeviationPoint at;
            // A polyline of one point has no segment to project on, so the distance to the point
            // itself is taken.
            if (polylines[p].size() == 1) {
                at = {polylines[p][0][0], polylines[p][0][1], polylines[p][0][2]};
                d = FloatDistance(samples[k], at);
            } else {
                RePoint<double> q;
                d = lines[p].GetClosestPointOnScanLine(Pt(samples[k]), q);
                at = Dp(q);
            }
            // The strict comparison keeps the earlier polyline when two are equally near.
            if (d < best) {
                best = d;
                nearest = at;
            }
        }
        records[k] = NeedleFor(samples[k], nearest, best);
    }
}

// Curve deviations are plain distances without a sign, so the step is worked out for the positive
// side alone and the negative one is a fixed 1.0. Samples without a nearest point have no needle
// to colour.
void uiDeviationAnalysisPage_c::ColourCurveNeedles()
{
    const double step = (m_Range.dPosBandEnd - m_Range.dPosBandStart) / 13;
    for (std::size_t i = 0; i < m_vecCurveNeedles.size(); ++i) {
        if (i >= m_vecCurveDone.size() || !m_vecCurveDone[i])
            continue;
        for (CurveNeedle_s& r : m_vecCurveNeedles[i])
            if (r.needle)
                r.needle->SetColor(s_DeviationColors[m_Range.GetColorBand(r.deviation, step, 1.0)]);
    }
    UpdateLegend();
}

// Aims at a mean needle length of one hundredth of the mesh's diagonal. Curves already at that
// length are left alone and get no profile. The needle ends are moved but the recorded deviations
// are not, so colours and statistics still describe the measured values.
void uiDeviationAnalysisPage_c::ScaleCurveNeedles()
{
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    if (m_pWorkMesh)
        for (int v = 0; v < m_pWorkMesh->GetNumOfVertices(); ++v) {
            const ReVertex& x = m_pWorkMesh->GetVertexAt(v);
            if (x.IsDeleted())
                continue;
            const double p[3] = {x.X(), x.Y(), x.Z()};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
    double diagonal = 0;
    // The box starts inverted, so this holds once a vertex has been taken; otherwise the diagonal
    // and the target stay 0 and no curve is lengthened.
    if (lo[0] <= hi[0])
        diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                             (hi[2] - lo[2]) * (hi[2] - lo[2]));
    const double target = 0.01 * diagonal;
    m_vecCurveProfiles.clear();
    m_vecCurveProfiles.resize(m_vecCurveNeedles.size());
    m_vecCurveProfileLinks.assign(m_vecCurveNeedles.size(), {});
    for (std::size_t i = 0; i < m_vecCurveNeedles.size(); ++i) {
        std::vector<CurveNeedle_s>& records = m_vecCurveNeedles[i];
        double sum = 0;
        int full = 0;
        for (const CurveNeedle_s& r : records)
            if (IsFull(r)) {
                sum += r.needle->Length();
                ++full;
            }
        // The extra one keeps the division valid when no needle is full, and lowers the mean
        // slightly: three needles of 0.002 give 0.006 / 4 = 0.0015.
        const double mean = sum / (full + 1);  // one more than the count
        if (mean >= target || !(mean > 0))
            continue;
        // With a diagonal of 0.2 the target is 0.002: a mean of 0.0005 gives a factor of 4, while
        // 0.00005 would give 40 and is held at 20.
        const double factor = std::min(target / mean, 20.0);
        m_vecCurveProfiles[i].resize(records.size());
        m_vecCurveProfileLinks[i].assign(records.size(), {0, 0});
        bool havePrevious = false;
        RePoint<double> previous;
        int previousIndex = 0;
        for (std::size_t k = 0; k < records.size(); ++k) {
            CurveNeedle_s& r = records[k];
            if (!r.needle)
                continue;  // the profile bridges the gap
            RePoint<double> tip;
            if (IsFull(r)) {
                const RePoint<double> b = r.needle->GetBeginPoint(), e = r.needle->GetEndPoint();
                // The tip is set out from the mesh point through the sample, at the deviation
                // times the factor. After this the needle no longer ends at the sample, whose
                // position remains in m_vecGridPoints.
                tip = b + (e - b).Normalized() * (r.deviation * factor);
                r.needle->SetEndPoint(tip);
            } else if (r.deviation < kNoneLimit) {
                // A touching sample has nothing to lengthen, so the profile passes through the
                // sample itself.
                tip = r.needle->GetEndPoint();
            } else {
                continue;
            }
            if (havePrevious) {
                // A segment is stored under the record it ends at. If record 2 of 0 to 3 has no
                // needle, slots 0 and 2 stay null and slot 3 links 1 to 3.
                m_vecCurveProfiles[i][k] = std::make_unique<ReLineSeg>(previous, tip);
                m_vecCurveProfileLinks[i][k] = {previousIndex, static_cast<int>(k)};
            }
            havePrevious = true;
            previous = tip;
            previousIndex = static_cast<int>(k);
        }
    }
}

// The active view turned as it is, centred on the box of the needles and
// scaled so that the box fills nine tenths of the window.
void uiDeviationAnalysisPage_c::ZoomToCurveResult()
{
    double lo[3], hi[3];
    // Leaves the view as it is when there is nothing to frame or no document.
    if (GetCurveResultBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]) != 1 || !m_pHostDoc)
        return;
    CComPtr<IKestoraModelView> view;
    CComPtr<IKestoraMathTransform> orientation;
    CComPtr<IKestoraGeometryFactory> factory;
    IKestoraApp* app = Services().Application();
    HWND window = nullptr;
    RECT rect{};
    CComVariant data;
    if (FAILED(m_pHostDoc->QueryActiveView(&view)) || !view || FAILED(view->QueryOrientation(&orientation)) ||
        !orientation || FAILED(orientation->ReadArrayData(&data)) || !app ||
        FAILED(app->QueryGeometryFactory(&factory)) || !factory || FAILED(view->QueryWindow(&window)) ||
        !GetWindowRect(window, &rect))
        return;
    const std::vector<double> rows = Doubles(data);
    if (rows.size() < 9)
        return;
    // The box's corners in the view's axes (the rotation's rows turn a model point).
    double vlo[3] = {1e300, 1e300, 1e300}, vhi[3] = {-1e300, -1e300, -1e300};
    // All eight corners are turned, one bit of the counter per axis, because any of them can be an
    // extreme once the box is rotated.
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1], corner & 4 ? hi[2] : lo[2]};
        for (std::size_t j = 0; j < 3; ++j) {
            const double v = rows[j] * p[0] + rows[3 + j] * p[1] + rows[6 + j] * p[2];
            vlo[j] = std::min(vlo[j], v);
            vhi[j] = std::max(vhi[j], v);
        }
    }
    // Negated, since the view is moved by the opposite of the box's centre to bring that centre to
    // the middle.
    const double centre[3] = {-(vlo[0] + vhi[0]) / 2, -(vlo[1] + vhi[1]) / 2, -(vlo[2] + vhi[2]) / 2};
    const double w = 0.9 * (rect.right - rect.left), h = 0.9 * (rect.bottom - rect.top);
    const double dx = vhi[0] - vlo[0], dy = vhi[1] - vlo[1];
    // The tighter direction decides: a 1000 by 500 window and a box of 0.1 by 0.1 give 9000 and
    // 4500, so 4500 is used. A direction without extent places no limit, and if neither has any,
    // the scale is not finite and is left unchanged.
    const double scale = std::min(dx > 0 ? w / dx : HUGE_VAL, dy > 0 ? h / dy : HUGE_VAL);
    CComPtr<IKestoraMathVector> translation;
    if (SUCCEEDED(factory->NewVector(hostgeometry::DoubleArray(centre, 3), &translation)) && translation)
        view->SetTranslation(translation);
    if (std::isfinite(scale) && scale > 0)
        view->SetScale(scale);
}

// Touching needles are skipped because of their begin point at 1e16, but they still count through
// the profile segments that pass through their samples. The box covers the lengthened needles when
// it is read after ScaleCurveNeedles.
int uiDeviationAnalysisPage_c::GetCurveResultBox(double& minX, double& minY, double& minZ, double& maxX, double& maxY,
                                                  double& maxZ) const
{
    if (m_vecCurveNeedles.empty())
        return 0;
    double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
    const auto take = [&](const RePoint<double>& p) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    };
    for (std::size_t i = 0; i < m_vecCurveNeedles.size(); ++i)
        for (std::size_t k = 0; k < m_vecCurveNeedles[i].size(); ++k) {
            const CurveNeedle_s& r = m_vecCurveNeedles[i][k];
            if (IsFull(r)) {
                take(r.needle->GetBeginPoint());
                take(r.needle->GetEndPoint());
            }
            if (i < m_vecCurveProfiles.size() && k < m_vecCurveProfiles[i].size() && m_vecCurveProfiles[i][k]) {
                take(m_vecCurveProfiles[i][k]->GetBeginPoint());
                take(m_vecCurveProfiles[i][k]->GetEndPoint());
            }
        }
    // The start values of 1e20 are still there when no point was taken; the caller's variables are
    // then left untouched.
    for (int k = 0; k < 3; ++k)
        if (!(lo[k] < 1e10) || !(hi[k] > -1e10))
            return 0;
    // The same margin goes on every axis, so a flat result also gets some depth: a 3 by 4 by 0 box
    // has a diagonal of 5 and grows by 0.5 on each side.
    const double margin = 0.1 * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                          (hi[2] - lo[2]) * (hi[2] - lo[2]));
    minX = lo[0] - margin;
    minY = lo[1] - margin;
    minZ = lo[2] - margin;
    maxX = hi[0] + margin;
    maxY = hi[1] + margin;
    maxZ = hi[2] + margin;
    return 1;
}

// Derives the count from three inputs: the curve's length, the mean triangle area of the work mesh
// and the slider. It needs the work mesh to be open, as without one the mean area passed on is 0.
int uiDeviationAnalysisPage_c::ComputeCurveSampleCount(int index, bool sketch)
{
    const std::size_t curve = sketch ? static_cast<std::size_t>(index) : m_vecSketchSegments.size() + static_cast<std::size_t>(index);
    // Splines count by their control polygon, other curves by their length.
    double length = 0;
    if (sketch) {
        IKestoraSketchSegment* segment = m_vecSketchSegments[static_cast<std::size_t>(index)];
        long kind = 0;
        segment->QuerySegmentKind(&kind);
        CComPtr<IKestoraCurve> c;
        if (kind == 3)
            segment->QueryCurve(&c);
        if (c)
            length = ControlPolygonLength(c);
        else
            segment->QueryLength(&length);
    } else {
        IKestoraEdge* edge = m_vecModelCurves[static_cast<std::size_t>(index)];
        CComVariant v;
        edge->QueryCurveParams(&v);
        const std::vector<double> p = Doubles(v);
        CComPtr<IKestoraCurve> c;
        edge->QueryCurve(&c);
        VARIANT_BOOL spline = VARIANT_FALSE;
        if (c)
            c->IsSplineCurve(&spline);
        // The edge's parameters 6 and 7 bound the part of the underlying curve that the edge uses,
        // so the length covers the edge and not the whole curve.
        if (c && spline)
            length = ControlPolygonLength(c);
        else if (c && p.size() >= 8)
            c->QueryLength(p[6], p[7], &length);
    }
    m_dMeshArea = 0;
    int triangles = 0;
    if (m_pWorkMesh) {
        const int nv = m_pWorkMesh->GetNumOfVertices();
        for (int f = 0; f < m_pWorkMesh->GetNumOfFaces(); ++f) {
            const ReTriangle& t = m_pWorkMesh->GetFaceAt(f);
            if (t.IsDeleted())
                continue;
            // A triangle with a vertex index outside the mesh is left out of both the area and the
            // count, which keeps the mean consistent.
            bool ok = true;
            for (int v : t.m_nVertexID)
                ok = ok && v >= 0 && v < nv;
            if (!ok)
                continue;
            const ReVertex& a = m_pWorkMesh->GetVertexAt(t.m_nVertexID[0]);
            const ReVertex& b = m_pWorkMesh->GetVertexAt(t.m_nVertexID[1]);
            const ReVertex& c = m_pWorkMesh->GetVertexAt(t.m_nVertexID[2]);
            const ReVector<double> u(b.X() - a.X(), b.Y() - a.Y(), b.Z() - a.Z());
            const ReVector<double> w(c.X() - a.X(), c.Y() - a.Y(), c.Z() - a.Z());
            // Half the length of the cross product of two sides is the triangle's area.
            m_dMeshArea += 0.5 * u.Cross(w).Length();
            ++triangles;
        }
    }
    m_dMeanTriangleArea = triangles > 0 ? m_dMeshArea / triangles : 0.0;
    ReCurveSampleCountParams params;
    params.dLength = length;
    params.dMeanTriangleArea = m_dMeanTriangleArea;
    params.nDensity = SliderPosition();
    m_vecUCells[curve] = ReCurveSampleCount(params);
    return m_vecUCells[curve];
}

// Edges are evaluated directly in model space, while sketch geometry is mapped out of its sketch.
// Lines and open arcs are built from their own points, and the remaining sketch curves are
// evaluated by parameter. When the needed parameters are not available, the list stays empty.
void uiDeviationAnalysisPage_c::SampleCurve(int index, IKestoraCurve* curve, std::vector<DeviationPoint>& samples,
                                            bool sketch)
{
    const std::size_t c = sketch ? static_cast<std::size_t>(index) : m_vecSketchSegments.size() + static_cast<std::size_t>(index);
    // A reference on purpose: lowering it for a closed curve changes the stored count that the
    // needle records are later sized from.
    int& n = m_vecUCells[c];
    samples.clear();
    IKestoraApp* app = Services().Application();
    if (!sketch) {
        IKestoraEdge* edge = m_vecModelCurves[static_cast<std::size_t>(index)];
        CComVariant v;
        edge->QueryCurveParams(&v);
        const std::vector<double> p = Doubles(v);
        if (p.size() < 8)
            return;
        const double t0 = p[6], t1 = p[7];
        samples = ReSampleByParameter(
            [&](double t) {
                CComVariant xyz;
                // Rounding in the parameter steps could carry t just past the end of the edge; the
                // limit keeps the last sample on it.
                edge->Evaluate(std::min(t, t1), &xyz);
                std::vector<double> q = Doubles(xyz);
                q.resize(3, 0.0);
                return DeviationPoint{q[0], q[1], q[2]};
            },
            t0, t1, n, false);
        return;
    }
    IKestoraSketchSegment* segment = m_vecSketchSegments[static_cast<std::size_t>(index)];
    CComPtr<IKestoraSketch> sketch_;
    segment->QueryOwnerSketch(&sketch_);
    // Starts as 3 so that, if the kind is not delivered, the segment takes the general route by
    // parameter below.
    long kind = 3;
    segment->QuerySegmentKind(&kind);
    if (kind == 0) {
        CComQIPtr<IKestoraSketchLine> line(segment);
        if (line) {
            CComPtr<IKestoraSketchPoint> from, to;
            line->QueryFromPoint(&from);
            line->QueryToPoint(&to);
            samples = ReSampleSegment(SketchPoint(app, sketch_, from), SketchPoint(app, sketch_, to), n);
            return;
        }
    } else if (kind == 1) {
        CComQIPtr<IKestoraSketchArc> arc(segment);
        // Starts as true, so an arc that does not report otherwise is treated as a full circle and
        // sampled by parameter.
        VARIANT_BOOL full = VARIANT_TRUE;
        if (arc)
            arc->IsFullCircle(&full);
        if (arc && !full) {
            CComPtr<IKestoraSketchPoint> centre, from, to;
            arc->QueryCentrePoint(&centre);
            arc->QueryFromPoint(&from);
            arc->QueryToPoint(&to);
            CComVariant axisValue;
            arc->QueryTurnAxis(&axisValue);
            std::vector<double> axis = Doubles(axisValue);
            axis.resize(3, 0.0);
            const DeviationPoint cm = SketchPoint(app, sketch_, centre);
            // The axis is a direction: mapped as the difference of two points.
            DeviationPoint origin{0, 0, 0}, tip{axis[0], axis[1], axis[2]};
            // Mapping the origin along with the tip lets the subtraction cancel the shift of the
            // transform, leaving just the turned direction.
            TransformPointBySketchInverse(app, sketch_, origin[0], origin[1], origin[2]);
            TransformPointBySketchInverse(app, sketch_, tip[0], tip[1], tip[2]);
            samples = ReSampleArc(cm, SketchPoint(app, sketch_, from), SketchPoint(app, sketch_, to),
                                  {tip[0] - origin[0], tip[1] - origin[1], tip[2] - origin[2]}, n);
            return;
        }
    }
    // Any other curve, and full circles: evenly in parameter, mapped into
    // the model; a closed curve does not repeat its start.
    if (!curve)
        return;
    CComVariant ends;
    curve->QueryEndParams(&ends);
    const std::vector<double> e = Doubles(ends);
    if (e.size() < 3)
        return;
    const bool closed = e[2] != 0;
    samples = ReSampleByParameter(
        [&](double t) {
            CComVariant xyz;
            curve->Evaluate(t, &xyz);
            std::vector<double> q = Doubles(xyz);
            q.resize(3, 0.0);
            DeviationPoint p{q[0], q[1], q[2]};
            TransformPointBySketchInverse(app, sketch_, p[0], p[1], p[2]);
            return p;
        },
        e[0], e[1], n, closed);
    // The end of a closed curve would repeat its start, so one sample fewer is counted: a count of
    // 50 leaves 49 needle records.
    if (closed && n > 1)
        --n;
}

// Puts plain pointers into the part's list while the page keeps ownership, so the needle vectors
// must not be cleared or rebuilt until ClearCurveResults has taken them out again. Touching
// needles are not listed, as a line from 1e16 cannot be drawn sensibly.
void uiDeviationAnalysisPage_c::ShowCurveNeedles()
{
    std::list<ReObject*>* shown = Services().TempObjects(m_pPart);
    if (!shown)
        return;
    for (auto& records : m_vecCurveNeedles)
        for (CurveNeedle_s& r : records)
            if (IsFull(r)) {
                r.needle->SetShown(1);
                shown->push_back(r.needle.get());
            }
    // A profile segment takes the colour of the needle it ends at.
    for (std::size_t i = 0; i < m_vecCurveProfiles.size(); ++i)
        for (std::size_t k = 0; k < m_vecCurveProfiles[i].size(); ++k)
            if (const auto& segment = m_vecCurveProfiles[i][k]) {
                // The needle at the segment's end supplies the colour, so the colouring must have
                // been done before this.
                if (m_vecCurveNeedles[i][k].needle)
                    segment->SetColor(m_vecCurveNeedles[i][k].needle->GetColor());
                segment->SetShown(1);
                shown->push_back(segment.get());
            }
    // Remembered so that the needles are later removed from the very list they were added to.
    m_pShownNeedles = shown;
}

// Removal from the display list comes first, because clearing the vectors destroys the objects
// that the list still points to. Samples, counts and done flags go as well, so nothing of one
// computation carries over into the next.
void uiDeviationAnalysisPage_c::ClearCurveResults()
{
    if (m_pShownNeedles) {
        // Collecting the page's own objects first lets one pass over the list remove them and
        // leave other temporary objects in place.
        std::unordered_set<const ReObject*> ours;
        for (const auto& records : m_vecCurveNeedles)
            for (const CurveNeedle_s& r : records)
                ours.insert(r.needle.get());
        for (const auto& profile : m_vecCurveProfiles)
            for (const auto& segment : profile)
                ours.insert(segment.get());
        m_pShownNeedles->remove_if([&ours](ReObject* o) { return ours.count(o) != 0; });
        m_pShownNeedles = nullptr;
    }
    m_vecCurveNeedles.clear();
    m_vecCurveProfiles.clear();
    m_vecCurveProfileLinks.clear();
    m_vecCurveDone.clear();
    m_vecGridPoints.clear();
    m_vecUCells.clear();
}
