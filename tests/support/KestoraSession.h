// Plays session scripts with this build's kestora runner, as the tests of
// whole sessions do: what the runner printed and its exit code.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace kestora_session {

struct SessionRun {
    int exitCode = -1;  // -1: the runner did not start or did not exit by itself
    std::string out;
};

// Text as one word for the shell.
inline std::string ShellWord(const std::string& text)
{
    std::string word = "'";
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Runs a shell command line; its standard output and exit code.
inline SessionRun RunShell(const std::string& command)
{
    SessionRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct PlayOptions {
    // The runner leaves Kestora's application to the end of the process,
    // as Kestora does: leak checking of the runner would report only that,
    // so it is off unless a test asks for it.
    bool checkLeaks = false;
    bool withErrors = true;           // standard error in the output (else dropped)
    std::filesystem::path registry;   // a registry file of the session's own

    PlayOptions& CheckingLeaks()
    {
        checkLeaks = true;
        return *this;
    }
    PlayOptions& WithoutErrors()
    {
        withErrors = false;
        return *this;
    }
    PlayOptions& WithRegistry(const std::filesystem::path& file)
    {
        registry = file;
        return *this;
    }
};

inline SessionRun PlayKestora(const std::filesystem::path& script, const PlayOptions& options = {})
{
    std::string command;
    if (!options.checkLeaks)
        command += "ASAN_OPTIONS=detect_leaks=0 ";
    if (!options.registry.empty())
        command += "OMBRIX_REGISTRY=" + ShellWord(options.registry.string()) + " ";
    command += ShellWord((std::filesystem::path(OMBRIX_BIN_DIR) / "kestora").string()) + " run " +
               ShellWord(script.string()) + (options.withErrors ? " 2>&1" : " 2>/dev/null");
    return RunShell(command);
}

}  // namespace kestora_session
