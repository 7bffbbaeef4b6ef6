// Writers of one mesh's body in OBJ text and as 3DS object chunks, and the
// texture image files of textured meshes (pixel buffers: red, green, blue
// per pixel, bottom row first, no row padding; array new, caller owns).
#pragma once

#include <string>

#include <platform/mfc.h>

class ReMesh;

// One mesh's "v", "vt", "usemtl" and "f" lines.  The three counters run
// over one export: "v" lines and "vt" lines written so far and material
// switches written so far.  Returns 1.
int WriteObjMeshBody(CStdioFile& file, const ReMesh& mesh, int& vertexBase, int& texCoordBase, double scale,
                     int& materialCounter);

// One mesh as a 3DS object chunk (0x4000), split into parts of 20000 faces
// when 16-bit counts cannot hold it.  runningLength is the enclosing chunk's
// length as the exporter counted it; it is corrected to what was written.
void WriteMeshObject3ds(CFile& out, int& runningLength, const ReMesh& mesh, const char* objectName, double scale);

// Pixels of a ".bmp"/".dib" or JPEG (".jpg", ".jpeg", ".jpe", ".jfif")
// image; null for other names or a failed load.
unsigned char* LoadTextureImage(const wchar_t* path);
// The same, also giving the image's size (0 and 0 with null).
unsigned char* LoadTextureImage(const wchar_t* path, int& width, int& height);
// Appends a loaded image (pixels taken over) to the mesh's texture list as a
// present texture named by its path, and marks the mesh textured and shown so.
void AttachTextureImage(ReMesh& mesh, const std::wstring& path, unsigned char* pixels, int width, int height);
// Pixels of a bitmap file in the size the caller gives; outside the image
// reads as black.
unsigned char* LoadDibPixels(const wchar_t* path, int width, int height);
// A 24-bit uncompressed BMP file; false when it cannot be created.
bool WriteBmp24(const wchar_t* path, const unsigned char* pixels, int width, int height);
