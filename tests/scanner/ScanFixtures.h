// Scanner fixtures made from a real scan: the source mesh is cut into
// slabs, each slab becomes a scan stored in its own frame (the inverse of a
// known placement) with a texture whose pixel colours encode where they are,
// written as a scan set (".xml") or as a scanner model (".dxm", through
// DrumlinFileFormats' writer) with one scan file per scan.
#pragma once

#include <array>
#include <string>
#include <vector>

struct SourceMesh {
    std::vector<double> xyz;  // 3 per vertex
    std::vector<int> tri;     // 3 per triangle
    int VertexCount() const { return int(xyz.size() / 3); }
    int TriangleCount() const { return int(tri.size() / 3); }
};

// A binary STL welded by exact corner equality; degenerate triangles are
// dropped.  False when the file cannot be read.
bool LoadSourceStl(const std::string& path, SourceMesh& mesh);
// The real scan the fixtures are cut from (data/scans/pig.stl, brought by
// scripts/fetch-scans); false when it is not there.
bool LoadRealScan(SourceMesh& mesh);
// A wavy sheet of (n+1)^2 vertices, for when the real scan is absent.
SourceMesh MakeWavySheet(int n);

struct FixtureScan {
    std::vector<int> source;          // scan vertex k (file order) -> source vertex
    std::vector<int> tri;             // scan-local indices
    std::string fileName;             // the scan file of a model; empty in a scan set
    std::string textureName;          // empty: no texture written
    unsigned char blue = 0;           // blue of every texture pixel
};

struct ScanFixture {
    std::string path;                 // the ".xml" or ".dxm" written
    std::vector<FixtureScan> scans;
    int textureSize = 256;            // texture images are square
};

// Vertex k of any scan carries texture pixel (u, v) = (k % 256, (k / 256) % 256);
// its colour after import is (u, 255 - v, blue of the scan).
inline std::array<int, 2> FixturePixel(int k) { return {k % 256, (k / 256) % 256}; }

// Writes a scan set of `scans` scans into folder; textureless scans leave
// textureName empty (textured selects which scans get one, by index).
ScanFixture WriteScanSetFixture(const std::string& folder, const SourceMesh& source, int scans,
                                const std::vector<bool>& textured);
// Writes a scanner model with one scan file per scan.
ScanFixture WriteDxmFixture(const std::string& folder, const SourceMesh& source, int scans);

// A scan project of `scans` scans, each a binary scan file with a texture
// and an alignment matrix.  groupOf[k] names scan k's group (0 based); the
// root holds groups 0.. in order, a group listed in nestedIn is an item of
// that group instead.  Scans of one group that share a source vertex get a
// correspondence.
struct ScnLayout {
    std::vector<int> groupOf;    // per scan
    std::vector<int> nestedIn;   // per group: parent group, -1 for the root
    std::vector<int> includedGroup;  // per group: 0 leaves it out (default all 1)
};
ScanFixture WriteScnFixture(const std::string& folder, const SourceMesh& source, const ScnLayout& layout);
// Scan vertex k's texture coordinates in a scan project fixture; its colour
// after import is (col, row, blue) of FixturePixel(k).
inline std::array<float, 2> ScnTexCoord(int k)
{
    const auto p = FixturePixel(k);
    return {float(p[0]) / 256.0f, 1.0f - float(p[1]) / 256.0f};
}
