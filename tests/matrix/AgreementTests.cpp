// Agreement with Eigen on random well-conditioned matrices of every order
// path (elimination, closed forms), and the transform cases of the callers.
#include "MatrixTestUtil.h"

#include "matrix/SmallMatrix.h"

#include <Eigen/Dense>

#include <random>

using namespace matrixtest;

namespace
{

using MatrixXdR = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A fixed seed makes each matrix repeatable. Adding 3 puts the diagonal between 2 and 4 while the
// other elements stay within 1 of zero, which keeps the matrices away from singular.
MatrixXdR Random(int rows, int cols, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    MatrixXdR m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m(r, c) = dist(rng) + (r == c ? 3.0 : 0.0);
    return m;
}

// Copies the elements row after row without gaps. This relies on MatrixXdR being row-major, and it
// is why the callers pass a row stride of columns times element size.
template <class T>
std::vector<T> Packed(const MatrixXdR& m)
{
    std::vector<T> v(m.size());
    for (Eigen::Index i = 0; i < m.size(); ++i)
        v[i] = static_cast<T>(m.data()[i]);
    return v;
}

// Inverse of Packed for the same row-major layout; float values widen to double without loss.
template <class T>
MatrixXdR FromPacked(const std::vector<T>& v, int rows, int cols)
{
    MatrixXdR m(rows, cols);
    for (int i = 0; i < rows * cols; ++i)
        m.data()[i] = v[i];
    return m;
}

TEST(SmallMatrixAgreement, DeterminantAndInverseEveryOrder)
{
    for (int n = 1; n <= 9; ++n)
    {
        // 100 * n + seed never repeats: order 3 uses 300 to 304, order 4 uses 400 to 404.
        for (unsigned seed = 0; seed < 5; ++seed)
        {
            const MatrixXdR a = Random(n, n, 100 * n + seed);
            // Reference from the values the float routines actually see.
            const MatrixXdR af = FromPacked(Packed<float>(a), n, n);

            std::vector<float> srcF = Packed<float>(a);
            // Work space of n rows by n + 1 elements, 20 at order 4; the same buffer serves the
            // determinant and then the inverse.
            std::vector<float> workF(n * (n + 1));
            float det = 0;
            // Strides are in bytes: 4 from one float to the next and 4 * n from row to row.
            ASSERT_EQ(SmallMatrixDeterminantFloat(srcF.data(), 4 * n, 4, n, workF.data(), &det), SM_OK);
            // The ratio checks relative error, because the determinant grows with the order,
            // roughly as 3 to the power n.
            EXPECT_NEAR(det / af.determinant(), 1.0, 1e-5) << n;

            std::vector<float> invF(n * n);
            ASSERT_EQ(SmallMatrixInvertFloat(srcF.data(), 4 * n, 4, workF.data(), invF.data(), 4 * n, 4, n), SM_OK);
            EXPECT_LT((FromPacked(invF, n, n) - af.inverse()).cwiseAbs().maxCoeff(), 1e-5) << n;

            std::vector<double> srcD = Packed<double>(a);
            std::vector<double> workD(n * n + n);
            std::vector<double> invD(n * n);
            ASSERT_EQ(SmallMatrixInvertDouble(srcD.data(), 8 * n, 8, workD.data(), invD.data(), 8 * n, 8, n), SM_OK);
            // The double routine gets the unrounded values, so the reference is a itself and not
            // af, and the tolerance can be far tighter.
            EXPECT_LT((FromPacked(invD, n, n) - a.inverse()).cwiseAbs().maxCoeff(), 1e-13) << n;
        }
    }
}

TEST(SmallMatrixAgreement, EliminationKeepsTheRangeOfLongPivotProducts)
{
    // Order 12 with 1e30 on the diagonal: the determinant, 1e360, is beyond
    // the double range, yet every element of the inverse is representable.
    const int n = 12;
    std::vector<float> src(n * n, 0.0f), dst(n * n), work(n * (n + 1));
    for (int i = 0; i < n; ++i)
        src[i * n + i] = 1e30f;
    src[1] = 2e29f; // one off-diagonal element: the inverse is not diagonal
    ASSERT_EQ(SmallMatrixInvertFloat(src.data(), 4 * n, 4, work.data(), dst.data(), 4 * n, 4, n), SM_OK);
    // Takes the value of the float 1e30f, not the double 1e30, so the expected results start from
    // the element the routine reads.
    const double d = 1e30f;
    for (int i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ(dst[i * n + i], static_cast<float>(1 / d)) << i;
    // For a diagonal d and one element e beside it, the inverse has -e / (d * d) in that place,
    // here about -2e-31. The square, 1e60, fits a double but not a float.
    EXPECT_FLOAT_EQ(dst[1], static_cast<float>(-static_cast<double>(2e29f) / (d * d)));
    // Row 1, column 0: the inverse of an upper triangular matrix has only zeros below the
    // diagonal.
    EXPECT_EQ(dst[n], 0.0f);
}

TEST(SmallMatrixAgreement, Products)
{
    struct Shape
    {
        int rows, inner, cols;
    };
    for (Shape s : {Shape{1, 1, 1}, Shape{2, 2, 2}, Shape{3, 3, 3}, Shape{4, 4, 4}, Shape{5, 5, 5},
                    Shape{6, 6, 6}, Shape{8, 8, 8}, Shape{4, 3, 5}, Shape{7, 2, 1}})
    {
        const MatrixXdR a = Random(s.rows, s.inner, 7);
        const MatrixXdR b = Random(s.inner, s.cols, 8);
        std::vector<double> c(s.rows * s.cols);
        std::vector<double> pa = Packed<double>(a), pb = Packed<double>(b);
        // Each operand gives its columns before its rows. For the shape 4, 3, 5 the left side is 3
        // columns by 4 rows with a 24-byte row stride, the right 5 columns by 3 rows with 40.
        ASSERT_EQ(SmallMatrixMultiplyDouble(pa.data(), 8 * s.inner, 8, s.inner, s.rows, pb.data(), 8 * s.cols, 8,
                                            s.cols, s.inner, c.data(), 8 * s.cols, 8),
                  SM_OK);
        EXPECT_LT((FromPacked(c, s.rows, s.cols) - a * b).cwiseAbs().maxCoeff(), 1e-14);

        // Single precision: the products of floats are exact in double, so
        // the result is the double sum rounded once.
        std::vector<float> fa = Packed<float>(a), fb = Packed<float>(b);
        std::vector<float> fc(s.rows * s.cols);
        ASSERT_EQ(SmallMatrixMultiplyFloat(fa.data(), 4 * s.inner, 4, s.inner, s.rows, fb.data(), 4 * s.cols, 4,
                                           s.cols, s.inner, fc.data(), 4 * s.cols, 4),
                  SM_OK);
        const MatrixXdR exact = FromPacked(fa, s.rows, s.inner) * FromPacked(fb, s.inner, s.cols);
        // The small absolute term covers sums that cancel to nearly zero, where a purely relative
        // tolerance would shrink to nothing.
        for (int i = 0; i < s.rows * s.cols; ++i)
            EXPECT_NEAR(fc[i], exact.data()[i], 1e-6 * std::fabs(exact.data()[i]) + 1e-7);
    }
}

TEST(SmallMatrixAgreement, RigidMotionInverse)
{
    // Rows are the images of the axes, the last row the translation; points
    // are row vectors, p' = p * M.
    const Eigen::Matrix3d r =
        Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    const Eigen::RowVector3d t(10, -20, 5);
    double m[16] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i * 4 + j] = r(i, j);
    for (int j = 0; j < 3; ++j)
        m[12 + j] = t(j);
    m[15] = 1;

    double inv[16];
    double work[20];
    ASSERT_EQ(SmallMatrixInvertDouble(m, 32, 8, work, inv, 32, 8, 4), SM_OK);
    const Eigen::Matrix3d rt = r.transpose();
    // From p' = p * R + t follows p = p' * R^T - t * R^T, so the last row of the inverse is -t *
    // R^T.
    const Eigen::RowVector3d back = -t * rt;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(inv[i * 4 + j], rt(i, j), 1e-15);
        EXPECT_NEAR(inv[i * 4 + 3], 0.0, 1e-15);
        // Looser than for the rotation part, because the translation elements are of the order of
        // 10 and carry larger rounding errors.
        EXPECT_NEAR(inv[12 + i], back(i), 1e-13);
    }
    EXPECT_NEAR(inv[15], 1.0, 1e-15);

    // The same motion in single precision, through the determinant and the
    // point transform of the callers.
    float mf[16], invf[16], workf[20];
    for (int i = 0; i < 16; ++i)
        mf[i] = static_cast<float>(m[i]);
    float det = 0;
    ASSERT_EQ(SmallMatrixDeterminantFloat(mf, 16, 4, 4, workf, &det), SM_OK);
    // A rotation has determinant 1, and the translation row does not change it.
    EXPECT_NEAR(det, 1.0f, 1e-6f);
    ASSERT_EQ(SmallMatrixInvertFloat(mf, 16, 4, workf, invf, 16, 4, 4), SM_OK);
    // The fourth coordinate 1 makes the translation row count; with 0 only the rotation would
    // apply.
    const float point[4] = {1, 2, 3, 1};
    float moved[4], back4[4];
    ASSERT_EQ(SmallMatrixVectorMultiplyFloat(mf, 16, 4, 4, 4, point, 4, 4, moved, 4), SM_OK);
    ASSERT_EQ(SmallMatrixVectorMultiplyFloat(invf, 16, 4, 4, 4, moved, 4, 4, back4, 4), SM_OK);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(back4[i], point[i], 1e-5f);
}

} // namespace
