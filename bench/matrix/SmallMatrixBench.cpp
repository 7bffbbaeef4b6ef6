// Timing of the small-matrix operations on the 4x4 transforms and vectors
// that the scanner model files use, and of the general-order paths.
#include "matrix/SmallMatrix.h"

#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <vector>

namespace
{

// Every diagonal entry is exactly 4, since r * 7 + r * 3 is a multiple of 5; the others run from 0
// to 1 in steps of 0.25. Up to order 6 the diagonal outweighs the rest of its row, so the matrix
// can be inverted. It is not symmetric: for n = 4, m[1] is 0.75 and m[4] is 0.5.
void Fill(float* m, int n)
{
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            m[r * n + c] = (r == c ? 4.0f : 0.0f) + 0.25f * static_cast<float>((r * 7 + c * 3) % 5);
}

void BM_InvertFloat(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    // The scratch space holds n * (n + 1) elements, 20 for order 4.
    std::vector<float> src(n * n), dst(n * n), work(n * (n + 1));
    Fill(src.data(), n);
    for (auto _ : state)
    {
        // Strides are in bytes: 4 * n from row to row, 4 from one float to the next.
        benchmark::DoNotOptimize(
            SmallMatrixInvertFloat(src.data(), 4 * n, 4, work.data(), dst.data(), 4 * n, 4, n));
        // Makes the compiler treat the writes to dst as observed, so they stay in the timed loop.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InvertFloat)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(6)->Arg(7)->Arg(10)->MeasureProcessCPUTime()->UseRealTime();

void BM_InvertDouble4(benchmark::State& state)
{
    double src[16], dst[16], work[20];
    // Indices 0, 5, 10 and 15 are the diagonal, and the second term is 0 there.
    for (int i = 0; i < 16; ++i)
        src[i] = (i % 5 == 0 ? 4.0 : 0.0) + 0.25 * ((i * 7) % 5);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(SmallMatrixInvertDouble(src, 32, 8, work, dst, 32, 8, 4));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InvertDouble4)->MeasureProcessCPUTime()->UseRealTime();

void BM_DeterminantFloat(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<float> src(n * n), work(n * (n + 1));
    Fill(src.data(), n);
    float det = 0;
    for (auto _ : state)
    {
        // The determinant comes back through det, apart from the return value, so both are kept
        // alive.
        benchmark::DoNotOptimize(SmallMatrixDeterminantFloat(src.data(), 4 * n, 4, n, work.data(), &det));
        benchmark::DoNotOptimize(det);
    }
}
BENCHMARK(BM_DeterminantFloat)->Arg(4)->Arg(6)->Arg(8)->MeasureProcessCPUTime()->UseRealTime();

void BM_MultiplyFloat4(benchmark::State& state)
{
    float a[16], b[16], c[16];
    Fill(a, 4);
    Fill(b, 4);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(SmallMatrixMultiplyFloat(a, 16, 4, 4, 4, b, 16, 4, 4, 4, c, 16, 4));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MultiplyFloat4)->MeasureProcessCPUTime()->UseRealTime();

void BM_TransformPoint(benchmark::State& state)
{
    float m[16];
    Fill(m, 4);
    // The fourth component is the homogeneous 1.
    const float p[4] = {1, 2, 3, 1};
    float q[4];
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(SmallMatrixVectorMultiplyFloat(m, 16, 4, 4, 4, p, 4, 4, q, 4));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TransformPoint)->MeasureProcessCPUTime()->UseRealTime();

void BM_NormDouble3(benchmark::State& state)
{
    const double v[3] = {1.5, -2.25, 3.0};
    double n = 0;
    for (auto _ : state)
    {
        // 8 is the byte step between the doubles, 3 their count.
        benchmark::DoNotOptimize(SmallVectorNormDouble(v, 8, &n, 3));
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_NormDouble3)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

OMBRIX_BENCHMARK_MAIN()
