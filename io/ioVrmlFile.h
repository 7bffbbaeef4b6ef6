// VRML files (".wrl", VRML 1.0 and 2.0 text): a line-oriented keyword scanner
// that turns coordinate and index lists into meshes, with a texture image
// where a shape gives one texture coordinate per vertex; Switch nodes hand
// back the meshes of their chosen child.  Export of the shown meshes as
// VRML 2.0 with BMP textures.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/ioImportContext.h"
#include "io/ioStlFile.h"

class CTalvexModel;
class ReMesh;

// Reads the file into the context's model: 1 when at least one mesh was
// added, 0 otherwise (after a fatal error every mesh this call added has been
// removed again).
int ReadVrmlFile(ioImportContext& ctx, const std::wstring& path);
// The same on text held in memory.
int ReadVrmlBuffer(ioImportContext& ctx, const char* data, size_t size);

// Writes the shown meshes and the merged shown sub-meshes of hidden meshes.
// 0 only when the file cannot be created.
int WriteVrmlFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result);
