// Builds the decimation bench's meshes from scans of any size: reads a
// binary STL (corners joined by position), an ASCII OFF (polygons cut into
// fans of triangles) or the bench's binary PLY and
// writes the indexed PLY the peers read, with every triangle cut into K x K
// (its sides into K equal parts, shared with the neighbours) and each new
// vertex moved along its normal by Gaussian noise of SIGMA times the new
// edge length (fixed seed), so the fine mesh has the busy surface of a
// dense scan of the same shape rather than flat facets.
//   refine_scan IN.stl|IN.off|IN.ply OUT.ply [K [SIGMA]]      (K 1: only indexed)
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ScanPly.h"

namespace {

bool ReadStl(const char* path, std::vector<float>& xyz, std::vector<unsigned>& idx)
{
    std::FILE* in = std::fopen(path, "rb");
    if (!in) {
        std::perror(path);
        return false;
    }
    char header[80];
    std::uint32_t count = 0;
    if (std::fread(header, 1, 80, in) != 80 || std::fread(&count, 4, 1, in) != 1) {
        std::fclose(in);
        return false;
    }
    std::vector<unsigned char> rows(50 * static_cast<std::size_t>(count));
    const bool read = std::fread(rows.data(), 1, rows.size(), in) == rows.size();
    std::fclose(in);
    if (!read) return false;
    std::map<std::array<float, 3>, unsigned> index;
    for (std::size_t f = 0; f < count; ++f) {
        std::array<unsigned, 3> c{};
        for (int k = 0; k < 3; ++k) {
            std::array<float, 3> p;
            std::memcpy(p.data(), &rows[50 * f + 12 + 12 * k], 12);
            const auto [it, fresh] = index.emplace(p, static_cast<unsigned>(xyz.size() / 3));
            if (fresh) xyz.insert(xyz.end(), p.begin(), p.end());
            c[k] = it->second;
        }
        if (c[0] != c[1] && c[1] != c[2] && c[0] != c[2]) idx.insert(idx.end(), c.begin(), c.end());
    }
    return true;
}

// ASCII OFF: "OFF", the counts, the points, then each face as its corner
// count and corners (comments after '#').
bool ReadOff(const char* path, std::vector<float>& xyz, std::vector<unsigned>& idx)
{
    std::ifstream in(path);
    std::string text, line;
    while (std::getline(in, line)) text += line.substr(0, line.find('#')) + ' ';
    std::istringstream words(text);
    std::string magic;
    std::size_t nv = 0, nf = 0, ne = 0;
    if (!(words >> magic >> nv >> nf >> ne) || magic != "OFF") {
        std::fprintf(stderr, "%s: not an ASCII OFF file\n", path);
        return false;
    }
    xyz.resize(3 * nv);
    for (float& c : xyz)
        if (!(words >> c)) return false;
    for (std::size_t f = 0; f < nf; ++f) {
        std::size_t n = 0;
        if (!(words >> n) || n < 3) return false;
        std::vector<unsigned> c(n);
        for (unsigned& v : c)
            if (!(words >> v) || v >= nv) return false;
        for (std::size_t j = 1; j + 1 < n; ++j) idx.insert(idx.end(), {c[0], c[j], c[j + 1]});
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: refine_scan IN.stl|IN.off|IN.ply OUT.ply [K [SIGMA]]\n");
        return 2;
    }
    const std::string in = argv[1];
    const int k = argc > 3 ? std::atoi(argv[3]) : 1;
    const double sigma = argc > 4 ? std::atof(argv[4]) : 0.1;
    std::vector<float> xyz;
    std::vector<unsigned> idx;
    const auto endsWith = [&](const char* ext) { return in.size() > 4 && in.compare(in.size() - 4, 4, ext) == 0; };
    const bool read = endsWith(".stl")   ? ReadStl(argv[1], xyz, idx)
                      : endsWith(".off") ? ReadOff(argv[1], xyz, idx)
                                         : ReadScanPly(argv[1], xyz, idx);
    if (!read || k < 1) return 1;
    const std::size_t nv = xyz.size() / 3, nf = idx.size() / 3;
    // Lattice point (i, j) of a face: corner 0 + i/k side 01 + j/k side 02.
    // A point on a side is found by its side (lower vertex first) and its
    // step from the lower vertex, so neighbours share it.
    std::vector<double> pos(xyz.begin(), xyz.end());
    std::unordered_map<std::uint64_t, unsigned> onSide;
    const auto point = [&](unsigned a, unsigned b, unsigned c, int i, int j) -> unsigned {
        const int l = k - i - j;  // weight of a
        if (i == 0 && j == 0) return a;
        if (l == 0 && j == 0) return b;
        if (l == 0 && i == 0) return c;
        std::array<std::pair<unsigned, int>, 3> w{{{a, l}, {b, i}, {c, j}}};
        if (l == 0 || i == 0 || j == 0) {
            std::pair<unsigned, int> u{0, 0}, v{0, 0};
            int n = 0;
            for (const auto& e : w)
                if (e.second != 0) (n++ == 0 ? u : v) = e;
            if (u.first > v.first) std::swap(u, v);
            const std::uint64_t key = (static_cast<std::uint64_t>(u.first) * nv + v.first) * static_cast<std::uint64_t>(k) + static_cast<std::uint64_t>(v.second);
            const auto [it, fresh] = onSide.emplace(key, static_cast<unsigned>(pos.size() / 3));
            if (fresh)
                for (int d = 0; d < 3; ++d) pos.push_back((u.second * pos[3 * u.first + d] + v.second * pos[3 * v.first + d]) / k);
            return it->second;
        }
        const unsigned at = static_cast<unsigned>(pos.size() / 3);
        for (int d = 0; d < 3; ++d) pos.push_back((l * pos[3 * a + d] + i * pos[3 * b + d] + j * pos[3 * c + d]) / k);
        return at;
    };
    std::vector<unsigned> out;
    out.reserve(3 * nf * static_cast<std::size_t>(k * k));
    std::vector<unsigned> row(static_cast<std::size_t>((k + 1) * (k + 2) / 2));
    for (std::size_t f = 0; f < nf; ++f) {
        const unsigned a = idx[3 * f], b = idx[3 * f + 1], c = idx[3 * f + 2];
        const auto at = [&](int i, int j) -> unsigned& { return row[static_cast<std::size_t>(i * (k + 1) - i * (i - 1) / 2 + j)]; };
        for (int i = 0; i <= k; ++i)
            for (int j = 0; i + j <= k; ++j) at(i, j) = point(a, b, c, i, j);
        for (int i = 0; i < k; ++i)
            for (int j = 0; i + j < k; ++j) {
                out.insert(out.end(), {at(i, j), at(i + 1, j), at(i, j + 1)});
                if (i + j + 1 < k) out.insert(out.end(), {at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
            }
    }
    const std::size_t n = pos.size() / 3;
    if (k > 1 && sigma > 0) {
        // Vertex normals (area-weighted) and the mean new edge length.
        std::vector<double> normal(3 * n, 0.0);
        double length = 0;
        for (std::size_t f = 0; f < out.size() / 3; ++f) {
            const double* p[3] = {&pos[3 * out[3 * f]], &pos[3 * out[3 * f + 1]], &pos[3 * out[3 * f + 2]]};
            const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            const double m[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            for (int q = 0; q < 3; ++q)
                for (int d = 0; d < 3; ++d) normal[3 * out[3 * f + q] + d] += m[d];
            length += std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        }
        length /= static_cast<double>(out.size() / 3);
        std::mt19937_64 random(20261216);
        std::normal_distribution<double> noise(0.0, sigma * length);
        for (std::size_t v = nv; v < n; ++v) {
            const double* m = &normal[3 * v];
            const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            const double h = noise(random);
            if (len > 0)
                for (int d = 0; d < 3; ++d) pos[3 * v + d] += h * m[d] / len;
        }
    }
    std::vector<float> outXyz(pos.begin(), pos.end());
    if (!WriteScanPly(argv[2], outXyz.data(), n, out.data(), out.size() / 3)) return 1;
    std::printf("%zu vertices, %zu triangles\n", n, out.size() / 3);
    return 0;
}
