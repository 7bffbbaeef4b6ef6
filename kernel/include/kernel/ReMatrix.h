// Dense matrices and rigid transforms.  Points and vectors are row vectors
// multiplied from the left: v' = v * M, so component j of the result is
// x*m(0,j) + y*m(1,j) + z*m(2,j).
#pragma once

#include <vector>

#include "kernel/ReArchive.h"
#include "kernel/ReVector.h"

class ReMatrix {
public:
    ReMatrix() = default;
    // A rows x cols matrix of zeros.
    ReMatrix(int rows, int cols);
    ReMatrix(const ReMatrix& o);
    ReMatrix(ReMatrix&& o) noexcept;
    ReMatrix& operator=(const ReMatrix& o);
    ReMatrix& operator=(ReMatrix&& o) noexcept;

    static ReMatrix Identity(int n);
    void SetSize(int rows, int cols);
    void SetIdentity();

    int GetRowNum() const { return m_nRow; }
    int GetColNum() const { return m_nCol; }
    // Row i as an array of GetColNum() values; indices are trusted.
    double* operator[](int i) { return m_pRows[i]; }
    const double* operator[](int i) const { return m_pRows[i]; }
    double& operator()(int i, int j) { return m_pRows[i][j]; }
    double operator()(int i, int j) const { return m_pRows[i][j]; }

    // True for a square matrix within 1e-12 of the identity.
    bool IsIdentityMatrix() const;
    ReMatrix& Transpose();
    ReMatrix GetTransposeMatrix() const;
    // Inverts a square matrix in place (partial pivoting); 0 and unchanged when
    // it is singular or not square.
    int Inverse();
    // The inverse, or an empty matrix when there is none.
    ReMatrix GetInverseMatrix() const;
    // this = this * other; nothing happens when the sizes do not fit.
    ReMatrix& operator*=(const ReMatrix& other);
    ReMatrix operator*(const ReMatrix& other) const { return MultiplyMatrices(*this, other); }
    // a * b with a's rows and b's columns, sums in extended precision; an empty
    // matrix when a's columns differ from b's rows.
    static ReMatrix MultiplyMatrices(const ReMatrix& a, const ReMatrix& b);

    // Rotation by angle (radians) about the unit axis, for row vectors.
    static ReMatrix s_GetRotationMatrix(double angle, const ReVector<double>& axis);
    // The rotation that carries direction a onto direction b (v * M), about
    // a x b; a half turn about a perpendicular axis when they are opposite.
    static ReMatrix s_GetRotationMatrix(const ReVector<double>& a, const ReVector<double>& b);

    // Row vector times this 3x3 matrix.
    ReVector<double> Apply(const ReVector<double>& v) const;

    bool operator==(const ReMatrix& o) const { return m_nRow == o.m_nRow && m_nCol == o.m_nCol && m_Data == o.m_Data; }

    int Save(ReArchiveWriter& ar) const;
    int Load(ReArchiveReader& ar);

private:
    void RebuildRows();

    int m_nCol = 0;
    int m_nRow = 0;
    std::vector<double*> m_pRows;
    std::vector<double> m_Data;
};

// A 3x3 matrix, then a scale, then a translation: p' = (p * M) * scale + t.
class ReXform {
public:
    ReXform() : m_Matrix(ReMatrix::Identity(3)) {}
    ReXform(const ReMatrix& matrix, const ReVector<double>& translation, double scale = 1.0)
        : m_Matrix(matrix), m_Translation(translation), m_dScale(scale)
    {
    }
    // A rotation alone: no translation, scale 1.
    explicit ReXform(const ReMatrix& matrix) : m_Matrix(matrix) {}
    // Replaces the matrix; translation and scale stay.
    ReXform& operator=(const ReMatrix& matrix)
    {
        m_Matrix = matrix;
        return *this;
    }

    // The transform as an OpenGL column-major 4x4 matrix.
    void GetRotation(double gl[16]) const;
    ReVector<double> ApplyToPoint(const ReVector<double>& p) const;

    bool operator==(const ReXform& o) const = default;

    int Save(ReArchiveWriter& ar) const;
    int Load(ReArchiveReader& ar);

    ReMatrix m_Matrix;
    ReVector<double> m_Translation;
    double m_dScale = 1.0;
};
