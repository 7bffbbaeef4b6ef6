// Fuzz target: STL bytes through detection, parsing, welding and mesh building.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/ioStlFile.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReMesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    ioWeldResult weld;
    if (IsBinaryStlBuffer(p, size)) {
        WeldStlRecords(p + 84, (size - 84) / 50, 0.001, weld);
    } else {
        std::vector<float> tris;
        ioSkipReport report;
        ParseStlBuffer(p, size, false, tris, report);
        WeldTriangleCorners(tris.data(), tris.size() / 9, 0.001, weld);
    }
    delete MakeIndexedMesh(weld.positions, weld.faces);
    return 0;
}
