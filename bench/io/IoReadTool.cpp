// Reads one mesh file with our readers (file to welded indexed mesh with
// edges and adjacency) and prints the time, the sizes and the peak memory.
// Point files (".xyz") go through the file reader object's point reader and
// report the merged cloud.
// Usage: IoReadTool <file.stl|.ply|.ply2|.obj|.xyz>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/TalvexModel.h"
#include "io/ioFileBuffer.h"
#include "io/ioFileReadWrite.h"
#include "io/ioImportContext.h"
#include "io/ioObjFile.h"
#include "io/ioPlyFile.h"
#include "io/ioStlFile.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"

// Picks a reader by the lower-cased file extension, runs it once into a single model and prints
// one line of key=value figures. Point text is read by an ioFileReadWrite_c through its own opened
// file member, while the mesh formats go through free functions that reach the model by the import
// context. Returns 2 without an argument, 1 when the read fails or leaves no cloud or mesh in the
// model, and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <mesh file>\n", argv[0]);
        return 2;
    }
    std::wstring path;
    // The step through unsigned char keeps bytes above 127 positive: 0xE9 becomes 0x00E9 instead
    // of a sign-extended value.
    for (const char* p = argv[1]; *p; ++p) path += wchar_t(static_cast<unsigned char>(*p));
    const std::wstring ext = ioLowerExtension(path);
    CTalvexModel model;
    model.m_ModelProperty.mgInsertEntity(&model.m_Model, nullptr, 0);
    ioImportContext ctx;
    ctx.m_pModel = &model;
    // The clock starts after the model and context are set up, so only the read is timed.
    const auto t0 = std::chrono::steady_clock::now();
    if (ext == L".xyz") {
        ioFileReadWrite_c io;
        io.m_pModel = &model;
        io.m_dUnitFactor = 1.0;
        if (!io.m_File.Open(path.c_str(), CFile::modeRead | CFile::typeText) || !io.ReadPointTextFile(path.c_str()) ||
            model.m_Model.GetNumOfPointClouds() == 0) {
            std::printf("read failed\n");
            return 1;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
        std::printf("seconds=%.3f points=%d peak_rss_mb=%.0f\n", s, model.m_Model.GetPointCloud(0)->GetNumOfPoints(),
                    double(ru.ru_maxrss) / 1024.0);
        return 0;
    }
    // Stays 0 for an extension that no branch matches, which then ends as "read failed" with exit
    // code 1.
    int ok = 0;
    if (ext == L".stl") ok = ReadStlFile(ctx, path);
    else if (ext == L".ply" || ext == L".ply2") ok = ReadPlyFile(ctx, path);
    else if (ext == L".obj") ok = ReadObjFile(ctx, path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok || model.m_Model.GetNumOfMeshes() == 0) {
        std::printf("read failed\n");
        return 1;
    }
    const ReMesh* mesh = model.m_Model.GetMesh(0);
    // Uses the arrays' capacities, not their counts, so room reserved but not filled is included
    // in mesh_mb.
    const double meshMb = (double(mesh->GetVertexArrayCapacity()) * sizeof(ReVertex) +
                           double(mesh->GetFaceArrayCapacity()) * sizeof(ReTriangle) +
                           double(mesh->GetEdgeArrayCapacity()) * sizeof(ReEdge)) / 1048576.0;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("seconds=%.3f vertices=%d faces=%d edges=%d mesh_mb=%.0f peak_rss_mb=%.0f\n", seconds,
                mesh->GetNumOfVertices(), mesh->GetNumOfFaces(), mesh->GetNumOfEdges(), meshMb,
                double(ru.ru_maxrss) / 1024.0);
    return 0;
}
