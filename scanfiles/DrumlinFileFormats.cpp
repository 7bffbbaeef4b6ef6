// DrumlinFileFormats: the library's entry, its two interfaces and the
// objects created when it is loaded.
#include "DrumlinFileFormats.h"

#include <libxml/parser.h>

#include "modelxml/ModelXmlReader.h"
#include "modelxml/ModelXmlWriter.h"
#include "shared/DrumlinSystem.h"
#include "shared/WinFormat.h"

// Ends the try block that DRUMLIN_TRY opens, so the two must be used as a pair in one function.
// Both handlers wrap the error in ErrClass with the given message, log it and return `fallback`,
// so the caller gets a plain value and no exception. The fallback is left empty in void methods.
// __LINE__ is the line where the macro is used, not where the error arose.
#define DRUMLIN_STOP(ErrClass, fallback, ...)                                                    \
    }                                                                                            \
    catch (CError * caught_)                                                                     \
    {                                                                                            \
        drumlin::LogAndDelete(                                                                   \
            drumlin::Wrap<ErrClass>(caught_, false, __LINE__, DRUMLIN_SOURCE_FILE, __VA_ARGS__)); \
        return fallback;                                                                         \
    }                                                                                            \
    catch (...)                                                                                  \
    {                                                                                            \
        drumlin::LogAndDelete(                                                                   \
            drumlin::Wrap<ErrClass>(nullptr, true, __LINE__, DRUMLIN_SOURCE_FILE, __VA_ARGS__));  \
        return fallback;                                                                         \
    }

// ---------------------------------------------------------------------------

void CModelFileWrapper::SetModelRecord(const CRefPtr<IModelRecord>& record) { m_pModel = record; }

CRefPtr<IModelRecord> CModelFileWrapper::GetModelRecord() { return m_pModel; }

// Hands out the record's own pointer without copying the text; null means failure.
const wchar_t* CModelFileWrapper::GetModelName()
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
    return m_pModel->GetName();
    DRUMLIN_STOP(CModelFileWrapperError, nullptr, L"Tried to get the model name in method GetModelName()")
}

const wchar_t* CModelFileWrapper::GetModelGUID()
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
    return m_pModel->GetGUID();
    DRUMLIN_STOP(CModelFileWrapperError, nullptr, L"Tried to the model's guid in method GetModelGUID()")
}

// A result of 0 can mean a model without scans or a failure; only the log tells them apart.
int CModelFileWrapper::GetScanCount()
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
    return m_pModel->GetScanCount(0);
    DRUMLIN_STOP(CModelFileWrapperError, 0, L"Tried to get scan count in method GetScanCount()")
}

const wchar_t* CModelFileWrapper::GetScanGUID(int index)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
    // The index is passed on unchecked; what guards against a bad one here is the pointer check on
    // the scan that comes back.
    CRefPtr<IScanRecord> scan = m_pModel->GetScanAtIndex(index, 0);
    VALIDATE_POINTER_DRUMLIN(scan.Get());
    return scan->GetGUID();
    DRUMLIN_STOP(CModelFileWrapperError, nullptr, L"Tried to get the GUID for a scan in method GetScanGUID()")
}

// Has no handler of its own: errors pass to the calling method, whose DRUMLIN_STOP adds a message
// about what was being attempted. Call it only between DRUMLIN_TRY and its closing macro.
CRefPtr<IScanRecord> CModelFileWrapper::FindScan(const wchar_t* scanGuid)
{
    VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
    CRefPtr<IScanRecord> scan = m_pModel->GetScanWithGUID(scanGuid);
    VALIDATE_POINTER_DRUMLIN(scan.Get());
    return scan;
}

const wchar_t* CModelFileWrapper::GetScanFileName(const wchar_t* scanGuid)
{
    DRUMLIN_TRY
    return FindScan(scanGuid)->GetFileName();
    DRUMLIN_STOP(CModelFileWrapperError, nullptr, L"Tried to get the scan file name in method GetScanFileName()")
}

int CModelFileWrapper::GetScanFileType(const wchar_t* scanGuid)
{
    DRUMLIN_TRY
    int type = FindScan(scanGuid)->GetFileType();
    // Translates the record's numbering into the interface's: 1 stays 1, 3 becomes 2 and anything
    // else gives 0, which is also the failure result.
    return type == 1 ? 1 : type == 3 ? 2 : 0;
    DRUMLIN_STOP(CModelFileWrapperError, 0, L"Tried to get scan file type in method GetScanFileType()")
}

bool CModelFileWrapper::IsScanAttached(const wchar_t* scanGuid)
{
    DRUMLIN_TRY
    CRefPtr<IScanRecord> scan = FindScan(scanGuid);
    // Being attached is a property of the family, so the scan only serves to find its family.
    CRefPtr<IFamilyRecord> family = m_pModel->GetFamilyWithID(scan->GetFamilyID());
    VALIDATE_POINTER_DRUMLIN(family.Get());
    return family->IsAttached();
    DRUMLIN_STOP(CModelFileWrapperError, false, L"Tried to see if a scan was attached in method CModelFileWrapper::IsScanAttached()")
}

bool CModelFileWrapper::IsScanMerged(const wchar_t* scanGuid)
{
    DRUMLIN_TRY
    CRefPtr<IScanRecord> scan = FindScan(scanGuid);
    CRefPtr<IFamilyRecord> family = m_pModel->GetFamilyWithID(scan->GetFamilyID());
    VALIDATE_POINTER_DRUMLIN(family.Get());
    // Family type 2 is what counts as merged; GetAlignmentMatrices tests for the same value.
    return family->GetType() == 2;
    DRUMLIN_STOP(CModelFileWrapperError, false, L"Tried to see if a scan is merged in method CModelFileWrapper::IsScanMerged()")
}

bool CModelFileWrapper::IsScanZipper(const wchar_t* scanGuid)
{
    DRUMLIN_TRY
    return FindScan(scanGuid)->GetKind() == 2;
    DRUMLIN_STOP(CModelFileWrapperError, false, L"Tried to see if a scan is a zipper in method CModelFileWrapper::IsScanZipper()")
}

// Writes 16 doubles to `out`, four for each strip of the record. A null record is valid input and
// gives the identity matrix.
void CModelFileWrapper::ConvertMatrixRecord(CRefPtr<IMatrixRecord> record, double* out)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(out);
    if (!record) {
        // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix.
        for (int i = 0; i < 16; ++i)
            out[i] = (i % 5 == 0) ? 1.0 : 0.0;
        return;
    }
    // Strips are numbered from 1 while the array starts at 0: strip 2 fills out[4] to out[7].
    for (int s = 1; s <= 4; ++s) {
        float v[4];
        record->GetMatrixStrip(s, &v[0], &v[1], &v[2], &v[3]);
        for (int c = 0; c < 4; ++c)
            out[4 * (s - 1) + c] = static_cast<double>(v[c]);
    }
    DRUMLIN_CATCH(CModelFileWrapperError, L"Tried to convert a matrix record to an Drumlin matrix structure in method CModelFileWrapper::ConvertMatrixRecord()")
}

// Combines up to three matrices into one: the origin, then the scan's transform, then the
// family's. `out` is written only in the last step, so a failure in an earlier one leaves the
// caller's values as they were.
void CModelFileWrapper::GetAlignmentMatrices(const wchar_t* scanGuid, double* out)
{
    DRUMLIN_TRY
    CRefPtr<IScanRecord> scan = FindScan(scanGuid);
    CRefPtr<IPositionRecord> scanPosition = scan->GetPosition();
    VALIDATE_POINTER_DRUMLIN(scanPosition.Get());
    // Looks the family up by GUID, unlike IsScanAttached and IsScanMerged, which use its id.
    CRefPtr<IFamilyRecord> family = m_pModel->GetFamilyWithGUID(scan->GetFamilyGUID());
    VALIDATE_POINTER_DRUMLIN(family.Get());
    CRefPtr<IPositionRecord> familyPosition = family->GetPosition();
    VALIDATE_POINTER_DRUMLIN(familyPosition.Get());
    // The product is built in a fresh matrix, so the records of the model are not altered.
    CRefPtr<IMatrixRecord> result(new CMatrixRecord());
    ITransformMatrix<float>* R = result->GetTransformMatrix();
    // Remains the starting value when neither position has an origin.
    R->LoadIdentity();
    // The family's origin takes precedence; the scan's is used only when the family has none.
    CRefPtr<IMatrixRecord> origin = familyPosition->GetOrigin();
    if (!origin)
        origin = scanPosition->GetOrigin();
    if (origin)
        R->CopyFrom(origin->GetTransformMatrix());
    CRefPtr<IMatrixRecord> scanTransform = scanPosition->GetTransform();
    // The scan's own transform counts only in a family of several scans or of type 2. A lone scan
    // in another family is placed by the origin and the family transform alone.
    if (scanTransform && (family->GetScanCount(0) > 1 || family->GetType() == 2))
        R->PostMultiply(scanTransform->GetTransformMatrix());
    // Must come after the scan's transform, because matrix products depend on their order.
    CRefPtr<IMatrixRecord> familyTransform = familyPosition->GetTransform();
    if (familyTransform)
        R->PostMultiply(familyTransform->GetTransformMatrix());
    ConvertMatrixRecord(result, out);
    DRUMLIN_STOP(CModelFileWrapperError, , L"Tried to return the alignment matrices for a scan in method GetAlignmentMatrices()")
}

// ---------------------------------------------------------------------------

bool CExternalFileFormats::IsVersionSupported(int version) { return version == 2; }

// Returns 0 on success, 1 when the file does not exist, 5 for a null path and 6 when an error was
// caught. `out` is set only on success, and the caller then gives the object back through
// ReleaseModelFile.
int CExternalFileFormats::ReadModelFile(const wchar_t* path, IDrumlinModelFile** out)
{
    if (!path)
        return 5;
    DRUMLIN_TRY
    CRefPtr<IPlatformFileManager> files = LookupFileManager();
    VALIDATE_POINTER_DRUMLIN(files.Get());
    if (!files->DoesFileExist(path))
        return 1;
    CRefPtr<CModelXmlReader> reader(new CModelXmlReader());
    CRefPtr<IModelRecord> record = reader->ReadFile(path);
    // Created only after the file has been read, so a failed read leaves no wrapper to free.
    auto* wrapper = new CModelFileWrapper();
    wrapper->SetModelRecord(record);
    *out = wrapper;
    return 0;
    DRUMLIN_STOP(CExternalFileFormatsError, 6, L"Tried to read from file \"%s\" in method ReadModelFile()", path)
}

int CExternalFileFormats::WriteModelFile(const wchar_t* path, IDrumlinModelFile* model)
{
    if (!path || !model)
        return 5;
    DRUMLIN_TRY
    auto* wrapper = dynamic_cast<CModelFileWrapper*>(model);
    // The record can be reached only through this library's own wrapper class; for any other
    // implementation of the interface the cast gives null.
    VALIDATE_POINTER_DRUMLIN(wrapper);
    CRefPtr<IModelRecord> record = wrapper->GetModelRecord();
    // A wrapper that was never given a record is answered like a null argument.
    if (!record)
        return 5;
    CRefPtr<CModelXmlWriter> writer(new CModelXmlWriter());
    writer->WriteFile(path, record);
    return 0;
    DRUMLIN_STOP(CExternalFileFormatsError, 6, L"Tried to wrie a model file object to a file \"%s\" in method WriteModelFile()", path)
}

// The pointer must not be used after a return of 0, and must not be released twice.
int CExternalFileFormats::ReleaseModelFile(IDrumlinModelFile* model)
{
    if (!model)
        return 5;
    DRUMLIN_TRY
    delete model;
    return 0;
    DRUMLIN_STOP(CExternalFileFormatsError, 6, L"Tried to release a model file's memory in method ReleaseModelFile()")
}

// ---------------------------------------------------------------------------
// Load-time objects, in this order: the system context, then the application
// object that initialises it and makes the file-formats object.

CDrumlinFileFormatsApp::CDrumlinFileFormatsApp()
{
    // This runs while a global object is being constructed, where an escaping exception would end
    // the process, so both kinds of error stop here.
    try {
        IDrumlinSystem* raw = DrumlinSystemPointer();
        if (raw) {
            CRefPtr<IDrumlinSystem> system;
            system.Assign(raw, true);
            system->InitializeImp();
        }
    } catch (CError* e) {
        // Start-up failed: the error is reported and the library keeps going
        // with what was set up.
        drumlin::LogAndDelete(e);
    } catch (...) {
    }
    // Reached even when the system start-up failed, so the parser and the file-formats object are
    // set up in either case.
    xmlInitParser();
    m_pFileFormats = new CExternalFileFormats();
}

CDrumlinFileFormatsApp::~CDrumlinFileFormatsApp()
{
    // Teardown runs backwards: the object that reads and writes files goes first, then the XML
    // parser, and the system context last.
    delete m_pFileFormats;
    m_pFileFormats = nullptr;
    xmlCleanupParser();
    IDrumlinSystem* raw = DrumlinSystemPointer();
    // The global pointer is cleared before the release, so code that runs during it finds null and
    // not an object being destroyed.
    DrumlinSystemPointer() = nullptr;
    if (raw)
        raw->Release();
}

namespace {
struct SystemContextCreator {
    SystemContextCreator() { DrumlinSystemPointer() = new CDrumlinFileFormatsSystem(); }
};
// Globals of one source file are constructed in the order they are defined. With these two
// swapped, the constructor of theApp would run before the context is created, and InitializeImp
// would not be called on it.
SystemContextCreator g_systemContext;
CDrumlinFileFormatsApp theApp;
}  // namespace

CDrumlinFileFormatsApp& DrumlinFileFormatsApp() { return theApp; }

// The object handed out still belongs to theApp, which deletes it when the library is unloaded or
// the process exits, so the caller must neither delete it nor keep it beyond that. The result is 0
// in every case.
extern "C" __attribute__((visibility("default"))) std::int32_t GetFileFormats(IDrumlinFileFormats** out)
{
    *out = theApp.GetFileFormats();
    return 0;
}
