// Reads the binary little-endian PLY that make_scan_stl writes (float x y z,
// uchar-counted int triangles) for the peer programs of the mesh benches.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

inline bool ReadScanPly(const char* path, std::vector<float>& xyz, std::vector<unsigned>& idx)
{
    std::FILE* in = std::fopen(path, "rb");
    if (!in) {
        std::perror(path);
        return false;
    }
    std::size_t nv = 0, nf = 0;
    char line[256];
    while (std::fgets(line, sizeof(line), in)) {
        std::sscanf(line, "element vertex %zu", &nv);
        std::sscanf(line, "element face %zu", &nf);
        if (std::strncmp(line, "end_header", 10) == 0) break;
    }
    xyz.resize(3 * nv);
    idx.resize(3 * nf);
    std::vector<unsigned char> rows(13 * nf);
    const bool read = std::fread(xyz.data(), sizeof(float), xyz.size(), in) == xyz.size() &&
                      std::fread(rows.data(), 1, rows.size(), in) == rows.size();
    std::fclose(in);
    if (!read) {
        std::fprintf(stderr, "%s: short file\n", path);
        return false;
    }
    for (std::size_t f = 0; f < nf; ++f) std::memcpy(&idx[3 * f], &rows[13 * f + 1], 12);
    return true;
}

// Writes the same binary PLY layout (float x y z, uchar-counted int
// triangles) for the decimation peers' results, which the distance tool
// then reads back.
inline bool WriteScanPly(const char* path, const float* xyz, std::size_t nv, const unsigned* idx, std::size_t nf)
{
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return false;
    }
    std::fprintf(out,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %zu\n"
                 "property float x\nproperty float y\nproperty float z\nelement face %zu\n"
                 "property list uchar int vertex_indices\nend_header\n",
                 nv, nf);
    bool ok = std::fwrite(xyz, sizeof(float), 3 * nv, out) == 3 * nv;
    std::vector<unsigned char> rows(13 * nf);
    for (std::size_t f = 0; f < nf; ++f) {
        rows[13 * f] = 3;
        std::memcpy(&rows[13 * f + 1], &idx[3 * f], 12);
    }
    ok = std::fwrite(rows.data(), 1, rows.size(), out) == rows.size() && ok;
    return std::fclose(out) == 0 && ok;
}
