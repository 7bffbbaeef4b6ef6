// Entity behaviour beyond persistence: clouds, texture records, curves and
// surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "fixtures.h"

namespace {

using P = RePoint<double>;
using V = ReVector<double>;

// Follows one cloud from marking points, through the recount, to their removal, and checks that
// the array running beside the points is kept in step.
TEST(PointCloud, DeletionCountsAndCompaction)
{
    ReColorPointCloud cloud;
    for (int i = 0; i < 5; ++i) {
        cloud.AddPoint(RePointCloudPoint(float(i), 0.f, 0.f));
        cloud.m_PackedUV.push_back(static_cast<std::uint32_t>(i));
    }
    // Setting the flag just marks a point, which keeps its place and index until
    // RemoveDeletedPoints.
    cloud.GetPointAt(1).SetDeleted(1);
    cloud.GetPointAt(3).SetDeleted(1);
    cloud.GetPointAt(4).SetSelected(1);
    // Set by hand so that the change to 0 can be seen after UpdateAfterDeletion, which must
    // declare derived data stale as well as recount.
    cloud.m_bDerivedDataValid = 1;
    cloud.UpdateAfterDeletion();
    EXPECT_EQ(cloud.GetNumOfDeletedPoints(), 2);
    EXPECT_EQ(cloud.GetNumOfSelectedPoints(), 1);
    EXPECT_EQ(cloud.m_bDerivedDataValid, 0);
    cloud.CalculateBox();
    EXPECT_EQ(cloud.GetMinMaxBox().GetMaxPoint(), P(4, 0, 0));

    // Returns how many points went. The survivors 0, 2 and 4 close up in their old order, so index
    // 1 now holds the point with x = 2, and indices taken before this call no longer fit.
    EXPECT_EQ(cloud.RemoveDeletedPoints(), 2);
    ASSERT_EQ(cloud.GetNumOfPoints(), 3);
    EXPECT_EQ(cloud.GetPointAt(1).X(), 2.f);
    EXPECT_EQ(cloud.m_PackedUV, (std::vector<std::uint32_t>{0, 2, 4}));  // texels stay with their points
    EXPECT_EQ(cloud.GetNumOfDeletedPoints(), 0);

    cloud.GetPointAt(0).SetDeleted(1);
    cloud.ClearDeletedFlag();
    EXPECT_EQ(cloud.GetPointAt(0).IsDeleted(), 0);
    cloud.TranslatePointCloud(ReVector<float>(1, 2, 3));
    EXPECT_EQ(cloud.GetPointAt(2).Z(), 3.f);
}

// A load that fails must return 0 and leave the points already in the cloud as they were, whether
// the file is cut short, of another kind or gone.
TEST(PointCloud, FileRoundTripAndBadFileKeepsCloud)
{
    RePointCloud cloud;
    cloud.AddPoint(RePointCloudPoint(1, 2, 3));
    cloud.AddPoint(RePointCloudPoint(4, 5, 6));
    const std::string path = testing::TempDir() + "kernel_data_cloud.rxc";
    ASSERT_EQ(cloud.SavePntCld(path), 1);
    RePointCloud back;
    ASSERT_EQ(back.LoadPntCld(path), 1);
    EXPECT_EQ(back.GetNumOfPoints(), 2);
    EXPECT_EQ(back.GetPointAt(1).Y(), 5.f);

    // Cuts the last two bytes, so the damage is met only at the very end, after most of the
    // content has been read well.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 2);
    EXPECT_EQ(back.LoadPntCld(path), 0);
    EXPECT_EQ(back.GetNumOfPoints(), 2);  // untouched
    ReColorPointCloud other;
    // Written again because the file was cut above; otherwise the refusal could come from the
    // damage instead of the kind of cloud.
    ASSERT_EQ(cloud.SavePntCld(path), 1);
    EXPECT_EQ(other.LoadPntCld(path), 0);  // a plain cloud is not a colour cloud
    std::filesystem::remove(path);
    EXPECT_EQ(back.LoadPntCld(path), 0);
}

TEST(PointCloud, RefillWithinCapacityKeepsStorage)
{
    // Growing or refilling the point array within its capacity must not move
    // it, nor ask for more memory on every call (a cloud loaded again and
    // again would otherwise double its storage each time).
    RePointArray points;
    // The sizes 3, 8 and 6 that follow all fit in these 8 places, so the address taken next must
    // stay valid through all of them.
    points.reserve(8);
    const RePointCloudPoint* storage = points.data();
    points.resize(3, RePointCloudPoint(1, 2, 3));
    points.resize(8, RePointCloudPoint(4, 5, 6));
    points.assign(6, RePointCloudPoint(7, 8, 9));
    EXPECT_EQ(points.data(), storage);
    EXPECT_EQ(points.capacity(), 8u);
    ASSERT_EQ(points.size(), 6u);
    EXPECT_EQ(points[5].Z(), 9.f);
    // Nine elements exceed the capacity of 8, so the storage has to move while the value still
    // refers to an element in the old one. The value must be used or copied before that storage
    // goes; the new last point then has x = 7.
    points.resize(9, points[0]);  // the value may lie in the array
    EXPECT_EQ(points[8].X(), 7.f);

    RePointCloud cloud;
    cloud.AddPoint(RePointCloudPoint(1, 2, 3));
    cloud.AddPoint(RePointCloudPoint(4, 5, 6));
    const std::string path = testing::TempDir() + "kernel_data_cloud_reload.rxc";
    ASSERT_EQ(cloud.SavePntCld(path), 1);
    RePointCloud back;
    ASSERT_EQ(back.LoadPntCld(path), 1);
    // Taken after the first load, since that one may well allocate. The three loads that follow
    // bring the same two points and must leave it unchanged.
    const std::size_t capacity = back.m_Points.capacity();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(back.LoadPntCld(path), 1);
    EXPECT_EQ(back.m_Points.capacity(), capacity);
    EXPECT_EQ(back.GetPointAt(1).Y(), 5.f);
    std::filesystem::remove(path);
}

// An ordinary copy takes the description without the pixels and the extra data; MoveTextureDataTo
// hands those over and leaves the source without pixels. The record is then written and read back.
TEST(TextureRecord, CopiesDropPixelsMovesKeepThem)
{
    MeshTextureRecord rec;
    EXPECT_EQ(rec.m_ViewDir[2], 1.0f);
    EXPECT_EQ(rec.m_pPixels, nullptr);
    // Two pixels wide, one high and three bytes each, six bytes in all. The address is kept to
    // show later that the same array changes hands instead of being duplicated.
    auto* px = new unsigned char[2 * 1 * 3]{1, 2, 3, 4, 5, 6};
    rec.SetPixels(px, 2, 1);
    rec.m_strImagePath = L"tex.bmp";
    rec.m_bImagePresent = 1;
    rec.m_Extra = {9};

    MeshTextureRecord copy(rec);
    EXPECT_EQ(copy.m_strImagePath, L"tex.bmp");
    EXPECT_EQ(copy.m_nWidth, 2);
    EXPECT_EQ(copy.m_pPixels, nullptr);
    EXPECT_TRUE(copy.m_Extra.empty());

    rec.MoveTextureDataTo(copy);
    EXPECT_EQ(copy.m_pPixels, px);
    EXPECT_EQ(rec.m_pPixels, nullptr);
    EXPECT_EQ(copy.m_Extra.size(), 1u);

    ReArchiveWriter ar;
    ReSaveTextureRecord(ar, copy);
    ReArchiveReader in(ar.Buffer());
    MeshTextureRecord back;
    ASSERT_EQ(ReLoadTextureRecord(in, back), 1);
    ASSERT_NE(back.m_pPixels, nullptr);
    EXPECT_EQ(back.m_pPixels[5], 6);
    EXPECT_EQ(back.m_strImagePath, L"tex.bmp");
    // Tries each length short of the full record, from 0 bytes to one less than the whole, so a
    // cut inside a length field or a string is covered as well as one in the pixels. Each try gets
    // a fresh record.
    for (std::size_t n = 0; n < ar.Size(); ++n) {
        ReArchiveReader cut(ar.Buffer().data(), n);
        MeshTextureRecord r;
        EXPECT_EQ(ReLoadTextureRecord(cut, r), 0);
    }
}

TEST(Curves, RationalEvaluationAndEnds)
{
    // Quarter of the unit circle as a rational quadratic.
    ReBCurve c;
    c.SetDegree(2);
    c.SetNumOfCtrlPnts(3);
    c.SetCtrlPntAt(0, ReCPoint(1, 0, 0, 1));
    c.SetCtrlPntAt(1, ReCPoint(1, 1, 0, std::sqrt(0.5)));
    c.SetCtrlPntAt(2, ReCPoint(0, 1, 0, 1));
    c.SetNumOfKnots(6);
    // The domain runs from 2 to 6, not from 0 to 1, so code that takes the parameter to start at 0
    // fails here. With the middle weight sqrt(0.5) the points lie exactly on the circle, up to
    // rounding.
    const double knots[] = {2, 2, 2, 6, 6, 6};
    for (int i = 0; i < 6; ++i)
        c.SetKnotAt(i, knots[i]);
    for (double t : {2.0, 3.0, 4.0, 5.5, 6.0}) {
        P p;
        ASSERT_TRUE(c.EvaluatePoint(t, p));
        EXPECT_NEAR(std::hypot(p.X(), p.Y()), 1.0, 1e-14) << t;
    }
    // The stored ends are asked for here before they are read.
    c.GetBeginPntAndEndPnt();
    EXPECT_EQ(c.GetBeginPoint(), P(1, 0, 0));
    EXPECT_EQ(c.GetEndPoint(), P(0, 1, 0));
    EXPECT_FALSE(c.IsClosed());
    EXPECT_NEAR(c.RoughLength(200), std::numbers::pi / 2, 1e-4);
    // Maps the knots onto 0 to 1: the first becomes (2 - 2) / 4 = 0 and the fourth (6 - 2) / 4 =
    // 1.
    EXPECT_EQ(c.ReFineKnotVec(), 1);
    EXPECT_EQ(c.GetKnotAt(3), 1.0);
    EXPECT_EQ(c.GetKnotAt(0), 0.0);

    ReBCurve broken;  // knots missing: nothing to evaluate, nothing crashes
    broken.SetNumOfCtrlPnts(4);
    P p;
    EXPECT_FALSE(broken.EvaluatePoint(0.5, p));
    EXPECT_EQ(broken.RoughLength(10), 0.0);
    EXPECT_EQ(broken.ReFineKnotVec(), 0);

    // Angles are in degrees. At 90 the end is centre plus radius along the second axis, (1, 1 + 2)
    // = (1, 3), and the length is 2 * pi / 2 = pi. The tolerance on x is needed because the cosine
    // of a rounded right angle is not exactly 0.
    ReCircleArc arc(P(1, 1, 0), 2, V(1, 0, 0), V(0, 1, 0), 0, 90);
    EXPECT_FALSE(arc.IsComplete());
    EXPECT_NEAR(arc.GetEndPoint().X(), 1, 1e-15);
    EXPECT_NEAR(arc.GetEndPoint().Y(), 3, 1e-15);
    EXPECT_EQ(arc.GetNormal(), V(0, 0, 1));
    EXPECT_TRUE(ReCircleArc(P(), 1, V(1, 0, 0), V(0, 1, 0), -180, 180).IsComplete());
    EXPECT_NEAR(arc.Length(), std::numbers::pi, 1e-12);

    // The two segments cross in the xy plane but not in space: at (1, 1) the first is at height 1
    // and the second at 0. The call still reports a hit and takes the height from the segment it
    // is called on, hence z = 1.
    ReLineSeg a(P(0, 0, 0), P(2, 2, 2)), b(P(0, 2, 0), P(2, 0, 0)), far(P(5, 5, 0), P(6, 7, 0));
    P hit;
    ASSERT_EQ(a.IntersectWithLineSeg(b, hit), 1);
    EXPECT_NEAR(hit.X(), 1, 1e-15);
    EXPECT_NEAR(hit.Z(), 1, 1e-15);
    EXPECT_EQ(a.IntersectWithLineSeg(far, hit), 0);
    // The directions (2, 2, 2) and (2, 2, 0) agree in x and y alone, so this too is judged in the
    // xy plane.
    EXPECT_EQ(a.IntersectWithLineSeg(ReLineSeg(P(1, 0, 0), P(3, 2, 0)), hit), 0);  // parallel
}

TEST(Surfaces, EvaluationAndParameters)
{
    ReBSurface s;
    s.SetDegree(1, 1);
    s.SetNumOfCtrlPnts(2, 2);
    s.SetCtrlPntAt(0, 0, ReCPoint(0, 0, 0));
    s.SetCtrlPntAt(0, 1, ReCPoint(0, 1, 0));
    s.SetCtrlPntAt(1, 0, ReCPoint(1, 0, 0));
    s.SetCtrlPntAt(1, 1, ReCPoint(1, 1, 1));
    s.SetNumOfKnots_U(4);
    s.SetNumOfKnots_V(4);
    for (int i = 0; i < 4; ++i) {
        s.SetKnotAt_U(i, i < 2 ? 0 : 1);
        s.SetKnotAt_V(i, i < 2 ? 0 : 1);
    }
    P p;
    ASSERT_TRUE(s.EvaluatePoint(0.5, 0.25, p));  // bilinear patch z = u v
    EXPECT_NEAR(p.X(), 0.5, 1e-15);
    EXPECT_NEAR(p.Y(), 0.25, 1e-15);
    EXPECT_NEAR(p.Z(), 0.125, 1e-15);
    // The parameters 7 and -1 become 1 and 0, and the answer is the control point at that corner.
    ASSERT_TRUE(s.EvaluatePoint(7, -1, p));  // clamped to the domain
    EXPECT_EQ(p, P(1, 0, 0));
    // Two control points of degree 1 need four knots, so with three the surface must refuse to
    // evaluate instead of reading past the end.
    s.SetNumOfKnots_V(3);
    EXPECT_FALSE(s.EvaluatePoint(0.5, 0.5, p));

    ReQuadricCone cone;
    cone.m_dHeight = 1;
    cone.m_dHalfAngle = std::atan(0.5);
    cone.m_dBaseRadius = 1;
    cone.m_dTopRadius = 0.5;
    // The second argument is a change in percent. Height 1 grows to 1.5, and the top radius
    // follows at the fixed half angle: 1 - 1.5 * 0.5 = 0.25. Doubling the height next would give 1
    // - 3 * 0.5 = -0.5, so it is refused and the height stays at 1.5.
    EXPECT_EQ(cone.ScaleParameter(0, 50), 1);
    EXPECT_DOUBLE_EQ(cone.m_dHeight, 1.5);
    EXPECT_NEAR(cone.m_dTopRadius, 0.25, 1e-15);
    EXPECT_EQ(cone.ScaleParameter(0, 100), 0);  // the cone would close before the top
    EXPECT_DOUBLE_EQ(cone.m_dHeight, 1.5);
    EXPECT_EQ(cone.ScaleParameter(2, 10), 0);

    ReQuadricCylinder cyl;
    cyl.m_Origin = P(1, 2, 3);
    // The axis has length 2 on purpose of the later checks: the profile's normal must come out as
    // a unit vector, and the box must end at z = 3 + 3 = 6, where an axis used as it stands would
    // give 9.
    cyl.m_Axis = V(0, 0, 2);
    cyl.m_dRadius = 0.5;
    cyl.m_dLength = 4;
    // Takes a quarter off the length, 4 * 0.75 = 3. Minus 100 percent would leave 0 and is
    // refused.
    EXPECT_EQ(cyl.ScaleParameter(0, -25), 1);
    EXPECT_DOUBLE_EQ(cyl.m_dLength, 3);
    EXPECT_EQ(cyl.ScaleParameter(0, -100), 0);
    // The caller owns the new arc, so it goes straight into a unique_ptr.
    std::unique_ptr<ReCircleArc> profile(cyl.CreateExtrusionProfile());
    EXPECT_EQ(profile->GetRadius(), 0.5);
    EXPECT_EQ(profile->GetCenter(), P(1, 2, 3));
    EXPECT_EQ(profile->GetNormal(), V(0, 0, 1));
    EXPECT_TRUE(profile->IsComplete());
    cyl.CalculateBox();
    EXPECT_EQ(cyl.GetMinMaxBox().GetMaxPoint(), P(1.5, 2.5, 6));

    ReTorusSurface torus;
    // Passed as a variable because the setter writes to it: a refused value is replaced by the
    // radius still in force.
    double r = 0.3;
    torus.SetProfileRadius(r);
    EXPECT_EQ(torus.m_dProfileRadius, 0.3);
    r = -1;
    torus.SetProfileRadius(r);
    EXPECT_EQ(r, 0.3);  // refused; told the value kept
}

}  // namespace

namespace {

// The same arc as in the evaluation test, with knots from 0 to 1.
ReBCurve QuarterCircle()
{
    ReBCurve c;
    c.SetDegree(2);
    c.SetNumOfCtrlPnts(3);
    c.SetCtrlPntAt(0, ReCPoint(1, 0, 0, 1));
    c.SetCtrlPntAt(1, ReCPoint(1, 1, 0, std::sqrt(0.5)));
    c.SetCtrlPntAt(2, ReCPoint(0, 1, 0, 1));
    c.SetNumOfKnots(6);
    for (int i = 0; i < 6; ++i)
        c.SetKnotAt(i, i < 3 ? 0.0 : 1.0);
    return c;
}

TEST(Curves, DerivativesOfARationalCircle)
{
    // On the unit circle C.C = 1, so C.C' = 0 and C'.C' + C.C'' = 0.
    ReBCurve c = QuarterCircle();
    for (double t : {0.0, 0.2, 0.5, 0.9, 1.0}) {
        // Entry k holds the k-th derivative, with the point itself at 0, so order 3 gives four
        // entries.
        std::vector<V> d;
        ASSERT_TRUE(c.EvaluateDerivatives(t, 3, d));
        ASSERT_EQ(d.size(), 4u);
        EXPECT_NEAR(d[0].Length(), 1.0, 1e-14) << t;
        EXPECT_NEAR(d[0].Dot(d[1]), 0.0, 1e-13) << t;
        EXPECT_NEAR(d[1].Dot(d[1]) + d[0].Dot(d[2]), 0.0, 1e-12) << t;
        // Derivatives of zero would satisfy both equations above, so the first one must also be
        // shown to have some length.
        EXPECT_GT(d[1].Length(), 0.1);
    }
    P p;
    V tangent;
    ASSERT_TRUE(c.EvaluatePointAndTangent(0.0, p, tangent));
    // The derivative at 0 is 2 * sqrt(0.5), about 1.41, in y; the expected 1 therefore means that
    // the tangent comes back normalized.
    EXPECT_NEAR(tangent.Y(), 1.0, 1e-15);  // leaves (1, 0) upwards
    // A polynomial cubic: derivatives match finite differences.
    ReBCurve cubic;
    cubic.SetDegree(3);
    cubic.SetNumOfCtrlPnts(5);
    const double pts[5][3] = {{0, 0, 0}, {1, 2, 0}, {2, -1, 1}, {3, 0, 2}, {4, 1, 0}};
    for (int i = 0; i < 5; ++i)
        cubic.SetCtrlPntAt(i, ReCPoint(pts[i][0], pts[i][1], pts[i][2]));
    cubic.SetNumOfKnots(9);
    // Five control points of degree 3 need nine knots, and the inner one at 0.4 makes two
    // polynomial pieces, with parameters tested on both sides.
    const double knots[] = {0, 0, 0, 0, 0.4, 1, 1, 1, 1};
    for (int i = 0; i < 9; ++i)
        cubic.SetKnotAt(i, knots[i]);
    // The tested parameters lie well away from 0, 0.4 and 1, so t - h and t + h stay in the domain
    // and on the same piece.
    const double h = 1e-5;
    for (double t : {0.1, 0.3, 0.55, 0.8}) {
        std::vector<V> d;
        ASSERT_TRUE(cubic.EvaluateDerivatives(t, 2, d));
        P a, b;
        cubic.EvaluatePoint(t - h, a);
        cubic.EvaluatePoint(t + h, b);
        const V fd = (b - a) / (2 * h);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(d[1][i], fd[i], 1e-6) << t;
        // The second derivative is compared with a difference of first derivatives. Differencing
        // the points twice would divide their rounding errors by h squared.
        std::vector<V> da, db;
        cubic.EvaluateDerivatives(t - h, 1, da);
        cubic.EvaluateDerivatives(t + h, 1, db);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(d[2][i], (db[1][i] - da[1][i]) / (2 * h), 1e-4) << t;
    }
}

TEST(Surfaces, NormalAndFirstDerivatives)
{
    ReBSurface s;  // bilinear patch z = u v
    s.SetDegree(1, 1);
    s.SetNumOfCtrlPnts(2, 2);
    s.SetCtrlPntAt(0, 0, ReCPoint(0, 0, 0));
    s.SetCtrlPntAt(0, 1, ReCPoint(0, 1, 0));
    s.SetCtrlPntAt(1, 0, ReCPoint(1, 0, 0));
    s.SetCtrlPntAt(1, 1, ReCPoint(1, 1, 1));
    s.SetNumOfKnots_U(4);
    s.SetNumOfKnots_V(4);
    for (int i = 0; i < 4; ++i) {
        s.SetKnotAt_U(i, i < 2 ? 0 : 1);
        s.SetKnotAt_V(i, i < 2 ? 0 : 1);
    }
    P p;
    V n, su, sv;
    ASSERT_TRUE(s.EvaluatePntAndNormalAndDerivatives(0.5, 0.25, p, n, su, sv));
    EXPECT_NEAR(p.Z(), 0.125, 1e-15);
    EXPECT_NEAR(su.Z(), 0.25, 1e-15);  // dz/du = v
    EXPECT_NEAR(sv.Z(), 0.5, 1e-15);   // dz/dv = u
    // The cross product is (-0.25, -0.5, 1) before scaling. Its order, u direction times v
    // direction, fixes which side the normal points to.
    V want = V(1, 0, 0.25).Cross(V(0, 1, 0.5)).Normalized();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(n[i], want[i], 1e-15);
}

TEST(ScanLine, ClosestPointAndSpacing)
{
    ReScanLine line;
    P nearest;
    // An empty line has no nearest point and answers with this large number, which a caller must
    // take as "none".
    EXPECT_EQ(line.GetClosestPointOnScanLine(P(1, 1, 1), nearest), 1e16);
    line.AddPoint(P(0, 0, 0));
    line.AddPoint(P(2, 0, 0));
    line.AddPoint(P(2, 2, 0));
    EXPECT_DOUBLE_EQ(line.GetClosestPointOnScanLine(P(1, -3, 0), nearest), 3.0);
    EXPECT_EQ(nearest, P(1, 0, 0));
    EXPECT_DOUBLE_EQ(line.GetClosestPointOnScanLine(P(5, 5, 0), nearest), std::sqrt(18.0));  // the end point
    EXPECT_EQ(nearest, P(2, 2, 0));
    // The first two segments are both 1.5 away, the feet being (0.5, 0) and (2, 1.5), so just the
    // distance is checked.
    EXPECT_DOUBLE_EQ(line.GetClosestPointOnScanLine(P(0.5, 1.5, 0), nearest), 1.5);
    line.MakeClosed();  // the closing segment counts now
    // The closing segment runs along the diagonal from (2, 2) to (0, 0), and the point lies 1 /
    // sqrt(2) from it.
    EXPECT_NEAR(line.GetClosestPointOnScanLine(P(0.5, 1.5, 0), nearest), std::sqrt(0.5), 1e-15);
    // The two drawn segments are 2 long each. The closing one, about 2.83, would raise the
    // average, so it is not part of it even though the line is closed.
    EXPECT_DOUBLE_EQ(line.CalculateAverageDistance(), 2.0);
}

}  // namespace

namespace {

TEST(ScanLine, BreakAtGapsAndNearestIndex)
{
    ReScanLine line;
    line.SetName(L"section");
    line.SetColor(1, 2, 3);
    // The gaps are 1, 1, 3, 1 and 4. With the limit 1.5 the line breaks at 3 and 4, giving pieces
    // of three, two and one points; a lone point is still a piece.
    const double xs[] = {0, 1, 2, 5, 6, 10};
    for (double x : xs)
        line.AddPoint(P(x, 0, 0));
    std::vector<ReScanLine*> pieces;
    EXPECT_EQ(line.BreakByDistance(pieces, 1.5), 3);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0]->GetNumOfPoints(), 3);
    EXPECT_EQ(pieces[1]->GetNumOfPoints(), 2);
    EXPECT_EQ(pieces[2]->GetNumOfPoints(), 1);
    EXPECT_EQ(pieces[1]->GetPoint(0), P(5, 0, 0));
    EXPECT_EQ(pieces[2]->GetColor(), ReColor(1, 2, 3));
    EXPECT_EQ(pieces[0]->GetName(), L"section");
    // The pieces are new objects that belong to the caller. The list is cleared afterwards so that
    // it does not keep pointers to deleted lines.
    for (ReScanLine* p : pieces)
        delete p;
    pieces.clear();
    EXPECT_EQ(line.BreakByDistance(pieces, 4.0), 1);  // a gap equal to the limit does not split
    delete pieces[0];
    EXPECT_EQ(ReScanLine().BreakByDistance(pieces, 1.0), 0);

    // Without the output argument the call returns an index, and it measures to the points, not
    // the segments: x = 5.4 is nearest to the point at 5, index 3. An empty line gives -1, which
    // must be tested before it is used as an index.
    EXPECT_EQ(line.GetClosestPointOnScanLine(P(5.4, 3, 0)), 3);
    EXPECT_EQ(line.GetClosestPointOnScanLine(P(5.5, 0, 0)), 3);  // ties keep the first
    EXPECT_EQ(ReScanLine().GetClosestPointOnScanLine(P(0, 0, 0)), -1);
}

}  // namespace
