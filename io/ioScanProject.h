// Scan projects (".scn") of the scanning application, read through its
// project server: every group of scans becomes one textured mesh (scans
// moved into place, corresponding vertices merged, degenerate faces
// removed, the seams between scans zipped), and the group tree becomes the
// model's group tree.
#pragma once

#include <memory>
#include <string>

#include "io/ioImportContext.h"
#include "io/ioMeshRecords.h"
#include "kernel/ReProgress.h"

struct IDrumlinScanGroup;

// The project as a tree: the root holds no mesh, each child one group's mesh
// (when it has faces) and its sub-groups.  Null with the reason in why when
// the server cannot be made, the project does not open, a server call fails
// or the group tree leads back into itself.  The progress runs over the
// groups' meshes; a stop asked for through it ends the import with null
// and *stopped set.  Vertices without a usable place and their faces are
// dropped and counted in *skips.
std::unique_ptr<ScanGroupNode> ImportScanProject(const std::wstring& path, double unitFactor, std::wstring& why,
                                                 const ReProgress& progress = ReProgress(),
                                                 ioSkipReport* skips = nullptr, bool* stopped = nullptr);

// One group's scans as one mesh; null when no scan gives a face.  Throws
// on a failed server call and on a stop asked for through the progress.
ReMesh* BuildScanGroupMesh(IDrumlinScanGroup* group, const std::wstring& folder, double unitFactor,
                           const ReProgress& progress, ioSkipReport* skips);

// The ".scn" import into the model: group meshes added with the tree's
// groups.  0 (nothing added, message left) when the project cannot be read;
// 0 with nothing added and no message when the progress asked to stop.
int ImportScnProject(ioImportContext& ctx, const std::wstring& path, const ReProgress& progress = ReProgress());
