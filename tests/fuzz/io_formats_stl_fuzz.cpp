// Fuzz target: STL bytes through detection, parsing, welding and mesh building.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/ioStlFile.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReMesh.h"

// Binary input is welded straight from the buffer by stride, with no parse step; other input is
// first parsed into a corner list. Both ways end in the same weld and mesh build.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    const MeshWeldParams params = MeshWeldParams::ScaledWithinTolerance(0.001);
    MeshWeldResult weld;
    if (IsBinaryStlBuffer(p, size)) {
        // Corners start after the 84-byte header and a 12-byte normal; 184 bytes hold (184 - 84) /
        // 50 = 2 triangles.
        weld = WeldMesh(MeshWeldInput::Corners(p + 84 + 12, (size - 84) / 50, 50), params);
    } else {
        std::vector<float> tris;
        ioSkipReport report;
        ParseStlBuffer(p, size, false, tris, report);
        weld = WeldMesh(MeshWeldInput::Corners(tris.data(), tris.size() / 9), params);
    }
    delete MakeIndexedMesh(weld.positions, weld.faces);
    return 0;
}
