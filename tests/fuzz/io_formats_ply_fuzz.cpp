// Fuzz target: PLY and PLY2 bytes through parsing and mesh building.  The
// first byte chooses PLY2.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "io/ioPlyFile.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReMesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool ply2 = (data[0] & 1) != 0 && data[0] != 'p';
    const char* p = reinterpret_cast<const char*>(data);
    ioPlyData out;
    ioSkipReport report;
    if (ParsePlyBuffer(p, size, ply2, out, report))
        delete MakeIndexedMeshFromLargeArrays(std::move(out.positions), std::move(out.faces));
    return 0;
}
