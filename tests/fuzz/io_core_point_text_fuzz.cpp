// libFuzzer harness for the point (.xyz/.asc) and curve (.ibl) text readers.
// Run by scripts/fuzz.
#include "io_core_fuzz_common.h"
#include "kernel/ReEntity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::wstring path = IoCoreScratchPath(".txt");
    if (!IoCoreWriteScratch(path, data, size)) return 0;
    for (int kind = 0; kind < 3; ++kind) {
        IoCoreFuzzReader r(path, false);
        if (!r.opened) return 0;
        if (kind == 0) r.ReadPointTextFile(path.c_str());
        if (kind == 1) r.ReadAscFile(path.c_str());
        if (kind == 2) r.ReadIblFile(path.c_str());
    }
    return 0;
}
