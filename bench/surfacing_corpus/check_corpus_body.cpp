// Reads a surfacing result's STEP file through OpenCASCADE and measures it
// against its scan (BodyMeasure.h lists the figures), one "key value" line
// a figure, printed as each is known:
//   check_corpus_body BODY.step SCAN.stl SIGMA [SCAN.truth]
//   check_corpus_body --regions SCAN.stl REGIONS.stl
// SCAN.truth: the generator's surfaces (make_corpus_scan).  "read no" when
// the file holds no shape.
#include "BodyMeasure.h"

#include <STEPControl_Reader.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// check_corpus_body --regions SCAN.stl REGIONS.stl: how the regions a route
// shows (REGIONS.stl, their export) cover the scan's triangles.
int RegionsOnly(const char* scanPath, const char* regionsPath)
{
    corpuscheck::Scan scan;
    std::vector<corpuscheck::Corners> regions;
    if (!corpuscheck::ReadBinaryStl(scanPath, scan) || !corpuscheck::ReadStlTriangles(regionsPath, regions)) {
        std::fprintf(stderr, "check_corpus_body: cannot read %s and %s as binary STL files\n", scanPath, regionsPath);
        return 1;
    }
    // A rounding of the largest coordinate, far below any triangle.
    double reach = 0.0;
    for (const auto& p : scan.pts)
        for (const double c : p)
            reach = std::max(reach, std::abs(c));
    const corpuscheck::RegionCover cover = corpuscheck::CoverOfRegions(scan, regions, 1e-6 * std::max(reach, 1.0));
    std::printf("faces_in_no_region %zu\nfaces_in_several_regions %zu\nregion_faces_not_in_scan %zu\n", cover.none,
                cover.several, cover.unmatched);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--regions")
        return RegionsOnly(argv[2], argv[3]);
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: check_corpus_body BODY.step SCAN.stl SIGMA [SCAN.truth]\n"
                             "       check_corpus_body --regions SCAN.stl REGIONS.stl\n");
        return 2;
    }
    corpuscheck::Scan scan;
    if (!corpuscheck::ReadBinaryStl(argv[2], scan)) {
        std::fprintf(stderr, "check_corpus_body: cannot read %s as a binary STL\n", argv[2]);
        return 1;
    }
    std::string truthKinds;
    std::vector<int> truth;
    if (argc > 4 && !corpuscheck::ReadTruth(argv[4], scan.tris.size(), truthKinds, truth)) {
        std::fprintf(stderr, "check_corpus_body: %s does not fit the scan\n", argv[4]);
        return 1;
    }
    STEPControl_Reader reader;
    if (reader.ReadFile(argv[1]) != IFSelect_RetDone || reader.TransferRoots() == 0) {
        std::printf("read no\n");
        return 0;
    }
    std::printf("read yes\nsigma %s\n", argv[3]);
    const bool measured = corpuscheck::Measure(reader.OneShape(), scan, truthKinds, truth,
                                               [](const std::string& key, const std::string& value) {
                                                   std::printf("%s %s\n", key.c_str(), value.c_str());
                                                   std::fflush(stdout);
                                               });
    if (!measured) {
        std::fprintf(stderr, "check_corpus_body: the scan has no triangle with an area\n");
        return 1;
    }
    return 0;
}
