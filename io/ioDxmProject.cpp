/*
 * Imports a scanner model in two phases, so that a failure or a stop leaves the target model as it
 * was. First the scans are read one by one from their files, and their meshes pile up in a local
 * list that owns them. Only when the last scan has been read are the meshes flagged and handed to
 * the context's model. The library's model file is held for the whole run and released on the way
 * out.
 */
#include "io/ioDxmProject.h"

#include <memory>
#include <vector>

#include <platform/text.h>

#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "drumlin/DrumlinFileFormats.h"
#include "io/ioFileBuffer.h"
#include "io/ioScanSetXml.h"
#include "io/ioScannerLibrary.h"
#include "io/utDibImage.h"
#include "kernel/ReMesh.h"

namespace {

// The model file goes back to the library however the import ends.
struct ModelFileHold {
    IDrumlinFileFormats* formats = nullptr;
    IDrumlinModelFile* file = nullptr;
    ~ModelFileHold()
    {
        if (formats && file) formats->ReleaseModelFile(file);
    }
};

// Building a std::wstring from a null pointer is undefined, so a null string becomes an empty one,
// which the scan loop skips when it is a GUID.
std::wstring Text(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }

// Reads one scan file and builds its meshes; false with the reason in why.
bool ReadScanFile(const std::wstring& folder, const std::wstring& scanName, const ioScanPlacement& place,
                  int firstColour, std::vector<std::unique_ptr<ReMesh>>& meshes, std::wstring& why,
                  ioImportContext& ctx)
{
    std::wstring scanPath;
    if (!ioJoinScanFileName(folder, scanName, scanPath)) {
        why = scanName;
        return false;
    }
    ioFileBuffer file;
    if (!file.Open(scanPath)) {
        why = scanName;
        return false;
    }
    std::vector<std::unique_ptr<utDibImage_c>> images;
    std::vector<std::wstring> imagePaths;
    std::wstring missing;
    // Called back by the parser for a scan's texture. A texture that does not load is collected
    // for one message and does not fail the import.
    auto load = [&](ioScanSetScan& scan) {
        auto image = std::make_unique<utDibImage_c>();
        std::wstring imagePath;
        const bool ok = ioJoinScanFileName(folder, scan.textureName, imagePath) && image->Load(imagePath.c_str());
        if (!ok) {
            image.reset();
            missing += (missing.empty() ? L"" : L",") + platform::FromUtf8(scan.textureName);
        }
        // A failed load is pushed as well, as a null image, so that both vectors keep one entry
        // per call and scan.ordinal can index them below.
        images.push_back(std::move(image));
        imagePaths.push_back(imagePath);
        return ok;
    };
    ioScanSetParse parse;
    if (!ParseScanSetXml(file.Data(), file.Size(), false, load, parse)) {
        why = scanName + L": " + platform::FromUtf8(parse.failure) + L", " + mgLoadResourceString(kIdsScanFileLine) +
              std::to_wstring(parse.failureLine);
        return false;
    }
    if (parse.skips.Any()) ctx.AddMessage(parse.skips.Describe(L"Scan file"));
    if (!missing.empty()) ctx.AddMessage(mgLoadResourceString(kIdsTexturesNotLoaded) + missing);
    for (const ioScanSetScan& scan : parse.scans) {
        const size_t k = size_t(scan.ordinal);
        // The colour number counts the meshes built so far over all scan files: after a file that
        // gave two meshes, the next mesh gets firstColour + 2.
        ReMesh* mesh = BuildScanMesh(scan, place, scan.textured ? images[k].get() : nullptr, imagePaths[k],
                                     firstColour + int(meshes.size()));
        if (mesh) meshes.emplace_back(mesh);
    }
    return true;
}

} // namespace

int ImportDxmProject(ioImportContext& ctx, const std::wstring& path, ReProgressCallback progress)
{
    if (!LoadFileFormatsLibrary()) return DXM_NO_LIBRARY;
    ModelFileHold hold;
    hold.formats = ScannerFileFormats();
    if (!hold.formats || hold.formats->ReadModelFile(path.c_str(), &hold.file) != 0 || !hold.file) {
        hold.file = nullptr;  // nothing to give back
        ctx.AddMessage(mgLoadResourceString(kIdsScanModelUnreadable));
        return DXM_FAILED;
    }
    IDrumlinModelFile& model = *hold.file;
    const std::wstring folder = ioFolderOf(path);
    const int n = model.GetScanCount();
    bool mergedSeen = false;
    std::vector<std::unique_ptr<ReMesh>> meshes;
    for (int i = 0; i < n; ++i) {
        const std::wstring guid = Text(model.GetScanGUID(i));
        if (guid.empty()) continue;
        // A zipper scan is not imported itself, but it still marks the meshes of the whole model.
        if (model.IsScanZipper(guid.c_str())) {
            mergedSeen = true;
            continue;
        }
        // Merged scans are read even when they are not attached; the others must be attached.
        if (model.IsScanMerged(guid.c_str())) mergedSeen = true;
        else if (!model.IsScanAttached(guid.c_str())) continue;
        // A scan whose position cannot be read stays where its file puts it.
        double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        model.GetAlignmentMatrices(guid.c_str(), matrix);
        std::wstring why;
        if (!ReadScanFile(folder, Text(model.GetScanFileName(guid.c_str())), AlignmentPlacement(matrix, ctx.m_dUnitFactor),
                          0, meshes, why, ctx)) {
            // One unreadable scan ends the whole import; the meshes already built are freed with
            // the local list.
            ctx.AddMessage(mgLoadResourceString(kIdsScanModelScanRefused) + why);
            if (progress) progress(100, L"");
            return DXM_FAILED;
        }
        // The third of eight scans reports 300 / 8 = 37. An answer of 0 after the last scan still
        // stops the import, before anything is added.
        if (progress && progress(int((i + 1) * 100LL / n), L"") == 0) return DXM_STOPPED;
    }
    // An empty result is reported but still counts as DXM_DONE.
    if (meshes.empty()) ctx.AddMessage(mgLoadResourceString(kIdsProjectWithoutMeshes));
    for (auto& owned : meshes) {
        ReMesh* mesh = owned.release();
        // Set only after the loop, because a merged scan found late also marks the meshes read
        // before it.
        if (mergedSeen) mesh->SetFlag(kScanFromMergedModel, 1);
        if (ctx.m_pModel) {
            ctx.m_pModel->AddEntityIntoModel(mesh, L"", L"", 0, 1);
            ctx.m_vecEntities.push_back(mesh);
        } else {
            delete mesh;
        }
    }
    return DXM_DONE;
}
