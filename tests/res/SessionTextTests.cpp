// A session of the main job's kind, played by the kestora program with the
// add-in: every message box and progress title it prints reads as product
// text, and the messages the steps provoke are the library's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ProductText.h"
#include "platform/text.h"
#include "talvexres/ResourceIds.h"
#include "talvexres/StringLoader.h"
#include "talvexres/TalvexRes.h"
#include "tests/support/KestoraSession.h"

namespace fs = std::filesystem;

namespace {

std::string Text(unsigned id)
{
    std::wstring text;
    talvexres::FindString(&TalvexResStringBlock, id, text);
    return ToUtf8(text);
}

using kestora_session::PlayKestora;
using kestora_session::SessionRun;

void Write(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(SessionText, MessagesAndProgressReadAsProductText)
{
    const fs::path dir = fs::temp_directory_path() / ("talvexres-session-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    // Points spanning 600 mm, points within 0.5 micrometre, and two files
    // that hold nothing: one of a point format, one of a mesh format.
    Write(dir / "large.xyz", "0 0 0\n600 10 10\n300 5 5\n");
    Write(dir / "tiny.xyz", "0 0 0\n0.0005 0.0005 0.0005\n0.0002 0.0001 0.0003\n");
    Write(dir / "empty.xyz", "");
    Write(dir / "empty.stl", "");
    Write(dir / "session.kestora", R"(addin Talvex.so
commands
open large.xyz
features
save-as out/large.stl
close
open tiny.xyz
close
open empty.xyz
close
open empty.stl
close
)");

    const SessionRun run = PlayKestora(dir / "session.kestora");
    ASSERT_EQ(run.exitCode, 0) << run.out;

    // Every line the host prints for the user: message boxes ("message: ...")
    // and the progress bar's title after its percentage.
    int messages = 0, progress = 0;
    size_t start = 0;
    while (start < run.out.size()) {
        size_t end = run.out.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = run.out.size();
        const std::string line = run.out.substr(start, end - start);
        start = end + 1;
        std::string shown;
        if (line.rfind("message: ", 0) == 0) {
            shown = line.substr(9, line.rfind(" -> ") - 9);
            ++messages;
        } else if (const size_t percent = line.find("% "); line.rfind("[", 0) == 0 && percent != std::string::npos) {
            shown = line.substr(percent + 2);
            ++progress;
        } else {
            continue;
        }
        SCOPED_TRACE(line);
        EXPECT_EQ(product_text::Fault(FromUtf8(shown)), "");
    }
    EXPECT_GE(messages, 5);
    EXPECT_GT(progress, 0);

    const std::string millimetre = Text(kIdsUnitMillimetre);
    for (const std::string& expected :
         {Text(kIdsModelTooLarge) + millimetre + "!", Text(kIdsModelTooSmall) + millimetre + "!",
          Text(kIdsNoMeshForStl), Text(kIdsNothingFromPoints), Text(kIdsNothingImported), Text(kIdsImportProgress)})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    fs::remove_all(dir);
}
