// libFuzzer harness for the mesh format probes: STL facets (text and
// binary), the PLY header and the IGES unit flag.  Run by scripts/fuzz.
#include <string>

#include "io/ioMeshProbes.h"
#include "io_core_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::wstring path = IoCoreScratchPath(".stl");
    if (!IoCoreWriteScratch(path, data, size)) return 0;
    const int binary = IsBinaryStl(path.c_str());
    {
        IoCoreFuzzReader r(path, binary != 0);
        if (!r.opened) return 0;
        float facet[12];
        int index = 0, count = 1 << 30;
        if (binary) {
            char header[84];
            r.ReadBytesLocked(header, 84);
            count = (unsigned char)header[80] | ((unsigned char)header[81] << 8);
        } else {
            std::wstring solid;
            r.ReadLineLocked(solid);
        }
        while (r.ReadStlFacet(binary, facet, index, count)) {}
    }
    {
        IoCoreFuzzReader r(path, false);
        int v = 0, f = 0, props = 0, big = 0, len = 0;
        r.ReadPlyHeader(v, f, props, big, len);
    }
    {
        ioFileReadWrite_c r;
        const std::string text(reinterpret_cast<const char*>(data), size);
        r.ReadIgesUnitFlag(text.c_str());
    }
    return 0;
}
