// Fuzz target: IGES fixed-record files and VDA-FS files (chosen by the first
// byte) through their point readers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/ioIgesFile.h"
#include "io/ioVdaFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const char* p = reinterpret_cast<const char*>(data) + 1;
    ioSkipReport report;
    if (data[0] & 1) {
        ioIgesData d;
        ParseIgesBuffer(p, size - 1, d, report);
    } else {
        std::vector<float> pts;
        bool mismatch = false;
        ParseVdaBuffer(p, size - 1, "PART", pts, &mismatch, report);
    }
    return 0;
}
