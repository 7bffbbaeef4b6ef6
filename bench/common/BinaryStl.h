// Binary STL writing for the bench tools that generate scans: one record a
// triangle, its normal from the corner order, corners as floats.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace benchstl {

// corner(t, k) gives the k-th corner of triangle t as three doubles.
template <class Corner>
bool Write(const std::string& path, const std::string& headerText, std::size_t triangles, Corner corner)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    char header[80] = {};
    std::snprintf(header, sizeof header, "%s", headerText.c_str());
    out.write(header, 80);
    const std::uint32_t n = static_cast<std::uint32_t>(triangles);
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (std::size_t t = 0; t < triangles; ++t) {
        std::array<double, 3> v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = corner(t, k);
        const double u[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
        const double w[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
        double nn[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double len = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
        float record[12] = {};
        for (int k = 0; k < 3; ++k) {
            record[k] = static_cast<float>(len > 0 ? nn[k] / len : 0.0);
            for (int c = 0; c < 3; ++c)
                record[3 + 3 * k + c] = static_cast<float>(v[k][static_cast<std::size_t>(c)]);
        }
        char bytes[50] = {};
        std::memcpy(bytes, record, 48);
        out.write(bytes, 50);
    }
    return static_cast<bool>(out);
}

// An indexed mesh.
inline bool Write(const std::string& path, const std::string& headerText,
                  const std::vector<std::array<double, 3>>& pts, const std::vector<std::array<int, 3>>& tris)
{
    return Write(path, headerText, tris.size(),
                 [&](std::size_t t, int k) { return pts[static_cast<std::size_t>(tris[t][static_cast<std::size_t>(k)])]; });
}

}  // namespace benchstl
