// Argument checks of the sixteen operations: statuses, the order in which
// the checks are made, and that a rejected call (or an admitted call with
// nothing to do) writes nothing.  Every case runs through the dispatch stubs
// with the variant index at each of its values.
#include "MatrixTestUtil.h"

#include "matrix/SmallMatrix.h"
#include "matrix/SmallMatrixCpu.h"
#include "matrix/SmallMatrixDispatch.h"

#include <functional>
#include <string>

using namespace matrixtest;

namespace
{

// Operands for one call. Sources hold ordinary numbers, while destinations and work areas start
// out full of sentinels, so that a write into either shows up afterwards. With 64 elements each,
// the buffers hold the 4 x 4 operands of the table with room to spare.
struct Buffers
{
    float srcF[64];
    double srcD[64];
    std::vector<float> dstF = Sentinels<float>(64);
    std::vector<double> dstD = Sentinels<double>(64);
    std::vector<float> workF = Sentinels<float>(64);
    std::vector<double> workD = Sentinels<double>(64);

    Buffers()
    {
        for (int i = 0; i < 64; ++i)
        {
            // Repeats 1 to 7, and the double source 1 to 5, so no source element is zero.
            srcF[i] = static_cast<float>(i % 7 + 1);
            srcD[i] = i % 5 + 1;
        }
    }
    float* dF() { return dstF.data(); }
    double* dD() { return dstD.data(); }
    float* wF() { return workF.data(); }
    double* wD() { return workD.data(); }
    // Work areas count as well as destinations: a rejected call may not even have begun its
    // elimination. The sources are not compared.
    bool Untouched() const
    {
        return AllSentinel(dstF.data(), 64) && AllSentinel(dstD.data(), 64) &&
               AllSentinel(workF.data(), 64) && AllSentinel(workD.data(), 64);
    }
};

// One row of the table: a label for failure messages, the status wanted and the call itself. The
// call takes its buffers as a parameter, so it holds no state from one run to the next.
struct CheckCase
{
    std::string name;
    SmallMatrixStatus expected;
    std::function<SmallMatrixStatus(Buffers&)> call;
};

// Builds the table of calls. A case with two bad arguments fixes the order of the checks, since
// the status must belong to the check made first: a null destination together with count 0 has to
// report the null pointer. The numbers in the comments between the cases group them by operation.
std::vector<CheckCase> Cases()
{
    // Typed null pointers for the const source arguments; the lambdas that need them capture them
    // by value, so they outlive this function.
    const float* nf = nullptr;
    const double* nd = nullptr;
    // Strides are in bytes, and matrix arguments run row stride, element stride, columns, rows. A
    // stride is refused when it is negative or not a multiple of the element size: 6 and 18 fail
    // for floats, 12 and 20 for doubles. The identity calls start with the step from matrix to
    // matrix, 64 bytes for 4 x 4 floats, and end with the number of matrices.
    return {
        // 0: null, then the count, then the sizes, then the strides.
        {"identity null dst, count 0", SM_ERR_NULL_PTR,
         [](Buffers&) { return SmallMatrixLoadIdentityFloat(nullptr, 64, 16, 4, 4, 4, 0); }},
        {"identity count 0", SM_ERR_COUNT,
         [](Buffers& b) { return SmallMatrixLoadIdentityFloat(b.dF(), 64, 16, 4, 4, 4, 0); }},
        {"identity count -1 with columns -1", SM_ERR_COUNT,
         [](Buffers& b) { return SmallMatrixLoadIdentityFloat(b.dF(), 64, 16, 4, -1, 4, -1); }},
        {"identity columns -1", SM_ERR_SIZE,
         [](Buffers& b) { return SmallMatrixLoadIdentityFloat(b.dF(), 64, 16, 4, -1, 4, 1); }},
        {"identity row stride 2", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallMatrixLoadIdentityFloat(b.dF(), 64, 2, 4, 4, 4, 1); }},
        {"identity element stride -4", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallMatrixLoadIdentityFloat(b.dF(), 64, 16, -4, 4, 4, 1); }},
        {"identity columns 0 writes nothing", SM_OK,
         [](Buffers& b) { return SmallMatrixLoadIdentityFloat(b.dF(), 64, 16, 4, 0, 4, 1); }},

        // 1
        {"determinant null work", SM_ERR_NULL_PTR,
         [](Buffers& b) { return SmallMatrixDeterminantFloat(b.srcF, 16, 4, 4, nullptr, b.dF()); }},
        {"determinant null result before bad order", SM_ERR_NULL_PTR,
         [](Buffers& b) { return SmallMatrixDeterminantFloat(b.srcF, 16, 4, 0, b.wF(), nullptr); }},
        {"determinant order 0 before bad stride", SM_ERR_SIZE,
         [](Buffers& b) { return SmallMatrixDeterminantFloat(b.srcF, 6, 4, 0, b.wF(), b.dF()); }},
        {"determinant row stride 6", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallMatrixDeterminantFloat(b.srcF, 6, 4, 2, b.wF(), b.dF()); }},

        // 2
        {"transpose null src", SM_ERR_NULL_PTR,
         [nf](Buffers& b) { return SmallMatrixTransposeFloat(nf, 16, 4, 4, 4, b.dF(), 16, 4); }},
        {"transpose both counts 0", SM_ERR_SIZE,
         [](Buffers& b) { return SmallMatrixTransposeFloat(b.srcF, 16, 4, 0, 0, b.dF(), 16, 4); }},
        {"transpose negative rows", SM_ERR_SIZE,
         [](Buffers& b) { return SmallMatrixTransposeFloat(b.srcF, 16, 4, 3, -1, b.dF(), 16, 4); }},
        {"transpose source stride", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallMatrixTransposeFloat(b.srcF, 16, 2, 4, 4, b.dF(), 16, 4); }},
        {"transpose destination stride", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallMatrixTransposeFloat(b.srcF, 16, 4, 4, 4, b.dF(), -16, 4); }},
        {"transpose columns 0 writes nothing", SM_OK,
         [](Buffers& b) { return SmallMatrixTransposeFloat(b.srcF, 16, 4, 0, 3, b.dF(), 16, 4); }},

        // 3
        {"invert float null work at order 1", SM_ERR_NULL_PTR,
         [](Buffers& b) { return SmallMatrixInvertFloat(b.srcF, 4, 4, nullptr, b.dF(), 4, 4, 1); }},
        {"invert float order 0", SM_ERR_SIZE,
         [](Buffers& b) { return SmallMatrixInvertFloat(b.srcF, 3, 4, b.wF(), b.dF(), 16, 4, 0); }},
        {"invert float source stride", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallMatrixInvertFloat(b.srcF, 18, 4, b.wF(), b.dF(), 16, 4, 4); }},
        {"invert float destination element stride 2", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallMatrixInvertFloat(b.srcF, 4, 4, b.wF(), b.dF(), 4, 2, 1); }},

        // 4: sizes, then the mismatch, then strides.
        {"multiply float null dst with negative count", SM_ERR_NULL_PTR,
         [](Buffers& b) {
             // The left side has -1 columns as well, but the null destination is reported first.
             return SmallMatrixMultiplyFloat(b.srcF, 16, 4, -1, 4, b.srcF, 16, 4, 4, 4, nullptr, 16, 4);
         }},
        {"multiply float all counts 0", SM_ERR_SIZE,
         [](Buffers& b) {
             // Four zero counts are an error, whereas a single zero can be an admitted call with
             // nothing to do, as in the last case of this group.
             return SmallMatrixMultiplyFloat(b.srcF, 16, 4, 0, 0, b.srcF, 16, 4, 0, 0, b.dF(), 16, 4);
         }},
        {"multiply float negative count", SM_ERR_SIZE,
         [](Buffers& b) {
             // Here it is the left row count that is negative; the inner counts agree at 4, so the
             // mismatch check cannot be the one that answers.
             return SmallMatrixMultiplyFloat(b.srcF, 16, 4, 4, -2, b.srcF, 16, 4, 4, 4, b.dF(), 16, 4);
         }},
        {"multiply float mismatch before bad stride", SM_ERR_SIZE_MISMATCH,
         [](Buffers& b) {
             // 3 left columns meet 4 right rows. The left row stride of 6 is bad too, but strides
             // are looked at last.
             return SmallMatrixMultiplyFloat(b.srcF, 6, 4, 3, 4, b.srcF, 16, 4, 4, 4, b.dF(), 16, 4);
         }},
        {"multiply float inner 0 against 3", SM_ERR_SIZE_MISMATCH,
         [](Buffers& b) {
             // A zero inner count passes the size check because the other counts are not zero; it
             // then fails for being unequal to the 3 right rows.
             return SmallMatrixMultiplyFloat(b.srcF, 16, 4, 0, 2, b.srcF, 16, 4, 2, 3, b.dF(), 16, 4);
         }},
        {"multiply float right stride 6", SM_ERR_STRIDE,
         [](Buffers& b) {
             // The element stride of the right operand is 6, which is no multiple of 4; the left
             // operand and the destination are valid.
             return SmallMatrixMultiplyFloat(b.srcF, 16, 4, 4, 4, b.srcF, 16, 6, 4, 4, b.dF(), 16, 4);
         }},
        {"multiply float dst stride -4", SM_ERR_STRIDE,
         [](Buffers& b) {
             // -4 is a multiple of the element size, so this case shows that the sign is checked
             // too.
             return SmallMatrixMultiplyFloat(b.srcF, 16, 4, 4, 4, b.srcF, 16, 4, 4, 4, b.dF(), -4, 4);
         }},
        {"multiply float no rows writes nothing", SM_OK,
         [](Buffers& b) {
             // 3 left columns match 3 right rows, so the call is admitted, but a product of 0 rows
             // by 2 columns has no elements to store.
             return SmallMatrixMultiplyFloat(b.srcF, 16, 4, 3, 0, b.srcF, 16, 4, 2, 3, b.dF(), 16, 4);
         }},

        // 5
        {"vector multiply null vector", SM_ERR_NULL_PTR,
         [nf](Buffers& b) {
             // Only the vector is null; matrix and result are valid, so the null check has to
             // cover the middle operand as well.
             return SmallMatrixVectorMultiplyFloat(b.srcF, 16, 4, 4, 4, nf, 4, 4, b.dF(), 4);
         }},
        {"vector multiply length 0", SM_ERR_SIZE,
         [](Buffers& b) {
             // Length 0 is refused as a size before it is compared with the 4 rows, so the status
             // is not a mismatch.
             return SmallMatrixVectorMultiplyFloat(b.srcF, 16, 4, 4, 4, b.srcF, 4, 0, b.dF(), 4);
         }},
        {"vector multiply negative columns", SM_ERR_SIZE,
         [](Buffers& b) {
             // The length matches the 4 rows here, which leaves the negative column count as the
             // only fault.
             return SmallMatrixVectorMultiplyFloat(b.srcF, 16, 4, -4, 4, b.srcF, 4, 4, b.dF(), 4);
         }},
        {"vector multiply rows 0", SM_ERR_SIZE_MISMATCH,
         [](Buffers& b) {
             // The vector length is held against the rows, not the columns. Unlike a zero length,
             // zero rows pass the size check and fail only as 0 against 4.
             return SmallMatrixVectorMultiplyFloat(b.srcF, 16, 4, 4, 0, b.srcF, 4, 4, b.dF(), 4);
         }},
        {"vector multiply vector stride 2", SM_ERR_STRIDE,
         [](Buffers& b) {
             // The vector has a single stride, from element to element; 2 bytes is less than one
             // float.
             return SmallMatrixVectorMultiplyFloat(b.srcF, 16, 4, 4, 4, b.srcF, 2, 4, b.dF(), 4);
         }},
        {"vector multiply result stride -4", SM_ERR_STRIDE,
         [](Buffers& b) {
             // The stride of the result is checked like that of the vector, and a negative one is
             // refused although it is a multiple of 4.
             return SmallMatrixVectorMultiplyFloat(b.srcF, 16, 4, 4, 4, b.srcF, 4, 4, b.dF(), -4);
         }},
        {"vector multiply columns 0 writes nothing", SM_OK,
         [](Buffers& b) {
             // The result has one element per column, so with 0 columns the call succeeds and
             // leaves the destination alone. The 4 rows still have to match the length.
             return SmallMatrixVectorMultiplyFloat(b.srcF, 16, 4, 0, 4, b.srcF, 4, 4, b.dF(), 4);
         }},

        // 6
        {"cross null right", SM_ERR_NULL_PTR,
         [nd](Buffers& b) { return SmallVectorCrossProductDouble(b.srcD, 8, nd, 8, b.dD(), 8); }},
        {"cross strides 8 4 8", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallVectorCrossProductDouble(b.srcD, 8, b.srcD, 4, b.dD(), 8); }},
        {"cross stride 12", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallVectorCrossProductDouble(b.srcD, 12, b.srcD, 8, b.dD(), 8); }},
        {"cross stride -8", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallVectorCrossProductDouble(b.srcD, 8, b.srcD, 8, b.dD(), -8); }},

        // 7
        {"norm null result with length 0", SM_ERR_NULL_PTR,
         [](Buffers& b) { return SmallVectorNormDouble(b.srcD, 8, nullptr, 0); }},
        {"norm length 0 before bad stride", SM_ERR_SIZE,
         [](Buffers& b) { return SmallVectorNormDouble(b.srcD, 3, b.dD(), 0); }},
        {"norm stride 12", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallVectorNormDouble(b.srcD, 12, b.dD(), 3); }},

        // 8
        {"invert double null source", SM_ERR_NULL_PTR,
         [nd](Buffers& b) { return SmallMatrixInvertDouble(nd, 32, 8, b.wD(), b.dD(), 32, 8, 4); }},
        {"invert double order -1", SM_ERR_SIZE,
         [](Buffers& b) { return SmallMatrixInvertDouble(b.srcD, 32, 8, b.wD(), b.dD(), 32, 8, -1); }},
        {"invert double float-sized stride", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallMatrixInvertDouble(b.srcD, 32, 4, b.wD(), b.dD(), 32, 8, 4); }},
        {"invert double destination stride", SM_ERR_STRIDE,
         [](Buffers& b) { return SmallMatrixInvertDouble(b.srcD, 32, 8, b.wD(), b.dD(), 20, 8, 4); }},

        // 9
        {"multiply double mismatch before bad stride", SM_ERR_SIZE_MISMATCH,
         [](Buffers& b) {
             // Two faults again: 3 columns against 4 rows, and an element stride of 4 that is too
             // small for doubles. The mismatch is reported.
             return SmallMatrixMultiplyDouble(b.srcD, 32, 4, 3, 4, b.srcD, 32, 8, 4, 4, b.dD(), 32, 8);
         }},
        {"multiply double left stride 4", SM_ERR_STRIDE,
         [](Buffers& b) {
             // The same element stride with matching counts, so the check moves on to the strides.
             // A value of 4 is right for floats but not a multiple of 8.
             return SmallMatrixMultiplyDouble(b.srcD, 32, 4, 4, 4, b.srcD, 32, 8, 4, 4, b.dD(), 32, 8);
         }},
        {"multiply double all counts 0", SM_ERR_SIZE,
         [](Buffers& b) {
             // Same rule as in single precision: all counts zero is a size error, not an empty
             // product.
             return SmallMatrixMultiplyDouble(b.srcD, 32, 8, 0, 0, b.srcD, 32, 8, 0, 0, b.dD(), 32, 8);
         }},

        // 10 to 15: null, then length, then (14) the divisor.
        {"copy float null dst with length 0", SM_ERR_NULL_PTR,
         [](Buffers& b) { return SmallVectorCopyFloat(b.srcF, nullptr, 0); }},
        {"copy float length -1", SM_ERR_SIZE,
         [](Buffers& b) { return SmallVectorCopyFloat(b.srcF, b.dF(), -1); }},
        {"copy double length 0", SM_ERR_SIZE,
         [](Buffers& b) { return SmallVectorCopyDouble(b.srcD, b.dD(), 0); }},
        {"subtract null minuend", SM_ERR_NULL_PTR,
         [nd](Buffers& b) { return SmallVectorSubtractDouble(b.srcD, nd, b.dD(), 3); }},
        {"subtract length 0", SM_ERR_SIZE,
         [](Buffers& b) { return SmallVectorSubtractDouble(b.srcD, b.srcD, b.dD(), 0); }},
        {"fill double null", SM_ERR_NULL_PTR,
         [](Buffers&) { return SmallVectorFillDouble(1.0, nullptr, 3); }},
        {"fill double length 0", SM_ERR_SIZE,
         [](Buffers& b) { return SmallVectorFillDouble(1.0, b.dD(), 0); }},
        {"divide null before zero divisor", SM_ERR_NULL_PTR,
         [](Buffers&) { return SmallVectorDivideScalarDouble(0.0, nullptr, 3); }},
        {"divide length 0 before zero divisor", SM_ERR_SIZE,
         [](Buffers& b) { return SmallVectorDivideScalarDouble(0.0, b.dD(), 0); }},
        {"divide by +0", SM_ERR_DIV_BY_ZERO,
         [](Buffers& b) { return SmallVectorDivideScalarDouble(0.0, b.dD(), 3); }},
        {"divide by -0", SM_ERR_DIV_BY_ZERO,
         [](Buffers& b) { return SmallVectorDivideScalarDouble(-0.0, b.dD(), 3); }},
        {"divide by NaN", SM_ERR_DIV_BY_ZERO,
         [](Buffers& b) { return SmallVectorDivideScalarDouble(kNaN, b.dD(), 3); }},
        {"fill float null", SM_ERR_NULL_PTR,
         [](Buffers&) { return SmallVectorFillFloat(1.0f, nullptr, 3); }},
        {"fill float length -1", SM_ERR_SIZE,
         [](Buffers& b) { return SmallVectorFillFloat(1.0f, b.dF(), -1); }},
    };
}

// Runs its tests once for each dispatch variant; the parameter is the index that the variant must
// have.
class SmallMatrixArgumentChecks : public ::testing::TestWithParam<int>
{
protected:
    // Selects the variant by way of a processor code and not by storing the index, so the mapping
    // from code to variant is exercised too.
    void SetUp() override { ASSERT_EQ(SmallMatrixSetCpuType(VariantCpuType(GetParam())), SM_OK); }
    // The index is shared by the whole process, so it goes back to 0 for tests that do not choose
    // a variant themselves.
    void TearDown() override { SmallMatrixVariantIndex.store(0); }

    // A processor code that selects the wanted variant.
    static int VariantCpuType(int variant)
    {
        // Variant 0 has no case of its own and comes from the default, the unknown processor.
        switch (variant)
        {
        case 1: return SM_CPU_FAMILY6_SSE;
        case 2: return SM_CPU_FAMILY6_SSE2;
        case 3: return SM_CPU_OTHER_SSE3;
        default: return SM_CPU_UNKNOWN;
        }
    }
};

TEST_P(SmallMatrixArgumentChecks, StatusAndNothingWritten)
{
    // Confirms that the code chosen in SetUp led to the wanted index; otherwise the table could
    // run several times on one variant and still pass.
    ASSERT_EQ(SmallMatrixVariantIndex.load(), GetParam());
    for (const CheckCase& c : Cases())
    {
        // New buffers for each case, so a stray write is reported under the name of the call that
        // made it. The checks below do not stop the loop, and one run lists all failing cases.
        Buffers buffers;
        EXPECT_EQ(c.call(buffers), c.expected) << c.name;
        EXPECT_TRUE(buffers.Untouched()) << c.name;
    }
}

// These values have to stay in step with the switch in VariantCpuType: an index without its own
// case there would select the unknown processor and fail in the first assertion.
INSTANTIATE_TEST_SUITE_P(EveryVariant, SmallMatrixArgumentChecks, ::testing::Values(0, 1, 2, 3));

// Run alone, this sees the initial value of the index. After the parameterized tests in the same
// process it holds because TearDown stores 0.
TEST(SmallMatrixDispatch, StartsOnVariantZeroWithoutSetUp)
{
    EXPECT_EQ(SmallMatrixVariantIndex.load(), 0);
}

} // namespace
