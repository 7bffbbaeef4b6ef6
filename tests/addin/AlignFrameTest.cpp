// The alignment frame: an origin and two axis points picked on data that a
// known rigid move placed give back that move's rotation, whichever two
// axes were picked and in whichever order.
#include "meshprep/AlignFrame.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using V = ReVector<double>;

// A point of the part's frame as the scan shows it: p * R + t.
V Placed(const ReMatrix& r, const V& t, const V& p) { return r.Apply(p) + t; }

}  // namespace

TEST(AlignFrame, ThreePickedPointsReproduceAKnownTransform)
{
    const ReMatrix r = ReMatrix::s_GetRotationMatrix(2.1, V(0.3, -1, 0.7));
    const V t(12.5, -3.25, 40);
    // An axis point on each axis, and one off the axis in each plane.
    const V onAxis[4] = {{}, {7, 0, 0}, {0, 3.5, 0}, {0, 0, 11}};
    const V slant[4][4] = {{},
                           {{}, {}, {2, 5, 0}, {-4, 0, 6}},
                           {{}, {8, 1, 0}, {}, {0, -2, 9}},
                           {{}, {3, 0, -1}, {0, 6, 2}, {}}};
    const V origin = Placed(r, t, V(0, 0, 0));
    for (int ka = 1; ka <= 3; ++ka)
        for (int kb = 1; kb <= 3; ++kb) {
            if (ka == kb)
                continue;
            SCOPED_TRACE(testing::Message() << "kinds " << ka << ", " << kb);
            // The second point need not lie on its axis: it only fixes the plane.
            const V a = Placed(r, t, onAxis[ka]) - origin;
            const V b = Placed(r, t, onAxis[ka] * 0.25 + slant[ka][kb]) - origin;
            const double pa[3] = {a[0], a[1], a[2]}, pb[3] = {b[0], b[1], b[2]};
            double axis1[3] = {1, 0, 0}, axis2[3] = {0, 1, 0};
            BuildFrameAxes(pa, ka, pb, kb, axis1, axis2);
            const ReMatrix f = FrameRotation(axis1, axis2);
            // f undoes r: r * f is the identity.
            const ReMatrix back = ReMatrix::MultiplyMatrices(r, f);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(back(i, j), i == j ? 1.0 : 0.0, 1e-9);
            // And every scan point comes back to where the part has it.
            const V p(1.5, -2, 3.25);
            const V q = f.Apply(Placed(r, t, p) - origin);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(q[i], p[i], 1e-9);
        }
}

TEST(AlignFrame, OnePointTurnsItsAxisThroughIt)
{
    // One X point: the data turn so that it lands on +X.
    const double a[3] = {1, 2, 2};
    double axis1[3] = {1, 0, 0}, axis2[3] = {0, 1, 0};
    BuildFrameAxes(a, AAK_X, nullptr, 0, axis1, axis2);
    const V landed = FrameRotation(axis1, axis2).Apply(V(1, 2, 2));
    EXPECT_NEAR(landed[0], 3, 1e-12);
    EXPECT_NEAR(landed[1], 0, 1e-12);
    EXPECT_NEAR(landed[2], 0, 1e-12);
    // One Z point: onto +Z.
    BuildFrameAxes(a, AAK_Z, nullptr, 0, axis1, axis2);
    const V up = FrameRotation(axis1, axis2).Apply(V(1, 2, 2));
    EXPECT_NEAR(up[2], 3, 1e-12);
    // No point: the axes stay.
    double keep1[3] = {0, 0, 1}, keep2[3] = {1, 0, 0};
    BuildFrameAxes(nullptr, 0, nullptr, 0, keep1, keep2);
    EXPECT_EQ(keep1[2], 1);
    EXPECT_EQ(keep2[0], 1);
}
