// Row-pivoted Gaussian elimination in a caller-supplied work buffer, shared by
// the determinant and the general-order inverses.
//
// Work buffer layout for order n: n*n elements (the working matrix, row after
// row) followed by n signed 32-bit row indices (the row order P, P[p] being
// the working row at position p).  Rows are never moved; only P changes.
#pragma once

#include "SmallMatrixCommon.h"
#include "SmallMatrixWideDouble.h"

#include <cstdint>
#include <cstring>

namespace smallmatrix
{

template <class T>
class EliminationBuffer
{
public:
    EliminationBuffer(T* work, int order) : m_pCells(work), m_nOrder(order) {}

    T& Cell(int row, int col) { return m_pCells[row * m_nOrder + col]; }

    std::int32_t Position(int p) const
    {
        std::int32_t v;
        std::memcpy(&v, PositionAddress(p), sizeof v);
        return v;
    }
    void SetPosition(int p, std::int32_t row) { std::memcpy(PositionAddress(p), &row, sizeof row); }

    void ResetPositions()
    {
        for (int p = 0; p < m_nOrder; ++p)
            SetPosition(p, p);
    }

    // Pivot search in column i over positions i..size-1: a later position
    // replaces the candidate only when its magnitude is strictly greater, so
    // ties keep the earlier position and NaN never wins or loses.  Exchanges
    // P entries when needed and returns true when it did.
    bool SelectPivot(int i, int size)
    {
        int chosen = i;
        double best = Abs(Cell(Position(i), i));
        for (int p = i + 1; p < size; ++p)
        {
            const double m = Abs(Cell(Position(p), i));
            if (m > best)
            {
                best = m;
                chosen = p;
            }
        }
        if (chosen == i)
            return false;
        const std::int32_t a = Position(i);
        SetPosition(i, Position(chosen));
        SetPosition(chosen, a);
        return true;
    }

    // Eliminates column i below position i with the pivot p; updated cells are
    // rounded to the element type when stored.
    void EliminateBelow(int i, int size, double pivot)
    {
        const int pivotRow = Position(i);
        for (int k = i + 1; k < size; ++k)
        {
            const int row = Position(k);
            const double multiplier = static_cast<double>(Cell(row, i)) / pivot;
            for (int l = i + 1; l < size; ++l)
                Cell(row, l) = static_cast<T>(static_cast<double>(Cell(row, l)) -
                                              static_cast<double>(Cell(pivotRow, l)) * multiplier);
        }
    }

    // Determinant of the size x size matrix in the top-left of the working
    // cells (size <= order), with the threshold test of every pivot: an
    // earlier pivot fails below eps, the last one at or below eps, NaN always.
    // Returns false when a pivot fails.  The pivot product is carried with a
    // wide exponent, so long products of large or small pivots neither
    // overflow nor vanish before the result is used.
    bool Determinant(int size, double eps, WideDouble& det)
    {
        ResetPositions();
        WideDouble product = WideDouble::From(1.0);
        double sign = 1.0;
        for (int i = 0; i < size - 1; ++i)
        {
            if (SelectPivot(i, size))
                sign = -sign;
            const double pivot = Cell(Position(i), i);
            if (!(Abs(pivot) >= eps))
                return false;
            EliminateBelow(i, size, pivot);
            product = Multiply(product, WideDouble::From(pivot));
        }
        const double last = Cell(Position(size - 1), size - 1);
        if (!(Abs(last) > eps))
            return false;
        det = Multiply(product, WideDouble::From(last * sign));
        return true;
    }

private:
    unsigned char* PositionAddress(int p) const
    {
        return reinterpret_cast<unsigned char*>(m_pCells + m_nOrder * m_nOrder) +
               static_cast<std::size_t>(p) * sizeof(std::int32_t);
    }

    T* m_pCells;
    int m_nOrder;
};

} // namespace smallmatrix
