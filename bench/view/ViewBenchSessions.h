// What the view benches share: a generated sphere mesh, and a whole
// `kestora` process timed with its CPU time and peak memory (BenchProcess.h).
#pragma once

#include "BenchProcess.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace viewbench {

namespace fs = std::filesystem;

// A UV sphere of about `triangles` triangles, radius 100, as binary STL.
inline void WriteSphereStl(const fs::path& path, long triangles)
{
    // A grid of 2 x stacks² cells, two triangles each, gives about 4 x stacks² faces, hence the
    // root of a quarter. For 1000000 that is 500 stacks and 1000 slices; the count written is
    // 998000.
    const int stacks = static_cast<int>(std::sqrt(triangles / 4.0)), slices = 2 * stacks;
    const double pi = std::acos(-1.0);
    // phi runs from +z (i = 0) to -z (i = stacks); j = slices comes back round to j = 0, so j + 1
    // needs no wrap.
    auto at = [&](int i, int j) {
        const double phi = pi * i / stacks, theta = 2 * pi * j / slices;
        return std::array<float, 3>{static_cast<float>(100 * std::sin(phi) * std::cos(theta)),
                                    static_cast<float>(100 * std::sin(phi) * std::sin(theta)),
                                    static_cast<float>(100 * std::cos(phi))};
    };
    // Collected first because the file states the face count ahead of the faces.
    std::vector<std::array<std::array<float, 3>, 3>> faces;
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            if (i > 0)
                faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            if (i + 1 < stacks)
                faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    std::ofstream out(path, std::ios::binary);
    // The initialiser zero-fills the rest of the 80 bytes.
    char header[80] = "sphere";
    out.write(header, 80);
    const std::uint32_t n = static_cast<std::uint32_t>(faces.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& f : faces) {
        // With a zero normal, only the corner order carries a facet's orientation.
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), 12);
        for (const auto& v : f)
            out.write(reinterpret_cast<const char*>(v.data()), 12);
        // Ends the 50-byte record: 12 + 3 x 12 + 2, written piecewise so no struct padding gets
        // in.
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
    std::printf("mesh: %u triangles\n", n);
}

using ombrix_bench::BestOfRuns;
using ombrix_bench::Figures;
using ombrix_bench::RunSession;

}  // namespace viewbench
