// The mesh and point formats behind the file reader object: one call that
// reads a file by its extension into the object's model and leaves the
// entities, the message and the file's unit in the object, and one that
// writes an export by its extension.
#pragma once

#include <string>

#include "io/ioStlFile.h"

class ioFileReadWrite_c;

// Reads ".stl", ".ply", ".ply2", ".obj", ".3ds", ".wrl", ".igs" and ".vda"
// files (lower-cased extension) with the object's model, unit factor and
// texture path; the reader's progress shows in the object's progress members.
// Returns the reader's result, or -1 for an extension none of them reads.
int ReadFormatFile(ioFileReadWrite_c& io, const std::wstring& path);

// Writes ".stl", ".xyz", ".obj", ".3ds" and ".wrl" exports of the object's
// model with the given factor from metres.  Returns the writer's result (as
// int), or -1 for another extension.
int WriteFormatFile(ioFileReadWrite_c& io, const std::wstring& path, double factor, ioExportResult& result);
