// Stand-in of the scanning application Lumaview, started by the launcher.
// It records how it was started and exits: when LUMAVIEW_RECORD_FILE names a
// file, it appends its program path, its arguments and the Windows command
// line it was given (OMBRIX_COMMAND_LINE) to that file, one per line.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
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
