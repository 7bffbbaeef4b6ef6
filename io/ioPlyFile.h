// PLY (ASCII, binary little- and big-endian) and PLY2 files into one mesh.
// Vertices are kept as the file lists them (no welding); a face of four
// corners becomes two triangles.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/ioImportContext.h"
#include "kernel/ReLargeArray.h"

// The lists are large arrays (ReLargeArray): sized without being zeroed, and
// their pages pass on to the mesh's records once they are freed.
struct ioPlyData {
    ReLargeArray<float> positions;  // x y z per vertex, file units
    ReLargeArray<int> faces;        // three vertex numbers per triangle, checked against the vertices
    long long declaredVertices = 0;
    long long declaredFaces = 0;
    std::string error;             // why the file was rejected; empty when read
};

// Parses a PLY (ply2 false) or PLY2 (ply2 true) file held in memory.  False
// when the file is rejected (data.error says why): no "ply" line, an unknown
// format, no end of header, or a face of more than four corners.  Faces naming
// a vertex the file does not hold, faces of fewer than three corners and
// vertices with a NaN, infinite or far coordinate (ioUsablePoint, with the
// unit factor the import will apply; with the faces that use them) are
// skipped and counted; a body shorter than its header's counts keeps what
// it holds and counts the shortfall.  threads: 0 picks by size, 1 parses on
// the calling thread only; the result is the same for any count.
bool ParsePlyBuffer(const char* data, size_t size, bool ply2, ioPlyData& out, ioSkipReport& report,
                    int threads = 0, double unitFactor = 1.0);

// Reads a ".ply" or ".ply2" file (by its extension) into one mesh of the
// context's model.  1 when read (also when the file holds no vertex, then
// nothing is added), 0 when rejected.
int ReadPlyFile(ioImportContext& ctx, const std::wstring& path);
