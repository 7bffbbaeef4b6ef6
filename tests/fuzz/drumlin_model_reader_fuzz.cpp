// libFuzzer harness for the scanner model XML reader: parses the input as a
// model file, asks the model-file interface everything it answers, writes
// the model back and reads the written file again.  Run by scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "DrumlinFileFormats.h"
#include "modelxml/ModelXmlReader.h"
#include "modelxml/ModelXmlWriter.h"
#include "shared/DrumlinSystem.h"

namespace {

// Errors reach the manager's listener; nothing is printed.
struct Quiet : IErrorListener {
    void OnShowError(CError*) override {}
    void OnLogError(CError*) override {}
    void OnWarning(CError*, const wchar_t*, const wchar_t*) override {}
} quiet;

std::wstring ScratchPath()
{
    static std::wstring path = [] {
        std::string p = "/tmp/drumlin-fuzz-" + std::to_string(getpid()) + ".dxm";
        return std::wstring(p.begin(), p.end());
    }();
    return path;
}

void Exercise(IDrumlinModelFile* file)
{
    file->GetModelName();
    file->GetModelGUID();
    int count = file->GetScanCount();
    for (int i = -1; i <= count; ++i) {
        const wchar_t* guid = file->GetScanGUID(i);
        double matrix[16];
        file->GetScanFileName(guid);
        file->GetScanFileType(guid);
        file->IsScanAttached(guid);
        file->IsScanMerged(guid);
        file->IsScanZipper(guid);
        file->GetAlignmentMatrices(guid, matrix);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool ready = [] {
        CRefPtr<IErrorManager> manager = LookupErrorManager();
        if (manager) {
            manager->SetListener(&quiet);
            manager->SetShowMessages(false, true);
        }
        return true;
    }();
    (void)ready;
    if (size > (1 << 20))
        return 0;

    CRefPtr<CModelXmlHandlerV1> handler(new CModelXmlHandlerV1());
    CRefPtr<CXmlParser> parser(new CXmlParser());
    try {
        parser->ParseMemory(CRefPtr<IXmlHandler>(handler), data, static_cast<int>(size));
    } catch (CError* e) {
        delete e;
    }
    CRefPtr<IModelRecord> model = handler->GetModelRecord();
    handler.Reset();
    if (!model)
        return 0;

    auto* wrapper = new CModelFileWrapper();
    wrapper->SetModelRecord(model);
    Exercise(wrapper);

    IDrumlinFileFormats* formats = nullptr;
    GetFileFormats(&formats);
    std::wstring path = ScratchPath();
    if (formats->WriteModelFile(path.c_str(), wrapper) == 0) {
        // What the writer wrote must read back, with every scan.
        IDrumlinModelFile* again = nullptr;
        if (formats->ReadModelFile(path.c_str(), &again) != 0 || !again)
            std::abort();
        if (again->GetScanCount() != wrapper->GetScanCount())
            std::abort();
        // Every scan comes back under its GUID, and the model keeps its name.
        CRefPtr<IModelRecord> reread = static_cast<CModelFileWrapper*>(again)->GetModelRecord();
        for (int i = 0; i < wrapper->GetScanCount(); ++i)
            if (!reread->GetScanWithGUID(wrapper->GetScanGUID(i)))
                std::abort();
        if (!CText(model->GetName()).Equals(reread->GetName()))
            std::abort();
        Exercise(again);
        formats->ReleaseModelFile(again);
    }
    formats->ReleaseModelFile(wrapper);
    return 0;
}
