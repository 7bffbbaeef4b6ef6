// Turning single vectors and points: the shortcuts (identity, zero vector,
// unit scale, tiny translation) and agreement with the matrix product.
#include <gtest/gtest.h>

#include "kernel/ReSmallMath.h"

TEST(SmallMath, RotationsAgreeWithTheMatrixAndKeepTheirShortcuts)
{
    const ReMatrix r = ReMatrix::s_GetRotationMatrix(0.9, ReVector<double>(1, -2, 0.5));
    const ReVector<double> want = r.Apply(ReVector<double>(0.3, -1.5, 2.0));
    float vf[3] = {0.3f, -1.5f, 2.0f};
    RotateVector3f(vf, vf, r);  // in place
    double vd[3] = {0.3, -1.5, 2.0};
    RotateVector3d(vd, vd, r);
    RePoint<float> p(0.3f, -1.5f, 2.0f);
    TransformPoint3f(p, p, r);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(vf[i], want[i], 1e-6);
        EXPECT_NEAR(vd[i], want[i], 1e-15);
        EXPECT_NEAR(p[i], want[i], 1e-6);
    }

    // Identity: the input itself, even tiny components.
    const ReMatrix id = ReMatrix::Identity(3);
    const float tiny[3] = {1e-20f, -3e-16f, 0.0f};
    float out[3];
    RotateVector3f(out, tiny, id);
    EXPECT_EQ(out[0], 1e-20f);
    EXPECT_EQ(out[1], -3e-16f);
    // Below 1e-14: exact zeros from the rotations, not from TransformPoint3f.
    RotateVector3f(out, tiny, r);
    EXPECT_TRUE(out[0] == 0 && out[1] == 0 && out[2] == 0);
    const double tinyd[3] = {5e-15, 0, -9e-15};
    double outd[3];
    RotateVector3d(outd, tinyd, r);
    EXPECT_TRUE(outd[0] == 0 && outd[1] == 0 && outd[2] == 0);
    RePoint<float> q(1e-20f, -3e-16f, 0.0f);
    TransformPoint3f(q, q, r);
    EXPECT_NE(q.X(), 0.0f);
    EXPECT_TRUE(IsZeroVector3f(tiny));
    const float edge[3] = {1e-14f, 0, 0};
    EXPECT_FALSE(IsZeroVector3f(edge));
}

TEST(SmallMath, XformScalesAndMovesOnlyBeyondItsThresholds)
{
    struct Case {
        double scale;
        ReVector<double> move;
        RePoint<float> want;
    } cases[] = {
        {1 + 5e-9, {0, 0, 5e-8}, {1, 2, 3}},       // neither
        {2, {0, 0, 0}, {2, 4, 6}},                 // scale only
        {1, {0, 0, 2e-7}, {1, 2, 3 + 2e-7f}},      // translation only
        {0.5, {10, 0, -1}, {10.5f, 1, 0.5f}},      // both
    };
    for (const Case& c : cases) {
        RePoint<float> p(1, 2, 3);
        TransformPoint3fByXform(p, ReXform(ReMatrix::Identity(3), c.move, c.scale));
        EXPECT_EQ(p.X(), c.want.X());
        EXPECT_EQ(p.Y(), c.want.Y());
        EXPECT_EQ(p.Z(), c.want.Z());
    }
    // The rotation comes first, then scale, then translation.
    RePoint<float> p(1, 0, 0);
    TransformPoint3fByXform(p, ReXform(ReMatrix::s_GetRotationMatrix(std::numbers::pi / 2, ReVector<double>(0, 0, 1)),
                                       ReVector<double>(0, 0, 1), 3));
    EXPECT_NEAR(p.X(), 0, 1e-6);
    EXPECT_NEAR(p.Y(), 3, 1e-6);
    EXPECT_NEAR(p.Z(), 1, 1e-6);
}
