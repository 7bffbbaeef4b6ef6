#include "DrumlinLauncher.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <platform/path.h>
#include <platform/registry.h>
#include <platform/text.h>
#include <platform/ui.h>

extern char** environ;

const wchar_t* const kProductWebPage = L"http://www.kestora.com/partners/drumlin/lumaview-scanning.htm";

namespace {

constexpr DWORD kCreateNoWindow = 0x08000000;

// Starts the program named by the first token of a Windows command line,
// without a shell, in the caller's folder and environment.  The child also
// finds the whole command line in OMBRIX_COMMAND_LINE, where a Windows
// program would read it with GetCommandLineW.
bool CreateProcessFromCommandLine(const std::wstring& commandLine, DWORD /*creationFlags*/)
{
    std::wstring program;
    if (!commandLine.empty() && commandLine[0] == L'"') {
        size_t close = commandLine.find(L'"', 1);
        if (close == std::wstring::npos)
            return false;
        program = commandLine.substr(1, close - 1);
    } else {
        program = commandLine.substr(0, commandLine.find(L' '));
    }
    if (program.empty())
        return false;
    std::string native = platform::ToNativePath(program);
    std::string argument0 = native;
    std::vector<char*> argv{argument0.data(), nullptr};

    std::vector<std::string> envStrings;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "OMBRIX_COMMAND_LINE=", 20) != 0)
            envStrings.emplace_back(*e);
    envStrings.push_back("OMBRIX_COMMAND_LINE=" + platform::ToUtf8(commandLine));
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    // The launcher does not wait for Lumaview.  An intermediate child starts
    // it and exits at once, so Lumaview belongs to init and never lingers as
    // a zombie of the host; the child's exit status tells whether it started.
    pid_t middle = fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        pid_t pid = 0;
        _exit(posix_spawn(&pid, native.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return true;
}

// The shell's open verb for a web address: the user's browser through
// xdg-open; OMBRIX_SHELL_OPEN_LOG, when set, names a file that receives the
// request instead (a headless session or a test reads it there).
void ShellOpen(const wchar_t* address)
{
    std::string text = platform::ToUtf8(address);
    if (const char* log = std::getenv("OMBRIX_SHELL_OPEN_LOG")) {
        int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            std::string line = "open " + text + "\n";
            ssize_t ignored = ::write(fd, line.data(), line.size());
            (void)ignored;
            ::close(fd);
        }
        return;
    }
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), text.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0)
        waitpid(pid, nullptr, WNOHANG);
}

std::wstring LibraryName()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryName), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t slash = path.find_last_of('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0)
            name.resize(dot);
        return platform::FromUtf8(name);
    }
    return L"DrumlinLauncher";
}

}  // namespace

CDrumlinLauncherApp::CDrumlinLauncherApp() : m_appName(LibraryName()) {}

int CDrumlinLauncherApp::OpenProductWebPage()
{
    wchar_t address[260] = {};
    std::wcsncpy(address, kProductWebPage, 259);
    ShellOpen(address);
    return 0;
}

namespace {
CDrumlinLauncherApp theApp;

// Steps 1 to 7: true when Lumaview was started.
bool StartLumaview()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Drumlin\\Lumaview\\General", 0, KEY_ALL_ACCESS, &key) != 0)
        return false;
    // Room for 512 characters, the terminator included.
    wchar_t received[512] = {};
    DWORD size = sizeof received;
    DWORD type = 0;
    LSTATUS status = RegQueryValueExW(key, L"RootPath", nullptr, &type, reinterpret_cast<BYTE*>(received), &size);
    RegCloseKey(key);
    if (status != 0)
        return false;
    wchar_t folder[512] = {};
    std::memcpy(folder, received, size < sizeof folder ? size : sizeof folder);
    folder[511] = 0;
    std::wstring path = std::wstring(folder) + L"\\Lumaview.exe";
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    std::wstring commandLine = L"\"" + path + L"\"";
    if (CreateProcessFromCommandLine(commandLine, kCreateNoWindow))
        return true;
    MessageBoxW(nullptr, L"Unable to start Drumlin Lumaview.", theApp.GetAppName().c_str(), MB_OK | MB_ICONEXCLAMATION);
    return false;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t LaunchLumaview(...)
{
    try {
        if (StartLumaview())
            return kLumaviewStarted;
    } catch (...) {
    }
    try {
        return theApp.OpenProductWebPage();
    } catch (...) {
        return static_cast<std::int32_t>(0x80004005u);
    }
}
