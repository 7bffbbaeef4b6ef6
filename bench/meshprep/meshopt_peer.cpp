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

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: meshopt_peer IN.ply read|PERCENT_KEPT\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::size_t nv = 0, nf = 0;
    char line[256];
    while (std::fgets(line, sizeof(line), in)) {
        std::sscanf(line, "element vertex %zu", &nv);
        std::sscanf(line, "element face %zu", &nf);
        if (std::strncmp(line, "end_header", 10) == 0) break;
    }
    std::vector<float> xyz(3 * nv);
    std::vector<unsigned> idx(3 * nf);
    std::vector<unsigned char> rows(13 * nf);
    if (std::fread(xyz.data(), sizeof(float), xyz.size(), in) != xyz.size() ||
        std::fread(rows.data(), 1, rows.size(), in) != rows.size()) {
        std::fprintf(stderr, "%s: short file\n", argv[1]);
        return 1;
    }
    std::fclose(in);
    for (std::size_t f = 0; f < nf; ++f) std::memcpy(&idx[3 * f], &rows[13 * f + 1], 12);
    std::vector<unsigned char>().swap(rows);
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
