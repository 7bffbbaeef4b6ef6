// The add-in's file items in Kestora's open and save dialogs: File > Open of
// scan files into a part, and Save As / STL export of the part's scan model.
#include "addin/CReveng.h"
#include "meshprep/CloudReconstruction.h"
#include "meshprep/MergeScanEntities.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <platform/path.h>
#include <platform/mfc.h>
#include <platform/ziparchive.h>

#include "addin/CKestoraDocument.h"
#include "addin/DocRegistry.h"
#include "addin/ReFileOptionDlg.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/ioImportWorker.h"
#include "addin/ioPartFileReadWrite.h"
#include "addin/Progress.h"
#include "common/mgModelTree.h"
#include "kernel/ReLargeBlocks.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/algo/MeshMerge.h"
#include "view/CDocView.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPickFilterDefault = 113;

struct OpenItem {
    unsigned description, extensions, options;
    const wchar_t* optionsCallback;
};
constexpr OpenItem kOpenItems[] = {
    {kIdsOpenMeshFilesText, kIdsOpenMeshFilesExt, kIdsOpenOptionsText, L"OnOptionsPressMesh"},
    {kIdsOpenPointFilesText, kIdsOpenPointFilesExt, kIdsOpenOptionsText, L"OnOptionsPressPntCld"},
};

struct SaveAsItem {
    const wchar_t* callback;
    unsigned description, extension;
};
constexpr SaveAsItem kSaveAsItems[] = {
    {L"SaveAsXYZ", kIdsSaveXyzText, kIdsSaveXyzExt}, {L"SaveAsWRL", kIdsSaveWrlText, kIdsSaveWrlExt},
    {L"SaveAsSTL", kIdsSaveStlText, kIdsSaveStlExt}, {L"SaveAs3DS", kIdsSave3dsText, kIdsSave3dsExt},
    {L"SaveAsOBJ", kIdsSaveObjText, kIdsSaveObjExt},
};

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

void AskUserText(const std::wstring& text, long icon, long buttons)
{
    if (!g_pKestoraApp)
        return;
    CComBSTR message(text);
    long answer = 0;
    g_pKestoraApp->AskUser(message, icon, buttons, &answer);
}

std::wstring UnitName(int unit)
{
    return unit >= 0 && unit <= 4 ? ResString(kIdsUnitMillimetre + static_cast<unsigned>(unit)) : std::wstring();
}

// Files unpacked from a scanner archive for one open, in a private folder
// of their own.
struct ExtractedFiles {
    std::vector<std::wstring> files;
    std::wstring folder;

    ~ExtractedFiles() { Remove(); }

    // Deletes the private folder with everything in it.
    void Remove()
    {
        files.clear();
        if (folder.empty())
            return;
        std::error_code ec;
        fs::remove_all(platform::ToFsPath(folder), ec);
        folder.clear();
    }
};

// The message for an archive that could not be unpacked.
unsigned ScanArchiveMessage(ScanArchiveResult result)
{
    switch (result) {
    case ScanArchiveResult::Unreadable: return kIdsArchiveUnreadable;
    case ScanArchiveResult::NoProject: return kIdsArchiveWithoutProject;
    case ScanArchiveResult::TooLarge: return kIdsArchiveTooLarge;
    case ScanArchiveResult::Unpacked: break;
    }
    return 0;
}

// The part of the active document, with its document.
CKestoraPart* ActivePart(CComPtr<IKestoraDoc>& docOut)
{
    CComPtr<IKestoraDoc> doc;
    if (g_pKestoraApp)
        g_pKestoraApp->QueryActiveDocument(&doc);
    CKestoraPart* part = nullptr;
    if (!doc || !FindPartDocument(doc, &part))
        return nullptr;
    docOut = std::move(doc);
    return part;
}

} // namespace

std::wstring TrimOpenPath(const std::wstring& path)
{
    std::wstring out = path;
    const auto blank = out.rfind(L' ');
    if (blank != std::wstring::npos && out.size() >= 2 && blank == out.size() - 2)
        out.erase(blank);
    return out;
}

std::wstring TrimSaveAsPath(const std::wstring& path)
{
    const auto dot = path.rfind(L'.');
    if (dot == std::wstring::npos)
        return {};
    const auto blank = path.find(L' ', dot);
    if (blank == std::wstring::npos)
        return {};
    return path.substr(0, blank);
}

namespace {

// Unpacked entries larger than this must not pack tighter than a scan does.
constexpr unsigned long long kLooseEntrySize = 1ull << 20;
// Scan data (coordinates, images) packs at a few to one; text scans at
// twenty or so.  Far beyond that is padding, not a scan.
constexpr unsigned long long kMostPackedRatio = 200;
// Room the disk keeps beyond the unpacked archive.
constexpr unsigned long long kDiskReserve = 64ull << 20;

// A new folder only this process uses, under the temporary folder.
fs::path MakePrivateFolder()
{
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return {};
    std::string pattern = (base / "ombrix-scan-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return {};
    return fs::path(pattern);
}

} // namespace

ScanArchiveResult UnpackScanArchive(const std::wstring& archivePath, std::wstring& scanPath,
                                    std::vector<std::wstring>& files, std::wstring& folder)
{
    scanPath.clear();
    folder.clear();
    ZipArchive zip;
    if (!zip.Open(archivePath))
        return ScanArchiveResult::Unreadable;
    bool project = false;
    unsigned long long total = 0;
    for (int i = 0; i < zip.GetCount(); ++i) {
        const unsigned long long size = zip.GetEntrySize(i);
        const unsigned long long packed = zip.GetEntryPackedSize(i);
        if (size > kLooseEntrySize && size / kMostPackedRatio > packed)
            return ScanArchiveResult::TooLarge;
        if (total + size < total)
            return ScanArchiveResult::TooLarge;  // the declared sizes wrap
        total += size;
        const std::wstring ext = Lower(platform::FromFsPath(platform::ToFsPath(zip.GetEntryName(i)).extension()));
        project = project || ext == L".scn" || ext == L".dxm";
    }
    if (!project)
        return ScanArchiveResult::NoProject;
    const fs::path target = MakePrivateFolder();
    if (target.empty())
        return ScanArchiveResult::Unreadable;
    folder = platform::FromFsPath(target);
    std::error_code ec;
    const fs::space_info room = fs::space(target, ec);
    if (ec || room.available < kDiskReserve || room.available - kDiskReserve < total)
        return ScanArchiveResult::TooLarge;
    std::wstring modelPath;
    // Declared sizes may lie: each entry is also bounded by the stored bytes
    // it really inflates from.
    const ZipArchive::InflateBound bound{kLooseEntrySize, kMostPackedRatio};
    for (int i = 0; i < zip.GetCount(); ++i) {
        const std::wstring name = zip.GetEntryName(i);
        // An entry that would land outside the folder is refused.
        bool tooLarge = false;
        if (!zip.ExtractEntry(i, folder, bound, &tooLarge)) {
            if (!tooLarge)
                continue;
            zip.Close();
            files.clear();
            scanPath.clear();
            fs::remove_all(target, ec);
            folder.clear();
            return ScanArchiveResult::TooLarge;
        }
        const fs::path entry = platform::ToFsPath(name);
        const std::wstring full = platform::FromFsPath(target / entry);
        const std::wstring entryExt = Lower(platform::FromFsPath(entry.extension()));
        if (entryExt == L".scn")
            scanPath = full;
        else if (entryExt == L".dxm")
            modelPath = full;
        files.push_back(full);
    }
    // An archive of a scanner model (no scan set inside) imports the model.
    if (scanPath.empty())
        scanPath = modelPath;
    zip.Close();
    return scanPath.empty() ? ScanArchiveResult::NoProject : ScanArchiveResult::Unpacked;
}

void CReveng::AddFileItems()
{
    if (!g_pKestoraApp)
        return;
    long ok = 0;
    CComBSTR open(L"OpenFile");
    for (const OpenItem& item : kOpenItems) {
        CComBSTR d(ResString(item.description)), e(ResString(item.extensions)), o(ResString(item.options)),
            cb(item.optionsCallback);
        g_pKestoraApp->RegisterOpenFileEntry(m_nCookie, open, d, e, o, cb, &ok);
    }
    for (const SaveAsItem& item : kSaveAsItems) {
        CComBSTR cb(item.callback), d(ResString(item.description)), e(ResString(item.extension));
        g_pKestoraApp->RegisterSaveAsEntry(m_nCookie, cb, d, e, 1, &ok);
    }
}

void CReveng::RemoveFileItems()
{
    if (!g_pKestoraApp)
        return;
    long ok = 0;
    CComBSTR open(L"OpenFile");
    for (const OpenItem& item : kOpenItems) {
        CComBSTR d(ResString(item.description)), e(ResString(item.extensions));
        g_pKestoraApp->UnregisterOpenFileEntry(m_nCookie, open, d, e, &ok);
    }
    for (const SaveAsItem& item : kSaveAsItems) {
        CComBSTR cb(item.callback), d(ResString(item.description)), e(ResString(item.extension));
        g_pKestoraApp->UnregisterSaveAsEntry(m_nCookie, cb, d, e, 1, &ok);
    }
}

namespace {

// Runs the import options dialog with the resource library as the resource
// module and copies its values back, whichever button closed it.
void RunImportOptions(CReveng& addin, int mode)
{
    const HINSTANCE previous = AfxGetResourceHandle();
    if (g_hResourceLib)
        AfxSetResourceHandle(g_hResourceLib);
    {
        ReFileOptionDlg dialog(mode);
        const int targetShown = g_pActivePartDoc ? 1 : 0;
        dialog.SetUp(addin.m_nImportUnit, targetShown ? addin.m_nImportTarget : 1, targetShown,
                     mode == ReFileOptionDlg::MODE_MESH ? 1 : 0);
        dialog.DoModal();
        addin.m_nImportUnit = dialog.m_nUnit;
        addin.m_nImportTarget = dialog.m_nTarget;
        if (mode == ReFileOptionDlg::MODE_MESH) {
            addin.m_bMergeMeshes = dialog.m_bMerge;
            addin.m_bTextureFolderChosen = dialog.m_bFolderChosen;
            addin.m_strTextureFolder = dialog.m_strFolder;
        }
    }
    AfxSetResourceHandle(previous);
}

// Several entities of one import become one: clouds merge into one cloud,
// meshes are rebuilt from their joint points (kept when that fails).  False
// when the user's Cancel stopped the merge.
bool MergeImportedEntities(CKestoraPart& part, std::vector<ReEntity*>& entities)
{
    if (entities.size() < 2)
        return true;
    return MergeScanEntities({&part.m_ScanModel, &part.m_FeatureManager, &part.m_Wizard}, entities, 1.0, 1,
                             &ReconstructMergedScan);
}

// Whether the user pressed Cancel since the flag was last taken; takes it,
// so that the next operation runs.
bool TakeCancel()
{
    return g_bCancelProgress.exchange(0) != 0;
}

// A cancelled import is taken back: what it had added leaves the part again
// (in one host deletion), and nothing is told.
void TakeBackImport(CKestoraPart& part, std::vector<ReEntity*>& entities)
{
    part.m_FeatureManager.DeleteEntities(entities);
    entities.clear();
}

} // namespace

HRESULT CReveng::OnOptionsPressMesh()
{
    RunImportOptions(*this, ReFileOptionDlg::MODE_MESH);
    return S_OK;
}

HRESULT CReveng::OnOptionsPressPntCld()
{
    RunImportOptions(*this, ReFileOptionDlg::MODE_POINTS);
    return S_OK;
}

namespace {

// Graphics updates of every view of a document held off until Resume (or
// the end of the object), each view then as it was: steps that each ask
// for a redraw leave the drawing to one redraw after them.
class HeldViewUpdates {
public:
    explicit HeldViewUpdates(IKestoraDoc* doc)
    {
        CComPtr<IKestoraModelView> view;
        if (!doc || FAILED(doc->QueryFirstView(&view)))
            return;
        while (view) {
            VARIANT_BOOL on = VARIANT_TRUE;
            view->QueryGraphicsUpdate(&on);
            view->EnableGraphicsUpdate(VARIANT_FALSE);
            m_Views.emplace_back(view, on);
            CComPtr<IKestoraModelView> next;
            const HRESULT hr = view->QueryNextView(&next);
            view.Release();
            if (SUCCEEDED(hr))
                view = std::move(next);
        }
    }
    ~HeldViewUpdates() { Resume(); }
    void Resume()
    {
        for (auto& [view, on] : m_Views)
            view->EnableGraphicsUpdate(on);
        m_Views.clear();
    }

private:
    std::vector<std::pair<CComPtr<IKestoraModelView>, VARIANT_BOOL>> m_Views;
};

// The import of one file into a part, shared by File > Open and the scanner
// hand-over: the reader bound to the part, the view turned to the front, the
// model registered as the tree's root, the texture folder handed over and
// the imported entities shown.  Returns the imported entities.
std::vector<ReEntity*> ImportIntoPart(CReveng& addin, CKestoraPart& part, const std::wstring& path, int unit)
{
    ioPartFileReadWrite_c io;
    io.SetDocument(&part.m_ScanModel, &part.m_FeatureManager, &part);
    {
        // Turned only: the picture is drawn once the entities are in.
        HeldViewUpdates held(part.m_pHostDoc);
        part.ShowStandardView(1);
    }
    if (!part.m_bModelLoaded) {
        part.m_ScanModel.m_ModelProperty.mgInsertEntity(&part.m_ScanModel.m_Model, nullptr, MG_NODE_ENTITY);
        part.m_bModelLoaded = 1;
    }
    io.m_strTexturePath = addin.m_bTextureFolderChosen ? addin.m_strTextureFolder : path;
    io.m_bUseTextureFolder = addin.m_bTextureFolderChosen;
    io.ImportFile(path.c_str(), unit, 0);
    // The readers hand their entities over hidden; what the user opened is
    // shown (flag, configuration state and tree icon alike).
    for (ReEntity* entity : io.m_vecEntities)
        if (entity && !entity->IsShown())
            part.m_FeatureManager.SetEntityShown(entity, 1);
    return io.m_vecEntities;
}

// The steps after an import: model box, the isometric view, the end of the
// named step, the default pick filter and a redraw.  The views are drawn
// once, at the end: a mesh of millions of faces takes a while to draw.
void FinishImport(IKestoraDoc* doc, CKestoraPart& part, IKestoraDocExtension* extension, bool refresh)
{
    part.m_FeatureManager.UpdateModelBox(1);
    HeldViewUpdates held(doc);
    CComBSTR isometric(L"Isometric");
    doc->ShowNamedView(isometric, -1);
    doc->AfterNamedView();
    if (extension) {
        CComBSTR step(L"Import Data");
        extension->EndNamedStep(step);
    }
    if (refresh)
        doc->RefreshAll();
    held.Resume();
    CComPtr<IKestoraModelView> view;
    doc->QueryActiveView(&view);
    CDocView* docView = nullptr;
    if (view && FindDocView(doc, view, &docView) && docView)
        docView->SetPickFilter(kPickFilterDefault);
    RedrawDocumentViews(doc);
}

// The kept pages the first picture of new meshes takes: each mesh's
// positions and normals (three floats a vertex) and its faces' corners
// (three indices a face), whole 2 MB units of each.
std::size_t FirstPictureBytes(const std::vector<ReEntity*>& entities)
{
    constexpr std::size_t unit = std::size_t(2) << 20;
    std::size_t bytes = 0;
    for (ReEntity* entity : entities)
        if (entity && entity->IsKindOf(OT_MESH)) {
            const auto& mesh = *static_cast<const ReMesh*>(entity);
            const std::size_t vertices = static_cast<std::size_t>(mesh.GetNumOfVertices()) * 12;
            const std::size_t corners = static_cast<std::size_t>(mesh.GetNumOfFaces()) * 12;
            bytes += 2 * (vertices / unit * unit) + corners / unit * unit;
        }
    return bytes;
}

// Warns about a model implausibly large or small in the unit of the file.
void WarnAboutModelSize(CKestoraPart& part, int unit)
{
    ReModel& model = part.m_ScanModel.m_Model;
    const ReBox box = model.GetMinMaxBox();
    if (box.IsEmpty() || model.GetNumOfEntities() == 0)
        return;
    const double metres = part.m_dModelUnitFactor > 0.0 ? part.m_dModelUnitFactor : 0.001;
    const RePoint<double> lo = box.GetMinPoint(), hi = box.GetMaxPoint();
    double length[3];
    for (int i = 0; i < 3; ++i)
        length[i] = (hi[i] - lo[i]) / metres;
    if (length[0] > 500.0 || length[1] > 500.0 || length[2] > 500.0)
        AskUserText(ResString(kIdsModelTooLarge) + UnitName(unit) + L"!", 1, 2);
    if (length[0] < 0.001 && length[1] < 0.001 && length[2] < 0.001)
        AskUserText(ResString(kIdsModelTooSmall) + UnitName(unit) + L"!", 1, 2);
}

// The import options' merge switch: the part's meshes that overlap (or
// touch) become one mesh per group, in which the shared surface appears
// once; a mesh that overlaps nothing stays as it is.  A merge that stops or
// fails changes no mesh; false when the user's Cancel stopped it (nothing
// told).
bool MergeOverlappingMeshes(CKestoraPart& part)
{
    ReModel& model = part.m_ScanModel.m_Model;
    std::vector<ReMesh*> collected;
    for (int i = 0; i < model.GetNumOfMeshes(); ++i)
        if (ReMesh* mesh = model.GetMesh(i); mesh && mesh->GetNumOfFaces() > 0)
            collected.push_back(mesh);
    if (collected.size() < 2)
        return true;
    ReMeshMergeResult result;
    bool outOfMemory = false;
    {
        StartProgress(ResString(kIdsMergeMeshesProgress), 0, 100);
        ReMeshMergeParams params;
        params.progress = ReProgress(&HostProgressCallback);
        params.progress.WatchCancel(g_bCancelProgress);
        params.processing.assign(collected.size(), 1);
        try {
            result = MergeMeshes(std::vector<const ReMesh*>(collected.begin(), collected.end()), params);
        } catch (const std::bad_alloc&) {
            result = ReMeshMergeResult{};
            outOfMemory = true;
        }
        EndProgress();
    }
    if (!result.Succeeded()) {
        for (ReMesh* mesh : collected) {
            mesh->SetShown(1);
            mesh->SetSelected(0);
        }
        // The merge stops only for the user's Cancel.
        if (result.status == ReMeshMergeResult::Status::Stopped)
            return false;
        AskUserResource(outOfMemory ? kIdsOutOfMemory : kIdsMergeFailed, kestora::kIconWarning, 2);
        return true;
    }
    std::vector<ReMesh*> merged;
    for (std::size_t g = 0; g < result.merged.size(); ++g) {
        if (!result.merged[g] || result.merged[g]->GetNumOfFaces() == 0)
            continue;  // nothing rebuilt: the group's inputs stay
        ReMesh* added = result.merged[g].release();
        added->SetShown(1);
        part.m_ScanModel.AddEntityIntoModel(added, L"", L"", 1, 1);
        part.m_FeatureManager.AddEntityFeature(added, nullptr, 1);
        for (int k : result.groups[g])
            merged.push_back(collected[static_cast<std::size_t>(k)]);
    }
    for (ReMesh* mesh : collected) {
        if (std::find(merged.begin(), merged.end(), mesh) != merged.end()) {
            part.m_FeatureManager.DeleteEntity(mesh);
        } else {
            mesh->SetShown(1);
            mesh->SetSelected(0);
        }
    }
    return true;
}

} // namespace

HRESULT CReveng::OpenFile(const std::wstring& givenPath)
{
    std::wstring path = TrimOpenPath(givenPath);
    std::wstring ext = ioLowerExtension(path);
    ExtractedFiles extracted;
    if (ext == L".dzip") {
        std::wstring scan;
        const ScanArchiveResult unpacked = UnpackScanArchive(path, scan, extracted.files, extracted.folder);
        if (unpacked != ScanArchiveResult::Unpacked) {
            AskUserResource(ScanArchiveMessage(unpacked), kestora::kIconStop, 0);
            return S_FALSE;
        }
        path = scan;
        ext = ioLowerExtension(path);
        if (ext != L".dxm")
            ext = L".scn";
    }

    CComPtr<IKestoraDoc> doc;
    if (g_pKestoraApp) {
        if (m_nImportTarget == 0) {
            g_pKestoraApp->QueryActiveDocument(&doc);
            long kind = 0;
            if (doc)
                doc->QueryKind(&kind);
            if (kind != kestora::kDocPart)
                doc.Release();
        }
        if (!doc)
            g_pKestoraApp->NewPartDocument(&doc);
    }
    if (!doc) {
        AskUserResource(kIdsNoDocument, 1, 2);
        extracted.Remove();
        return S_FALSE;
    }
    RegisterDocument(this, doc);
    CKestoraPart* part = nullptr;
    if (!FindPartDocument(doc, &part)) {
        extracted.Remove();
        return S_FALSE;
    }

    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    if (extension)
        extension->BeginNamedStep();
    CWaitCursor wait;

    if (ext == L".dxm" || ext == L".scn")
        m_nImportUnit = 3;
    part->SetModelUnit(m_nImportUnit, true);
    part->m_nExportUnit = m_nImportUnit;
    // The pages the import frees (the file, the reader's and the build's
    // work arrays) are kept until the first picture is drawn: the view's
    // buffers of the new meshes take them in place of fresh ones.
    std::optional<ReLargeBlockReuse> reuse(std::in_place);
    std::vector<ReEntity*> entities = ImportIntoPart(*this, *part, path, m_nImportUnit);
    const std::size_t pictureBytes = FirstPictureBytes(entities);
    // A Cancel during the import or the merges after it takes the import
    // back without a word, and is taken by it, so the next operation runs.
    bool cancelled = TakeCancel();
    if (!cancelled)
        cancelled = !MergeImportedEntities(*part, entities) || TakeCancel();
    // A scanner model's single mesh ends its texture list with an empty
    // record.
    if (!cancelled && ext == L".dxm" && entities.size() == 1 && entities[0] && entities[0]->IsKindOf(OT_MESH))
        static_cast<ReMesh*>(entities[0])->m_TextureRecords.emplace_back();
    if (m_bMergeMeshes && !cancelled)
        cancelled = !MergeOverlappingMeshes(*part);
    if (cancelled)
        TakeBackImport(*part, entities);
    TakeCancel();  // a Cancel after the last step that could stop comes too late
    extracted.Remove();
    ReKeepAtMost(pictureBytes);
    FinishImport(doc, *part, extension, true);
    reuse.reset();
    WarnAboutModelSize(*part, m_nImportUnit);
    return S_OK;
}

void CReveng::ImportConnectorScan()
{
    CComPtr<IKestoraDoc> doc;
    if (g_pKestoraApp)
        g_pKestoraApp->NewPartDocument(&doc);
    if (!doc) {
        AskUserResource(kIdsNoDocument, 1, 2);
        return;
    }
    RegisterDocument(this, doc);
    CKestoraPart* part = nullptr;
    if (!FindPartDocument(doc, &part))
        return;
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    if (extension)
        extension->BeginNamedStep();
    CWaitCursor wait;
    // Scans come in inch; the import options keep their unit.
    part->SetModelUnit(3, true);

    std::wstring path = m_strPendingScanFile;
    ExtractedFiles extracted;
    if (ioLowerExtension(path) == L".dzip") {
        std::wstring scan;
        const ScanArchiveResult unpacked = UnpackScanArchive(path, scan, extracted.files, extracted.folder);
        if (unpacked != ScanArchiveResult::Unpacked)
            AskUserResource(ScanArchiveMessage(unpacked), kestora::kIconStop, 0);
        path = scan;
    }
    // Several scans are merged (and then analysed again); a single one keeps
    // the analysis its feature was made with.
    std::vector<ReEntity*> entities =
        path.empty() ? std::vector<ReEntity*>{} : ImportIntoPart(*this, *part, path, 3);
    // As for File > Open: a Cancel takes the import back and is taken by it.
    bool cancelled = TakeCancel();
    if (!cancelled)
        cancelled = !MergeImportedEntities(*part, entities) || TakeCancel();
    if (!cancelled && entities.size() > 1)
        for (ReEntity* entity : entities)
            if (entity && entity->GetObjectType() == OT_MESH)
                static_cast<ReMesh*>(entity)->Analysis(0);
    if (m_bMergeMeshes && !cancelled)
        cancelled = !MergeOverlappingMeshes(*part);
    if (cancelled)
        TakeBackImport(*part, entities);
    TakeCancel();
    extracted.Remove();
    FinishImport(doc, *part, extension, false);
}

HRESULT CReveng::SaveAsFile(const std::wstring& callback, const std::wstring& givenPath)
{
    const std::wstring path = TrimSaveAsPath(givenPath);
    CComPtr<IKestoraDoc> doc;
    CKestoraPart* part = ActivePart(doc);
    if (!part)
        return S_FALSE;
    // A writer that fails has told the user; Kestora hears it too.
    int written = 1;
    {
        CWaitCursor wait;
        ioPartFileReadWrite_c io;
        io.SetDocument(&part->m_ScanModel, &part->m_FeatureManager, part);
        if (callback == L"SaveAsXYZ")
            written = io.WriteXyzFile(path.c_str());
        else if (callback == L"SaveAsWRL")
            written = io.WriteVrmlFile(path.c_str());
        else if (callback == L"SaveAsSTL")
            written = io.WriteStlFile(path.c_str());
        else if (callback == L"SaveAs3DS")
            written = io.Write3dsFile(path.c_str());
        else if (callback == L"SaveAsOBJ")
            written = io.WriteObjFile(path.c_str());
    }
    return written ? S_OK : S_FALSE;
}

HRESULT CReveng::ExportSTLDialog()
{
    CFileDialog dialog(FALSE, L"stl", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, L"STL Files (*.stl)|*.stl||");
    if (dialog.DoModal() == IDOK)
        ExportSTL(dialog.GetPathName());
    return S_OK;
}

int CReveng::ExportSTL(const std::wstring& path)
{
    CComPtr<IKestoraDoc> doc;
    CKestoraPart* part = ActivePart(doc);
    if (!part)
        return 0;
    ioPartFileReadWrite_c io;
    io.SetDocument(&part->m_ScanModel, &part->m_FeatureManager, part);
    // The writer tells the user when the file could not be written.
    return io.ExportStlFile(path.c_str()) ? 1 : 0;
}
