// 3D Studio chunk files (".3ds"): every named object with a triangle mesh
// becomes one mesh entity, textured when its face groups name materials with
// loadable images; export of the shown meshes with one material per texture.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "io/ioImportContext.h"
#include "io/ioStlFile.h"

class CTalvexModel;

struct io3dsGroup {
    std::string texturePath;  // set when the material's image loads
    int texture = -1;
};

struct io3dsObject {
    std::vector<float> v;       // x y z per vertex, as read
    std::vector<float> uv;      // u v per texture coordinate
    std::vector<int> faces;     // a b c per face
    std::vector<int> faceTexture;
    std::vector<io3dsGroup> groups;
};

struct io3dsData {
    std::vector<io3dsObject> objects;        // objects with vertices and faces, in file order
    std::vector<std::string> failedTextures; // lower-cased paths that did not load, one per failing group
    std::vector<std::string> outsideTextures; // texture names leaving the model's folder, never opened
    std::string error;                       // set when the read returns 0
};

// Whether a texture image can be loaded (used when a face group is read).
using io3dsTextureProbe = std::function<bool(const std::string& path)>;

// Walks the chunk tree in memory.  False when the first chunk is not the main
// chunk, or a face names a vertex that does not exist (objects read before it
// stay in out.objects).  Chunk lengths that run past their parent are cut to
// it and counted in the report.
bool Parse3dsBuffer(const char* data, size_t size, const std::string& textureFolder, const io3dsTextureProbe& probe,
                    io3dsData& out, ioSkipReport& report);

// Reads the file into the context's model; 0 as Parse3dsBuffer, else 1.
int Read3dsFile(ioImportContext& ctx, const std::wstring& path);

// Writes the shown meshes and the shown sub-meshes of hidden meshes; texture
// bitmaps go beside the file.  False when the file cannot be created.
bool Write3dsFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result);
