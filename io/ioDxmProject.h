// Scanner models (".dxm"): each attached scan of the model, read from its
// scan file beside the model and placed by the model's alignment matrix,
// becomes a textured mesh.  The model is read through DrumlinFileFormats,
// bound at run time.
#pragma once

#include <string>

#include "io/ioImportContext.h"
#include "kernel/ReTypes.h"

// Result codes of ImportDxmProject.
enum ioDxmResult_e {
    DXM_FAILED = 0,          // nothing added; the context holds the message
    DXM_DONE = 1,            // every attached scan imported
    DXM_NO_LIBRARY = 2,      // DrumlinFileFormats missing or of another version
    DXM_STOPPED = 3,         // the progress callback asked to stop: nothing added, nothing to tell
};

// Imports the model; the progress callback gets the share of scans done and
// stops the import by answering 0.  On any failure or stop nothing is added
// to the model (it stays as it was), the model file is released and the
// callback has had its last call.
int ImportDxmProject(ioImportContext& ctx, const std::wstring& path, ReProgressCallback progress);

// Flag word bit of every mesh of a model that held merged or zipper scans.
constexpr DWORD kScanFromMergedModel = 0x100000;
