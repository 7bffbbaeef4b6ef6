// Whole sessions in the Kestora stand-in: scanner files opened through
// File > Open, and a scan the scanning application hands over through its
// scanner connector.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ScanFixtures.h"
#include "tests/support/KestoraSession.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int exitCode = -1;
    std::string out;
};

class ScannerSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("ombrix-scanner-session-" + std::to_string(::getpid())) / info->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (!LoadRealScan(source)) source = MakeWavySheet(60);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs a session with a registry of its own.
    Result Run(const std::string& script)
    {
        std::ofstream(dir / "session.kestora") << script;
        const kestora_session::SessionRun run =
            kestora_session::PlayKestora(dir / "session.kestora", kestora_session::PlayOptions().WithRegistry(dir / "registry"));
        return {run.exitCode, run.out};
    }

    fs::path dir;
    SourceMesh source;
};

TEST_F(ScannerSession, ScanHandedOverByTheScanningApplicationIsImported)
{
    fs::create_directories(dir / "set");
    WriteScanSetFixture((dir / "set").string(), source, 3, {true, true, true});
    const Result r = Run("lumaview install\naddin Talvex.so\ncommands\ncommand ImportDrumlinScan\n"
                         "lumaview scan set/scanset.xml\nfeatures\nexpect-features 1\n");  // the three scans merged into one mesh
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("ImportDrumlinScan\tenabled"), std::string::npos) << r.out;
}

TEST_F(ScannerSession, WithoutTheScanningApplicationTheScanCommandIsDisabled)
{
    const Result r = Run("addin Talvex.so\ncommands\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("ImportDrumlinScan\tdisabled"), std::string::npos) << r.out;
}

TEST_F(ScannerSession, ScannerFilesOpenThroughFileOpen)
{
    fs::create_directories(dir / "model");
    fs::create_directories(dir / "project");
    WriteDxmFixture((dir / "model").string(), source, 2);
    WriteScnFixture((dir / "project").string(), source, {{0, 0, 1}, {-1, -1}, {}});
    // The project packed as a scanner archive.
    const std::string zip = "cd '" + (dir / "project").string() + "' && zip -qr ../packed.dzip . 2>/dev/null";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    // Each import's scans are merged into one mesh.
    const std::string script = "lumaview install\naddin Talvex.so\nopen model/model.dxm\nexpect-features 1\n"
                               "open project/project.scn\nexpect-features 1\nopen packed.dzip\nexpect-features 1\n";
    const Result r = Run(script);
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

}  // namespace
