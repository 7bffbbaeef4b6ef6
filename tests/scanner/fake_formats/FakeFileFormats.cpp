// A scanner model-file library of another interface version: it answers
// only version 3.
#include "drumlin/DrumlinFileFormats.h"

namespace {

// Every call but the version query answers 7 and writes nothing through its pointers, so a caller
// that went past the version check would get no model.
class CFakeFileFormats : public IDrumlinFileFormats {
public:
    bool IsVersionSupported(int version) override { return version == 3; }
    int ReadModelFile(const wchar_t*, IDrumlinModelFile**) override { return 7; }
    int WriteModelFile(const wchar_t*, IDrumlinModelFile*) override { return 7; }
    int ReleaseModelFile(IDrumlinModelFile*) override { return 7; }
    int Reserved1(void*, void*) override { return 7; }
    int Reserved2(void*, void*) override { return 7; }
    int Reserved3(void*) override { return 7; }
};

} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t GetFileFormats(IDrumlinFileFormats** out)
{
    // One object serves all callers and is never handed over, so nobody may delete it.
    static CFakeFileFormats formats;
    *out = &formats;
    return 0;
}
