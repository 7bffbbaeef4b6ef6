// The import entry: the worker reads by extension while the caller polls.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "addin/ioImportWorker.h"
#include "addin/ioPartFileReadWrite.h"
#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"

namespace {

namespace fs = std::filesystem;

// The file exists from construction to destruction. Declared first in a test, it is destroyed
// last, after the model and the reader that used it.
struct TempFile {
    fs::path path;
    // The process id keeps test processes running side by side apart. The given name comes last,
    // so its extension reaches the import with its case unchanged.
    TempFile(const std::string& name, const std::string& text)
        : path(fs::temp_directory_path() / ("ombrix_import_" + std::to_string(::getpid()) + "_" + name))
    {
        // The temporary stream closes at the end of this statement, so the text is written out
        // before any import opens the path.
        std::ofstream(path, std::ios::binary) << text;
    }
    ~TempFile() { fs::remove(path); }
};

TEST(ImportWorker, ExtensionsAreCaseBlind)
{
    // The dot counts only within the last path component: "/a.b/noext" gives an empty extension,
    // while "file." gives the dot alone.
    const struct {
        const wchar_t* path;
        const wchar_t* ext;
    } cases[] = {
        {L"/a/b/scan.XYZ", L".xyz"}, {L"C:\\scans\\part.Ply2", L".ply2"}, {L"/a.b/noext", L""}, {L"file.", L"."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ioLowerExtension(c.path), c.ext) << c.path;
}

TEST(ImportWorker, PointFileIsReadOnTheWorker)
{
    TempFile file("points.XyZ", "0 0 0\n1 0 0\n0 1 0\n1 1 1\n");
    CTalvexModel model;
    ioPartFileReadWrite_c io;
    io.SetDocument(&model, nullptr, nullptr);
    const std::wstring path = file.path.wstring();
    EXPECT_EQ(ioImportFile(io, path.c_str(), 0, 0, 0), 1);
    ASSERT_EQ(io.m_vecEntities.size(), 1u);
    ASSERT_EQ(model.m_Model.GetNumOfPointClouds(), 1);
    EXPECT_EQ(model.m_Model.GetPointCloud(0)->GetNumOfPoints(), 4);
    EXPECT_FALSE(io.m_File.IsOpen());
}

// A mesh file takes the reader of its extension whatever its case; what the
// reader skipped is left for the user.
TEST(ImportWorker, MeshFileIsReadByItsExtensionWithTheSkipsReported)
{
    TempFile file("mesh.STL", "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1000 0 0\n"
                              "vertex 0 1000 0\nendloop\nendfacet\nfacet\nendfacet\nendsolid\n");
    CTalvexModel model;
    ioPartFileReadWrite_c io;
    io.SetDocument(&model, nullptr, nullptr);
    const std::wstring path = file.path.wstring();
    EXPECT_EQ(ioImportFile(io, path.c_str(), 0, 0, 0), 1);
    ASSERT_EQ(model.m_Model.GetNumOfMeshes(), 1);
    const ReMesh& mesh = *model.m_Model.GetMesh(0);
    EXPECT_EQ(mesh.GetNumOfFaces(), 1);
    // The file's 1000 is scaled by the reader's unit factor on the way in, so the expected value
    // is computed from that factor.
    EXPECT_FLOAT_EQ(mesh.GetVertexAt(1).X(), static_cast<float>(1000 * io.m_dUnitFactor));
    EXPECT_EQ(io.m_bHasMessage, 1);  // the empty facet
}

TEST(ImportWorker, NothingReadCases)
{
    TempFile empty("empty.xyz", "");
    TempFile unknown("data.dat", "1 2 3\n");
    const std::wstring missing = (fs::temp_directory_path() / "ombrix_no_such_file.stl").wstring();
    // Three ways to read nothing: a known extension without content, readable numbers under an
    // extension with no reader, and a path that does not exist.
    for (const std::wstring& path : {empty.path.wstring(), unknown.path.wstring(), missing}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        CTalvexModel model;
        ioPartFileReadWrite_c io;
        io.SetDocument(&model, nullptr, nullptr);
        // Without this entry the check for an empty list would pass even if the import never
        // touched the list.
        io.m_vecEntities.push_back(nullptr);  // emptied by the import
        EXPECT_EQ(ioImportFile(io, path.c_str(), 0, 0, 0), 0);
        EXPECT_TRUE(io.m_vecEntities.empty());
        EXPECT_TRUE(model.m_Model.IsEmpty());
    }
}

} // namespace
