// Exact results of the matrix operations on small cases whose values are
// fixed to the bit, including signed zeros and the threshold edges of the
// determinant and the inverses.  Each row of the table runs one operation
// through its dispatch stub and compares every output bit for bit.
#include "MatrixTestUtil.h"

#include "matrix/SmallMatrix.h"
#include "matrix/SmallMatrixCpu.h"
#include "matrix/SmallMatrixDispatch.h"

#include <functional>
#include <string>

using namespace matrixtest;

namespace
{

using Values = std::vector<double>;

struct Result
{
    // A failing status normally comes with empty values, but the determinant helper returns its
    // single value whatever the status.
    SmallMatrixStatus status;
    Values values;
};

struct ExactCase
{
    std::string name;
    // The call is deferred until the test loop runs it, long after the table was built, so a
    // lambda must capture by value whatever local data it needs.
    std::function<Result()> run;
    SmallMatrixStatus status;
    Values expected; // empty: the destination must be left untouched
    // Off-diagonal zeros whose sign follows from the cofactor formulas are
    // compared by value where only the values are of interest.
    bool zeroSignMatters = true;
};

ExactCase ByValue(ExactCase c)
{
    // Works on a copy and returns it, so a row can be marked in place inside an initializer list.
    c.zeroSignMatters = false;
    return c;
}

Values Diagonal(const Values& d)
{
    const std::size_t n = d.size();
    Values m(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        m[i * n + i] = d[i];
    return m;
}

Values Identity(int n)
{
    return Diagonal(Values(n, 1.0));
}

Values Scaled(Values m, double s)
{
    for (double& v : m)
        v *= s;
    return m;
}

template <class T>
std::vector<T> As(const Values& v)
{
    // Narrowing to float rounds each value, so 0.01 or 1e-8 reaches the routine as the nearest
    // float. Signed zeros and NaN survive the conversion.
    return std::vector<T>(v.begin(), v.end());
}

// Outputs as doubles; a destination still holding its sentinels reads as {}.
template <class T>
Values Read(const std::vector<T>& out)
{
    // Only a wholly untouched destination reads as empty. If a failing routine had written even
    // one element, all the values would come back and the size check against an empty expectation
    // would fail.
    if (AllSentinel(out.data(), out.size()))
        return {};
    return Values(out.begin(), out.end());
}

Result Determinant(int n, const Values& m)
{
    std::vector<float> src = As<float>(m);
    // The scratch area holds n * (n + 1) elements, as in the inverse helper. All strides passed to
    // the routines are in bytes: 4 * n from row to row and 4 from element to element.
    std::vector<float> work(n * (n + 1));
    // Starts from the sentinel because many cases expect 0.0, and a result that was never written
    // must not pass for one.
    float result = SentinelFloat();
    const SmallMatrixStatus s =
        SmallMatrixDeterminantFloat(src.data(), 4 * n, 4, n, work.data(), &result);
    return {s, {result}};
}

template <class T>
Result Invert(int n, const Values& m)
{
    std::vector<T> src = As<T>(m);
    std::vector<T> work(n * n + n);
    // Filled with sentinels so that Read can tell a refused inversion, which must leave the
    // destination alone, from one that wrote results.
    std::vector<T> dst = Sentinels<T>(n * n);
    const int u = sizeof(T);
    SmallMatrixStatus s;
    if constexpr (sizeof(T) == 4)
        s = SmallMatrixInvertFloat(src.data(), u * n, u, work.data(), dst.data(), u * n, u, n);
    else
        s = SmallMatrixInvertDouble(src.data(), u * n, u, work.data(), dst.data(), u * n, u, n);
    return {s, Read(dst)};
}

// rows x inner times inner x cols, packed.
template <class T>
Result Multiply(int rows, int inner, int cols, const Values& a, const Values& b)
{
    std::vector<T> left = As<T>(a);
    std::vector<T> right = As<T>(b);
    // With an inner size of 0 both vectors are empty and data() may be null. One element gives the
    // routine a real pointer, and the stride below uses max(inner, 1) for the same case so that it
    // is not zero.
    left.resize(std::max<std::size_t>(left.size(), 1));
    right.resize(std::max<std::size_t>(right.size(), 1));
    std::vector<T> dst = Sentinels<T>(rows * cols);
    const int u = sizeof(T);
    SmallMatrixStatus s;
    if constexpr (sizeof(T) == 4)
        s = SmallMatrixMultiplyFloat(left.data(), u * std::max(inner, 1), u, inner, rows,
                                     right.data(), u * cols, u, cols, inner, dst.data(), u * cols,
                                     u);
    else
        s = SmallMatrixMultiplyDouble(left.data(), u * std::max(inner, 1), u, inner, rows,
                                      right.data(), u * cols, u, cols, inner, dst.data(),
                                      u * cols, u);
    return {s, Read(dst)};
}

// Row vector x (length rows) times the rows x cols matrix m stored in rows
// of `stride` floats.
Result VectorTimesMatrix(const Values& x, int rows, int cols, int stride, const Values& m)
{
    // The stride may be larger than the column count. The vector's length is passed on its own,
    // next to the matrix's row count.
    std::vector<float> vector = As<float>(x);
    std::vector<float> matrix = As<float>(m);
    std::vector<float> dst = Sentinels<float>(cols);
    const SmallMatrixStatus s =
        SmallMatrixVectorMultiplyFloat(matrix.data(), 4 * stride, 4, cols, rows, vector.data(), 4,
                                       static_cast<int>(x.size()), dst.data(), 4);
    return {s, Read(dst)};
}

Result Divide(double divisor, Values v)
{
    // The division works in place on the local copy of v, so no sentinels are involved: an element
    // left alone would show up as its input value.
    const SmallMatrixStatus s =
        SmallVectorDivideScalarDouble(divisor, v.data(), static_cast<int>(v.size()));
    return {s, v};
}

Values TwoEqualRows7()
{
    // Rows 2 and 5 both become 1 to 7. Clearing column 2 subtracts one from the other with factor
    // 1 and leaves row 5 exactly zero, so column 5 has no usable pivot and the singularity is
    // found without rounding error.
    Values m = Identity(7);
    for (int c = 0; c < 7; ++c)
        m[5 * 7 + c] = m[2 * 7 + c] = c + 1.0;
    return m;
}

Values CyclicShift8()
{
    // Every diagonal element is 0, so elimination cannot begin without a row exchange. One cycle
    // of length 8 equals seven exchanges, an odd number, which makes the determinant -1.
    Values m(64, 0.0);
    for (int r = 0; r < 7; ++r)
        m[r * 8 + r + 1] = 1.0;
    m[7 * 8 + 0] = 1.0;
    return m;
}

Values IdentityWithCorner(int n, double corner)
{
    Values m = Identity(n);
    // Sets the elements (0,1) and (1,0), so n must be at least 2. With 1e-20 their product, 1e-40,
    // vanishes when subtracted from 1.
    m[1] = m[n] = corner;
    return m;
}

Values SumOfIndices(int n)
{
    // Each row is a row of equal numbers plus 0, 1, 2 and so on, so the rank is at most 2. Order 2
    // gives [[0,1],[1,2]] with determinant -1 and can be inverted, while every order from 3 up is
    // singular.
    Values m(n * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            m[r * n + c] = r + c;
    return m;
}

Values LastDiagonal(int n, double last)
{
    // Placing the small value last tests the final pivot, which has a stricter rule than the
    // earlier ones. FirstDiagonal is the counterpart for an earlier pivot.
    Values d(n, 1.0);
    d[n - 1] = last;
    return Diagonal(d);
}

Values FirstDiagonal(int n, double first)
{
    Values d(n, 1.0);
    d[0] = first;
    return Diagonal(d);
}

Values WithNaN(Values m, std::size_t at)
{
    m[at] = kNaN;
    return m;
}

// eps, 2^-23, is the single-precision pivot threshold. p52 is the reciprocal of the
// double-precision threshold 2^-52 and therefore the expected inverse of an element lying exactly
// on it.
constexpr double eps = 0x1p-23;
constexpr double p52 = 0x1p52;

std::vector<ExactCase> Cases()
{
    // The thresholds apply to single pivots, not to the product. An earlier pivot equal to eps
    // passes, so diag(eps,1) gives eps, but a last pivot must be greater, so diag(1,eps) gives 0.
    // In diag(1e-8,1e8) the product is 1, yet the first pivot is below eps and the result is 0.
    // The determinant still reports SM_OK in these cases. The inverse instead returns
    // SM_ERR_SINGULAR and writes nothing.
    std::vector<ExactCase> cases = {
        // Determinant, order 1: the last pivot must exceed the threshold.
        {"det 2.5", [] { return Determinant(1, {2.5}); }, SM_OK, {2.5}},
        {"det -3", [] { return Determinant(1, {-3}); }, SM_OK, {-3}},
        {"det eps", [] { return Determinant(1, {eps}); }, SM_OK, {0.0}},
        {"det -eps", [] { return Determinant(1, {-eps}); }, SM_OK, {0.0}},
        {"det NaN", [] { return Determinant(1, {kNaN}); }, SM_OK, {0.0}},
        // Order 2: pivoting, ties and the two thresholds.
        {"det [[2,1],[4,3]]", [] { return Determinant(2, {2, 1, 4, 3}); }, SM_OK, {2}},
        {"det swap", [] { return Determinant(2, {0, 1, 1, 0}); }, SM_OK, {-1}},
        {"det tie keeps row", [] { return Determinant(2, {-1, 2, 1, 3}); }, SM_OK, {-5}},
        {"det diag(eps,1)", [] { return Determinant(2, Diagonal({eps, 1})); }, SM_OK, {eps}},
        {"det diag(1,eps)", [] { return Determinant(2, Diagonal({1, eps})); }, SM_OK, {0.0}},
        {"det diag(1e-8,1e-8)", [] { return Determinant(2, Diagonal({1e-8, 1e-8})); }, SM_OK, {0.0}},
        {"det diag(1e-8,1e8)", [] { return Determinant(2, Diagonal({1e-8, 1e8})); }, SM_OK, {0.0}},
        // Closed forms: no threshold at all.
        {"det order 3", [] { return Determinant(3, {1, 2, 3, 4, 5, 6, 7, 8, 10}); }, SM_OK, {-3}},
        {"det zero order 3", [] { return Determinant(3, Values(9, 0.0)); }, SM_OK, {0.0}},
        {"det diag(eps/4,1,1)", [] { return Determinant(3, Diagonal({eps / 4, 1, 1})); }, SM_OK,
         {eps / 4}},
        {"det identity 4", [] { return Determinant(4, Identity(4)); }, SM_OK, {1}},
        {"det diag order 5", [] { return Determinant(5, Diagonal({1, 2, 3, 4, 5})); }, SM_OK,
         {120}},
        {"det order 6 rows swapped",
         [] {
             // The diagonal alone gives 720. Exchanging the first two rows must turn exactly the
             // sign.
             Values m = Diagonal({1, 2, 3, 4, 5, 6});
             for (int c = 0; c < 6; ++c)
                 std::swap(m[c], m[6 + c]);
             return Determinant(6, m);
         },
         SM_OK, {-720}},
        // Order 7: elimination with every pivot tested.
        {"det identity 7", [] { return Determinant(7, Identity(7)); }, SM_OK, {1}},
        {"det eps in column 4", [] { return Determinant(7, Diagonal({1, 1, 1, eps, 1, 1, 1})); },
         SM_OK, {eps}},
        {"det eps/2 in column 4",
         [] { return Determinant(7, Diagonal({1, 1, 1, eps / 2, 1, 1, 1})); }, SM_OK, {0.0}},
        {"det eps last", [] { return Determinant(7, LastDiagonal(7, eps)); }, SM_OK, {0.0}},
        {"det two equal rows", [] { return Determinant(7, TwoEqualRows7()); }, SM_OK, {0.0}},
        {"det NaN order 7", [] { return Determinant(7, WithNaN(Identity(7), 30)); }, SM_OK,
         {0.0}},
        {"det cyclic shift 8", [] { return Determinant(8, CyclicShift8()); }, SM_OK, {-1}},

        // Single-precision inverse, order 1 in the entry.
        {"inv 4", [] { return Invert<float>(1, {4}); }, SM_OK, {0.25}},
        {"inv -4", [] { return Invert<float>(1, {-4}); }, SM_OK, {-0.25}},
        {"inv -2", [] { return Invert<float>(1, {-2}); }, SM_OK, {-0.5}},
        {"inv eps", [] { return Invert<float>(1, {eps}); }, SM_ERR_SINGULAR, {}},
        {"inv -eps", [] { return Invert<float>(1, {-eps}); }, SM_ERR_SINGULAR, {}},
        {"inv +0", [] { return Invert<float>(1, {0.0}); }, SM_ERR_SINGULAR, {}},
        {"inv -0", [] { return Invert<float>(1, {-0.0}); }, SM_ERR_SINGULAR, {}},
        {"inv NaN", [] { return Invert<float>(1, {kNaN}); }, SM_ERR_SINGULAR, {}},
        // Order 2: cofactors by elimination, a small cofactor counts as 0.
        {"inv [[2,1],[4,3]]", [] { return Invert<float>(2, {2, 1, 4, 3}); }, SM_OK,
         {1.5, -0.5, -2, 1}},
        {"inv swap", [] { return Invert<float>(2, {0, 1, 1, 0}); }, SM_OK, {-0.0, 1, 1, -0.0}},
        {"inv singular 2", [] { return Invert<float>(2, {2, 1, 4, 2}); }, SM_ERR_SINGULAR, {}},
        {"inv tiny cofactor", [] { return Invert<float>(2, {1, 1e-8, 0, 1}); }, SM_OK,
         {1, -0.0, -0.0, 1}},
        // Closed forms: one absolute test of the determinant.
        {"inv 0.01 I4", [] { return Invert<float>(4, Scaled(Identity(4), 0.01)); },
         SM_ERR_SINGULAR, {}},
        ByValue({"inv 0.02 I4", [] { return Invert<float>(4, Scaled(Identity(4), 0.02)); }, SM_OK,
         Scaled(Identity(4), 50)}),
        ByValue({"inv diag(-1,1,1,1)", [] { return Invert<float>(4, Diagonal({-1, 1, 1, 1})); }, SM_OK,
         Diagonal({-1, 1, 1, 1})}),
        {"inv 0.01 I6", [] { return Invert<float>(6, Scaled(Identity(6), 0.01)); },
         SM_ERR_SINGULAR, {}},
        ByValue({"inv 0.01 I7", [] { return Invert<float>(7, Scaled(Identity(7), 0.01)); }, SM_OK,
         Scaled(Identity(7), 100)}),
        {"inv two equal rows", [] { return Invert<float>(7, TwoEqualRows7()); }, SM_ERR_SINGULAR,
         {}},

        // Double-precision inverse: threshold 2^-52.
        {"invd 4", [] { return Invert<double>(1, {4}); }, SM_OK, {0.25}},
        {"invd 2^-52", [] { return Invert<double>(1, {0x1p-52}); }, SM_ERR_SINGULAR, {}},
        {"invd 2^-51", [] { return Invert<double>(1, {0x1p-51}); }, SM_OK, {0x1p51}},
        {"invd first 2^-52, order 2", [] { return Invert<double>(2, FirstDiagonal(2, 0x1p-52)); },
         SM_OK, {p52, -0.0, -0.0, 0.0}},
        {"invd sum of indices 2", [] { return Invert<double>(2, SumOfIndices(2)); }, SM_OK,
         {-2, 1, 1, -0.0}},
        {"invd corner 1e-20, order 2", [] { return Invert<double>(2, IdentityWithCorner(2, 1e-20)); },
         SM_OK, {1, -0.0, -0.0, 1}},
    };

    // Orders 3 to 6 accept |det| = 2^-52 and compute exactly; order 2 and
    // orders from 7 fail a last pivot of 2^-52.  2^-53 fails everywhere.
    for (int n : {2, 3, 4, 5, 6, 7, 8})
    {
        // The lambdas below capture n by value because they run after this loop and this function
        // have ended.
        const std::string order = " order " + std::to_string(n);
        // Orders 3 to 6 test the whole determinant once, while the others test pivots. This is why
        // the same element 2^-52 in last place is accepted for some orders and refused for others.
        const bool closed = n >= 3 && n <= 6;
        // The off-diagonal zeros may come out with either sign, so an accepted inverse is compared
        // by value.
        cases.push_back(ByValue({"invd last 2^-52" + order,
                                 [n] { return Invert<double>(n, LastDiagonal(n, 0x1p-52)); },
                                 closed ? SM_OK : SM_ERR_SINGULAR,
                                 closed ? LastDiagonal(n, p52) : Values{}}));
        cases.push_back({"invd last 2^-53" + order,
                         [n] { return Invert<double>(n, LastDiagonal(n, 0x1p-53)); },
                         SM_ERR_SINGULAR, {}});
        // Order 2 has its own rows above because it behaves differently. Its index-sum matrix is
        // invertible, and with 2^-52 in first place the cofactor of that size counts as 0, so the
        // last element of the inverse is 0 and not 1.
        if (n >= 3)
        {
            cases.push_back(ByValue({"invd first 2^-52" + order,
                                     [n] { return Invert<double>(n, FirstDiagonal(n, 0x1p-52)); },
                                     SM_OK, FirstDiagonal(n, p52)}));
            cases.push_back({"invd sum of indices" + order,
                             [n] { return Invert<double>(n, SumOfIndices(n)); }, SM_ERR_SINGULAR,
                             {}});
        }
    }

    // 2^24 + 1 does not fit in a float and rounds back to 2^24. Summed in order, these terms give
    // 0 in single precision and 1 in a wider running sum.
    Values f = {16777216, 1, -16777216};
    Values negZero3 = Values(9, -0.0);
    // The zero signs tell the code paths apart. The general path starts its sum at +0, and +0 plus
    // -0 is +0. The unrolled path adds only the products, and -0 plus -0 stays -0. In the division
    // rows, 49 times the rounded 1/49 falls just short of 1. An infinite divisor gives +0 for
    // every element, where multiplying by a zero reciprocal would make NaN from infinity and -0
    // from -3.
    const std::vector<ExactCase> more = {
        // Products: terms in ascending order, one sum per element, carried
        // wider than single precision.
        {"mul 2x3 by 3x2", [] { return Multiply<float>(2, 3, 2, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}); },
         SM_OK, {58, 64, 139, 154}},
        {"mul wide running sum", [f] { return Multiply<float>(1, 3, 1, f, {1, 1, 1}); }, SM_OK, {1}},
        {"mul empty inner", [] { return Multiply<float>(2, 0, 3, {}, {}); }, SM_OK, Values(6, 0.0)},
        {"mul -0 general path", [] { return Multiply<float>(2, 2, 2, {1, 1, 1, 1}, Values(4, -0.0)); },
         SM_OK, Values(4, 0.0)},
        {"mul -0 unrolled", [] { return Multiply<float>(3, 3, 3, Values(9, 1.0), Values(9, -0.0)); },
         SM_OK, Values(9, -0.0)},
        {"muld -0 general path", [] { return Multiply<double>(2, 2, 2, {1, 1, 1, 1}, Values(4, -0.0)); },
         SM_OK, Values(4, 0.0)},
        {"muld -0 unrolled", [] { return Multiply<double>(3, 3, 3, Values(9, 1.0), Values(9, -0.0)); },
         SM_OK, Values(9, -0.0)},
        {"muld 1x1", [] { return Multiply<double>(1, 1, 1, {3}, {-7}); }, SM_OK, {-21}},
        {"muld 2x3 by 3x2", [] { return Multiply<double>(2, 3, 2, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}); },
         SM_OK, {58, 64, 139, 154}},
        {"muld -0 element times identity",
         [] {
             // The -0 meets products that are +0, such as 2 * 0, so the element comes out as +0
             // even on the unrolled path.
             Values m = {2, -0.0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
             return Multiply<double>(4, 4, 4, m, Identity(4));
         },
         SM_OK, {2, 0.0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},

        // Row vector times matrix.
        {"vec translate",
         [] {
             // The fourth row acts as a translation because the vector ends in 1: the first result
             // is 1 * 1 + 1 * 10 = 11.
             Values m = Identity(4);
             m[12] = 10;
             m[13] = 20;
             m[14] = 30;
             return VectorTimesMatrix({1, 2, 3, 1}, 4, 4, 4, m);
         },
         SM_OK, {11, 22, 33, 1}},
        {"vec 3 of 4 columns",
         [] {
             // The matrix holds 1 to 16 in rows of four, so column 0 sums to 1 + 5 + 9 + 13 = 28.
             // Stepping by three columns instead of the stride would mix the columns.
             Values m(16);
             for (int i = 0; i < 16; ++i)
                 m[i] = i + 1;
             return VectorTimesMatrix({1, 1, 1, 1}, 4, 3, 4, m);
         },
         SM_OK, {28, 32, 36}},
        {"vec -0 unrolled", [] { return VectorTimesMatrix({1, 1, 1, 1}, 4, 4, 4, Values(16, -0.0)); },
         SM_OK, Values(4, -0.0)},
        {"vec -0 general path", [] { return VectorTimesMatrix({1, 1, 1, 1}, 4, 3, 4, Values(16, -0.0)); },
         SM_OK, Values(3, 0.0)},

        // Division multiplies by the rounded reciprocal.
        {"49/49", [] { return Divide(49.0, {49.0}); }, SM_OK, {0.9999999999999999}},
        {"5/3", [] { return Divide(3.0, {5.0}); }, SM_OK, {1.6666666666666665}},
        {"by infinity", [] { return Divide(kInf, {kInf, kNaN, -3.0}); }, SM_OK, {0.0, 0.0, 0.0}},
        {"by -infinity", [] { return Divide(-kInf, {-1.0, 2.0}); }, SM_OK, {0.0, 0.0}},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

TEST(SmallMatrixExactValues, EveryCaseToTheBit)
{
    for (const ExactCase& c : Cases())
    {
        const Result r = c.run();
        EXPECT_EQ(r.status, c.status) << c.name;
        // This has to stop the test, since the loop below indexes both vectors. It also catches a
        // destination that was written when none should be, or the reverse.
        ASSERT_EQ(r.values.size(), c.expected.size()) << c.name;
        // The == in the relaxed form lets +0 match -0. The second half covers values that never
        // compare equal to themselves, such as NaN.
        for (std::size_t i = 0; i < r.values.size(); ++i)
            EXPECT_TRUE(c.zeroSignMatters ? SameValue(r.values[i], c.expected[i])
                                          : (r.values[i] == c.expected[i] ||
                                             SameValue(r.values[i], c.expected[i])))
                << c.name << " [" << i << "]: " << r.values[i] << " expected " << c.expected[i];
    }
}

// The vector-unit variants of the determinant: the same values on exact
// cases, and SM_ERR_SINGULAR from the contiguous workers of variants 1 and 2
// where the elimination stops at a pivot.
class SmallMatrixSelectedVariant : public ::testing::TestWithParam<int>
{
protected:
    // The exact-value table expects the wide running sum of variant 0, so a vector variant left
    // selected would change its results.
    void TearDown() override { SmallMatrixVariantIndex.store(0); }
};

TEST_P(SmallMatrixSelectedVariant, DeterminantStatusesAndExactValues)
{
    const int variant = GetParam();
    // The position in this array is the variant number: codes[i] is a processor code that selects
    // variant i.
    const int codes[] = {SM_CPU_UNKNOWN, SM_CPU_FAMILY6_SSE, SM_CPU_FAMILY6_SSE2, SM_CPU_OTHER_SSE3};
    ASSERT_EQ(SmallMatrixSetCpuType(codes[variant]), SM_OK);
    const bool reportsSingular = variant == 1 || variant == 2;

    struct Row
    {
        int n;
        Values m;
        double det;
        // Tells the two kinds of zero apart. Where elimination stops, variants 1 and 2 report
        // SM_ERR_SINGULAR on packed input, yet the determinant must still be written as 0.
        bool stopsAtPivot;
    };
    const Row rows[] = {
        {1, {eps}, 0.0, true},
        {1, {-3}, -3, false},
        {2, Diagonal({1, eps}), 0.0, true},
        {2, {-1, 2, 1, 3}, -5, false},
        {3, {1, 2, 3, 4, 5, 6, 7, 8, 10}, -3, false},
        {3, Diagonal({eps / 4, 1, 1}), eps / 4, false},
        {4, Identity(4), 1, false},
        {5, Diagonal({1, 2, 3, 4, 5}), 120, false},
        {6, Diagonal({1, 2, 3, 4, 5, 6}), 720, false},
        {7, Diagonal({1, 1, 1, eps, 1, 1, 1}), eps, false},
        {7, TwoEqualRows7(), 0.0, true},
        {8, CyclicShift8(), -1, false},
    };
    for (const Row& r : rows)
    {
        // Packed (contiguous worker) and with every other float (strided).
        std::vector<float> packed = As<float>(r.m);
        // The elements go to the even positions, 8 bytes apart, which takes the call away from the
        // contiguous workers. The values must agree, but the status is now SM_OK for every row,
        // including those that stop at a pivot.
        std::vector<float> spread(2 * r.m.size());
        for (std::size_t i = 0; i < r.m.size(); ++i)
            spread[2 * i] = packed[i];
        std::vector<float> work(r.n * (r.n + 1));
        float det = SentinelFloat();
        EXPECT_EQ(SmallMatrixDeterminantFloat(packed.data(), 4 * r.n, 4, r.n, work.data(), &det),
                  r.stopsAtPivot && reportsSingular ? SM_ERR_SINGULAR : SM_OK)
            << "variant " << variant << " order " << r.n;
        EXPECT_EQ(det, static_cast<float>(r.det)) << "variant " << variant << " order " << r.n;
        // Without this reset the value from the packed call would still be there and could hide a
        // strided call that wrote nothing.
        det = SentinelFloat();
        EXPECT_EQ(SmallMatrixDeterminantFloat(spread.data(), 8 * r.n, 8, r.n, work.data(), &det), SM_OK);
        EXPECT_EQ(det, static_cast<float>(r.det)) << "variant " << variant << " order " << r.n;
    }
}

// The parameters apply to every TEST_P of this fixture, including the one defined after this line.
INSTANTIATE_TEST_SUITE_P(EveryVariant, SmallMatrixSelectedVariant, ::testing::Values(0, 1, 2, 3));

// Products of the vector-unit variants round every step to single precision:
// the same exact values, but a running sum no wider than a float.
TEST_P(SmallMatrixSelectedVariant, SinglePrecisionProducts)
{
    const int variant = GetParam();
    const int codes[] = {SM_CPU_UNKNOWN, SM_CPU_FAMILY6_SSE, SM_CPU_FAMILY6_SSE2, SM_CPU_OTHER_SSE3};
    ASSERT_EQ(SmallMatrixSetCpuType(codes[variant]), SM_OK);
    // The terms 2^24, 1 and -2^24 leave 1 only if the sum is carried wider than a float, which of
    // the four variants only variant 0 does.
    const double wide = variant == 0 ? 1.0 : 0.0;
    const Values f = {16777216, 1, -16777216};

    const Result general = Multiply<float>(1, 3, 1, f, {1, 1, 1});
    EXPECT_EQ(general.values, Values{wide});
    // The 3 x 3 matrix of ones sends the same three terms down each column on the unrolled path.
    // The two-column call below repeats this on the general path, with a stride of 3.
    const Result unrolled = VectorTimesMatrix(f, 3, 3, 3, Values(9, 1.0));
    EXPECT_EQ(unrolled.values, Values(3, wide));
    const Result vectorGeneral = VectorTimesMatrix(f, 3, 2, 3, Values(9, 1.0));
    EXPECT_EQ(vectorGeneral.values, Values(2, wide));

    const Result exact = Multiply<float>(2, 3, 2, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12});
    EXPECT_EQ(exact.values, (Values{58, 64, 139, 154}));
    // The zero signs follow the code path and not the variant: -0 for the unrolled 3 x 3 product
    // and +0 for the general 2 x 2 one. The bits are compared because == treats both zeros as
    // equal.
    const Result negativeZero = Multiply<float>(3, 3, 3, Values(9, 1.0), Values(9, -0.0));
    for (double v : negativeZero.values)
        EXPECT_EQ(Bits(v), Bits(-0.0));
    const Result positiveZero = Multiply<float>(2, 2, 2, {1, 1, 1, 1}, Values(4, -0.0));
    for (double v : positiveZero.values)
        EXPECT_EQ(Bits(v), Bits(0.0));
}

TEST(SmallMatrixDeterminantKernels, FixedOrders)
{
    using Kernel = SmallMatrixStatus (*)(const float*, int, float*);
    // The first index picks the variant 1 or variant 2 kernels and the second is the order minus
    // 3.
    const Kernel kernels[2][4] = {
        {SmallMatrixDeterminantFloatVariant1Size3, SmallMatrixDeterminantFloatVariant1Size4,
         SmallMatrixDeterminantFloatVariant1Size5, SmallMatrixDeterminantFloatVariant1Size6},
        {SmallMatrixDeterminantFloatVariant2Size3, SmallMatrixDeterminantFloatVariant2Size4,
         SmallMatrixDeterminantFloatVariant2Size5, SmallMatrixDeterminantFloatVariant2Size6}};
    for (const auto& copy : kernels)
    {
        for (int n = 3; n <= 6; ++n)
        {
            // Rows of 8 floats: the row stride is larger than the row.
            auto run = [&](const Values& m) {
                // The five or fewer spare floats in each row keep their sentinels, so a kernel
                // that ignored the 32-byte stride or read past a row would pick them up.
                std::vector<float> stored(8 * n, SentinelFloat());
                for (int r = 0; r < n; ++r)
                    for (int c = 0; c < n; ++c)
                        stored[8 * r + c] = static_cast<float>(m[r * n + c]);
                float det = SentinelFloat();
                EXPECT_EQ(copy[n - 3](stored.data(), 32, &det), SM_OK);
                return det;
            };
            EXPECT_EQ(run(Identity(n)), 1.0f) << n;
            Values m(n * n);
            // Produces whole numbers from -2 to 2 and adds 6 on the diagonal, where i is a
            // multiple of n + 1. For example, element 0 is 3 - 2 + 6 = 7 and element 1 is 0 - 2 =
            // -2. Small integers make the exact comparisons below reasonable.
            for (int i = 0; i < n * n; ++i)
                m[i] = (i * 7 + 3) % 5 - 2 + (i % (n + 1) == 0 ? 6 : 0);
            const float det = run(m);
            // The exchange test below would prove nothing for a zero determinant, since 0 equals
            // -0.
            EXPECT_NE(det, 0.0f) << n;
            for (int c = 0; c < n; ++c)
                std::swap(m[c], m[n + c]);
            EXPECT_EQ(run(m), -det) << n; // two rows exchanged
            // Rows 0 and 1 are already exchanged here. Copying row 1 over row 0 makes them equal,
            // and the terms must then cancel to exactly 0.
            for (int c = 0; c < n; ++c)
                m[c] = m[n + c];
            EXPECT_EQ(run(m), 0.0f) << n; // two equal rows
        }
        // The same order 3 kernel now runs on packed rows with a stride of 12 bytes, so the stride
        // argument is really used. The result is 2 * 3 * 4 = 24.
        std::vector<float> d3 = {2, 0, 0, 0, 3, 0, 0, 0, 4};
        float det = 0;
        ASSERT_EQ(copy[0](d3.data(), 12, &det), SM_OK);
        EXPECT_EQ(det, 24.0f);
    }
}

} // namespace
