// Deviation needles of section curves against the mesh's section, checked
// against a brute-force point-to-polyline distance; bands, legend numbers.
#include "curve/CurveDeviation.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/CurveSources.h"
#include "kernel/algo/PlaneSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Vertices run pole, rings, pole: index 0 is the top, ring i (1 to rings - 1) holds segs vertices
// from 1 + (i - 1) * segs, and the bottom pole comes last. With 24 rings and 48 segments that is 1
// + 23 * 48 + 1 = 1106 vertices. The faces below rely on this order.
void Sphere(ReMesh& m, int rings, int segs, double r)
{
    const double pi = std::numbers::pi;
    m.AddVertex(RePoint<float>(0, 0, static_cast<float>(r)));
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const double th = pi * i / rings, ph = 2 * pi * j / segs;
            m.AddVertex(RePoint<float>(static_cast<float>(r * std::sin(th) * std::cos(ph)),
                                       static_cast<float>(r * std::sin(th) * std::sin(ph)),
                                       static_cast<float>(r * std::cos(th))));
        }
    m.AddVertex(RePoint<float>(0, 0, static_cast<float>(-r)));
    const int south = m.GetNumOfVertices() - 1;
    // The modulo wraps the last segment back to the ring's first vertex, so the seam shares
    // vertices and the mesh stays closed.
    const auto id = [segs](int ring, int j) { return 1 + (ring - 1) * segs + (j % segs); };
    for (int j = 0; j < segs; ++j)
        m.AddFace(0, id(1, j), id(1, j + 1));
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            m.AddFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            m.AddFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    // The ring vertices are taken in reverse compared with the top cap, so these faces also wind
    // outward.
    for (int j = 0; j < segs; ++j)
        m.AddFace(south, id(rings - 1, j + 1), id(rings - 1, j));
}

// Clamping t keeps the foot point on the segment, so beyond an end the distance is to that end. A
// segment of zero length gives t = 0 and the distance to a, with no division by zero.
double SegmentDistance(const RePoint<double>& p, const RePoint<double>& a, const RePoint<double>& b)
{
    const ReVector<double> ab = b - a;
    const double l2 = ab.Dot(ab);
    const double t = l2 > 0 ? std::clamp((p - a).Dot(ab) / l2, 0.0, 1.0) : 0.0;
    return p.DistanceToPoint(a + ab * t);
}

}  // namespace

TEST(CurveDeviation, NeedlesMeasureTheDistanceToTheSectionAndAreMagnified)
{
    ReMesh mesh;
    Sphere(mesh, 24, 48, 10.0);
    ReParallelSectionParams p;
    p.origin = RePoint<double>(0, 0, -5);
    // The tilt matters: level planes at z = -5, 0 and 5 would lie in vertex rings 16, 12 and 8 of
    // the sphere.
    p.direction = ReVector<double>(0.1, 0, 1);
    p.dSpacing = 5;
    p.nPlanes = 3;
    const ReParallelSectionResult sections = SectionMeshByParallelPlanes(mesh, p);
    ASSERT_EQ(sections.curves.size(), 3u);

    CurvePageCurves page;
    page.m_eSourceMode = CSM_SECTION;
    page.m_nSliderPosition = 40;  // 0.02: needles of a visible size
    std::vector<std::unique_ptr<ReScanLine>> lines;
    std::vector<int> planes;
    for (const auto& c : sections.curves) {
        lines.push_back(std::make_unique<ReScanLine>());
        // The section repeats its first point at the end. The copy is left out because MakeClosed
        // supplies the closing step.
        lines.back()->SetPoints(std::vector<RePoint<double>>(c.points.begin(), c.points.end() - 1));
        lines.back()->MakeClosed();
        planes.push_back(c.nPlane);
    }
    // CreateCurves can drop lines it cannot fit, so all three must survive for index i to mean the
    // same curve in the page and in sections.curves.
    ASSERT_EQ(page.CreateCurves(std::move(lines), planes), 3);
    ComputeCurveDeviation(page, &mesh, sections.planes);

    ASSERT_EQ(page.m_Deviation.size(), 3u);
    double largest = 0, measured = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(page.m_Edited[i], 0);  // measured: flag cleared
        const auto& samples = page.m_Deviation.samples[i];
        const auto& needles = page.m_Deviation.needles[i];
        EXPECT_EQ(static_cast<int>(samples.size()), CurveSampleCount(page.m_DiscreteCurves[i]->GetNumOfPoints()));
        ASSERT_EQ(needles.size(), samples.size());
        const auto& section = sections.curves[i].points;
        double ratio = -1;
        for (std::size_t s = 0; s < samples.size(); ++s) {
            double d = 1e300;
            for (std::size_t k = 1; k < section.size(); ++k)
                d = std::min(d, SegmentDistance(samples[s], section[k - 1], section[k]));
            ASSERT_TRUE(needles[s].needle);
            EXPECT_NEAR(needles[s].deviation, d, 2e-5);
            largest = std::max(largest, d);
            measured = std::max(measured, needles[s].deviation);
            // Magnified along its own direction by one factor for the curve.
            if (needles[s].deviation > 1e-4) {
                const double r = needles[s].needle->Length() / needles[s].deviation;
                if (ratio < 0)
                    ratio = r;
                EXPECT_NEAR(r, ratio, 1e-6 * ratio);
                EXPECT_LE(r, 20.0 + 1e-9);
                EXPECT_GE(r, 1.0);
            }
        }
        // The envelope joins consecutive tips.
        const auto& env = page.m_Deviation.envelopes[i];
        ASSERT_EQ(env.size(), needles.size());
        // Entry j runs from tip j - 1 to tip j, so entry 0 has no predecessor and is not checked.
        for (std::size_t j = 1; j < env.size(); ++j) {
            ASSERT_TRUE(env[j]);
            EXPECT_LT(env[j]->GetEndPoint().DistanceToPoint(needles[j].needle->GetEndPoint()), 1e-12);
            EXPECT_LT(env[j]->GetBeginPoint().DistanceToPoint(needles[j - 1].needle->GetEndPoint()), 1e-12);
        }
    }
    // The needles' largest deviation is the largest sample distance, and
    // the range spans it.
    EXPECT_NEAR(measured, largest, 2e-5);
    EXPECT_NEAR(page.m_dDeviationMax, largest, 2e-5);
    EXPECT_LE(page.m_dDeviationMax, page.GetFitTolerance() + 1e-3);
    for (const auto& records : page.m_Deviation.needles)
        for (const auto& r : records) {
            // The range is cut into 13 steps, and the colour must follow from the unmagnified
            // deviation, not from the drawn length.
            const int band = GetColorBand(r.deviation, (page.m_dDeviationMax - page.m_dDeviationMin) / 13,
                                          page.m_dDeviationMin, page.m_dDeviationMax);
            EXPECT_TRUE(r.needle->m_Color == CurveDeviationColor(band));
        }

    // Nothing changed: nothing measured again.  A boundary page measures nothing.
    page.m_Deviation.needles[0][0].deviation = 123;
    // The first call cleared the edited flags, so this one must leave the curves alone. A new
    // measurement would overwrite the planted 123, which no needle on a sphere of radius 10 could
    // reach.
    ComputeCurveDeviation(page, &mesh, sections.planes);
    EXPECT_EQ(page.m_Deviation.needles[0][0].deviation, 123);
}

TEST(CurveDeviation, BandsLegendNumbersAndSampleCounts)
{
    struct Band {
        double d, step, lo, hi;
        int band;
    };
    // Bands count down as the deviation grows: 13 at the low end, 0 at the high end, 7 for the
    // middle value 0.65. Below the range stays 13, above it gives 29. An empty range has its own
    // results, 14 with a zero step and 15 with a tiny one.
    for (const Band& b : {Band{0.0, 0.1, 0.0, 1.3, 13}, Band{1.3, 0.1, 0.0, 1.3, 0}, Band{1.4, 0.1, 0.0, 1.3, 29},
                          Band{0.65, 0.1, 0.0, 1.3, 7}, Band{-1.0, 0.1, 0.0, 1.3, 13}, Band{0.5, 0.0, 0.5, 0.5, 14},
                          Band{0.2, 1e-9, 0.5, 0.5, 15}})
        EXPECT_EQ(GetColorBand(b.d, b.step, b.lo, b.hi), b.band) << b.d;
    EXPECT_TRUE(CurveDeviationColor(0) == ReColor(255, 6, 0));
    EXPECT_TRUE(CurveDeviationColor(13) == ReColor(25, 255, 0));
    EXPECT_TRUE(CurveDeviationColor(29) == ReColor(255, 255, 255));

    // Each expected text is eight characters wide, padded with a blank where needed. Very small
    // and very large values switch to exponents, while 1e-17 counts as zero.
    struct Legend {
        double value;
        const wchar_t* text;
    };
    // Metres shown in millimetres.
    for (const Legend& l : {Legend{0.00005e-3, L"5.00e-05"}, Legend{12.5e-3, L" 12.5000"}, Legend{1500e-3, L" 1500.00"},
                            Legend{2e6 * 1e-3, L"2.00e+06"}, Legend{1e-17 * 1e-3, L"0.000000"}})
        EXPECT_EQ(FormatLegendNumber(l.value, 1e-3), l.text) << l.value;

    // The sample count follows the number of points but is held between 30 and 400.
    EXPECT_EQ(CurveSampleCount(5), 30);
    EXPECT_EQ(CurveSampleCount(100), 100);
    EXPECT_EQ(CurveSampleCount(1000), 400);
}
