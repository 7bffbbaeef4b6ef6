/*
 * Binds the reader object to a part and passes its entry points on to the import and stream
 * functions. All exports go through one runner, which supplies the scale, calls the format's
 * writer and shows the outcome to the user. SetDocument has to come first: without a model an
 * export returns 0 and shows no message.
 */
#include "addin/ioPartFileReadWrite.h"

#include "addin/CKestoraDocument.h"
#include "addin/TalvexGlobals.h"
#include "addin/ioImportWorker.h"
#include "addin/ioModelStreamPart.h"
#include "io/io3dsFile.h"
#include "io/ioObjFile.h"
#include "io/ioStlFile.h"
#include "io/ioVrmlFile.h"

ioPartFileReadWrite_c::~ioPartFileReadWrite_c()
{
    // A reference is still held here if a rebuild recorded a group's first feature but never
    // reached the folder step.
    if (m_pFirstGroupFeature != nullptr) {
        m_pFirstGroupFeature->Release();
        m_pFirstGroupFeature = nullptr;
    }
}

void ioPartFileReadWrite_c::SetDocument(CTalvexModel* model, CKestoraREFeatureManager* featureManager,
                                        CKestoraPart* part)
{
    // The pointers are stored as given and the destructor does not release them, so the three
    // objects must outlive their use here.
    m_pModel = model;
    m_pFeatureManager = featureManager;
    m_pPart = part;
}

// --- Import, export and the part's model stream --------------------------------

int ioPartFileReadWrite_c::ImportFile(const wchar_t* path, int unit, int option, int reserved)
{
    return ioImportFile(*this, path, unit, option, reserved);
}

UINT ioPartFileReadWrite_c::ReadFileByExtension(void* param) { return ioReadFileByExtension(param); }


int ioPartFileReadWrite_c::LoadModelFromStream(IStream* stream) { return ioFileLoadModelFromStream(*this, stream); }

namespace {

using ModelWriter = int (*)(CTalvexModel&, double, const std::wstring&, ioExportResult&);

// Runs one writer on the bound model with the part's export scale (model
// metres to the part's unit) and shows the message the writer leaves, or
// that the file could not be written.
int RunWriter(ioPartFileReadWrite_c& io, ModelWriter writer, const wchar_t* path,
              unsigned failedMessage = kIdsExportNotWritten)
{
    if (!io.m_pModel)
        return 0;
    // Without a part the factor is 1000, which turns 0.025 model metres into 25.
    const double factor = io.m_pPart ? io.m_pPart->GetExportUnitScale() : 1000.0;
    ioExportResult result;
    // A null path becomes an empty string, because a std::wstring must not be built from a null
    // pointer.
    const int written = writer(*io.m_pModel, factor, path ? std::wstring(path) : std::wstring(), result);
    // The writer's own message comes first, even after a successful write. The general failure
    // message appears only when the writer returned 0 and left none.
    if (result.m_nMessageId != 0)
        AskUserResource(static_cast<unsigned>(result.m_nMessageId), 2, 2);
    else if (!written)
        AskUserResource(failedMessage, kestora::kIconStop, 0);
    return written;
}

// Adapts the writer to the int result that ModelWriter requires.
int WriteObj(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result)
{
    return ::WriteObjFile(model, factor, path, result) ? 1 : 0;
}

int Write3ds(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result)
{
    return ::Write3dsFile(model, factor, path, result) ? 1 : 0;
}

} // namespace

// The leading :: is needed, as the plain name would find this member function instead of the
// writer.
int ioPartFileReadWrite_c::WriteXyzFile(const wchar_t* path) { return RunWriter(*this, ::WriteXyzFile, path); }
int ioPartFileReadWrite_c::WriteVrmlFile(const wchar_t* path) { return RunWriter(*this, ::WriteVrmlFile, path); }
int ioPartFileReadWrite_c::WriteStlFile(const wchar_t* path) { return RunWriter(*this, ::WriteStlFile, path); }
int ioPartFileReadWrite_c::Write3dsFile(const wchar_t* path) { return RunWriter(*this, Write3ds, path); }
int ioPartFileReadWrite_c::WriteObjFile(const wchar_t* path) { return RunWriter(*this, WriteObj, path); }
int ioPartFileReadWrite_c::ExportStlFile(const wchar_t* path) { return RunWriter(*this, ::ExportStlFile, path, kIdsStlExportFailed); }
