// The generated mechanical part (a box with a filleted edge, a hole and a
// countersink; the surfaces the decomposition and extraction tests know) as
// a binary STL, for the sessions and the extraction bench.  EDGE and NOISE
// in millimetres, as the file holds them (times SCALE when given);
// FILLET_EDGE (when positive) meshes the fillet alone that finely, so one
// region can be large while the rest of the part stays quick to decompose.
//   make_part_mesh OUT.stl [EDGE [NOISE [SEED [SCALE [FILLET_EDGE]]]]]
#include "PartShapes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_part_mesh OUT.stl [EDGE [NOISE [SEED [SCALE [FILLET_EDGE]]]]]\n");
        return 2;
    }
    const double edge = argc > 2 ? std::atof(argv[2]) : 1.0;
    const double noise = argc > 3 ? std::atof(argv[3]) : 0.0;
    const unsigned seed = argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 7u;
    const double scale = argc > 5 ? std::atof(argv[5]) : 1.0;
    const double filletEdge = argc > 6 ? std::atof(argv[6]) : 0.0;
    if (!(edge > 0.05) || !(noise >= 0.0) || !(scale > 0.0) || !(filletEdge == 0.0 || filletEdge > 0.05)) {
        std::fprintf(stderr, "make_part_mesh: the edges must be above 0.05 (the fillet's 0: as the rest), the noise not "
                             "negative, the scale positive\n");
        return 2;
    }
    const part::PartMesh p = part::MakePart(edge, noise, seed, filletEdge);
    std::ofstream out(argv[1], std::ios::binary);
    char header[80] = {};
    std::snprintf(header, sizeof header, "part edge %g noise %g fillet %g", edge, noise, filletEdge > 0 ? filletEdge : edge);
    out.write(header, 80);
    const std::uint32_t n = static_cast<std::uint32_t>(p.tris.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& t : p.tris) {
        float record[12] = {};
        const auto& a = p.pts[static_cast<size_t>(t[0])];
        const auto& b = p.pts[static_cast<size_t>(t[1])];
        const auto& c = p.pts[static_cast<size_t>(t[2])];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double nn[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double len = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
        for (int k = 0; k < 3; ++k) {
            record[k] = static_cast<float>(len > 0 ? nn[k] / len : 0.0);
            record[3 + k] = static_cast<float>(scale * a[static_cast<size_t>(k)]);
            record[6 + k] = static_cast<float>(scale * b[static_cast<size_t>(k)]);
            record[9 + k] = static_cast<float>(scale * c[static_cast<size_t>(k)]);
        }
        char bytes[50] = {};
        std::memcpy(bytes, record, 48);
        out.write(bytes, 50);
    }
    if (!out) {
        std::fprintf(stderr, "make_part_mesh: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %u triangles, %zu vertices\n", argv[1], n, p.pts.size());
    return 0;
}
