// Writes the generated mechanical part (box, fillet, drilled and countersunk
// hole) as a binary STL scan for sessions and benches:
//   make_part_mesh OUT.stl FACES NOISE
// FACES is the face count aimed at (the edge length follows from the part's
// area), NOISE the deviation of the Gaussian vertex noise.  The faces are
// written in the generator's order, so face i of the opened mesh lies on
// the surface the generator gave it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "PartShapes.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_part_mesh OUT.stl FACES NOISE\n");
        return 2;
    }
    const double faces = std::atof(argv[2]), noise = std::atof(argv[3]);
    if (!(faces >= 100) || !(noise >= 0)) {
        std::fprintf(stderr, "make_part_mesh: FACES must be at least 100 and NOISE not negative\n");
        return 2;
    }
    // The part's area is about 26 900 square units; two faces a square edge.
    const part::PartMesh p = part::MakePart(std::sqrt(2.0 * 26900.0 / faces), noise);
    std::ofstream out(argv[1], std::ios::binary);
    char header[80] = "generated mechanical part";
    out.write(header, sizeof header);
    const std::uint32_t n = static_cast<std::uint32_t>(p.tris.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& t : p.tris) {
        float rec[12];
        const auto& a = p.pts[t[0]];
        const auto& b = p.pts[t[1]];
        const auto& c = p.pts[t[2]];
        double nx = (b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]);
        double ny = (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]);
        double nz = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (l > 0) {
            nx /= l;
            ny /= l;
            nz /= l;
        }
        rec[0] = static_cast<float>(nx);
        rec[1] = static_cast<float>(ny);
        rec[2] = static_cast<float>(nz);
        for (int k = 0; k < 3; ++k)
            for (int d = 0; d < 3; ++d)
                rec[3 + 3 * k + d] = static_cast<float>(p.pts[t[k]][d]);
        out.write(reinterpret_cast<const char*>(rec), sizeof rec);
        const std::uint16_t attr = 0;
        out.write(reinterpret_cast<const char*>(&attr), 2);
    }
    if (!out) {
        std::fprintf(stderr, "make_part_mesh: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%u faces, %zu vertices\n", n, p.pts.size());
    return 0;
}
