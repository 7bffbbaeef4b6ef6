// Writes the scanner-project benchmark's inputs: a scan-like sheet of about
// TRIANGLES triangles cut into SCANS scans of one group, as a scan project
// (FOLDER/project/project.scn with binary scans, textures and the
// correspondences between neighbouring scans), and the same triangles as
// one binary STL (FOLDER/mesh.stl).  With GROUPS above 1 the scans are
// dealt into that many groups of neighbouring scans, which the import
// merges into one mesh at its end.
//   make_scan_project FOLDER [TRIANGLES] [SCANS] [GROUPS]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ScanFixtures.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_scan_project FOLDER [TRIANGLES] [SCANS] [GROUPS]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const long triangles = argc > 2 ? std::atol(argv[2]) : 2000000;
    const int scans = argc > 3 ? std::atoi(argv[3]) : 10;
    const int groups = std::clamp(argc > 4 ? std::atoi(argv[4]) : 1, 1, std::max(1, scans));
    const int n = int(std::lround(std::sqrt(double(triangles) / 2.0)));
    const SourceMesh sheet = MakeWavySheet(n);
    std::filesystem::create_directories(folder / "project");
    ScnLayout layout;
    for (int k = 0; k < scans; ++k)
        layout.groupOf.push_back(k * groups / scans);
    layout.nestedIn.assign(size_t(groups), -1);
    WriteScnFixture((folder / "project").string(), sheet, layout);

    std::ofstream stl(folder / "mesh.stl", std::ios::binary);
    char header[80] = "make_scan_project";
    stl.write(header, 80);
    const std::uint32_t count = std::uint32_t(sheet.TriangleCount());
    stl.write(reinterpret_cast<const char*>(&count), 4);
    for (std::uint32_t t = 0; t < count; ++t) {
        float rec[12] = {};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) rec[3 + 3 * c + k] = float(sheet.xyz[size_t(3 * sheet.tri[size_t(3 * t + c)] + k)]);
        const std::uint16_t attribute = 0;
        stl.write(reinterpret_cast<const char*>(rec), 48);
        stl.write(reinterpret_cast<const char*>(&attribute), 2);
    }
    std::printf("%s: %d scans in %d groups, %d vertices, %u triangles\n", folder.string().c_str(), scans, groups, sheet.VertexCount(), count);
    return stl ? 0 : 1;
}
