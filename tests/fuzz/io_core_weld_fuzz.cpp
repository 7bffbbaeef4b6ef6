// libFuzzer harness for triangle-soup welding: the input is read as float
// corners (nine per triangle) with a texture record on every other one.
// Run by scripts/fuzz.
#include <cstring>
#include <list>
#include <memory>

#include "io/ioFileReadWrite.h"
#include "kernel/ReMesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t n = size / 36;
    if (n == 0 || n > 4096) return 0;
    std::list<TriangleTexture> textures;
    std::list<TriangleRecord> soup;
    for (size_t i = 0; i < n; ++i) {
        float c[9];
        std::memcpy(c, data + 36 * i, 36);
        TriangleRecord t;
        for (int k = 0; k < 3; ++k) t.m_Corner[k].Set(c[3 * k], c[3 * k + 1], c[3 * k + 2]);
        if (i % 2) {
            textures.emplace_back();
            for (int k = 0; k < 3; ++k) {
                textures.back().m_Tex[k].Set(c[k], c[k + 3], 0);
                textures.back().m_nTexture[k] = static_cast<int>(data[36 * i + k]) % 3;
            }
            t.m_pTexture = &textures.back();
        }
        soup.push_back(t);
    }
    ioFileReadWrite_c r;
    r.m_dUnitFactor = 1.0;
    BYTE tex = size % 2;
    std::unique_ptr<ReMesh> mesh(r.BuildWeldedMesh(soup, tex));
    return 0;
}
