#include "addin/ioImportWorker.h"

#include <filesystem>
#include <new>
#include <optional>
#include <unordered_set>

#include <platform/path.h>
#include <platform/thread.h>

#include "addin/AddinCom.h"
#include "addin/CKestoraDocument.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/ioPartFileReadWrite.h"
#include "common/TalvexModel.h"
#include "hostgeometry/HostGeometry.h"
#include "io/io3dsFile.h"
#include "io/ioIgesFile.h"
#include "io/ioImportContext.h"
#include "io/ioObjFile.h"
#include "io/ioPlyFile.h"
#include "io/ioScanSetXml.h"
#include "io/ioDxmProject.h"
#include "io/ioScanProject.h"
#include "io/ioStlFile.h"
#include "io/ioVdaFile.h"
#include "io/ioVrmlFile.h"
#include "kernel/ReBPlusTree.h"
#include "kernel/ReCurve.h"
#include "kernel/ReLargeBlocks.h"
#include "kernel/ReMesh.h"

namespace {

constexpr int kOutOfMemory = 1000;

void ShowText(const std::wstring& text)
{
    if (!g_pKestoraApp)
        return;
    CComBSTR message(text);
    long answer = 0;
    g_pKestoraApp->AskUser(message, 2, 2, &answer);
}

// A reader that works on the file by path: it gets the part's model, unit
// and texture folder, and shares the progress with the polling thread.
template <class Reader>
int RunPathReader(ioFileReadWrite_c& io, Reader reader)
{
    ioImportContext ctx(io.m_bProgressByFilePos, io.m_nProgress);
    ctx.m_pModel = io.m_pModel;
    ctx.m_dUnitFactor = io.m_dUnitFactor;
    ctx.m_bBinaryFile = io.m_bBinaryFile;
    ctx.m_strTexturePath = io.m_strTexturePath;
    const int result = reader(ctx, std::wstring(io.m_pszFilePath));
    io.m_vecEntities.insert(io.m_vecEntities.end(), ctx.m_vecEntities.begin(), ctx.m_vecEntities.end());
    // A unit the file fixed is handed to the part by the calling thread
    // once the worker has ended.
    if (ctx.m_nFileUnit >= 0) {
        io.m_dUnitFactor = ctx.m_dUnitFactor;
        io.m_nFileUnit = ctx.m_nFileUnit;
    }
    if (ctx.m_bHasMessage) {
        if (io.m_bHasMessage && !io.m_strMessage.empty())
            io.m_strMessage += L"\n";
        io.m_strMessage += ctx.m_strMessage;
        io.m_bHasMessage = 1;
    }
    return result;
}

int ReadByExtension(ioFileReadWrite_c& io, const std::wstring& ext)
{
    const wchar_t* path = io.m_pszFilePath;
    if (ext == L".xyz" || ext == L".txt" || ext == L".vtx" || ext == L".pts")
        return io.ReadPointTextFile(path);
    if (ext == L".obj")
        return RunPathReader(io, ReadObjFile);
    if (ext == L".stl")
        return RunPathReader(io, ReadStlFile);
    if (ext == L".wrl")
        return RunPathReader(io, ReadVrmlFile);
    if (ext == L".3ds")
        return RunPathReader(io, Read3dsFile);
    if (ext == L".asc")
        return io.ReadAscFile(path);
    if (ext == L".ply" || ext == L".ply2")
        return RunPathReader(io, ReadPlyFile);
    if (ext == L".xml")
        return RunPathReader(io, ReadScanSetXmlFile);
    if (ext == L".igs")
        return RunPathReader(io, ReadIgesFile);
    if (ext == L".vda")
        return RunPathReader(io, ReadVdaFile);
    if (ext == L".ibl")
        return io.ReadIblFile(path);
    return 0;
}

DWORD WINAPI WorkerEntry(LPVOID param)
{
    return ioReadFileByExtension(param);
}

bool IsPointTextFormat(const std::wstring& ext)
{
    return ext == L".igs" || ext == L".xyz" || ext == L".txt" || ext == L".asc" || ext == L".vda" || ext == L".ibl";
}

// Features for imported entities, in one run with the status-bar progress
// (already shown by the caller) and its Cancel.  Entities left without a
// feature by a Cancel leave the model and io's list again.  Returns how many
// got one.
size_t AddImportedFeatures(ioPartFileReadWrite_c& io, const std::vector<ReEntity*>& entities)
{
    if (!io.m_pFeatureManager || entities.empty())
        return 0;
    // The document stays alive while the features are made.
    CComPtr<IKestoraDoc> doc;
    if (io.m_pPart)
        doc = io.m_pPart->m_pHostDoc;
    const size_t done = io.m_pFeatureManager->AddEntityFeatures(entities, 1, ReProgress(HostProgressCallback));
    if (done < entities.size()) {
        // One pass over the model's box for all that leave, not one each.
        if (io.m_pModel)
            io.m_pModel->HoldModelBox();
        const std::unordered_set<ReEntity*> leaving(entities.begin() + static_cast<std::ptrdiff_t>(done), entities.end());
        std::erase_if(io.m_vecEntities, [&](ReEntity* e) { return leaving.count(e) != 0; });
        for (size_t i = done; i < entities.size(); ++i)
            if (io.m_pModel)
                io.m_pModel->RemoveEntityFromModel(entities[i], 1, true);
        if (io.m_pModel)
            io.m_pModel->ReleaseModelBox();
    }
    return done;
}

// Shows what a project reader left for the user and takes its entities over;
// with `featured` each gets its feature.
void TakeProjectEntities(ioPartFileReadWrite_c& io, const ioImportContext& ctx, bool featured)
{
    if (ctx.m_bHasMessage)
        ShowText(ctx.m_strMessage);
    io.m_vecEntities = ctx.m_vecEntities;
    if (!featured)
        return;
    StartProgress(ResString(kIdsImportProgress), 0, 100);
    struct ProgressEnd {
        ~ProgressEnd() { EndProgress(); }
    } progressEnd;
    AddImportedFeatures(io, ctx.m_vecEntities);
}

// A scanner model, read on this thread with the status-bar progress.  On
// failure nothing was added and the user is told why; on success every
// imported mesh gets its feature.
int ImportScannerModel(ioPartFileReadWrite_c& io, const wchar_t* path)
{
    ioImportContext ctx(io.m_bProgressByFilePos, io.m_nProgress);
    ctx.m_pModel = io.m_pModel;
    ctx.m_dUnitFactor = io.m_dUnitFactor;
    int result = DXM_FAILED;
    {
        StartProgress(ResString(kIdsImportProgress), 0, 100);
        struct ProgressEnd {
            ~ProgressEnd() { EndProgress(); }
        } progressEnd;
        result = ImportDxmProject(ctx, path ? std::wstring(path) : std::wstring(), HostProgressCallback);
    }
    if (result == DXM_NO_LIBRARY) {
        AskUserResource(kIdsScannerLibraryMissing, 2, 2);
        return 0;
    }
    TakeProjectEntities(io, ctx, result == DXM_DONE);
    return result == DXM_DONE ? 1 : 0;
}

// A scan project, read on this thread through the scanning application's
// project server with the status-bar progress and its Cancel; every group
// mesh gets its feature.
int ImportScanProjectFile(ioPartFileReadWrite_c& io, const wchar_t* path)
{
    ioImportContext ctx(io.m_bProgressByFilePos, io.m_nProgress);
    ctx.m_pModel = io.m_pModel;
    ctx.m_dUnitFactor = io.m_dUnitFactor;
    int result = 0;
    {
        StartProgress(ResString(kIdsImportProgress), 0, 100);
        struct ProgressEnd {
            ~ProgressEnd() { EndProgress(); }
        } progressEnd;
        // The cancel flag is watched between reports too: the seam passes
        // report seldom.
        ReProgress progress(HostProgressCallback);
        progress.WatchCancel(g_bCancelProgress);
        result = ImportScnProject(ctx, path ? std::wstring(path) : std::wstring(), progress);
    }
    TakeProjectEntities(io, ctx, true);
    return result;
}

} // namespace

UINT ioReadFileByExtension(void* param)
{
    auto& io = *static_cast<ioFileReadWrite_c*>(param);
    const std::wstring ext = ioLowerExtension(io.m_pszFilePath ? io.m_pszFilePath : L"");
    try {
        return static_cast<UINT>(ReadByExtension(io, ext));
    } catch (const std::bad_alloc&) {
        delete io.m_pVertexTree;
        io.m_pVertexTree = nullptr;
        return kOutOfMemory;
    }
}

int ioImportFile(ioPartFileReadWrite_c& io, const wchar_t* path, int unit, int option, int)
{
    io.m_dUnitFactor = ReModel::s_UnitConversionForAddIn(unit, 0);
    io.m_nImportOption = option;
    io.m_pszFilePath = path;
    const std::wstring ext = ioLowerExtension(path ? path : L"");
    io.m_vecEntities.clear();
    io.m_nFileUnit = -1;

    if (ext == L".dxm")
        return ImportScannerModel(io, path);
    if (ext == L".scn")
        return ImportScanProjectFile(io, path);
    // A legacy model is read on this thread and makes its host objects.
    if (ext == L".lox") {
        const int loaded = io.LoadLegacyModelFile(path);
        if (!loaded)
            AskUserResource(kIdsNothingImported, 2, 2);
        return loaded;
    }

    float fileLength = 0.0f;
    UINT mode = CFile::modeRead | CFile::shareDenyWrite;
    if (ext == L".stl") {
        io.m_bBinaryFile = IsBinaryStlFile(path) ? 1 : 0;
        if (io.m_bBinaryFile)
            mode |= CFile::typeBinary;
    } else if (ext == L".3ds") {
        mode |= CFile::typeBinary;
    }
    // A file that cannot be read (missing, a folder, no permission) is told
    // to the user rather than leaving an empty part without a word.
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(platform::ToFsPath(path), ec) || !io.m_File.Open(path, mode)) {
        AskUserResource(kIdsFileNotOpened, kestora::kIconStop, 0);
        return 0;
    }
    fileLength = static_cast<float>(static_cast<double>(io.m_File.GetLength()) / 10000.0);
    const auto start = static_cast<std::uint32_t>(io.m_File.GetPosition());

    // The reader's freed blocks (file, weld, edge build) hand their pages on
    // to the clean-up, orientation and analysis of the new meshes, which
    // then fill pages the process has instead of fresh ones.
    std::optional<ReLargeBlockReuse> reuse(std::in_place);
    HANDLE worker = CreateThread(nullptr, 0, WorkerEntry, static_cast<ioFileReadWrite_c*>(&io), CREATE_SUSPENDED, nullptr);
    if (!worker) {
        io.m_File.Close();
        return 0;
    }
    ResumeThread(worker);
    StartProgress(ResString(kIdsImportProgress), 0, 100);
    // The status-bar progress ends however this call ends.
    struct ProgressEnd {
        ~ProgressEnd() { EndProgress(); }
    } progressEnd;

    DWORD exitCode = STILL_ACTIVE;
    do {
        // Sample every 100 ms, but wake at once when the worker ends.
        WaitForSingleObject(worker, 100);
        EnterCriticalSection(&io.m_csFile);
        const auto moved = static_cast<std::uint32_t>(static_cast<std::uint32_t>(io.m_File.GetPosition()) - start);
        const float position = static_cast<float>(moved / 10000.0);
        if (fileLength == 0.0f)
            fileLength = 1.0f;
        const int percentage = static_cast<int>(position * 100.0 / fileLength);
        HostProgressCallback(io.m_bProgressByFilePos ? percentage : io.m_nProgress.load(), L"");
        LeaveCriticalSection(&io.m_csFile);
        GetExitCodeThread(worker, &exitCode);
    } while (exitCode == STILL_ACTIVE);
    io.m_File.Close();
    CloseHandle(worker);
    // The host document takes the file's unit on this thread, not the worker's.
    if (io.m_nFileUnit >= 0 && io.m_pPart)
        io.m_pPart->SetModelUnit(io.m_nFileUnit, true);

    if (io.m_bHasMessage)
        ShowText(io.m_strMessage);

    // The document stays alive while its features are made.
    CComPtr<IKestoraDoc> doc;
    if (io.m_pPart)
        doc = io.m_pPart->m_pHostDoc;
    int featured = 0;
    std::vector<ReEntity*> featureless;
    for (size_t i = 0; i < io.m_vecEntities.size();) {
        ReEntity* entity = io.m_vecEntities[i];
        if (entity->IsKindOf(OT_BSURFACE)) {
            ++i;
            continue;
        }
        if (entity->IsKindOf(OT_BCURVE)) {
            // Curves become curve features of the host part.
            if (g_pKestoraApp && doc && InsertBCurveIntoHostPart(g_pKestoraApp, static_cast<ReBCurve*>(entity), doc))
                ++featured;
            delete entity;
            io.m_vecEntities.erase(io.m_vecEntities.begin() + static_cast<long>(i));
            continue;
        }
        if (entity->IsKindOf(OT_MESH))
            static_cast<ReMesh*>(entity)->DeleteBadTriangles();
        if (io.m_pFeatureManager) {
            featureless.push_back(entity);
        } else if (entity->IsKindOf(OT_MESH)) {
            // The readers leave the vertex flags and the manifold tag to the analysis.
            static_cast<ReMesh*>(entity)->DetectNonManifold();
        }
        ++i;
    }
    featured += static_cast<int>(AddImportedFeatures(io, featureless));  // analyses each mesh
    reuse.reset();
    // A Cancel that left nothing is no failure to tell.
    if (featured == 0 && !g_bCancelProgress) {
        const unsigned id = exitCode == static_cast<DWORD>(kOutOfMemory) ? kIdsOutOfMemory
                            : IsPointTextFormat(ext)                     ? kIdsNothingFromPoints
                                                                         : kIdsNothingImported;
        AskUserResource(id, 2, 2);
    }
    return static_cast<int>(exitCode);
}
