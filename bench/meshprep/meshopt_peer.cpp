// The peer of the decimation bench as a whole process: reads a binary
// little-endian PLY (float x y z, uchar-counted int triangles, as
// make_scan_stl writes it) and, unless told "read", simplifies it with
// meshoptimizer's meshopt_simplify to the given share of its triangles.
// Prints the simplification's own wall time and the triangles kept.
//   meshopt_peer IN.ply read|PERCENT_KEPT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <meshoptimizer.h>

#include "ScanPly.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: meshopt_peer IN.ply read|PERCENT_KEPT\n");
        return 2;
    }
    std::vector<float> xyz;
    std::vector<unsigned> idx;
    if (!ReadScanPly(argv[1], xyz, idx)) return 1;
    const std::size_t nv = xyz.size() / 3, nf = idx.size() / 3;
    if (std::strcmp(argv[2], "read") == 0) {
        std::printf("read %zu vertices, %zu triangles\n", nv, nf);
        return 0;
    }
    const std::size_t target = static_cast<std::size_t>(nf * std::atof(argv[2]) / 100.0);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<unsigned> out(idx.size());
    const std::size_t n = meshopt_simplify(out.data(), idx.data(), idx.size(), xyz.data(), nv, 3 * sizeof(float),
                                           3 * target, 1.0f);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("meshopt_simplify %zu -> %zu triangles in %.3f s\n", nf, n / 3, wall);
    return 0;
}
