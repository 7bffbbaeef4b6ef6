// STL files (binary and ASCII) into one welded mesh; binary STL and XYZ
// text export of the part's visible meshes and clouds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/ioImportContext.h"
#include "talvexres/ResourceIds.h"

class CTalvexModel;
class ReMesh;
class ReSubMesh;

// A file is binary exactly when it is longer than 84 bytes and its length is
// 84 + 50 x the triangle count stored at offset 80.
bool IsBinaryStlBuffer(const char* data, size_t size);
bool IsBinaryStlFile(const std::wstring& path);

// Appends the file's triangles (nine floats each, file order) to triangles.
// ASCII files: the first line is skipped, then facets follow until a word
// other than "facet" (or the end); keywords are matched without regard to
// case and the layout of lines and blanks is free.  A facet without exactly
// three readable vertices is skipped and counted.  Returns the number of
// triangles appended.  threads (text only): 0 picks by size, 1 parses on the
// calling thread only; the result is the same for any count.
size_t ParseStlBuffer(const char* data, size_t size, bool binary, std::vector<float>& triangles,
                      ioSkipReport& report, int threads = 0);

// Reads the file into one welded mesh, adds it to the context's model and
// lists it.  1 when a mesh was added, 0 when nothing was read.
int ReadStlFile(ioImportContext& ctx, const std::wstring& path);

// Export factors from model metres to the part's length unit.
enum class ioExportUnit { Millimetre, Centimetre, Metre, Inch, Foot, Other };
double ExportUnitScale(ioExportUnit unit);

// Message the writer leaves for the user (TalvexRes string id), 0 for none.
struct ioExportResult {
    unsigned m_nMessageId = 0;
};

// Writes the shown meshes, then the shown sub-meshes of hidden meshes, as
// one binary STL file.  0 when the file cannot be written.
int WriteStlFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result);
// As WriteStlFile when the lower-cased extension is ".stl"; 1 otherwise.
int ExportStlFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result);
// Writes the undeleted points of shown clouds and the vertices of shown meshes,
// "%f %f %f" per line with CR LF.  0 when the file cannot be written.
int WriteXyzFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result);

// One merged sub-mesh per hidden mesh that has shown sub-meshes, for the
// OBJ, 3DS and VRML writers.
void CollectMergedSubMeshes(CTalvexModel& model, std::vector<ReSubMesh>& out);
// The merged sub-meshes and the shown meshes (in model order) that the OBJ,
// 3DS and VRML writers export; false when there is nothing to export.
bool GatherExportMeshes(CTalvexModel& model, std::vector<ReSubMesh>& subs, std::vector<ReMesh*>& shown);
