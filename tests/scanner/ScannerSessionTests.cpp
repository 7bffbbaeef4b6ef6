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
        // The runner is a process of its own; leak checking stays with the
        // test programs, as for the other runner tests.
        const std::string command = "ASAN_OPTIONS=detect_leaks=0 OMBRIX_REGISTRY='" + (dir / "registry").string() + "' '" + OMBRIX_BIN_DIR +
                                    "/kestora' run '" + (dir / "session.kestora").string() + "' 2>&1";
        Result r;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return r;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
        const int status = pclose(pipe);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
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
