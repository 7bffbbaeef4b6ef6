// A sparse LDLT factorisation that a Cancel can interrupt.
#pragma once

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <vector>

// Eigen's simplicial LDLT, the same ordering, pattern and arithmetic (so
// the same factor and solutions to the bit), with the numeric factorisation
// asking `stop` between two rows once kAskEvery inner steps have passed
// since the last ask: a large factorisation (the parameter map or the net of
// a patch of 100 000 vertices) holds its thread for seconds, which a Cancel
// should not wait for.  After a false Compute the solver must not solve.
class StoppableLDLT : public Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> {
public:
    // Inner-loop steps (one multiply-subtract each) between two asks.
    static constexpr long long kAskEvery = 4'000'000;

    // False when stopped or when a pivot is zero (info() tells which).
    template <class Stop>
    bool Compute(const MatrixType& a, const Stop& stop)
    {
        const Eigen::Index size = a.cols();
        CholMatrixType tmp(size, size);
        ConstCholMatrixPtr pmat;
        ordering(a, pmat, tmp);
        analyzePattern_preordered(*pmat, true);
        return Factorize(*pmat, stop);
    }

private:
    template <class Stop>
    bool Factorize(const CholMatrixType& ap, const Stop& stop)
    {
        const StorageIndex size = static_cast<StorageIndex>(ap.rows());
        const StorageIndex* Lp = m_matrix.outerIndexPtr();
        StorageIndex* Li = m_matrix.innerIndexPtr();
        double* Lx = m_matrix.valuePtr();
        std::vector<double> y(static_cast<size_t>(size), 0.0);
        std::vector<StorageIndex> pattern(static_cast<size_t>(size), 0), tags(static_cast<size_t>(size), 0);
        m_diag.resize(size);
        m_factorizationIsOk = false;
        long long work = 0;
        for (StorageIndex k = 0; k < size; ++k) {
            if (work >= kAskEvery) {
                work = 0;
                if (stop()) {
                    m_info = Eigen::NumericalIssue;
                    return false;
                }
            }
            // Pattern of row k of L, in topological order (the elimination tree).
            y[k] = 0;
            StorageIndex top = size;
            tags[k] = k;
            m_nonZerosPerCol[k] = 0;
            for (CholMatrixType::InnerIterator it(ap, k); it; ++it) {
                StorageIndex i = static_cast<StorageIndex>(it.index());
                if (i > k) continue;
                y[i] += it.value();
                StorageIndex len = 0;
                for (; tags[i] != k; i = m_parent[i]) {
                    pattern[len++] = i;
                    tags[i] = k;
                }
                while (len > 0) pattern[--top] = pattern[--len];
            }
            // Values of row k: a sparse triangular solve.
            double d = y[k] * m_shiftScale + m_shiftOffset;
            y[k] = 0;
            for (; top < size; ++top) {
                const StorageIndex i = pattern[top];
                const double yi = y[i];
                y[i] = 0;
                const double l_ki = yi / m_diag[i];
                const StorageIndex p2 = Lp[i] + m_nonZerosPerCol[i];
                StorageIndex p;
                for (p = Lp[i]; p < p2; ++p) y[Li[p]] -= Lx[p] * yi;
                work += p2 - Lp[i] + 1;
                d -= l_ki * yi;
                Li[p] = k;
                Lx[p] = l_ki;
                ++m_nonZerosPerCol[i];
            }
            m_diag[k] = d;
            if (d == 0) {
                m_info = Eigen::NumericalIssue;
                m_factorizationIsOk = true;
                return false;
            }
        }
        m_info = Eigen::Success;
        m_factorizationIsOk = true;
        return true;
    }
};
