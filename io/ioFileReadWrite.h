// ioFileReadWrite_c: the reader object of one file, working on a model
// container alone: the open file, the unit factor, the entities produced so
// far and the progress the user-interface thread samples.  The add-in binds
// it to a part document (ioPartFileReadWrite_c in addin/), which adds the
// import, export and model-stream entry points.
//
// While a worker thread reads, the user-interface thread samples the file
// position under m_csFile; every read of m_File therefore goes through the
// locked reads below.
#pragma once

#include <atomic>
#include <list>
#include <string>
#include <vector>

#include <platform/atl.h>
#include <platform/mfc.h>
#include <platform/thread.h>

#include "kernel/RePoint.h"

class CTalvexModel;
class ReBPlusTree;
class ReEntity;
class ReMesh;
class RePointCloud;

// Texture of one soup triangle: per corner a texture point (u, v, 0) and the
// texture number (compared as a 16-bit value).
struct TriangleTexture {
    RePoint<float> m_Tex[3];
    int m_nTexture[3] = {-1, -1, -1};
};

// One triangle of a triangle soup: three corner positions as read (before the
// unit factor) and an optional texture record, which the soup's owner frees.
// Copying a record copies the pointer, not the texture it points to.
struct TriangleRecord {
    RePoint<float> m_Corner[3];
    TriangleTexture* m_pTexture = nullptr;
};

// Strict weak order of float points with tolerance 1e-7 per axis (x, then y,
// then z); points within 1e-7 on every axis are equivalent.
bool PointLessWithTolerance(const RePoint<float>& a, const RePoint<float>& b);

// Trims white space at both ends, turns every run of blanks, tabs, commas and
// semicolons inside the line into one blank and drops a run that reaches the
// end of the line.
void NormalizeSeparators(std::wstring& line);

struct mgTreeNode_s;

class ioFileReadWrite_c : public CObject {
public:
    ioFileReadWrite_c();
    ~ioFileReadWrite_c() override;
    ioFileReadWrite_c(const ioFileReadWrite_c&) = delete;
    ioFileReadWrite_c& operator=(const ioFileReadWrite_c&) = delete;

    // Locked reads of m_File.  The string form removes the line break and
    // answers false at the end of the file; the buffer form keeps a line feed
    // it read (at most capacity - 1 characters) and answers null at the end.
    bool ReadLineLocked(std::wstring& line);
    wchar_t* ReadLineLocked(wchar_t* buffer, UINT capacity);
    UINT ReadBytesLocked(void* buffer, UINT count);
    // As ReadBytesLocked, without the text mode's line-end translation: for
    // readers that split lines themselves and drop a CR before each LF.
    UINT ReadRawBytesLocked(void* buffer, UINT count);

    // Position and length of m_File read under the lock (0 when closed).
    ULONGLONG GetFilePositionLocked();
    ULONGLONG GetFileLengthLocked();
    // Percentage shown by the user-interface thread: from the file position
    // (relative to startPosition, the position right after opening) or, when
    // m_bProgressByFilePos is 0, the reader's own m_nProgress.
    int SampleProgress(ULONGLONG startPosition);

    // --- Point and curve text readers (file already open in m_File) -------
    int ReadPointTextFile(const wchar_t* path);
    int ReadAscFile(const wchar_t* path);
    int ReadIblFile(const wchar_t* path);
    // Merges coincident points; null when the list is empty.  Caller owns.
    RePointCloud* BuildPointCloud(const std::list<RePoint<float>>& points);

    // --- Mesh format probes -----------------------------------------------
    // One STL facet: 12 floats (normal, three vertices) plus the attribute
    // word (50 bytes, binary layout).  1 when a facet was read.
    int ReadStlFacet(int binary, float* record, int& index, int& count);
    int ReadPlyHeader(int& vertexCount, int& faceCount, int& vertexPropertyCount, int& bigEndian, int& headerLength);
    // Sets m_dUnitFactor (and m_nFileUnit) from an IGES Global section held
    // as 81-character records; false when the section is too short.
    bool ReadIgesUnitFlag(const char* globalSection);

    // --- Mesh building ----------------------------------------------------
    // Welds a triangle soup into an indexed mesh with edges; null when fewer
    // than three distinct corners or no face result.  textureFlag is set by
    // the caller when the soup carries textures and cleared here when texture
    // coordinates were given up.  Caller owns the mesh.
    ReMesh* BuildWeldedMesh(const std::list<TriangleRecord>& soup, BYTE& textureFlag);
    ReMesh* BuildWeldedMesh(const std::list<TriangleRecord>& soup, int* keepTextures, int);

    // --- Members, in declaration order -------------------------------------
    CRITICAL_SECTION m_csFile{};
    CStdioFile m_File;
    int m_bBinaryFile = 0;
    const wchar_t* m_pszFilePath = nullptr;
    CTalvexModel* m_pModel = nullptr;
    double m_dUnitFactor = 0.0;
    int m_nImportOption = 0;
    float m_fProgressDivisor = 0.0f;
    ReBPlusTree* m_pVertexTree = nullptr;
    std::vector<ReEntity*> m_vecEntities;  // not owned
    // Written by the worker without the lock, read by the sampler.
    std::atomic<int> m_bProgressByFilePos{1};
    std::atomic<int> m_nProgress{0};
    int m_bHasMessage = 0;
    std::wstring m_strMessage;
    std::wstring m_strTexturePath;
    int m_bUseTextureFolder = 0;
    // Document length unit found in an IGES file (0 mm, 1 cm, 2 m, 3 in,
    // 4 ft); -1 until one was read.
    int m_nFileUnit = -1;

    // Adds a produced cloud to the model (when bound) and the entity vector.
    void AddCloudToModel(RePointCloud* cloud);
    // Threads the point readers, BuildPointCloud and BuildWeldedMesh use: 0 picks by the
    // machine and the amount of data, 1 keeps all work on the calling thread.
    // Every setting gives the same result.
    int m_nReadThreads = 0;

    // Loads a legacy model file (".lox": view, kernel model, names and tree)
    // into the bound model, replacing what it held, then has the host objects
    // made.  0 on a missing, foreign or damaged file, the model left as it was.
    int LoadLegacyModelFile(const wchar_t* path);
    // Makes the host objects of a chain of tree nodes and their children; the
    // reader bound to a part does it, this one has no host.
    virtual void RebuildHostFeatures(mgTreeNode_s* first, int inGroup);

private:
    // A text STL line read ahead of the facet it starts.
    std::wstring m_strStlPendingLine;
    bool m_bStlPendingLine = false;
};
