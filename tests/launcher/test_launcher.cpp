/*
 * Runs LaunchLumaview against a registry, installation folders and a log of opened pages that all
 * live in a temporary folder. The fixture sets the environment variables and the message box
 * handler first; a test then writes RootPath and launches. Results come back three ways: the
 * started program writes a record file, opened pages add lines to the log, and message boxes land
 * in a vector. The program runs on its own, so the tests that start it wait for its record before
 * comparing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <platform/registry.h>
#include <platform/text.h>
#include <platform/ui.h>

#include "../../launcher/DrumlinLauncher.h"

namespace {

// A file that does not exist gives an empty string, which the tests rely on to show that nothing
// was opened or started.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until the started stand-in has finished writing its record.
std::string WaitForRecord(const std::string& path)
{
    // 500 tries 10 ms apart allow about five seconds; after that the caller gets whatever text
    // there is, and its own checks fail on it.
    for (int i = 0; i < 500; ++i) {
        std::string text = ReadAll(path);
        if (text.find("end\n") != std::string::npos)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadAll(path);
}

class Launcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/drumlin-launch-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("OMBRIX_REGISTRY", (dir + "/registry").c_str(), 1);
        record = dir + "/record.txt";
        opened = dir + "/opened.txt";
        setenv("LUMAVIEW_RECORD_FILE", record.c_str(), 1);
        setenv("OMBRIX_SHELL_OPEN_LOG", opened.c_str(), 1);
        // The handler captures this fixture, so TearDown has to put the previous handlers back
        // before the fixture is destroyed.
        previous = platform::SetUiHandlers(platform::UiHandlers{
            [this](const platform::MessageBoxRequest& r) {
                boxes.push_back(r);
                return IDOK;
            }});
    }
    void TearDown() override
    {
        platform::SetUiHandlers(previous);
        unsetenv("LUMAVIEW_RECORD_FILE");
        unsetenv("OMBRIX_SHELL_OPEN_LOG");
        std::system(("rm -rf " + dir).c_str());
    }
    void SetRootPath(const std::wstring& folder)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Drumlin\\Lumaview\\General", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
        // The length is in bytes and includes the terminating null, hence size() + 1 characters.
        ASSERT_EQ(RegSetValueExW(key, L"RootPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))), 0);
        RegCloseKey(key);
    }
    // A Lumaview installation: the stand-in application copied into a folder.
    std::string Install(const char* name)
    {
        std::string folder = dir + "/" + name;
        mkdir(folder.c_str(), 0755);
        std::string copy = "cp '" + std::string(OMBRIX_BIN_DIR) + "/Lumaview.exe' '" + folder + "/Lumaview.exe'";
        EXPECT_EQ(std::system(copy.c_str()), 0);
        return folder;
    }

    std::string dir, record, opened;
    std::vector<platform::MessageBoxRequest> boxes;
    platform::UiHandlers previous;
};

std::wstring W(const std::string& s) { return platform::FromUtf8(s); }

}  // namespace

TEST_F(Launcher, StartsLumaviewWithTheQuotedPathAndNoShell)
{
    std::string folder = Install("Lumaview Install");
    SetRootPath(W(folder));
    EXPECT_EQ(LaunchLumaview(), kLumaviewStarted);
    std::string text = WaitForRecord(record);
    EXPECT_NE(text.find("commandline=\"" + folder + "\\Lumaview.exe\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("argv[0]=" + folder + "/Lumaview.exe\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("argv[1]"), std::string::npos);  // the space in the folder splits nothing
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ReadAll(opened), "");
}

TEST_F(Launcher, AFolderEndingInABackslashKeepsBoth)
{
    std::string folder = Install("lv");
    SetRootPath(W(folder) + L"\\");
    // Arguments make no difference.
    EXPECT_EQ(LaunchLumaview(L"a", L"b", L"c", L"d", 0), kLumaviewStarted);
    std::string text = WaitForRecord(record);
    // The launcher adds its own separator even after a trailing one, so the command line holds two
    // backslashes; each is written twice in the literal.
    EXPECT_NE(text.find("commandline=\"" + folder + "\\\\Lumaview.exe\""), std::string::npos) << text;
}

TEST_F(Launcher, FailuresBeforeStartingOpenTheWebPageSilently)
{
    EXPECT_EQ(LaunchLumaview(), kLumaviewNotStarted);  // no key
    SetRootPath(W(dir + "/empty"));
    EXPECT_EQ(LaunchLumaview(), kLumaviewNotStarted);  // no Lumaview.exe there
    SetRootPath(std::wstring(600, L'x'));
    EXPECT_EQ(LaunchLumaview(), kLumaviewNotStarted);  // a value too long for the buffer
    EXPECT_TRUE(boxes.empty());
    // Each failed launch adds one line to the log, so three failures must leave exactly three.
    std::string expected = "open " + platform::ToUtf8(kProductWebPage) + "\n";
    EXPECT_EQ(ReadAll(opened), expected + expected + expected);
    EXPECT_EQ(ReadAll(record), "");
}

TEST_F(Launcher, AProgramThatCannotStartShowsTheMessageFirst)
{
    std::string folder = dir + "/broken";
    mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/Lumaview.exe") << "not a program";
    // The file exists but has no execute permission, so the failure comes from starting it and not
    // from finding it.
    chmod((folder + "/Lumaview.exe").c_str(), 0644);
    SetRootPath(W(folder));
    EXPECT_EQ(LaunchLumaview(), kLumaviewNotStarted);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Unable to start Drumlin Lumaview.");
    EXPECT_EQ(boxes[0].caption, L"DrumlinLauncher");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(ReadAll(opened), "open " + platform::ToUtf8(kProductWebPage) + "\n");
}
