// Writes the closed test shapes of the surfacing kernel as binary STL scans,
// for the automatic surfacing session and the surfacing benchmark:
//   make_surfacing_meshes rounded-box|chamfered-cylinder OUT.stl [NOISE] [SIZE]
// rounded-box: 4 x 4 x 2 with vertical fillets of radius 1; chamfered-
// cylinder: radius 2, height 3, a 0.5 chamfer round its top.  NOISE is the
// standard deviation of a Gaussian offset of every vertex (0: none), SIZE
// the ring and cap resolution (160 for the box, 96 for the cylinder by
// default, as the kernel's sewing tests use).
#include "BinaryStl.h"
#include "SurfacingShapes.h"
#include "kernel/ReMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool WriteStl(const ReMesh& m, const char* path)
{
    return benchstl::Write(path, "closed surfacing test shape", static_cast<std::size_t>(m.GetNumOfFaces()),
                           [&](std::size_t f, int k) {
                               const ReVertex& v = m.GetVertexAt(m.GetFaceAt(static_cast<int>(f)).m_nVertexID[k]);
                               return std::array<double, 3>{v.X(), v.Y(), v.Z()};
                           });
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
