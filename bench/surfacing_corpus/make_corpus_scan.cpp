// Writes one scan of the surfacing corpus as a binary STL, with a sidecar
// OUT.info (triangle count, box, the noise's deviation) and, for the
// generated shapes, OUT.truth (the surface each triangle was made on):
//
//   make_corpus_scan mesh IN.off SIZE SUBDIVIDE NOISE SEED OUT.stl
//       an OFF mesh scaled so that its largest extent is SIZE, each triangle
//       split into four SUBDIVIDE times (at its edge midpoints, so the shape
//       and its sharp edges stay exactly as they were)
//   make_corpus_scan turned EDGE NOISE SEED OUT.stl
//       a turned part 100 mm across: a flat bottom with a filleted rim, a
//       large outer wall, a 45 degree shoulder cone, a shoulder plane with a
//       fillet into the hub, a chamfered hub, a countersunk bore stepping
//       down into a smaller blind bore; triangle edges of about EDGE mm
//   make_corpus_scan grid-box N NOISE SEED OUT.stl
//       a 60 mm cube whose sides are N x N grids of squares
//   make_corpus_scan sphere RINGS NOISE SEED OUT.stl
//       a sphere of radius 50 mm, RINGS latitude rings of 2 x RINGS vertices
//
// NOISE is the deviation of a seeded Gaussian offset of every vertex as a
// fraction of the largest extent (0.0002 for 0.02 %); a vertex shared by
// several triangles moves once, so the scan stays closed where it was.
#include "BinaryStl.h"
#include "CorpusShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace corpus;

bool WriteSidecars(const Scan& s, const std::string& out, double sigma)
{
    const std::string stem = out.size() > 4 ? out.substr(0, out.size() - 4) : out;
    const auto [lo, hi] = Box(s);
    std::ofstream info(stem + ".info");
    info << "triangles " << s.tris.size() << "\nsigma " << sigma << "\nbox " << lo[0] << ' ' << lo[1] << ' ' << lo[2]
         << ' ' << hi[0] << ' ' << hi[1] << ' ' << hi[2] << '\n';
    if (!info)
        return false;
    if (s.surface.empty())
        return true;
    // "kinds" and one letter a surface, then the surface of every triangle.
    std::ofstream truth(stem + ".truth");
    truth << "kinds " << std::string(s.kinds.begin(), s.kinds.end()) << "\nsurfaces";
    for (int id : s.surface)
        truth << ' ' << id;
    truth << '\n';
    return static_cast<bool>(truth);
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: make_corpus_scan mesh IN.off SIZE SUBDIVIDE NOISE SEED OUT.stl\n"
                 "       make_corpus_scan turned EDGE NOISE SEED OUT.stl\n"
                 "       make_corpus_scan grid-box N NOISE SEED OUT.stl\n"
                 "       make_corpus_scan sphere RINGS NOISE SEED OUT.stl\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string kind = argv[1];
    Scan s;
    double noise = 0;
    unsigned seed = 1;
    std::string out;
    if (kind == "mesh" && argc == 8) {
        if (!ReadOff(argv[2], s)) {
            std::fprintf(stderr, "make_corpus_scan: cannot read %s as an OFF mesh\n", argv[2]);
            return 1;
        }
        const double size = std::atof(argv[3]);
        const int divisions = std::atoi(argv[4]);
        const double extent = LargestExtent(s);
        if (!(size > 0) || divisions < 0 || divisions > 5 || !(extent > 0))
            return Usage();
        const auto [lo, hi] = Box(s);
        for (Pt& p : s.pts)
            for (int c = 0; c < 3; ++c)
                p[c] = (p[c] - (lo[c] + hi[c]) / 2) * size / extent;
        for (int k = 0; k < divisions; ++k)
            Subdivide(s);
        noise = std::atof(argv[5]);
        seed = static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10));
        out = argv[7];
    } else if ((kind == "turned" || kind == "grid-box" || kind == "sphere") && argc == 6) {
        const double value = std::atof(argv[2]);
        if (kind == "turned" && value > 0.1)
            s = Turned(value);
        else if (kind == "grid-box" && value >= 1 && value <= 1000)
            s = GridBox(static_cast<int>(value));
        else if (kind == "sphere" && value >= 4 && value <= 4000)
            s = Sphere(static_cast<int>(value));
        else
            return Usage();
        noise = std::atof(argv[3]);
        seed = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
        out = argv[5];
    } else {
        return Usage();
    }
    if (!(noise >= 0) || noise > 0.05)
        return Usage();
    const double sigma = noise * LargestExtent(s);
    AddNoise(s, sigma, seed);
    if (!benchstl::Write(out, "surfacing corpus scan", s.pts, s.tris) || !WriteSidecars(s, out, sigma)) {
        std::fprintf(stderr, "make_corpus_scan: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %zu triangles, sigma %g\n", out.c_str(), s.tris.size(), sigma);
    return 0;
}
