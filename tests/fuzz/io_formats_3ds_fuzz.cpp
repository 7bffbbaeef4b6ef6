// Fuzz target: 3DS chunk files through the chunk walk and mesh building.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/io3dsFile.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReMesh.h"

// Turns each parsed object's indexed faces into a flat list of corners, nine floats to a triangle,
// then welds them back into shared vertices. Whatever objects the parse left in d are meshed, and
// each mesh is deleted at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    io3dsData d;
    ioSkipReport report;
    Parse3dsBuffer(reinterpret_cast<const char*>(data), size, "", [](const std::string&) { return true; }, d, report);
    for (const io3dsObject& obj : d.objects) {
        std::vector<float> tris;
        for (int vi : obj.faces) tris.insert(tris.end(), &obj.v[3 * size_t(vi)], &obj.v[3 * size_t(vi)] + 3);
        const MeshWeldResult weld =
            WeldMesh(MeshWeldInput::Corners(tris.data(), tris.size() / 9), MeshWeldParams::ScaledWithinTolerance(1.0));
        delete MakeIndexedMesh(weld.positions, weld.faces);
    }
    return 0;
}
