// Reads a surfacing result's STEP file through OpenCASCADE and measures it
// against its scan (BodyMeasure.h lists the figures), one "key value" line
// a figure, printed as each is known:
//   check_corpus_body BODY.step SCAN.stl SIGMA [SCAN.truth]
// SCAN.truth: the generator's surfaces (make_corpus_scan).  "read no" when
// the file holds no shape.
#include "BodyMeasure.h"

#include <STEPControl_Reader.hxx>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: check_corpus_body BODY.step SCAN.stl SIGMA [SCAN.truth]\n");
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
