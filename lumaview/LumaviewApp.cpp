// Stand-in of the scanning application Lumaview, started by the launcher.
//
// Started with "--scan PATH [MAILBOX]" it plays a finished scan: it hands
// PATH over to the scanner connector by writing it into the mailbox file
// (MAILBOX, else "connector.mailbox" of its own folder; written aside and
// renamed, so that the connector never reads half a path), then exits.
//
// Otherwise it records how it was started and exits: when
// LUMAVIEW_RECORD_FILE names a file, it appends its program path, its
// arguments and the Windows command line it was given (OMBRIX_COMMAND_LINE)
// to that file, one per line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

int PressScan(const char* program, const char* scan, const char* mailboxFile)
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    const std::filesystem::path folder = ec ? std::filesystem::path(program).parent_path() : self.parent_path();
    const std::filesystem::path mailbox = mailboxFile ? std::filesystem::path(mailboxFile) : folder / "connector.mailbox";
    std::filesystem::path aside = mailbox;
    aside += ".part";
    const std::filesystem::path path = std::filesystem::absolute(scan, ec);
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << (ec ? std::string(scan) : path.string()) << "\n";
        if (!out) return 1;
    }
    std::filesystem::rename(aside, mailbox, ec);
    return ec ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--scan") == 0)
        return PressScan(argv[0], argv[2], argc == 4 ? argv[3] : nullptr);
    const char* record = std::getenv("LUMAVIEW_RECORD_FILE");
    if (!record)
        return 0;
    std::FILE* f = std::fopen(record, "a");
    if (!f)
        return 1;
    for (int i = 0; i < argc; ++i)
        std::fprintf(f, "argv[%d]=%s\n", i, argv[i]);
    const char* commandLine = std::getenv("OMBRIX_COMMAND_LINE");
    std::fprintf(f, "commandline=%s\n", commandLine ? commandLine : "");
    std::fprintf(f, "end\n");
    return std::fclose(f) == 0 ? 0 : 1;
}
