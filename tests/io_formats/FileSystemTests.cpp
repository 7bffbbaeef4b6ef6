// Files that are not what a reader or writer expects: exports to a disk that
// fills while they are written, inputs that are no regular file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "IoTestSupport.h"
#include "io/io3dsFile.h"
#include "io/ioObjFile.h"
#include "io/ioStlFile.h"
#include "io/ioTriangleMeshBuilder.h"
#include "io/ioVrmlFile.h"

#include <platform/mfc.h>

namespace {

using Writer = int (*)(CTalvexModel&, double, const std::wstring&, ioExportResult&);

int WriteObj(CTalvexModel& m, double f, const std::wstring& p, ioExportResult& r) { return WriteObjFile(m, f, p, r); }
int Write3ds(CTalvexModel& m, double f, const std::wstring& p, ioExportResult& r) { return Write3dsFile(m, f, p, r); }

class ExportFullDisk : public IoFormatTest {
protected:
    // A wavy grid of n x n squares, shown.
    void AddGridMesh(int n)
    {
        std::vector<float> t;
        auto z = [](int i, int j) { return float(0.1 * std::sin(0.3 * i) * std::cos(0.2 * j)); };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const float x0 = float(i), x1 = float(i + 1), y0 = float(j), y1 = float(j + 1);
                t.insert(t.end(), {x0, y0, z(i, j), x1, y0, z(i + 1, j), x1, y1, z(i + 1, j + 1)});
                t.insert(t.end(), {x0, y0, z(i, j), x1, y1, z(i + 1, j + 1), x0, y1, z(i, j + 1)});
            }
        ioImportContext c;
        ReMesh* mesh = BuildMeshFromTriangles(c, t);
        ASSERT_NE(mesh, nullptr);
        mesh->SetShown(1);
        model.AddEntityIntoModel(mesh, L"", L"", 0, 1);
    }

    // Runs the writer in a child whose files may not grow past `limit`
    // bytes (the write then fails with EFBIG, SIGXFSZ being ignored, as it
    // would on a full disk; no privileged mount is needed): 0 when the writer reported failure, 1 when it reported success,
    // -1 when the child did not end normally (an abort, a crash).
    int WriteInChild(Writer writer, const std::wstring& path, rlim_t limit)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
            ioExportResult result;
            const int written = writer(model, 1000.0, path, result);
            ::_exit(written ? 1 : 0);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
};

} // namespace

// Every format fails with its writer's failure, no writer aborts the
// process, no half-written file or temporary file is left, and the file the
// export was to replace keeps its bytes.  With room, every format writes.
TEST_F(ExportFullDisk, EveryFormatFailsWholeAndKeepsTheOldFile)
{
    AddGridMesh(120);  // 28 800 triangles: every format passes 64 KB
    struct Case {
        const char* ext;
        Writer writer;
    } cases[] = {
        {".stl", WriteStlFile}, {".xyz", WriteXyzFile}, {".obj", WriteObj},
        {".3ds", Write3ds},     {".wrl", WriteVrmlFile},
    };
    const std::string old = "the file the export replaces\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::filesystem::path target = dir / (std::string("model") + c.ext);
        Write(target.filename().string(), old);
        EXPECT_EQ(WriteInChild(c.writer, target.wstring(), 64 * 1024), 0);
        EXPECT_EQ(Slurp(target), old);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{target.filename().string()});

        EXPECT_EQ(WriteInChild(c.writer, target.wstring(), RLIM_INFINITY), 1);
        EXPECT_GT(std::filesystem::file_size(target), 64u * 1024u);
        std::filesystem::remove(target);

        // A link to a file elsewhere stays a link; the file it names is replaced.
        const std::filesystem::path elsewhere = dir / "elsewhere";
        std::filesystem::create_directories(elsewhere);
        Write("elsewhere/real", old);
        std::filesystem::create_symlink(elsewhere / "real", target);
        EXPECT_EQ(WriteInChild(c.writer, target.wstring(), RLIM_INFINITY), 1);
        EXPECT_TRUE(std::filesystem::is_symlink(target));
        EXPECT_GT(std::filesystem::file_size(elsewhere / "real"), 64u * 1024u);
        std::filesystem::remove(target);
        std::filesystem::remove_all(elsewhere);
    }
}

namespace {

// Unblocks a reader stuck on a FIFO: after a long wait, opens the FIFO for
// writing and closes it, which gives the reader an end of file.  Says
// whether it had to.
class FifoGuard {
public:
    explicit FifoGuard(const std::filesystem::path& fifo)
        : m_Thread([this, fifo] {
              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
              while (!m_bDone && std::chrono::steady_clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              while (!m_bDone) {
                  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) {
                      m_bBlocked = true;
                      ::close(fd);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~FifoGuard() { Finish(); }
    bool Finish()
    {
        m_bDone = true;
        if (m_Thread.joinable()) m_Thread.join();
        return m_bBlocked;
    }

private:
    std::atomic<bool> m_bDone{false}, m_bBlocked{false};
    std::thread m_Thread;
};

} // namespace

using NonRegularInput = IoFormatTest;

// A FIFO named as a model or as a texture is refused at once instead of
// blocking the open until some writer comes; the texture is named as not
// loaded and the model still reads.
TEST_F(NonRegularInput, FifoModelOrTextureIsRefusedNotWaitedOn)
{
    const std::filesystem::path fifo = dir / "pipe.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        FifoGuard guard(fifo);
        Write("sq.mtl", "newmtl skin\nmap_Kd pipe.bmp\n");
        ctx.m_strTexturePath = (dir / "sq.obj").wstring();
        EXPECT_EQ(ReadObjFile(ctx, Write("sq.obj", "mtllib sq.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\n"
                                                   "usemtl skin\nf 1/1 2/1 3/1\n")),
                  1);
        EXPECT_NE(ctx.m_strMessage.find(L"pipe.bmp"), std::wstring::npos);
        EXPECT_FALSE(guard.Finish());
    }
    const std::filesystem::path model = dir / "pipe.stl";
    ASSERT_EQ(::mkfifo(model.c_str(), 0600), 0);
    {
        FifoGuard guard(model);
        EXPECT_EQ(ReadStlFile(ctx, model.wstring()), 0);
        CFile file;
        EXPECT_FALSE(file.Open(model.wstring().c_str(), CFile::modeRead | CFile::typeBinary));
        EXPECT_FALSE(guard.Finish());
    }
}
