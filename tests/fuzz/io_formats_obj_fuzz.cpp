// Fuzz target: OBJ text, with a material file taken from the input after a
// line "#MTL", through parsing and the plain mesh path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/ioObjFile.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReMesh.h"

// Splits the input into OBJ text and material text, and the callback serves that one material text
// for whatever file name is asked. Faces that pass the index check become a corner list, which is
// welded and built into a mesh.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view all(reinterpret_cast<const char*>(data), size);
    // The marker is six characters long: in "v 0 0 0\n#MTL\nKd 1 0 0" cut is 7 and the material
    // starts at 13. Without a marker obj is the whole input and source returns false.
    const size_t cut = all.find("\n#MTL\n");
    const std::string_view obj = all.substr(0, cut);
    const std::string mtl = cut == std::string_view::npos ? std::string() : std::string(all.substr(cut + 6));
    auto source = [&](const std::string&, std::string& text) {
        text = mtl;
        return !mtl.empty();
    };
    ioObjData d;
    ioSkipReport report;
    if (!ParseObjBuffer(obj.data(), obj.size(), source, "", d, report)) return 0;
    std::vector<float> tris;
    const size_t V = d.v.size() / 3;
    for (const ioObjFace& f : d.faces) {
        // The cast turns a negative index into a huge one, so one comparison rejects both ends.
        if (size_t(f.v[0]) >= V || size_t(f.v[1]) >= V || size_t(f.v[2]) >= V) continue;
        for (int k = 0; k < 3; ++k) tris.insert(tris.end(), &d.v[3 * size_t(f.v[k])], &d.v[3 * size_t(f.v[k])] + 3);
        for (int k = 0; k < 3; ++k)
            if (f.t[k] >= 0 && size_t(f.t[k]) < d.vt.size() / 2) (void)d.vt[2 * size_t(f.t[k]) + 1];
    }
    const MeshWeldResult weld =
        WeldMesh(MeshWeldInput::Corners(tris.data(), tris.size() / 9), MeshWeldParams::ScaledWithinTolerance(1.0));
    delete MakeIndexedMesh(weld.positions, weld.faces);
    return 0;
}
