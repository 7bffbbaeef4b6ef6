// Stage benchmarks of the mesh readers on generated data held in memory:
// the weld of loose triangles and of corner numbers into points, and the text
// bodies of PLY, OBJ and STL, each on one thread and on the machine's threads
// (the results are the same).
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "io/ioObjFile.h"
#include "io/ioPlyFile.h"
#include "io/ioStlFile.h"
#include "io/ioTriangleMeshBuilder.h"

namespace {

// A wavy n x n grid: points (x y z each) and two triangles per cell.
struct Grid {
    // Point k occupies floats 3k to 3k + 2.
    std::vector<float> points;
    // Zero-based point numbers, three per triangle.
    std::vector<int> corners;
};

const Grid& TestGrid()
{
    // The static is filled on the first call and kept until the process ends, so all benchmarks
    // here work on the same data and pay for it once.
    static const Grid grid = [] {
        Grid g;
        // Exactly 708 * 708 = 501264 points and 2 * 707 * 707 = 999698 triangles.
        const int n = 708;  // 0.5 M points, 1 M triangles
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // Dividing by n - 1 puts the last row and column at exactly 100: i = 707 gives 707
                // * 100 / 707.
                const float x = float(i) * 100.0f / float(n - 1), y = float(j) * 100.0f / float(n - 1);
                g.points.insert(g.points.end(), {x, y, std::sin(x / 7) * std::cos(y / 5) * 3});
            }
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                // Points are numbered row by row. The first cell has a = 0, b = 1, c = 709, d =
                // 708; its triangles 0 1 709 and 0 709 708 share the diagonal a-c and turn the
                // same way.
                const int a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
                g.corners.insert(g.corners.end(), {a, b, c, a, c, d});
            }
        return g;
    }();
    return grid;
}

// Expands the grid into loose triangles of nine floats each. An inner grid point is used by six
// triangles and so appears six times with identical bits, which is what gives the weld its work.
const std::vector<float>& Soup()
{
    static const std::vector<float> soup = [] {
        const Grid& g = TestGrid();
        std::vector<float> s;
        // Three floats per corner: 2999094 corners take 8997282 floats, so the vector never
        // regrows.
        s.reserve(g.corners.size() * 3);
        for (int c : g.corners) s.insert(s.end(), &g.points[3 * size_t(c)], &g.points[3 * size_t(c)] + 3);
        return s;
    }();
    return soup;
}

// Threads (1, 2, all) by unit in thousandths (1000: metres as they are;
// 1: every corner within the tolerance merge).
void WeldArgs(benchmark::internal::Benchmark* b)
{
    // The order inside Args matters: the benchmarks read threads from range(0) and the unit from
    // range(1). The two loops register six runs.
    for (int unit : {1000, 1})
        for (int threads : {1, 2, 0}) b->Args({threads, unit});
}

// args: threads (0: the machine's), unit factor x 1000
void BM_WeldTriangles(benchmark::State& state)
{
    // Fetched before the timing loop, so building the soup on first use is not measured.
    const std::vector<float>& soup = Soup();
    const double unit = double(state.range(1)) / 1000.0;  // 0.001 puts every corner within the tolerance merge
    for (auto _ : state) {
        MeshWeldParams params = MeshWeldParams::ScaledWithinTolerance(unit);
        params.threads = int(state.range(0));
        const MeshWeldResult weld = WeldMesh(MeshWeldInput::Corners(soup.data(), soup.size() / 9), params);
        // Keeps the optimizer from dropping a weld whose result is otherwise unused.
        benchmark::DoNotOptimize(weld.faces.data());
    }
    // Nine floats make one triangle, so the reported rate is triangles per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(soup.size() / 9));
}
// The weld may run on several threads, so wall time is the figure to compare, and the CPU column
// counts the whole process instead of the calling thread alone.
BENCHMARK(BM_WeldTriangles)->Apply(WeldArgs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same weld from corner numbers into the grid's points, as the OBJ
// reader hands it over.  args as for BM_WeldTriangles.
void BM_WeldIndexedTriangles(benchmark::State& state)
{
    const Grid& g = TestGrid();
    const double unit = double(state.range(1)) / 1000.0;
    for (auto _ : state) {
        MeshWeldParams params = MeshWeldParams::ScaledWithinTolerance(unit);
        params.threads = int(state.range(0));
        // Both counts are in elements, not floats or ints: points.size() / 3 points and
        // corners.size() / 3 triangles.
        const MeshWeldInput input =
            MeshWeldInput::Indexed(g.points.data(), g.points.size() / 3, g.corners.data(), g.corners.size() / 3);
        const MeshWeldResult weld = WeldMesh(input, params);
        benchmark::DoNotOptimize(weld.faces.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(g.corners.size() / 3));
}
BENCHMARK(BM_WeldIndexedTriangles)->Apply(WeldArgs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Six fixed decimals without an exponent, so 0.5 becomes "0.500000". The largest grid value,
// "100.000000", is far below the 31 characters the buffer can hold.
std::string Fixed(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", double(v));
    return buf;
}

// The header's counts come from the same arrays as the body, so they agree with the number of
// lines that follow. Face lines begin with their corner count, 3, and keep the grid's zero-based
// point numbers.
const std::string& PlyText()
{
    static const std::string text = [] {
        const Grid& g = TestGrid();
        std::string t = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(g.points.size() / 3) +
                        "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                        std::to_string(g.corners.size() / 3) + "\nproperty list uchar int vertex_indices\nend_header\n";
        for (size_t i = 0; i < g.points.size(); i += 3)
            t += Fixed(g.points[i]) + " " + Fixed(g.points[i + 1]) + " " + Fixed(g.points[i + 2]) + "\n";
        for (size_t i = 0; i < g.corners.size(); i += 3)
            t += "3 " + std::to_string(g.corners[i]) + " " + std::to_string(g.corners[i + 1]) + " " +
                 std::to_string(g.corners[i + 2]) + "\n";
        return t;
    }();
    return text;
}

// OBJ counts vertices from 1, so every corner number is raised by one: the grid's first triangle 0
// 1 709 is written as "f 1 2 710".
const std::string& ObjText()
{
    static const std::string text = [] {
        const Grid& g = TestGrid();
        std::string t = "# grid\n";
        for (size_t i = 0; i < g.points.size(); i += 3)
            t += "v " + Fixed(g.points[i]) + " " + Fixed(g.points[i + 1]) + " " + Fixed(g.points[i + 2]) + "\n";
        for (size_t i = 0; i < g.corners.size(); i += 3)
            t += "f " + std::to_string(g.corners[i] + 1) + " " + std::to_string(g.corners[i + 1] + 1) + " " +
                 std::to_string(g.corners[i + 2] + 1) + "\n";
        return t;
    }();
    return text;
}

// Writes triangles from the soup, not the grid, because STL has no shared points. The normal is a
// constant 0 0 1, not computed from the corners.
const std::string& StlText()
{
    static const std::string text = [] {
        const std::vector<float>& soup = Soup();
        std::string t = "solid grid\n";
        // 999698 triangles divided by 4 round down to 249924 facets.
        const size_t n = soup.size() / 9 / 4;  // a quarter: text STL is large
        for (size_t f = 0; f < n; ++f) {
            t += "  facet normal 0 0 1\n    outer loop\n";
            // Corner k of facet f starts at float 9f + 3k; facet 2, corner 1 reads floats 21 to
            // 23.
            for (int k = 0; k < 3; ++k)
                t += "      vertex " + Fixed(soup[9 * f + 3 * size_t(k)]) + " " + Fixed(soup[9 * f + 3 * size_t(k) + 1]) +
                     " " + Fixed(soup[9 * f + 3 * size_t(k) + 2]) + "\n";
            t += "    endloop\n  endfacet\n";
        }
        return t + "endsolid grid\n";
    }();
    return text;
}

// The text is built before the loop, and each pass parses into a new data object and report, so no
// pass starts with results or buffers left by the one before.
void BM_PlyText(benchmark::State& state)
{
    const std::string& text = PlyText();
    for (auto _ : state) {
        ioPlyData data;
        ioSkipReport report;
        benchmark::DoNotOptimize(ParsePlyBuffer(text.data(), text.size(), false, data, report, int(state.range(0))));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_PlyText)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ObjText(benchmark::State& state)
{
    const std::string& text = ObjText();
    for (auto _ : state) {
        ioObjData data;
        ioSkipReport report;
        benchmark::DoNotOptimize(
            ParseObjBuffer(text.data(), text.size(), nullptr, "", data, report, int(state.range(0))));
    }
    // Counts input text, so the rate is bytes of OBJ parsed per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ObjText)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_StlText(benchmark::State& state)
{
    const std::string& text = StlText();
    for (auto _ : state) {
        std::vector<float> tris;
        ioSkipReport report;
        benchmark::DoNotOptimize(ParseStlBuffer(text.data(), text.size(), false, tris, report, int(state.range(0))));
    }
    // This text holds a quarter of the triangles, so compare it with the other formats by bytes
    // per second, not by time per pass.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StlText)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

OMBRIX_BENCHMARK_MAIN()
