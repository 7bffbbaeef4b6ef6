// Wavefront OBJ files: reading into one plain or textured mesh (materials from
// the ".mtl" file, texture images beside it), and writing the shown meshes
// with a material file and one bitmap per texture.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/ioImportContext.h"
#include "io/ioStlFile.h"

class CTalvexModel;

struct ioObjMaterial {
    std::string name;
    std::string texturePath;  // texture folder + file name; empty when none
    bool outsideFolder = false;  // the name leaves the texture folder: texturePath is the name as written
    int ordinal = 0;          // materials read before this one
    int texture = -1;         // number among the materials that name a texture
};

struct ioObjFace {
    int v[4] = {-1, -1, -1, -1};  // 0-based vertex numbers, [3] -1 for a triangle
    int t[4] = {-1, -1, -1, -1};  // 0-based texture-coordinate numbers
    int texture = -1;             // current texture when the face was read
    bool hasTexture = false;
    long long line = 0;
};

struct ioObjData {
    std::vector<float> v;   // x y z per vertex
    std::vector<float> vt;  // u v per texture coordinate (none when no material exists)
    std::vector<ioObjFace> faces;
    std::vector<ioObjMaterial> materials;
    bool vtWithoutMaterial = false;
    std::string error;      // why the read failed; empty otherwise
};

// Most materials one material file may give; further "newmtl" lines are ignored.
constexpr size_t kObjMaxMaterials = 50;

// Gives the text of the material file named in an "mtllib" line, or false
// when it cannot be read.
using ioObjMaterialSource = std::function<bool(const std::string& name, std::string& text)>;

// Parses OBJ text.  textureFolder prefixes texture file names (it ends with
// its separator or is empty); names that leave that folder are refused.
// False when the read fails: vertex number 0, no vertex or no face.  A
// negative vertex number counting back past the first vertex names a vertex
// beyond the last.  threads: 0 picks by size,
// 1 parses on the calling thread only; the result is the same for any count.
bool ParseObjBuffer(const char* data, size_t size, const ioObjMaterialSource& materials,
                    const std::string& textureFolder, ioObjData& out, ioSkipReport& report, int threads = 0);
// A plain mesh as the text gives it: vertex positions and the corner numbers
// of its triangles, faces in file order, a face of four or more corners as
// the two triangles of its first four; faces naming a vertex the text does
// not hold are counted in the report instead.
struct ioObjMesh {
    std::vector<float> v;          // x y z per vertex
    std::unique_ptr<int[]> corners; // three per triangle
    size_t triangles = 0;
    size_t faces = 0;              // face lines with three readable corners
    bool vtWithoutMaterial = false;
};

// Parses OBJ text straight into a plain mesh, on `threads` threads (0 by
// size) with the same result for any count: what ParseObjBuffer and the
// plain mesh builder together make of it, without the list of face records.
// False, out and report untouched, when the text takes the general way: a
// continued line, a material library, vertex number 0, no vertex or no
// face.
bool ParseObjMesh(const char* data, size_t size, ioObjMesh& out, ioSkipReport& report, int threads = 0);
// Parses a material file's text into the table (at most kObjMaxMaterials).
void ParseObjMaterials(const char* data, size_t size, const std::string& textureFolder,
                       std::vector<ioObjMaterial>& table);

// Reads the file into one mesh of the context's model: 1 when a mesh was
// added, 0 otherwise.  The material file is looked for beside the OBJ file;
// texture files in the folder of ctx.m_strTexturePath.
int ReadObjFile(ioImportContext& ctx, const std::wstring& path);

// Writes the shown sub-meshes of hidden meshes and the shown meshes as
// "<title>.obj" beside path, with "<title>.mtl" and "<title>_n.bmp" when
// textures are present.  False when the material or OBJ file cannot be
// created; true otherwise, also when nothing was written (message 795).
bool WriteObjFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result);
