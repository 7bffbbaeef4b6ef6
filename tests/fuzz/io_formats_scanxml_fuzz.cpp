// Fuzz target: scan-set XML bytes through the line scanner and the mesh
// build of every scan it accepts (placed by its own transforms).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/ioScanSetXml.h"
#include "kernel/ReMesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Whether a scan counts as textured follows the input too, so that both
    // vertex-line forms are reached.
    const bool textured = size > 0 && (data[0] & 1);
    auto texture = [&](ioScanSetScan&) { return textured; };
    ioScanSetParse parse;
    ParseScanSetXml(reinterpret_cast<const char*>(data), size, true, texture, parse);
    for (const ioScanSetScan& scan : parse.scans) {
        std::unique_ptr<ReMesh> mesh(BuildScanMesh(scan, ScanSetPlacement(scan, 0.001), nullptr, L"", scan.ordinal));
        if (mesh && mesh->GetNumOfFaces() <= 0) __builtin_trap();
    }
    return 0;
}
