// Value types: tolerances, projections, transforms, boxes and planes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "kernel/ReAux.h"
#include "kernel/ReCommon.h"
#include "kernel/ReCurve.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReScanLine.h"

namespace {

using P = RePoint<double>;
using V = ReVector<double>;

// Compares coordinate by coordinate with an absolute tolerance, so the distance between the points
// may slightly exceed tol. A failure is reported at the lines in here, not at the caller's.
void ExpectNear(const P& p, double x, double y, double z, double tol = 1e-12)
{
    EXPECT_NEAR(p.X(), x, tol);
    EXPECT_NEAR(p.Y(), y, tol);
    EXPECT_NEAR(p.Z(), z, tol);
}

TEST(PointTolerance, AlmostSameAndPrecise)
{
    struct Case {
        double offset;
        int axis;
        bool almost;
        bool precise;
    };
    // The cases bracket both limits: the ordinary one lies above 5e-5 and not above 1e-4, the
    // precise one above 5e-9 and not above 5e-5. The negative offset shows that the size of the
    // difference counts, not its sign.
    const Case cases[] = {
        {5e-5, 0, true, false}, {5e-5, 2, true, false}, {5e-9, 1, true, true},
        {2e-4, 0, false, false}, {1e-4, 1, false, false},  // the bound itself is not below
        {-5e-9, 2, true, true},
    };
    for (const Case& c : cases) {
        P a(1.0, 2.0, 3.0), b(a);
        // With only one coordinate moved, the offset is both the largest coordinate difference and
        // the distance, so the expectations don't depend on which of them is measured.
        b[c.axis] += c.offset;
        EXPECT_EQ(a.IsAlmostSameWith(b), c.almost) << c.offset << " on axis " << c.axis;
        EXPECT_EQ(a.IsAlmostSameWithPrecise(b), c.precise) << c.offset << " on axis " << c.axis;
    }
}

TEST(PointBasics, DefaultColourFlagsAndConversions)
{
    P p(1, 2, 3);
    EXPECT_EQ(p.GetColor(), ReColor(64, 128, 128));
    EXPECT_EQ(p.m_dwFlag, 0u);
    p.SetColored(1);
    p.SetProcessed(1);
    // Compares the whole flag word, so a setter that cleared the other bit or touched a third
    // would fail here.
    EXPECT_EQ(p.m_dwFlag, RE_FLAG_COLORED | RE_FLAG_PROCESSED);
    p.SetColor(1, 2, 3);
    RePoint<float> f(p);  // keeps flags and colour
    EXPECT_EQ(f.m_dwFlag, p.m_dwFlag);
    EXPECT_EQ(f.GetColor(), ReColor(1, 2, 3));
    EXPECT_FLOAT_EQ(f.Z(), 3.0f);
    P sum = p + P(1, 1, 1);  // results of arithmetic take the default colour
    EXPECT_EQ(sum.GetColor(), ReColor(64, 128, 128));
    ExpectNear(sum, 2, 3, 4);
    EXPECT_EQ(p.GetObjectType(), OT_POINT);
    EXPECT_EQ(f.GetObjectType(), OT_POINT3F);
    EXPECT_TRUE(p.IsKindOf(OT_OBJECT));
    EXPECT_FALSE(f.IsKindOf(OT_POINT));  // a float point must not pass for a double one
}

TEST(VectorNormalize, TinyZeroAndPerpendicular)
{
    // A length of 1e-9 is below what IsZero accepts as zero further down, yet the vector must
    // still be scaled to unit length.
    V tiny(1e-9, 0, 0);
    tiny.Normalize();
    EXPECT_EQ(tiny, V(1, 0, 0));
    // Normalizing a zero vector must leave it as it is; a plain division by its length would give
    // NaN.
    V zero;
    zero.Normalize();
    EXPECT_EQ(zero, V(0, 0, 0));
    // A 3-4-5 triangle scaled by 1e-8: the length is 5e-8, so the components become 3/5 and -4/5.
    V small(3e-8, -4e-8, 0);
    small.Normalize();
    EXPECT_NEAR(small.X(), 0.6, 1e-12);
    EXPECT_NEAR(small.Y(), -0.8, 1e-12);
    ReVector<float> f(0, 3, 4);
    f.Normalize();
    EXPECT_FLOAT_EQ(f.Z(), 0.8f);

    EXPECT_TRUE(V(1, 0, 0).IsPerpendicularTo(V(0, 5, 0)));
    // The tolerance is bracketed by dot products of 5e-7, still perpendicular, and 1e-5, no longer
    // so.
    EXPECT_TRUE(V(1, 0, 0).IsPerpendicularTo(V(5e-7, 1, 0)));
    EXPECT_FALSE(V(1, 0, 0).IsPerpendicularTo(V(1e-5, 1, 0)));
    EXPECT_TRUE(V(5e-8, 0, 0).IsZero());
    EXPECT_FALSE(V(2e-7, 0, 0).IsZero());
    // The square of 1e-300 underflows to zero, which puts the cosine at -1, the edge of the domain
    // of acos. The result must be pi, not NaN.
    EXPECT_NEAR(AngleBetween(V(1, 0, 0), V(-1, 1e-300, 0)), std::numbers::pi, 1e-12);
    EXPECT_NEAR(AngleBetween(V(1, 0, 0), V(1, 1, 0)), std::numbers::pi / 4, 1e-12);
}

TEST(PointProjection, ScanLineNearestAndMissing)
{
    // An L of two segments meeting at (10, 0, 0). The point (9, 1, 0) lies at distance 1 from
    // both, with feet (9, 0, 0) and (10, 1, 0), so expecting the first foot also pins that a tie
    // goes to the earlier segment.
    ReScanLine line;
    line.AddPoint(P(0, 0, 0));
    line.AddPoint(P(10, 0, 0));
    line.AddPoint(P(10, 10, 0));
    // Projects into both segments; the first one is nearer.
    ExpectNear(P(9, 1, 0).ProjectToScanLine(line), 9, 0, 0);
    // Nearer to the second segment.
    ExpectNear(P(9, 8, 0).ProjectToScanLine(line), 10, 8, 0);

    ReScanLine one;
    one.AddPoint(P(1, 1, 1));
    one.AddPoint(P(2, 1, 1));
    // The foot would be at x = 5, past the end at x = 2. The result is then a default point at the
    // origin and not the nearest end point, so its coordinates alone don't tell a miss from a real
    // foot at the origin.
    P outside = P(5, 3, 3).ProjectToScanLine(one);
    ExpectNear(outside, 0, 0, 0);
    EXPECT_EQ(outside.GetColor(), ReColor(64, 128, 128));

    EXPECT_TRUE(P(10, 0, 1e-8).IsOnScanLine(line));
    EXPECT_FALSE(P(10, 0, 1e-6).IsOnScanLine(line));
}

TEST(PointProjection, PlanesLinesMirrorRotate)
{
    RePlane plane(V(0, 0, 2), P(0, 0, 1));  // z = 1, normal normalised
    // The height above the plane is 5 - 1 = 4; using the normal (0, 0, 2) at its given length
    // would double it to 8.
    EXPECT_DOUBLE_EQ(P(3, 4, 5).DistanceToPlane(plane), 4.0);
    ExpectNear(P(3, 4, 5).ProjectToPlane(plane), 3, 4, 1);
    // Mirroring puts the point as far below the plane as it was above: 1 - 4 = -3.
    ExpectNear(P(3, 4, 5).Mirror(plane), 3, 4, -3);
    EXPECT_TRUE(P(7, -2, 1).IsOnPlane(plane));
    EXPECT_TRUE(P(0, 0, 1 + 5e-8).IsOnPlane(plane));  // within 1e-7 of the plane's own point
    EXPECT_FALSE(P(7, -2, 1.01).IsOnPlane(plane));

    ReAuxAxis axis(P(1, 0, 0), P(1, 0, 5));
    double t = 0;
    ExpectNear(P(4, 0, 2).ProjectToLine(axis, &t), 1, 0, 2);
    // The parameter is a length along the axis, 2 units from its first point; as a fraction of the
    // 5 units between its two points it would be 0.4.
    EXPECT_DOUBLE_EQ(t, 2.0);
    EXPECT_DOUBLE_EQ(P(4, 0, 2).DistanceToLine(axis), 3.0);
    ReLine line(P(0, 0, 0), V(0, 2, 0));
    // The line is the y axis, so y = 7 drops out and 3 * 3 + 4 * 4 = 25 remains.
    EXPECT_DOUBLE_EQ(P(3, 7, 4).SquareDistanceToLine(line), 25.0);
    ReLineSeg seg(P(0, 0, 0), P(2, 0, 0));
    ExpectNear(P(-3, 1, 0).ProjectToLine(seg, &t), -3, 0, 0);  // the unbounded line
    // Again a signed length from the start point: as a fraction of this segment of length 2 it
    // would be -1.5.
    EXPECT_DOUBLE_EQ(t, -3.0);

    // Quarter turn about the vertical axis through (1, 1, 0).
    ExpectNear(P(2, 1, 5).Rotate(P(1, 1, 0), V(0, 0, 3), std::numbers::pi / 2), 1, 2, 5);
}

TEST(Transform, XformOrderAndThresholds)
{
    struct Case {
        const char* what;
        ReXform xf;
        P in;
        P out;
    };
    ReMatrix quarter = ReMatrix::s_GetRotationMatrix(std::numbers::pi / 2, V(0, 0, 1));
    // In the third case (1, 0, 0) turns to (0, 1, 0), scales to (0, 2, 0) and moves to (10, 2, 0);
    // translating before scaling would give x = 20. The tiny translation and the near-unit scale
    // must be ignored altogether, since applying them would shift coordinates by about 1e-8, far
    // beyond the 1e-15 allowed below.
    const Case cases[] = {
        {"identity with tiny translation", ReXform(ReMatrix::Identity(3), V(1e-8, 0, 0), 1.0), P(1, 2, 3), P(1, 2, 3)},
        {"scale within 1e-8 of one", ReXform(ReMatrix::Identity(3), V(0, 0, 0), 1.0 + 5e-9), P(1, 2, 3), P(1, 2, 3)},
        {"rotate, scale, then translate", ReXform(quarter, V(10, 0, 0), 2.0), P(1, 0, 0), P(10, 2, 0)},
        {"translation above the threshold", ReXform(ReMatrix::Identity(3), V(1e-6, 0, 0), 1.0), P(1, 0, 0),
         P(1.000001, 0, 0)},
    };
    for (const Case& c : cases) {
        P p = c.in;
        p *= c.xf;
        EXPECT_NEAR(p.X(), c.out.X(), 1e-15) << c.what;
        EXPECT_NEAR(p.Y(), c.out.Y(), 1e-15) << c.what;
        EXPECT_NEAR(p.Z(), c.out.Z(), 1e-15) << c.what;
    }
    // The OpenGL matrix of a frame whose rows are the axes A, B and N turns
    // the local x, y, z axes onto A, B and N (column-major, translation last).
    ReMatrix frame(3, 3);
    // A cyclic permutation differs from its transpose, so mixing up rows and columns can't go
    // unnoticed.
    const double rows[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            frame[i][j] = rows[i][j];
    ReXform xf;
    xf = frame;
    xf.m_Translation = V(5, 6, 7);
    double gl[16];
    xf.GetRotation(gl);
    for (int axis = 0; axis < 3; ++axis)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(gl[axis * 4 + r], rows[axis][r]) << axis << " " << r;
    EXPECT_EQ(gl[12], 5);
    EXPECT_EQ(gl[14], 7);
    EXPECT_EQ(gl[15], 1);

    // The exact identity case must leave the coordinates bit for bit.
    P p(0.1, 0.2, 0.3);
    p *= ReXform(ReMatrix::Identity(3), V(1e-8, -1e-8, 0), 1.0);
    EXPECT_EQ(p, P(0.1, 0.2, 0.3));
}

TEST(Matrix, MultiplyInverseRotation)
{
    ReMatrix a(2, 3), b(3, 1);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            a[i][j] = i * 3 + j + 1;  // 1 2 3 / 4 5 6
    b[0][0] = 1;
    b[1][0] = 0;
    b[2][0] = -1;
    ReMatrix c = ReMatrix::MultiplyMatrices(a, b);
    ASSERT_EQ(c.GetRowNum(), 2);
    ASSERT_EQ(c.GetColNum(), 1);
    // Row by row: 1 * 1 + 2 * 0 + 3 * (-1) = -2 and 4 * 1 + 5 * 0 + 6 * (-1) = -2.
    EXPECT_EQ(c[0][0], -2);
    EXPECT_EQ(c[1][0], -2);
    // A 2x3 matrix can't multiply another 2x3; the failure shows as a result with no rows.
    EXPECT_EQ(ReMatrix::MultiplyMatrices(a, a).GetRowNum(), 0);  // sizes do not fit

    ReMatrix m(3, 3);
    // Stored row by row; the determinant is 2 * 12 + 1 * 1 = 25, so the inverse exists.
    const double vals[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    for (int i = 0; i < 9; ++i)
        m[i / 3][i % 3] = vals[i];
    ReMatrix inv = m.GetInverseMatrix();
    ASSERT_EQ(inv.GetRowNum(), 3);
    // Rounding may keep the product from passing as the identity, so an invertible product is
    // accepted too; the loop below does the strict check on each entry.
    EXPECT_TRUE((m * inv).IsIdentityMatrix() || (m * inv).GetInverseMatrix().GetRowNum() == 3);
    ReMatrix prod = m * inv;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(prod[i][j], i == j ? 1.0 : 0.0, 1e-14);
    // The last row is never written, so the matrix is singular only because a new one starts out
    // filled with zeros.
    ReMatrix singular(3, 3);
    singular[0][0] = 1;
    singular[1][1] = 1;
    // Inverse works in place; this copy shows that a failed call leaves the matrix untouched.
    ReMatrix keep = singular;
    EXPECT_EQ(singular.Inverse(), 0);
    EXPECT_EQ(singular, keep);

    // Row vectors: (1,0,0) * R(+90 about z) = (0,1,0).
    V turned = ReMatrix::s_GetRotationMatrix(std::numbers::pi / 2, V(0, 0, 1)).Apply(V(1, 0, 0));
    EXPECT_NEAR(turned.X(), 0, 1e-15);
    EXPECT_NEAR(turned.Y(), 1, 1e-15);
    // Direction a carried onto b, including opposite directions.
    const V pairs[][2] = {{V(1, 0, 0), V(0, 0, 1)}, {V(1, 2, 3), V(-2, 0.5, 1)}, {V(0, 1, 0), V(0, -1, 0)},
                          {V(0, 0, 1), V(0, 0, 2)}};
    for (const auto& pr : pairs) {
        // For opposite or parallel directions the cross product is zero and gives no rotation
        // axis, so those pairs need their own handling. A rotation keeps lengths, hence unit
        // vectors on both sides.
        V r = ReMatrix::s_GetRotationMatrix(pr[0], pr[1]).Apply(pr[0].Normalized());
        V want = pr[1].Normalized();
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r[i], want[i], 1e-12);
    }
    ReMatrix t = a;
    t.Transpose();
    EXPECT_EQ(t.GetRowNum(), 3);
    EXPECT_EQ(t[2][1], 6);
}

TEST(Box, ContainmentDisjointAndGrowth)
{
    ReBox empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty.IsContainPoint(P(0, 0, 0)));
    EXPECT_EQ(empty.DiagonalLength(), 0.0);

    ReBox box(P(1, 2, 3), P(0, 0, 0));  // corners in any order
    EXPECT_EQ(box.GetMinPoint(), P(0, 0, 0));
    EXPECT_EQ(box.GetMaxPoint(), P(1, 2, 3));
    EXPECT_TRUE(box.IsContainPoint(P(1, 2, 3)));  // bounds included
    EXPECT_FALSE(box.IsContainPoint(P(1, 2, 3.0000001)));
    EXPECT_DOUBLE_EQ(box.DiagonalLength(), std::sqrt(14.0));
    ExpectNear(box.Center(), 0.5, 1, 1.5);

    // This box shares only the corner (1, 2, 3) with the first; as bounds are included, touching
    // counts as meeting.
    ReBox touching(P(1, 2, 3), P(4, 4, 4));
    EXPECT_FALSE(box.IsDisjoint(touching));
    // The y and z ranges overlap, but the gap between x = 1 and x = 1.5 is enough to separate the
    // boxes.
    ReBox apart(P(1.5, 0, 0), P(2, 1, 1));
    EXPECT_TRUE(box.IsDisjoint(apart));
    ReBox grown = box;
    // A negative amount grows the box by 1 on every side, to (-1, -1, -1) and (2, 3, 4).
    grown.Shrink(-1);
    EXPECT_TRUE(box.IsContainedBy(grown));
    EXPECT_FALSE(grown.IsContainedBy(box));
    // The other box already lies inside the grown one, so uniting must leave the maximum corner
    // where it was.
    grown.UniteWith(apart);
    EXPECT_EQ(grown.GetMaxPoint(), P(2, 3, 4));
    double tin = 0, tout = 0;
    // Starting at x = -1 with a unit direction, the line enters at x = 0 after 1 and leaves at x =
    // 1 after 2.
    EXPECT_TRUE(box.intersectWithLine(P(-1, 1, 1), V(1, 0, 0), &tin, &tout));
    EXPECT_DOUBLE_EQ(tin, 1.0);
    EXPECT_DOUBLE_EQ(tout, 2.0);
    EXPECT_FALSE(box.intersectWithLine(P(-1, 5, 1), V(1, 0, 0)));
}

TEST(Plane, SidesThreePointsAndSegments)
{
    RePlane plane;
    // The order of the points sets the normal: (1, 0, 0) x (0, 1, 0) = (0, 0, 1). Swapping the
    // last two would flip it, and with it the signs from WhichSide.
    ASSERT_EQ(plane.CalculateFromThreePoints(P(0, 0, 2), P(1, 0, 2), P(0, 1, 2)), 1);
    EXPECT_EQ(plane.GetNormal(), V(0, 0, 1));
    EXPECT_EQ(plane.WhichSide(P(5, 5, 3)), 1);
    EXPECT_EQ(plane.WhichSide(P(5, 5, 1)), -1);
    EXPECT_EQ(plane.WhichSide(P(5, 5, 2)), 0);
    ExpectNear(plane.CalculateOneArbitraryPoint(0), 0, 0, 2);
    RePlane before = plane;
    // Collinear points define no plane: the call returns 0 and must keep the old plane z = 2,
    // which the segment checks below still use.
    EXPECT_EQ(plane.CalculateFromThreePoints(P(0, 0, 0), P(1, 1, 1), P(2, 2, 2)), 0);
    EXPECT_EQ(plane, before);
    P hit;
    EXPECT_EQ(plane.IntersectWithLineSeg(ReLineSeg(P(1, 1, 0), P(1, 1, 4)), hit), 1);
    ExpectNear(hit, 1, 1, 2);
    EXPECT_EQ(plane.IntersectWithLineSeg(ReLineSeg(P(1, 1, 3), P(1, 1, 4)), hit), 0);
    // A segment lying in the plane has no single intersection point, so it counts as no hit.
    EXPECT_EQ(plane.IntersectWithLineSeg(ReLineSeg(P(0, 0, 2), P(1, 1, 2)), hit), 0);
}

TEST(AuxPlane, FourCornersCoverTheBox)
{
    ReAuxPlane plane(V(0, 0, 1), P(0, 0, 0));
    ReBox box(P(-0.2, -0.2, -0.2), P(0.2, 0.2, 0.2));
    plane.CalculateFourCornerPoints(box, V(1, 0, 0));
    ExpectNear(plane.GetCornerPoint(0), -0.2, -0.2, 0);
    ExpectNear(plane.GetCornerPoint(2), 0.2, 0.2, 0);
    // Along the normal the reference direction gives no in-plane side; the
    // corners still span the box.
    ReAuxPlane side(V(1, 0, 0), P(0, 0, 0));
    // The box cuts the plane in a square of side 0.4, whose diagonal is sqrt(0.16 + 0.16). Only
    // the diagonal is checked, as it doesn't depend on how the corners are turned within the
    // plane.
    side.CalculateFourCornerPoints(box, V(1, 0, 0));
    EXPECT_NEAR(side.GetCornerPoint(0).DistanceToPoint(side.GetCornerPoint(2)), std::sqrt(0.32), 1e-12);
}

}  // namespace

namespace {

TEST(Rounding, EffectiveDigitsAndNiceSteps)
{
    struct Case {
        double in, effective3, nice, power;
    };
    // The nice values are 1, 2 or 5 times a power of ten, with the sign kept. The power is the
    // nearest one on a logarithmic scale: 39.37 goes to 100 although 10 is closer by difference.
    const Case cases[] = {
        {0.0123456, 0.0123, 0.01, 0.01},  {12.3456, 12.3, 10.0, 10.0},   {0.4, 0.4, 0.5, 1.0},
        {-3.14159, -3.14, -2.0, -1.0},     {7.6, 7.6, 10.0, 10.0},        {999.6, 1000.0, 1000.0, 1000.0},
        {0.0, 0.0, 0.0, 0.0},              {39.37, 39.4, 50.0, 100.0},
    };
    for (const Case& c : cases) {
        // The tolerance is relative to the input, so for 0.0 it is zero and the result must be
        // exact.
        EXPECT_NEAR(ReCommonFunc::s_GetEffectiveNum(c.in, 3), c.effective3, 1e-12 * std::abs(c.in)) << c.in;
        EXPECT_DOUBLE_EQ(ReCommonFunc::s_GetRelativelyRndNum(c.in), c.nice) << c.in;
        EXPECT_DOUBLE_EQ(ReCommonFunc::s_GetRelativelyRndNum2(c.in), c.power) << c.in;
    }
    EXPECT_TRUE(std::isnan(ReCommonFunc::s_GetEffectiveNum(NAN, 3)));
}

TEST(Attributes, BaseSlotsAndNaming)
{
    ReAttribute<int> attr;
    EXPECT_EQ(attr.IsNamed(), 0);
    EXPECT_EQ(attr.GetSize(), -1);
    attr.SetName("FACESAMPLEPOINTS");
    EXPECT_EQ(attr.IsNamed(), 1);
    EXPECT_EQ(attr.GetName(), "FACESAMPLEPOINTS");
    ReReferenceCount count;
    EXPECT_EQ(count.GetReferenceCount(), 0);
    // A new counter starts at 0, so creating it doesn't count as a reference; AddReference returns
    // the count after the increase.
    EXPECT_EQ(count.AddReference(), 1);
}

TEST(Box, IsAnObjectWithFlags)
{
    ReBox box(RePoint<double>(0, 0, 0), RePoint<double>(1, 1, 1));
    // Flags are set by hand before saving so that the round trip can show they are stored along
    // with the corners.
    box.m_dwFlag = RE_FLAG_SHOWN | RE_FLAG_CLASS_SPECIFIC;
    EXPECT_EQ(box.GetObjectType(), OT_TWOPOINTLINE);
    EXPECT_TRUE(box.IsKindOf(OT_OBJECT));
    EXPECT_FALSE(box.IsKindOf(OT_ENTITY));
    ReArchiveWriter ar;
    ReSaveObject(ar, box);
    ReArchiveReader in(ar.Buffer());
    std::unique_ptr<ReObject> back(ReLoadObject(in));
    // Stops the test on a null result, since the checks after it dereference the pointer.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->m_dwFlag, box.m_dwFlag);
    EXPECT_EQ(static_cast<ReBox&>(*back), box);
}

}  // namespace
