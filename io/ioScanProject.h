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

struct IDrumlinScanGroup;

// The project as a tree: the root holds no mesh, each child one group's mesh
// (when it has faces) and its sub-groups.  Null with the reason in why when
// the server cannot be made, the project does not open, a server call fails
// or the group tree leads back into itself.
std::unique_ptr<ScanGroupNode> ImportScanProject(const std::wstring& path, double unitFactor, std::wstring& why);

// One group's scans as one mesh; null when no scan gives a face.
ReMesh* BuildScanGroupMesh(IDrumlinScanGroup* group, const std::wstring& folder, double unitFactor);

// The ".scn" import into the model: group meshes added with the tree's
// groups.  0 (nothing added, message left) when the project cannot be read.
int ImportScnProject(ioImportContext& ctx, const std::wstring& path);
