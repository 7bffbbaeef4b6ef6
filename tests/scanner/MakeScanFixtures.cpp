// Writes the scanner fixtures into a folder: a scan set (set/), a scanner
// model (model/) and a scan project (project/: two groups under the root,
// the first holding two scans and a sub-group) cut from the real scan (or
// from a generated sheet when it is absent).
//   make_scan_fixtures <folder> [scans]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ScanFixtures.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_scan_fixtures <folder> [scans]\n");
        return 2;
    }
    const int scans = argc > 2 ? std::atoi(argv[2]) : 4;
    SourceMesh source;
    const bool real = LoadRealScan(source);
    if (!real) source = MakeWavySheet(200);
    const std::string folder = argv[1];
    std::filesystem::create_directories(folder + "/set");
    std::filesystem::create_directories(folder + "/model");
    std::filesystem::create_directories(folder + "/project");
    WriteScanSetFixture(folder + "/set", source, scans, std::vector<bool>(size_t(scans), true));
    WriteDxmFixture(folder + "/model", source, scans);
    ScnLayout layout;
    for (int k = 0; k < scans; ++k) layout.groupOf.push_back(k < 2 ? 0 : k == 2 ? 1 : 2);
    layout.nestedIn = {-1, -1, 0};
    WriteScnFixture(folder + "/project", source, layout);
    std::printf("%s: %d scans, %d vertices, %d triangles from %s\n", folder.c_str(), scans, source.VertexCount(),
                source.TriangleCount(), real ? "data/scans/pig.stl" : "a generated sheet");
    return 0;
}
