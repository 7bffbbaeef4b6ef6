// Scanner scan sets (".xml"): every scan of the set with triangles becomes a
// placed, textured mesh.
//
// The file is not parsed as XML in general: its lines are scanned for the
// elements a scan set holds, in their fixed order (ScanSet, then per scan
// Scan, Texture, TurntablePosition, Position, Vertices, Triangles).  The
// scan files of a scanner model hold the same elements without the two
// placement elements; their placement comes from the model.
//
// ParseScanSetXml is a pure parser on bytes; BuildScanMesh turns one parsed
// scan into a mesh; ReadScanSetXmlFile runs both for an import.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "io/ioImportContext.h"

class ReMesh;
class utDibImage_c;

// One vertex line: position in the scan's frame and the texture pixel it
// was taken at (0, 0 when the scan has no texture or the line none).
struct ioScanVertex {
    double x = 0.0, y = 0.0, z = 0.0;
    int u = 0, v = 0;
};

struct ioScanSetScan {
    long long id = 0;
    int ordinal = 0;             // position of the scan in the file, from 0
    long long line = 0;          // 1-based line of the Scan element
    std::string textureName;     // as written, relative to the file's folder
    int textureWidth = 0;        // texture size the vertex pixels refer to
    int textureHeight = 0;
    bool textured = false;       // the texture image loaded (decided by the caller)
    double turntable[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};  // rows, then translation
    double position[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    std::vector<ioScanVertex> vertices;
    std::vector<int> triangles;  // three vertex indices a triangle, all below vertices.size()
};

struct ioScanSetParse {
    int declaredScans = 0;
    std::vector<ioScanSetScan> scans;  // scans with vertices, in file order
    long long emptyScans = 0;          // scans without vertices, skipped
    ioSkipReport skips;                // triangle lines skipped (bad index, unreadable)
    // Why the file was refused: the element or value that is missing or
    // wrong, and the line where the reading stopped.  Empty on success.
    std::string failure;
    long long failureLine = 0;
};

// Reads a scan set from memory.  withPlacement: the scans carry
// TurntablePosition and Position elements.  loadTexture is asked for each
// scan's texture (name and declared size filled in) and answers whether the
// image is there; a textured scan reads u and v from its vertex lines.
// False, with failure set, when an element or count is missing or a vertex
// list is shorter than its count; scans read before stay in out.scans.
bool ParseScanSetXml(const char* data, size_t size, bool withPlacement,
                     const std::function<bool(ioScanSetScan&)>& loadTexture, ioScanSetParse& out);

// Where a scan's vertices go: p' = A p + b (model units), the scan origin
// and the unit direction the scanner looked along.
struct ioScanPlacement {
    double A[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double b[3] = {0, 0, 0};
    double origin[3] = {0, 0, 0};
    double direction[3] = {0, 0, 1};
};

// Placement of a scan-set scan by its turntable and position transforms.
ioScanPlacement ScanSetPlacement(const ioScanSetScan& scan, double unitFactor);
// Placement by a scanner model's alignment matrix (16 doubles by rows: the
// rotation rows, then the translation row): p' = (f p) R + t.
ioScanPlacement AlignmentPlacement(const double* matrix, double unitFactor);

// The colours scan meshes get in turn.
extern const unsigned char s_ScanMeshColors[6][3];

// One scan as a mesh holding only the vertices its triangles use, numbered
// in order of first use, placed; coloured and carrying the texture (image
// path imagePath) when image is given.  Faces are turned to face the
// scanner.  Null when no triangle is left.  Caller owns.
ReMesh* BuildScanMesh(const ioScanSetScan& scan, const ioScanPlacement& place, const utDibImage_c* image,
                      const std::wstring& imagePath, int colourIndex);

// The folder of a file (up to and with its last separator).
std::wstring ioFolderOf(const std::wstring& path);
// A file name from a scanner file joined to a folder; false (nothing
// joined) for an absolute path, a drive, a ".." part or an empty name.
bool ioJoinScanFileName(const std::wstring& folder, const std::string& name, std::wstring& joined);
bool ioJoinScanFileName(const std::wstring& folder, const std::wstring& name, std::wstring& joined);

// The ".xml" import: every scan with triangles becomes a mesh in the model.
// 1 when the set was read to its end; 0 when the file is refused (meshes of
// earlier scans are then not added: the model stays as it was).
int ReadScanSetXmlFile(ioImportContext& ctx, const std::wstring& path);
