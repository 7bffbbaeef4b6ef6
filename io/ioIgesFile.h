// IGES files (".igs"): the points of copious-data entities (106, forms 2 and
// 3) become one point cloud each, and all point entities (116) one more; the
// global section's unit scales the coordinates and becomes the part's unit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/ioImportContext.h"

struct ioIgesData {
    std::vector<std::vector<float>> clouds;  // per 106 entity, x y z as written
    std::vector<float> points;               // 116 entities, x y z as written
    std::string globalSection;               // global records, one per line
    std::string error;                       // why the file was rejected
};

// Splits the fixed-record file and gathers the point data.  False when the
// length is not a whole number of 81- or 82-byte records or the terminate
// record does not describe the sections.  Directory entries whose parameter
// data lies outside the file and counts that the parameters cannot hold are
// skipped and counted.
bool ParseIgesBuffer(const char* data, size_t size, ioIgesData& out, ioSkipReport& report);

// Converts one IGES number ("1.5D3", "-2.0E-1", "12"); 0 when none stands there.
double IgesNumber(std::string_view text);

// Reads the file into the context's model: 1 when read (with or without
// points), 0 when rejected.  Sets ctx.m_dUnitFactor and ctx.m_nFileUnit from
// the file.
int ReadIgesFile(ioImportContext& ctx, const std::wstring& path);
