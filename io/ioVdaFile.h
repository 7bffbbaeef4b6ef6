// VDA-FS files (".vda"): the points of every PSET statement and the points
// (not the directions) of every MDI statement become one point cloud.
// Coordinates are taken as they stand, without the import unit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/ioImportContext.h"

// Parses the file held in memory; name is the statement name (the file's base
// name cut to 8 characters).  False when the last record is not "<name> = END"
// (any case).  When a statement holds fewer or more values than its count,
// points is left empty and *countsMismatch set.
bool ParseVdaBuffer(const char* data, size_t size, const std::string& name, std::vector<float>& points,
                    bool* countsMismatch, ioSkipReport& report);

// The statement name for a path: base name without folder and extension, at
// most 8 characters.
std::string VdaStatementName(const std::wstring& path);

// Reads the file into one point cloud of the context's model: 0 when the END
// statement is missing, 1 otherwise.
int ReadVdaFile(ioImportContext& ctx, const std::wstring& path);
