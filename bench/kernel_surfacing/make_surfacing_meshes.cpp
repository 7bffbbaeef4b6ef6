// Writes the closed test shapes of the surfacing kernel as binary STL scans,
// for the automatic surfacing session and the surfacing benchmark:
//   make_surfacing_meshes rounded-box|chamfered-cylinder OUT.stl [NOISE] [SIZE]
// rounded-box: 4 x 4 x 2 with vertical fillets of radius 1; chamfered-
// cylinder: radius 2, height 3, a 0.5 chamfer round its top.  NOISE is the
// standard deviation of a Gaussian offset of every vertex (0: none), SIZE
// the ring and cap resolution (160 for the box, 96 for the cylinder by
// default, as the kernel's sewing tests use).
#include "SurfacingShapes.h"
#include "kernel/ReMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool WriteStl(const ReMesh& m, const char* path)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    char header[80] = {};
    std::snprintf(header, sizeof header, "closed surfacing test shape");
    out.write(header, 80);
    const std::uint32_t n = static_cast<std::uint32_t>(m.GetNumOfFaces());
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        float record[12] = {};
        const ReVertex* v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = &m.GetVertexAt(t.m_nVertexID[k]);
        const double ux = v[1]->X() - v[0]->X(), uy = v[1]->Y() - v[0]->Y(), uz = v[1]->Z() - v[0]->Z();
        const double wx = v[2]->X() - v[0]->X(), wy = v[2]->Y() - v[0]->Y(), wz = v[2]->Z() - v[0]->Z();
        double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (len > 0) {
            nx /= len;
            ny /= len;
            nz /= len;
        }
        record[0] = float(nx);
        record[1] = float(ny);
        record[2] = float(nz);
        for (int k = 0; k < 3; ++k) {
            record[3 + 3 * k] = float(v[k]->X());
            record[4 + 3 * k] = float(v[k]->Y());
            record[5 + 3 * k] = float(v[k]->Z());
        }
        out.write(reinterpret_cast<const char*>(record), 48);
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s rounded-box|chamfered-cylinder OUT.stl [NOISE] [SIZE]\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const double noise = argc > 3 ? std::atof(argv[3]) : 0.0;
    const int size = argc > 4 ? std::atoi(argv[4]) : 0;
    surfshapes::Stack shape;
    if (kind == "rounded-box") {
        const int n = size > 0 ? size : 160;
        shape = surfshapes::RoundedBox(n, std::max(2, n / 20), std::max(2, 3 * n / 40), true);
    } else if (kind == "chamfered-cylinder") {
        const int n = size > 0 ? size : 96;
        shape = surfshapes::ChamferedCylinder(n, std::max(2, n / 16), std::max(2, 5 * n / 48), std::max(2, n / 24), true);
    } else {
        std::fprintf(stderr, "unknown shape %s\n", kind.c_str());
        return 2;
    }
    ReMesh mesh;
    surfshapes::ToReMesh(shape, mesh, noise);
    if (!WriteStl(mesh, argv[2])) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %d triangles, %d vertices\n", argv[2], mesh.GetNumOfFaces(), mesh.GetNumOfVertices());
    return 0;
}
