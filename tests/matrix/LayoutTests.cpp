// How the operations address storage: the identity's shapes, the transpose,
// strided against packed operands, zero strides, in-place use and the parts
// of the work buffer that are used.
#include "MatrixTestUtil.h"

#include "matrix/SmallMatrix.h"

#include <random>

using namespace matrixtest;

namespace
{

// A rows x cols matrix laid out with the given strides (in elements) inside
// a buffer of sentinels.
template <class T>
struct Layout
{
    int rows, cols, rowStride, elementStride;
    std::vector<T> data;

    // The size is the index of the last element plus one, followed by 8 spare sentinels that
    // expose writes just past the end. A 3 x 4 matrix with strides 5 and 1 gets 2 * 5 + 3 + 1 + 8
    // = 22 elements. The formula needs at least one row and column and no negative stride; a row
    // stride of 0 is fine for a single row.
    Layout(int r, int c, int rs, int es)
        : rows(r), cols(c), rowStride(rs), elementStride(es),
          data(Sentinels<T>(static_cast<std::size_t>((r - 1) * rs + (c - 1) * es + 1 + 8)))
    {
    }
    T& At(int r, int c) { return data[r * rowStride + c * elementStride]; }
    // The matrix functions take their strides in bytes, while At() counts in elements. Pass these
    // two to the calls: a row stride of 5 floats becomes 20.
    int RowBytes() const { return rowStride * static_cast<int>(sizeof(T)); }
    int ElementBytes() const { return elementStride * static_cast<int>(sizeof(T)); }
    // Every element outside the matrix still holds its sentinel.
    bool GapsUntouched()
    {
        // Marks positions rather than comparing values, so the scan covers the gaps between
        // elements, the gaps between rows and the spare tail.
        std::vector<bool> used(data.size(), false);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                used[r * rowStride + c * elementStride] = true;
        // The sentinel is a NaN, which compares unequal even to itself, so only a comparison of
        // the bits can recognise it.
        for (std::size_t i = 0; i < data.size(); ++i)
            if (!used[i] && Bits(data[i]) != Bits(Sentinel<T>()))
                return false;
        return true;
    }
};

// Returns a packed row-major matrix that depends only on the seed and the shape. Off-diagonal
// values lie between -4 and 4, and the added 8 moves the diagonal to between 4 and 12, so it
// outweighs each single neighbour. Numbers are drawn as double and then narrowed, so float and
// double tests start from the same draws.
template <class T>
std::vector<T> RandomMatrix(int rows, int cols, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-4.0, 4.0);
    std::vector<T> m(rows * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m[r * cols + c] = static_cast<T>(dist(rng) + (r == c ? 8.0 : 0.0));
    return m;
}

// Spreads a packed matrix over a sentinel-filled Layout. Because the gaps stay NaN, an operation
// that reads a gap as an operand tends to yield NaN and fails the later comparison with the packed
// result.
template <class T>
Layout<T> Place(const std::vector<T>& packed, int rows, int cols, int rowStride, int elementStride)
{
    Layout<T> l(rows, cols, rowStride, elementStride);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            l.At(r, c) = packed[r * cols + c];
    return l;
}

TEST(SmallMatrixIdentity, ShapesAndUntouchedStorage)
{
    // Columns come first, as in the call below, so Shape{3, 4} has 3 columns and 4 rows.
    struct Shape
    {
        int cols, rows;
    };
    for (Shape s : {Shape{4, 4}, Shape{3, 4}, Shape{4, 2}, Shape{1, 1}})
    {
        // Two matrices 24 floats apart, rows of 5 floats: only the used
        // elements change.
        std::vector<float> buffer = Sentinels<float>(48);
        std::vector<float> expected = buffer;
        for (int m = 0; m < 2; ++m)
            for (int r = 0; r < s.rows; ++r)
                for (int c = 0; c < s.cols; ++c)
                    expected[m * 24 + r * 5 + c] = r == c ? 1.0f : 0.0f;
        // Strides are in bytes: 96 between matrices, 20 between rows and 4 between elements. Row
        // 2, column 1 of the second matrix is therefore at float 24 + 10 + 1 = 35. The last
        // element of the 4 x 4 case is at 42, which leaves 43 to 47 as a guard.
        ASSERT_EQ(SmallMatrixLoadIdentityFloat(buffer.data(), 96, 20, 4, s.cols, s.rows, 2), SM_OK);
        for (int i = 0; i < 48; ++i)
            EXPECT_EQ(Bits(buffer[i]), Bits(expected[i])) << s.cols << "x" << s.rows << " at " << i;
    }
}

TEST(SmallMatrixIdentity, ElementStrideZeroEndsWithTheDiagonal)
{
    // Two columns and three rows with element stride 0, so both columns of a row share one float.
    // Row 0 must end as 1 although its second column is 0, which means the diagonal is stored
    // last. Row 2 has no diagonal element and ends as 0.
    float rows[3] = {7, 7, 7};
    ASSERT_EQ(SmallMatrixLoadIdentityFloat(rows, 12, 4, 0, 2, 3, 1), SM_OK);
    EXPECT_EQ(rows[0], 1.0f);
    EXPECT_EQ(rows[1], 1.0f);
    EXPECT_EQ(rows[2], 0.0f);
}

TEST(SmallMatrixTranspose, MovesBitsForEveryShape)
{
    struct Shape
    {
        int rows, cols, srcEs, dstEs;
    };
    for (Shape s : {Shape{4, 4, 1, 1}, Shape{3, 4, 1, 1}, Shape{1, 1, 1, 1}, Shape{6, 6, 2, 1},
                    Shape{7, 7, 1, 3}, Shape{2, 5, 2, 2}})
    {
        Layout<float> src(s.rows, s.cols, s.cols * s.srcEs + 1, s.srcEs);
        // Each NaN gets its own payload, so a misplaced element shows up as different bits. At
        // most 49 elements are filled, so the counter stays far below the sentinel's pattern. The
        // -0.0 entries check that the sign of zero survives too.
        std::uint32_t pattern = 0x7FC00001u;
        for (int r = 0; r < s.rows; ++r)
            for (int c = 0; c < s.cols; ++c)
                src.At(r, c) = (r + c) % 3 == 0 ? -0.0f : FloatFromBits(pattern++);
        // The destination has the source's shape swapped, and its padding differs from the
        // source's. For the 7 x 7 case the row strides are 8 and 23 floats, so mixing up the two
        // sets of strides cannot go unnoticed.
        Layout<float> dst(s.cols, s.rows, s.rows * s.dstEs + 2, s.dstEs);
        ASSERT_EQ(SmallMatrixTransposeFloat(src.data.data(), src.RowBytes(), src.ElementBytes(),
                                            s.cols, s.rows, dst.data.data(), dst.RowBytes(),
                                            dst.ElementBytes()),
                  SM_OK);
        for (int r = 0; r < s.rows; ++r)
            for (int c = 0; c < s.cols; ++c)
                EXPECT_EQ(Bits(dst.At(c, r)), Bits(src.At(r, c))) << s.rows << "x" << s.cols;
        EXPECT_TRUE(dst.GapsUntouched());
    }
}

// Strided workers give the bits of the contiguous ones, and write nothing
// between the elements.
TEST(SmallMatrixStrides, DeterminantMatchesPackedBits)
{
    for (int n = 1; n <= 9; ++n)
    {
        const std::vector<float> packed = RandomMatrix<float>(n, n, 10 + n);
        // The determinant's work area holds n * (n + 1) elements, 72 for order 8; the work buffer
        // test below pins that figure.
        std::vector<float> work(n * (n + 1));
        float expected = 0, got = 0;
        ASSERT_EQ(SmallMatrixDeterminantFloat(packed.data(), 4 * n, 4, n, work.data(), &expected), SM_OK);
        // For n = 3 the row stride is 9 and the elements sit at offsets 0, 2 and 4, leaving
        // sentinels both between elements and between rows.
        Layout<float> spread = Place(packed, n, n, 2 * n + 3, 2);
        ASSERT_EQ(SmallMatrixDeterminantFloat(spread.data.data(), spread.RowBytes(), 8, n,
                                              work.data(), &got),
                  SM_OK);
        EXPECT_EQ(Bits(got), Bits(expected)) << n;
        // Described column by column: the determinant of the transpose.
        Layout<float> columns = Place(packed, n, n, n, 1);
        // Swapping the two strides makes the function see the transpose. Its determinant is
        // mathematically equal, but the operations run on differently arranged values and may
        // round differently, hence a relative tolerance instead of equal bits.
        ASSERT_EQ(SmallMatrixDeterminantFloat(columns.data.data(), 4, 4 * n, n, work.data(), &got), SM_OK);
        EXPECT_NEAR(got, expected, 1e-5 * std::fabs(expected)) << n;
    }
}

// Lets the templated checks call the float or double function by element size. The branch must be
// if constexpr: the one not taken is discarded, whereas an ordinary if would try to pass T
// pointers to the function of the other type.
template <class T>
SmallMatrixStatus InvertAny(const T* src, int srs, int ses, T* work, T* dst, int drs, int des, int n)
{
    if constexpr (sizeof(T) == 4)
        return SmallMatrixInvertFloat(src, srs, ses, work, dst, drs, des, n);
    else
        return SmallMatrixInvertDouble(src, srs, ses, work, dst, drs, des, n);
}

template <class T>
void CheckInverseLayouts()
{
    const int u = sizeof(T);
    for (int n = 2; n <= 8; ++n)
    {
        const std::vector<T> packed = RandomMatrix<T>(n, n, 20 + n);
        std::vector<T> work(n * n + n);
        std::vector<T> expected(n * n);
        ASSERT_EQ(InvertAny(packed.data(), u * n, u, work.data(), expected.data(), u * n, u, n), SM_OK);

        // Source and destination use different element strides, 3 and 2, so each must be walked
        // with its own. For n = 4 their row strides are 12 and 9.
        Layout<T> src = Place(packed, n, n, 3 * n, 3);
        Layout<T> dst(n, n, 2 * n + 1, 2);
        ASSERT_EQ(InvertAny(src.data.data(), src.RowBytes(), src.ElementBytes(), work.data(),
                            dst.data.data(), dst.RowBytes(), dst.ElementBytes(), n),
                  SM_OK);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                EXPECT_EQ(Bits(dst.At(r, c)), Bits(expected[r * n + c])) << n;
        EXPECT_TRUE(dst.GapsUntouched()) << n;

        // Only the source described column-major: the transpose of the inverse.
        std::vector<T> transposed(n * n);
        // With the source strides exchanged the input is the transpose, and the inverse of a
        // transpose is the transpose of the inverse. That is why the indices below are swapped,
        // and the changed rounding calls for a tolerance.
        ASSERT_EQ(InvertAny(packed.data(), u, u * n, work.data(), transposed.data(), u * n, u, n), SM_OK);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                EXPECT_NEAR(transposed[c * n + r], expected[r * n + c], 1e-5) << n;

        // In-place use is checked for orders 3 to 6 only; do not take this test as covering 2, 7
        // or 8.
        if (n >= 3 && n <= 6)
        {
            // Closed forms read everything first: in place equals separate.
            std::vector<T> inPlace = packed;
            ASSERT_EQ(InvertAny(inPlace.data(), u * n, u, work.data(), inPlace.data(), u * n, u, n), SM_OK);
            for (int i = 0; i < n * n; ++i)
                EXPECT_EQ(Bits(inPlace[i]), Bits(expected[i])) << n;
        }
    }
}

TEST(SmallMatrixStrides, InverseFloatMatchesPackedBits)
{
    CheckInverseLayouts<float>();
}

TEST(SmallMatrixStrides, InverseDoubleMatchesPackedBits)
{
    CheckInverseLayouts<double>();
}

// For each operand the column count precedes the row count, after its two strides. The left
// operand's columns and the right operand's rows must both be the inner size.
template <class T>
SmallMatrixStatus MultiplyAny(const T* a, int ars, int aes, int acc, int arc, const T* b, int brs,
                              int bes, int bcc, int brc, T* c, int crs, int ces)
{
    if constexpr (sizeof(T) == 4)
        return SmallMatrixMultiplyFloat(a, ars, aes, acc, arc, b, brs, bes, bcc, brc, c, crs, ces);
    else
        return SmallMatrixMultiplyDouble(a, ars, aes, acc, arc, b, brs, bes, bcc, brc, c, crs, ces);
}

template <class T>
void CheckProductLayouts()
{
    const int u = sizeof(T);
    struct Shape
    {
        int rows, inner, cols;
    };
    for (Shape s : {Shape{4, 4, 4}, Shape{3, 3, 3}, Shape{6, 6, 6}, Shape{2, 3, 2}, Shape{3, 3, 4},
                    Shape{7, 7, 7}, Shape{1, 5, 2}})
    {
        const std::vector<T> a = RandomMatrix<T>(s.rows, s.inner, 31);
        const std::vector<T> b = RandomMatrix<T>(s.inner, s.cols, 32);
        std::vector<T> expected(s.rows * s.cols);
        ASSERT_EQ(MultiplyAny(a.data(), u * s.inner, u, s.inner, s.rows, b.data(), u * s.cols, u,
                              s.cols, s.inner, expected.data(), u * s.cols, u),
                  SM_OK);
        // The three operands get element strides 2, 3 and 2. For the 2 x 3 by 3 x 2 case the row
        // strides are 6, 7 and 5 elements.
        Layout<T> la = Place(a, s.rows, s.inner, 2 * s.inner, 2);
        Layout<T> lb = Place(b, s.inner, s.cols, 3 * s.cols + 1, 3);
        Layout<T> lc(s.rows, s.cols, 2 * s.cols + 1, 2);
        ASSERT_EQ(MultiplyAny(la.data.data(), la.RowBytes(), la.ElementBytes(), s.inner, s.rows,
                              lb.data.data(), lb.RowBytes(), lb.ElementBytes(), s.cols, s.inner,
                              lc.data.data(), lc.RowBytes(), lc.ElementBytes()),
                  SM_OK);
        for (int r = 0; r < s.rows; ++r)
            for (int c = 0; c < s.cols; ++c)
                EXPECT_EQ(Bits(lc.At(r, c)), Bits(expected[r * s.cols + c]));
        EXPECT_TRUE(lc.GapsUntouched());
    }
}

TEST(SmallMatrixStrides, ProductFloatMatchesPackedBits)
{
    CheckProductLayouts<float>();
}

TEST(SmallMatrixStrides, ProductDoubleMatchesPackedBits)
{
    CheckProductLayouts<double>();
}

TEST(SmallMatrixStrides, ProductZeroStrides)
{
    // Small integers keep every product and sum exact in float, so plain equality works below. The
    // full product has the rows 4 9 13, 13 21 28 and 22 33 43.
    const std::vector<float> a = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<float> b = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    std::vector<float> full(9);
    ASSERT_EQ(SmallMatrixMultiplyFloat(a.data(), 12, 4, 3, 3, b.data(), 12, 4, 3, 3, full.data(), 12, 4), SM_OK);

    // Left row stride 0: every row is the product's first row.
    std::vector<float> c(9);
    ASSERT_EQ(SmallMatrixMultiplyFloat(a.data(), 0, 4, 3, 3, b.data(), 12, 4, 3, 3, c.data(), 12, 4), SM_OK);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(c[i], full[i % 3]);
    // Right element stride 0: each row repeats its first element.
    ASSERT_EQ(SmallMatrixMultiplyFloat(a.data(), 12, 4, 3, 3, b.data(), 12, 0, 3, 3, c.data(), 12, 4), SM_OK);
    // All columns now read the right operand's first column, so the rows become 4, 13 and 22
    // repeated. Checking the last column is enough to tell this from the full product.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(c[r * 3 + 2], full[r * 3]);
    // Destination element stride 0: a row collapses onto its last column.
    float collapsed[3];
    // Each row's three results go to the same float, so the order of the stores decides what
    // remains: 13, 28 and 43.
    ASSERT_EQ(SmallMatrixMultiplyFloat(a.data(), 12, 4, 3, 3, b.data(), 12, 4, 3, 3, collapsed, 4, 0), SM_OK);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(collapsed[r], full[r * 3 + 2]);
}

TEST(SmallMatrixStrides, VectorTimesMatrix)
{
    for (int n : {2, 3, 4, 6, 7})
    {
        const std::vector<float> m = RandomMatrix<float>(n, n, 40 + n);
        const std::vector<float> x = RandomMatrix<float>(1, n, 50 + n);
        std::vector<float> expected(n);
        ASSERT_EQ(SmallMatrixVectorMultiplyFloat(m.data(), 4 * n, 4, n, n, x.data(), 4, n, expected.data(), 4), SM_OK);
        for (int i = 0; i < n; ++i)
        {
            // The vector is a row on the left, so result i runs down column i of the matrix. A
            // product of two floats is exact in double; the sum is kept in double and narrowed
            // once, and the function must match that exactly.
            double sum = 0;
            for (int k = 0; k < n; ++k)
                sum += static_cast<double>(x[k]) * m[k * n + i];
            EXPECT_EQ(expected[i], static_cast<float>(sum));
        }
        // The vector with stride 8 and the result with stride 12.
        Layout<float> lm = Place(m, n, n, n + 2, 1);
        // A single row never uses its row stride, so 0 is harmless here and keeps the buffer size
        // formula valid.
        Layout<float> lx = Place(x, 1, n, 0, 2);
        Layout<float> ly(1, n, 0, 3);
        ASSERT_EQ(SmallMatrixVectorMultiplyFloat(lm.data.data(), lm.RowBytes(), 4, n, n, lx.data.data(), 8, n,
                                                 ly.data.data(), 12),
                  SM_OK);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(Bits(ly.At(0, i)), Bits(expected[i]));
        EXPECT_TRUE(ly.GapsUntouched());

        // From the orders listed above this selects 3, 4 and 6. The vector is copied first because
        // x is the reference input.
        if (n >= 3 && n <= 6)
        {
            // The unrolled orders read the whole vector first.
            std::vector<float> inPlace = x;
            ASSERT_EQ(SmallMatrixVectorMultiplyFloat(m.data(), 4 * n, 4, n, n, inPlace.data(), 4, n, inPlace.data(), 4),
                      SM_OK);
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(Bits(inPlace[i]), Bits(expected[i]));
        }
    }
    // Vector stride 0: every term uses x[0].
    const float m[4] = {1, 2, 3, 4};
    // The 100 must never enter the result: the sums are 5 * 1 + 5 * 3 = 20 and 5 * 2 + 5 * 4 = 30.
    const float x[2] = {5, 100};
    float y[2];
    ASSERT_EQ(SmallMatrixVectorMultiplyFloat(m, 8, 4, 2, 2, x, 0, 2, y, 4), SM_OK);
    EXPECT_EQ(y[0], 20.0f);
    EXPECT_EQ(y[1], 30.0f);
}

TEST(SmallMatrixWorkBuffer, UsedOnlyWhereTheOrderNeedsIt)
{
    // Order 4: the closed forms leave the work area alone.
    const std::vector<float> m4 = RandomMatrix<float>(4, 4, 60);
    std::vector<float> work = Sentinels<float>(40);
    float det = 0;
    std::vector<float> inv(16);
    ASSERT_EQ(SmallMatrixDeterminantFloat(m4.data(), 16, 4, 4, work.data(), &det), SM_OK);
    ASSERT_EQ(SmallMatrixInvertFloat(m4.data(), 16, 4, work.data(), inv.data(), 16, 4, 4), SM_OK);
    EXPECT_TRUE(AllSentinel(work.data(), work.size()));

    // Order 8 determinant: exactly 8 * 9 cells.
    const std::vector<float> m8 = RandomMatrix<float>(8, 8, 61);
    const std::vector<float> m8copy = m8;
    work = Sentinels<float>(80);
    ASSERT_EQ(SmallMatrixDeterminantFloat(m8.data(), 32, 4, 8, work.data(), &det), SM_OK);
    // Index 71 is the last of the 72 cells and must have changed, while 72 to 79 must not.
    // Together the two checks fix the size from both sides.
    EXPECT_FALSE(AllSentinel(work.data() + 71, 1));
    EXPECT_TRUE(AllSentinel(work.data() + 72, 8));
    EXPECT_EQ(m8, m8copy);

    // Order 7 double inverse: 8 * 49 + 4 * 7 = 420 bytes.
    const std::vector<double> m7 = RandomMatrix<double>(7, 7, 62);
    std::vector<double> dwork = Sentinels<double>(60);
    std::vector<double> dinv(49);
    ASSERT_EQ(SmallMatrixInvertDouble(m7.data(), 56, 8, dwork.data(), dinv.data(), 56, 8, 7), SM_OK);
    // The used area ends in the middle of a double: element 52 covers bytes 416 to 423, of which
    // only the first four belong to it. Comparing whole doubles could not show that boundary, so
    // the buffer is compared byte by byte with a fresh one.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(dwork.data());
    const std::vector<double> untouched = Sentinels<double>(60);
    const unsigned char* fresh = reinterpret_cast<const unsigned char*>(untouched.data());
    EXPECT_NE(std::memcmp(bytes + 416, fresh + 416, 4), 0);
    EXPECT_EQ(std::memcmp(bytes + 420, fresh + 420, 60 * 8 - 420), 0);
}

} // namespace
