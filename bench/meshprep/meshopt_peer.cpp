// The peer of the decimation bench as a whole process: reads a binary
// little-endian PLY (float x y z, uchar-counted int triangles, as
// make_scan_stl writes it) and, unless told "read", simplifies it with
// meshoptimizer's meshopt_simplify to the given share of its triangles.
// Prints the simplification's own wall time and the triangles kept.
// With OUT.ply, writes the result for mesh_distance.
//   meshopt_peer IN.ply read|PERCENT_KEPT [OUT.ply]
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
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: meshopt_peer IN.ply read|PERCENT_KEPT [OUT.ply]\n");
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
    std::printf("meshopt_simplify %zu -> %zu triangles in %.4f s\n", nf, n / 3, wall);
    if (argc == 4) {
        // The kept vertices, renumbered in order of first use.
        std::vector<unsigned> newIndex(nv, ~0u), outIdx(n);
        std::vector<float> outXyz;
        for (std::size_t k = 0; k < n; ++k) {
            unsigned& to = newIndex[out[k]];
            if (to == ~0u) {
                to = static_cast<unsigned>(outXyz.size() / 3);
                outXyz.insert(outXyz.end(), &xyz[3 * out[k]], &xyz[3 * out[k]] + 3);
            }
            outIdx[k] = to;
        }
        if (!WriteScanPly(argv[3], outXyz.data(), outXyz.size() / 3, outIdx.data(), n / 3)) return 1;
    }
    return 0;
}
