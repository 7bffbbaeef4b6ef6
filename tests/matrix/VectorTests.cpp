// Cross product, Euclidean norm and the plain-array vector operations.
#include "MatrixTestUtil.h"

#include "matrix/SmallMatrix.h"
#include "matrix/SmallMatrixCpu.h"
#include "matrix/SmallMatrixDispatch.h"

#include <cfloat>
#include <random>

using namespace matrixtest;

namespace
{

struct Vec3
{
    double v[3];
};

Vec3 Cross(Vec3 a, Vec3 b)
{
    Vec3 c{{SentinelDouble(), SentinelDouble(), SentinelDouble()}};
    EXPECT_EQ(SmallVectorCrossProductDouble(a.v, 8, b.v, 8, c.v, 8), SM_OK);
    return c;
}

void ExpectSame(const Vec3& got, const Vec3& want)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(SameValue(got.v[k], want.v[k])) << k << ": " << got.v[k] << " vs " << want.v[k];
}

TEST(SmallMatrixCrossProduct, AxesAndOrientation)
{
    ExpectSame(Cross({{1, 0, 0}}, {{0, 1, 0}}), {{0, 0, 1}});
    ExpectSame(Cross({{0, 1, 0}}, {{1, 0, 0}}), {{0, 0, -1}});
    ExpectSame(Cross({{1, 2, 3}}, {{4, 5, 6}}), {{-3, 6, -3}});
}

TEST(SmallMatrixCrossProduct, StridesGiveTheSameValues)
{
    // left with stride 24, right with 16, destination with 8.
    double left[9] = {1.5, 0, 0, -2.25, 0, 0, 7, 0, 0};
    double right[6] = {3, 0, 0.125, 0, -4, 0};
    double dst[3];
    ASSERT_EQ(SmallVectorCrossProductDouble(left, 24, right, 16, dst, 8), SM_OK);
    ExpectSame({{dst[0], dst[1], dst[2]}}, Cross({{1.5, -2.25, 7}}, {{3, 0.125, -4}}));
}

TEST(SmallMatrixCrossProduct, ZeroStrides)
{
    // Destination stride 0: components are stored in turn, c2 last.
    double a[3] = {1, 2, 3};
    double b[3] = {4, 5, 6};
    double single = SentinelDouble();
    ASSERT_EQ(SmallVectorCrossProductDouble(a, 8, b, 8, &single, 0), SM_OK);
    EXPECT_EQ(single, -3.0);
    // Source stride 0 reads (v, v, v).
    double c[3];
    ASSERT_EQ(SmallVectorCrossProductDouble(a, 0, b, 8, c, 8), SM_OK);
    ExpectSame({{c[0], c[1], c[2]}}, Cross({{1, 1, 1}}, {{4, 5, 6}}));
}

TEST(SmallMatrixCrossProduct, ProductsBeyondTheDoubleRangeCancel)
{
    // Each product is 2^1200; their difference is exactly 0, where plain
    // double arithmetic would give inf - inf = NaN.
    ExpectSame(Cross({{0x1p600, 0x1p600, 0}}, {{0x1p600, 0x1p600, 0}}), {{0, 0, 0}});
    // A component that is itself beyond the range overflows when stored.
    ExpectSame(Cross({{0x1p600, 0, 0}}, {{0, 0x1p600, 0}}), {{0, 0, kInf}});
}

double Norm(std::vector<double> v)
{
    double result = SentinelDouble();
    EXPECT_EQ(SmallVectorNormDouble(v.data(), 8, &result, static_cast<int>(v.size())), SM_OK);
    return result;
}

TEST(SmallMatrixNorm, SmallExactValues)
{
    EXPECT_EQ(Norm({3, 4}), 5.0);
    EXPECT_EQ(Norm({-2}), 2.0);
    EXPECT_EQ(Norm({1, 2, 2}), 3.0);
    EXPECT_EQ(Norm({1, 2, 2, 0, 4, 0}), 5.0); // length 6, the straight-line length
    EXPECT_EQ(Norm({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 4.0);
}

TEST(SmallMatrixNorm, StrideZeroRepeatsTheFirstElement)
{
    double x[1] = {2};
    double result = 0;
    ASSERT_EQ(SmallVectorNormDouble(x, 0, &result, 4), SM_OK);
    EXPECT_EQ(result, 4.0);
    double spread[6] = {1, 99, 2, 99, 2, 99};
    ASSERT_EQ(SmallVectorNormDouble(spread, 16, &result, 3), SM_OK);
    EXPECT_EQ(result, 3.0);
}

TEST(SmallMatrixNorm, WideExponentRange)
{
    // Squares leave the double range but the norm does not.
    EXPECT_EQ(Norm({3 * 0x1p600, 4 * 0x1p600}), 5 * 0x1p600);
    EXPECT_EQ(Norm({3 * 0x1p-600, 4 * 0x1p-600}), 5 * 0x1p-600);
    EXPECT_EQ(Norm({0x1p-1074}), 0x1p-1074); // smallest subnormal

    const double big = Norm({1e200, 1e200, 1e200});
    EXPECT_TRUE(std::isfinite(big));
    EXPECT_NEAR(big / (std::sqrt(3.0) * 1e200), 1.0, 4 * DBL_EPSILON);
    const double tiny = Norm({1e-200, 1e-200});
    EXPECT_GT(tiny, 0.0);
    EXPECT_NEAR(tiny / (std::sqrt(2.0) * 1e-200), 1.0, 4 * DBL_EPSILON);

    // Only a norm beyond the range overflows.
    EXPECT_EQ(Norm({DBL_MAX, DBL_MAX}), kInf);
    EXPECT_EQ(Norm({DBL_MAX, 0}), DBL_MAX);
}

// Scaling by a power of two is exact at every step of the wide-exponent
// arithmetic, so a vector scaled beyond the range of its squares gives the
// plainly computed norm, scaled.
TEST(SmallMatrixNorm, ScaledBeyondTheRangeMatchesThePlainResult)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial)
    {
        std::vector<double> v(1 + trial % 12);
        for (double& x : v)
            x = dist(rng) * std::ldexp(1.0, trial % 40 - 20);
        const double plain = Norm(v);
        for (int k : {-700, 700})
        {
            std::vector<double> scaled = v;
            for (double& x : scaled)
                x = std::ldexp(x, k);
            EXPECT_EQ(Norm(scaled), std::ldexp(plain, k)) << trial << " scaled by 2^" << k;
        }
    }
}

TEST(SmallMatrixCrossProduct, ScaledBeyondTheRangeMatchesThePlainResult)
{
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial)
    {
        Vec3 a{{dist(rng), dist(rng), dist(rng)}}, b{{dist(rng), dist(rng), dist(rng)}};
        const Vec3 plain = Cross(a, b);
        for (int k = 0; k < 3; ++k)
        {
            a.v[k] = std::ldexp(a.v[k], -515);
            b.v[k] = std::ldexp(b.v[k], -515);
        }
        // Products below the normal range: each component is rounded once,
        // to a subnormal, from its full-precision value.
        const Vec3 scaled = Cross(a, b);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(scaled.v[k], std::ldexp(plain.v[k], -1030)) << trial;
    }
}

TEST(SmallMatrixNorm, NaNAndInfinity)
{
    EXPECT_TRUE(std::isnan(Norm({1, kNaN, 2})));
    EXPECT_TRUE(std::isnan(Norm({kInf, kNaN})));
    EXPECT_EQ(Norm({1, -kInf, 2}), kInf);
    EXPECT_EQ(Norm({1e300, kInf}), kInf);
}

TEST(SmallMatrixVectorOps, CopiesAndFillsMoveBits)
{
    const float fPayload = FloatFromBits(0x7FA12345u); // signalling NaN payload
    const double dPayload = DoubleFromBits(0x7FF0000000ABCDEFull);
    const float fsrc[3] = {fPayload, -0.0f, 1e-42f};
    float fdst[3];
    ASSERT_EQ(SmallVectorCopyFloat(fsrc, fdst, 3), SM_OK);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Bits(fdst[k]), Bits(fsrc[k]));

    const double dsrc[3] = {dPayload, -0.0, 4.9e-324};
    double ddst[4] = {0, 0, 0, SentinelDouble()};
    ASSERT_EQ(SmallVectorCopyDouble(dsrc, ddst, 3), SM_OK);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Bits(ddst[k]), Bits(dsrc[k]));
    EXPECT_EQ(Bits(ddst[3]), Bits(SentinelDouble()));

    // Copying onto itself changes nothing.
    ASSERT_EQ(SmallVectorCopyDouble(ddst, ddst, 3), SM_OK);
    EXPECT_EQ(Bits(ddst[0]), Bits(dPayload));

    double dfill[5];
    ASSERT_EQ(SmallVectorFillDouble(-0.0, dfill, 5), SM_OK);
    for (double v : dfill)
        EXPECT_EQ(Bits(v), Bits(-0.0));
    ASSERT_EQ(SmallVectorFillDouble(dPayload, dfill, 2), SM_OK);
    EXPECT_EQ(Bits(dfill[1]), Bits(dPayload));
    EXPECT_EQ(Bits(dfill[2]), Bits(-0.0));

    float ffill[9];
    ASSERT_EQ(SmallVectorFillFloat(fPayload, ffill, 9), SM_OK);
    for (float v : ffill)
        EXPECT_EQ(Bits(v), Bits(fPayload));
}

TEST(SmallMatrixVectorOps, SubtractInPlace)
{
    double first[3] = {1, 2, 3};
    const double second[3] = {10, 20, 30};
    double dst[3];
    ASSERT_EQ(SmallVectorSubtractDouble(first, second, dst, 3), SM_OK);
    EXPECT_EQ(dst[0], 9);
    EXPECT_EQ(dst[1], 18);
    EXPECT_EQ(dst[2], 27);
    // The destination may be the subtrahend itself.
    ASSERT_EQ(SmallVectorSubtractDouble(first, second, first, 3), SM_OK);
    EXPECT_EQ(first[0], 9);
    EXPECT_EQ(first[2], 27);
}

TEST(SmallMatrixVectorOps, DivideByOneLeavesBitsAndRejectedDivisorsLeaveValues)
{
    const double payload = DoubleFromBits(0x7FF0000000001234ull);
    double v[3] = {payload, -0.0, 3.5};
    ASSERT_EQ(SmallVectorDivideScalarDouble(1.0, v, 3), SM_OK);
    EXPECT_EQ(Bits(v[0]), Bits(payload));
    EXPECT_EQ(Bits(v[1]), Bits(-0.0));
    for (double divisor : {0.0, -0.0, kNaN})
    {
        EXPECT_EQ(SmallVectorDivideScalarDouble(divisor, v, 3), SM_ERR_DIV_BY_ZERO);
        EXPECT_EQ(v[2], 3.5);
    }
    // A unit vector stays a unit vector after dividing by its norm.
    double u[3] = {2, -3, 6};
    double n = 0;
    ASSERT_EQ(SmallVectorNormDouble(u, 8, &n, 3), SM_OK);
    ASSERT_EQ(SmallVectorDivideScalarDouble(n, u, 3), SM_OK);
    EXPECT_DOUBLE_EQ(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0);
}

class SmallMatrixVectorUnitVariants : public ::testing::Test
{
protected:
    void TearDown() override { SmallMatrixVariantIndex.store(0); }
};

TEST_F(SmallMatrixVectorUnitVariants, PlainDoubleRangeAndPartialSums)
{
    // x0 and x2 tiny against x1: the index order keeps their squares, the
    // variant-2 order (x0^2 + x2^2) + x1^2 loses them.
    const std::vector<double> order = {3 * 0x1p-28, 1, 3 * 0x1p-28};
    ASSERT_EQ(Norm(order), 0x1.0000000000001p+0);
    EXPECT_TRUE(std::isfinite(Norm({1e200, 1e200, 1e200})));

    ASSERT_EQ(SmallMatrixSetCpuType(SM_CPU_FAMILY6_SSE), SM_OK); // variant 1
    EXPECT_EQ(Norm(order), 0x1.0000000000001p+0);
    EXPECT_TRUE(std::isfinite(Norm({1e200, 1e200, 1e200})));
    ExpectSame(Cross({{0x1p600, 0x1p600, 0}}, {{0x1p600, 0x1p600, 0}}), {{0, 0, 0}});

    for (int code : {SM_CPU_FAMILY6_SSE2, SM_CPU_OTHER_SSE3}) // variants 2 and 3
    {
        ASSERT_EQ(SmallMatrixSetCpuType(code), SM_OK);
        EXPECT_EQ(Norm(order), 1.0);
        double spread[6] = {order[0], 0, order[1], 0, order[2], 0};
        double strided = 0;
        ASSERT_EQ(SmallVectorNormDouble(spread, 16, &strided, 3), SM_OK);
        EXPECT_EQ(strided, 0x1.0000000000001p+0); // one accumulator in index order
        EXPECT_EQ(Norm({1e200, 1e200, 1e200}), kInf);
        EXPECT_EQ(Norm({1e-200, 1e-200}), 0.0);
        EXPECT_TRUE(std::isnan(Cross({{0x1p600, 0x1p600, 0}}, {{0x1p600, 0x1p600, 0}}).v[2]));
        ExpectSame(Cross({{1, 2, 3}}, {{4, 5, 6}}), {{-3, 6, -3}});
        double strideDst[5];
        double a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
        ASSERT_EQ(SmallVectorCrossProductDouble(a, 8, b, 8, strideDst, 16), SM_OK);
        EXPECT_EQ(strideDst[4], -3.0);
    }
}

TEST_F(SmallMatrixVectorUnitVariants, LongContiguousNormsCountEveryElementOnce)
{
    ASSERT_EQ(SmallMatrixSetCpuType(SM_CPU_OTHER_SSE2), SM_OK);
    alignas(16) double storage[40];
    for (int offset : {0, 1}) // first element on and off a 16-byte boundary
    {
        for (int length = 1; length <= 36; ++length)
        {
            double squares = 0;
            for (int k = 0; k < length; ++k)
            {
                storage[offset + k] = k + 1;
                squares += (k + 1.0) * (k + 1.0);
            }
            double result = 0;
            ASSERT_EQ(SmallVectorNormDouble(storage + offset, 8, &result, length), SM_OK);
            EXPECT_EQ(result, std::sqrt(squares)) << "length " << length << " offset " << offset;
        }
    }
}

} // namespace
