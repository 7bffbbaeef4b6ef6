// Small-matrix and short-vector routines of DrumlinFileFormats.
//
// Sixteen operations on small dense matrices and vectors that live in the
// caller's storage.  A matrix operand is a pointer to element (0, 0), a row
// stride and an element stride in bytes, then a column count and a row count
// (or one order for a square matrix): element (r, c) lies at
// pointer + r * rowStride + c * elementStride bytes.  Strides must be 0 or a
// positive multiple of the element size (4 for float, 8 for double).
//
// Every operation returns a SmallMatrixStatus and reports failure by that
// status alone; it checks its arguments before it writes anything, allocates
// nothing and keeps no state.  Destinations must not overlap sources unless
// the operation says otherwise.
//
// Each operation is a dispatch stub that forwards to the implementation
// selected by the process-wide variant index (see SmallMatrixDispatch.h);
// nothing needs to be set up before the first call.
#pragma once

#include <cstdint>

using SmallMatrixStatus = std::int32_t;

inline constexpr SmallMatrixStatus SM_OK = 0;
inline constexpr SmallMatrixStatus SM_ERR_SIZE = -6;            // size, order or length rejected
inline constexpr SmallMatrixStatus SM_ERR_NULL_PTR = -8;        // a pointer argument is null
inline constexpr SmallMatrixStatus SM_ERR_DIV_BY_ZERO = -10;    // divisor zero or not a number
inline constexpr SmallMatrixStatus SM_ERR_STRIDE = -182;        // stride negative or misaligned
inline constexpr SmallMatrixStatus SM_ERR_SINGULAR = -195;      // matrix singular by the threshold
inline constexpr SmallMatrixStatus SM_ERR_COUNT = -203;         // matrix count 0 or negative
inline constexpr SmallMatrixStatus SM_ERR_SIZE_MISMATCH = -204; // operand sizes disagree

// 0: each of matrixCount matrices (matrixStride bytes apart) becomes the
// identity; only the columnCount x rowCount used elements are written.
SmallMatrixStatus SmallMatrixLoadIdentityFloat(float* dst, int matrixStride, int rowStride,
                                               int elementStride, int columnCount, int rowCount,
                                               int matrixCount);

// 1: determinant of the order x order matrix into *result.  work holds
// order * (order + 1) four-byte cells (order*order floats, then order ints).
SmallMatrixStatus SmallMatrixDeterminantFloat(const float* src, int srcRowStride,
                                              int srcElementStride, int order, float* work,
                                              float* result);

// 2: dst(c, r) = src(r, c) for r < rowCount, c < columnCount.
SmallMatrixStatus SmallMatrixTransposeFloat(const float* src, int srcRowStride,
                                            int srcElementStride, int columnCount, int rowCount,
                                            float* dst, int dstRowStride, int dstElementStride);

// 3: dst = inverse of the order x order matrix src; SM_ERR_SINGULAR leaves
// dst untouched.  work as for the determinant.
SmallMatrixStatus SmallMatrixInvertFloat(const float* src, int srcRowStride, int srcElementStride,
                                         float* work, float* dst, int dstRowStride,
                                         int dstElementStride, int order);

// 4: dst = left * right (leftColumnCount must equal rightRowCount).
SmallMatrixStatus SmallMatrixMultiplyFloat(const float* left, int leftRowStride,
                                           int leftElementStride, int leftColumnCount,
                                           int leftRowCount, const float* right,
                                           int rightRowStride, int rightElementStride,
                                           int rightColumnCount, int rightRowCount, float* dst,
                                           int dstRowStride, int dstElementStride);

// 5: row vector times matrix, result[j] = sum_i vector[i] * matrix(i, j)
// (vectorLength must equal rowCount).
SmallMatrixStatus SmallMatrixVectorMultiplyFloat(const float* matrix, int matrixRowStride,
                                                 int matrixElementStride, int columnCount,
                                                 int rowCount, const float* vector,
                                                 int vectorStride, int vectorLength, float* result,
                                                 int resultStride);

// 6: dst = left x right for 3-vectors; dst must overlap neither source.
SmallMatrixStatus SmallVectorCrossProductDouble(const double* left, int leftStride,
                                                const double* right, int rightStride, double* dst,
                                                int dstStride);

// 7: Euclidean norm of length elements into *result.
SmallMatrixStatus SmallVectorNormDouble(const double* src, int srcStride, double* result,
                                        int length);

// 8: as operation 3 for doubles; work holds order*order doubles then order ints.
SmallMatrixStatus SmallMatrixInvertDouble(const double* src, int srcRowStride,
                                          int srcElementStride, double* work, double* dst,
                                          int dstRowStride, int dstElementStride, int order);

// 9: as operation 4 for doubles.
SmallMatrixStatus SmallMatrixMultiplyDouble(const double* left, int leftRowStride,
                                            int leftElementStride, int leftColumnCount,
                                            int leftRowCount, const double* right,
                                            int rightRowStride, int rightElementStride,
                                            int rightColumnCount, int rightRowCount, double* dst,
                                            int dstRowStride, int dstElementStride);

// 10, 11: exact copy of length consecutive elements.
SmallMatrixStatus SmallVectorCopyFloat(const float* src, float* dst, int length);
SmallMatrixStatus SmallVectorCopyDouble(const double* src, double* dst, int length);

// 12: dst[k] = minuend[k] - subtrahend[k]; dst may be either source.
SmallMatrixStatus SmallVectorSubtractDouble(const double* subtrahend, const double* minuend,
                                            double* dst, int length);

// 13: every element receives the bits of value.
SmallMatrixStatus SmallVectorFillDouble(double value, double* dst, int length);

// 14: every element multiplied in place by 1/divisor; a divisor of +-0 or
// NaN gives SM_ERR_DIV_BY_ZERO.
SmallMatrixStatus SmallVectorDivideScalarDouble(double divisor, double* vector, int length);

// 15: every element receives the bits of value.
SmallMatrixStatus SmallVectorFillFloat(float value, float* dst, int length);
