/*
 * Implements a dense matrix of doubles and a transform that joins such a matrix with a uniform
 * scale and a translation. Elements lie row after row in one vector, and a second vector holds a
 * pointer to the start of each row, so the pointers must be rebuilt whenever the element storage
 * is replaced. Points are row vectors multiplied from the left, which fixes how rotations are
 * stored and how they compose. The transform applies its matrix first, then the scale, then the
 * translation.
 */
#include "kernel/ReMatrix.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "kernel/ReObject.h"

ReMatrix::ReMatrix(int rows, int cols)
{
    SetSize(rows, cols);
}

// The source's row pointers aim into its own storage, so they are not copied but built again over
// the new data.
ReMatrix::ReMatrix(const ReMatrix& o) : m_nCol(o.m_nCol), m_nRow(o.m_nRow), m_Data(o.m_Data)
{
    RebuildRows();
}

// A moved vector hands over its buffer, so the moved row pointers still aim at the right elements
// and need no rebuild.
ReMatrix::ReMatrix(ReMatrix&& o) noexcept
    : m_nCol(o.m_nCol), m_nRow(o.m_nRow), m_pRows(std::move(o.m_pRows)), m_Data(std::move(o.m_Data))
{
    // Moving leaves the integer counts as they were; clearing them keeps the source a consistent 0
    // by 0 matrix.
    o.m_nCol = o.m_nRow = 0;
    o.m_pRows.clear();
    o.m_Data.clear();
}

ReMatrix& ReMatrix::operator=(const ReMatrix& o)
{
    if (this != &o) {
        m_nCol = o.m_nCol;
        m_nRow = o.m_nRow;
        m_Data = o.m_Data;
        RebuildRows();
    }
    return *this;
}

ReMatrix& ReMatrix::operator=(ReMatrix&& o) noexcept
{
    if (this != &o) {
        m_nCol = o.m_nCol;
        m_nRow = o.m_nRow;
        m_Data = std::move(o.m_Data);
        m_pRows = std::move(o.m_pRows);
        o.m_nCol = o.m_nRow = 0;
        o.m_pRows.clear();
        o.m_Data.clear();
    }
    return *this;
}

// Needs the final counts and element storage. With 4 columns, row 2 starts at element 8.
void ReMatrix::RebuildRows()
{
    m_pRows.resize(static_cast<std::size_t>(m_nRow));
    for (int i = 0; i < m_nRow; ++i)
        m_pRows[i] = m_Data.data() + static_cast<std::size_t>(i) * m_nCol;
}

// Old contents are discarded, not carried over. One count of zero or less empties both, so (3, 0)
// gives a 0 by 0 matrix.
void ReMatrix::SetSize(int rows, int cols)
{
    if (rows <= 0 || cols <= 0)
        rows = cols = 0;
    m_nRow = rows;
    m_nCol = cols;
    m_Data.assign(static_cast<std::size_t>(rows) * cols, 0.0);
    RebuildRows();
}

ReMatrix ReMatrix::Identity(int n)
{
    ReMatrix m(n, n);
    m.SetIdentity();
    return m;
}

void ReMatrix::SetIdentity()
{
    for (int i = 0; i < m_nRow; ++i)
        for (int j = 0; j < m_nCol; ++j)
            m_pRows[i][j] = i == j ? 1.0 : 0.0;
}

bool ReMatrix::IsIdentityMatrix() const
{
    if (m_nRow != m_nCol || m_nRow == 0)
        return false;
    for (int i = 0; i < m_nRow; ++i)
        for (int j = 0; j < m_nCol; ++j)
            if (std::abs(m_pRows[i][j] - (i == j ? 1.0 : 0.0)) > 1e-12)
                return false;
    return true;
}

ReMatrix ReMatrix::GetTransposeMatrix() const
{
    ReMatrix t(m_nCol, m_nRow);
    for (int i = 0; i < m_nRow; ++i)
        for (int j = 0; j < m_nCol; ++j)
            t.m_pRows[j][i] = m_pRows[i][j];
    return t;
}

ReMatrix& ReMatrix::Transpose()
{
    *this = GetTransposeMatrix();
    return *this;
}

// Gauss-Jordan elimination: the row operations that reduce a copy to the identity turn an identity
// into the inverse. This matrix is replaced only at the end, so a return of 0 leaves it unchanged.
int ReMatrix::Inverse()
{
    if (m_nRow != m_nCol || m_nRow == 0)
        return 0;
    const int n = m_nRow;
    ReMatrix a(*this);
    ReMatrix inv = Identity(n);
    // The largest magnitude makes the singularity test relative: with a largest element of 1000, a
    // pivot of 1e-11 or less counts as zero.
    double scale = 0.0;
    for (double v : m_Data)
        scale = std::max(scale, std::abs(v));
    if (scale == 0.0)
        return 0;
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                pivot = r;
        if (std::abs(a[pivot][col]) <= 1e-14 * scale)
            return 0;
        if (pivot != col) {
            for (int j = 0; j < n; ++j) {
                std::swap(a[pivot][j], a[col][j]);
                std::swap(inv[pivot][j], inv[col][j]);
            }
        }
        // Kept aside because the loop divides the pivot itself, making it 1 while later columns
        // still need the old value.
        const double d = a[col][col];
        for (int j = 0; j < n; ++j) {
            a[col][j] /= d;
            inv[col][j] /= d;
        }
        // Rows above the pivot are cleared as well as those below, so no back substitution
        // follows.
        for (int r = 0; r < n; ++r) {
            if (r == col)
                continue;
            const double f = a[r][col];
            if (f == 0.0)
                continue;
            for (int j = 0; j < n; ++j) {
                a[r][j] -= f * a[col][j];
                inv[r][j] -= f * inv[col][j];
            }
        }
    }
    *this = std::move(inv);
    return 1;
}

// A singular or non-square matrix gives an empty one, which callers can tell by its row count of
// 0.
ReMatrix ReMatrix::GetInverseMatrix() const
{
    ReMatrix m(*this);
    if (!m.Inverse())
        return ReMatrix();
    return m;
}

ReMatrix ReMatrix::MultiplyMatrices(const ReMatrix& a, const ReMatrix& b)
{
    if (a.m_nCol != b.m_nRow || a.m_nRow == 0 || b.m_nCol == 0)
        return ReMatrix();
    ReMatrix r(a.m_nRow, b.m_nCol);
    for (int i = 0; i < a.m_nRow; ++i)
        for (int j = 0; j < b.m_nCol; ++j) {
            long double sum = 0.0L;
            for (int k = 0; k < a.m_nCol; ++k)
                sum += static_cast<long double>(a.m_pRows[i][k]) * b.m_pRows[k][j];
            r.m_pRows[i][j] = static_cast<double>(sum);
        }
    return r;
}

// Unlike MultiplyMatrices, a size mismatch leaves this matrix as it was instead of giving an empty
// one.
ReMatrix& ReMatrix::operator*=(const ReMatrix& other)
{
    if (m_nCol == other.m_nRow && m_nRow != 0)
        *this = MultiplyMatrices(*this, other);
    return *this;
}

// The angle is in radians. A quarter turn about z has c = 0, s = 1 and t = 1, so m[0][1] is 1 and
// (1, 0, 0) turns to (0, 1, 0).
ReMatrix ReMatrix::s_GetRotationMatrix(double angle, const ReVector<double>& axis)
{
    ReVector<double> u = axis.Normalized();
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    const double x = u[0], y = u[1], z = u[2];
    // Column-vector rotation R (right-hand rule), stored transposed so that
    // row vectors turn the same way under v * M.
    const double r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                            {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                            {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    ReMatrix m(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = r[j][i];
    return m;
}

ReMatrix ReMatrix::s_GetRotationMatrix(const ReVector<double>& a, const ReVector<double>& b)
{
    ReVector<double> ua = a.Normalized(), ub = b.Normalized();
    ReVector<double> axis = ua.Cross(ub);
    const double cosA = std::clamp(ua.Dot(ub), -1.0, 1.0);
    // Parallel directions have no usable cross product, so the sign of the cosine tells equal from
    // opposite.
    if (axis.Length() < 1e-12) {
        if (cosA > 0)
            return Identity(3);
        // Opposite directions: half turn about any axis perpendicular to a.
        ReVector<double> other = std::abs(ua[0]) < 0.9 ? ReVector<double>(1, 0, 0) : ReVector<double>(0, 1, 0);
        // The helper is x unless ua lies close to x, which keeps the cross product well away from
        // zero length.
        return s_GetRotationMatrix(std::numbers::pi, ua.Cross(other));
    }
    // The cross product's length is the sine; atan2 stays accurate near 0 and pi, where an arc
    // cosine loses digits.
    return s_GetRotationMatrix(std::atan2(axis.Length(), cosA), axis);
}

// Reads a 3 by 3 part without checking the size; ApplyToPoint checks it before calling.
ReVector<double> ReMatrix::Apply(const ReVector<double>& v) const
{
    ReVector<double> r;
    for (int j = 0; j < 3; ++j)
        r[j] = v[0] * m_pRows[0][j] + v[1] * m_pRows[1][j] + v[2] * m_pRows[2][j];
    return r;
}

int ReMatrix::Save(ReArchiveWriter& ar) const
{
    ar.Write<std::int32_t>(m_nRow);
    ar.Write<std::int32_t>(m_nCol);
    ar.WriteVector(m_Data);
    return 1;
}

int ReMatrix::Load(ReArchiveReader& ar)
{
    int rows = ar.Read<std::int32_t>();
    int cols = ar.Read<std::int32_t>();
    std::vector<double> data;
    ar.ReadVector(data);
    // The element count must match the stored sizes, or row pointers would run past the data.
    if (!ar.Ok() || rows < 0 || cols < 0 || data.size() != static_cast<std::size_t>(rows) * cols) {
        ar.Fail();
        return 0;
    }
    m_nRow = rows;
    m_nCol = cols;
    m_Data = std::move(data);
    RebuildRows();
    return 1;
}

void ReXform::GetRotation(double gl[16]) const
{
    for (int i = 0; i < 16; ++i)
        gl[i] = 0.0;
    // A matrix that is not 3 by 3 counts as the identity. Translation goes in unscaled, matching
    // ApplyToPoint.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            gl[i * 4 + j] = (m_Matrix.GetRowNum() == 3 && m_Matrix.GetColNum() == 3 ? m_Matrix[i][j] : (i == j)) * m_dScale;
    gl[12] = m_Translation[0];
    gl[13] = m_Translation[1];
    gl[14] = m_Translation[2];
    gl[15] = 1.0;
}

ReVector<double> ReXform::ApplyToPoint(const ReVector<double>& p) const
{
    ReVector<double> r = p;
    if (m_Matrix.GetRowNum() == 3 && m_Matrix.GetColNum() == 3 && !m_Matrix.IsIdentityMatrix())
        r = m_Matrix.Apply(p);
    if (std::abs(m_dScale - 1.0) > 1e-8)
        r *= m_dScale;
    if (!m_Translation.IsZero())
        r += m_Translation;
    return r;
}

int ReXform::Save(ReArchiveWriter& ar) const
{
    ReWriteVersion(ar, 1);
    m_Matrix.Save(ar);
    ar.WriteBytes(m_Translation.Array(), sizeof(double) * 3);
    ar.Write(m_dScale);
    return 1;
}

int ReXform::Load(ReArchiveReader& ar)
{
    if (!ReReadVersion(ar, 1))
        return 0;
    // Everything is read into locals first, so a failed load leaves the transform unchanged.
    ReMatrix m;
    if (!m.Load(ar))
        return 0;
    ReVector<double> t;
    ar.ReadBytes(t.Array(), sizeof(double) * 3);
    double s = ar.Read<double>();
    if (!ar.Ok())
        return 0;
    m_Matrix = std::move(m);
    m_Translation = t;
    m_dScale = s;
    return 1;
}
