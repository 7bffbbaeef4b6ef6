/*
 * Walks the fixture folder and its fuzz-regressions folder and reads each regular file that is not
 * hidden. An input that reads with result 0 goes on through matrix queries, a write and a second
 * read whose scan count must match the first.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DrumlinFileFormats.h"
#include "ErrorCapture.h"
#include "ModelFixtures.h"

// Every fixture, and every input the fuzzer once found to break the reader,
// reads to a result code without crashing, and a model that was read can be
// asked everything and written again.
TEST(FuzzRegressions, EveryKeptInputReadsSafely)
{
    // Holds the error listener for the whole run; the test does not look at what it records.
    ErrorCapture quiet;
    IDrumlinFileFormats* formats = nullptr;
    GetFileFormats(&formats);
    std::string dir = TempFolder();
    int inputs = 0;
    for (const char* folder : {"", "fuzz-regressions"}) {
        std::filesystem::path base = std::filesystem::path(DataPath("")) / folder;
        if (!std::filesystem::is_directory(base))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(base)) {
            if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.')
                continue;
            ++inputs;
            IDrumlinModelFile* file = nullptr;
            int rc = formats->ReadModelFile(Wide(entry.path().string()).c_str(), &file);
            EXPECT_TRUE(rc == 0 || rc == 6) << entry.path();
            if (rc != 0)
                continue;
            for (int i = 0; i < file->GetScanCount(); ++i) {
                double m[16];
                // The matrix values are not checked, only that the call gets through for each scan
                // of the file.
                file->GetAlignmentMatrices(file->GetScanGUID(i), m);
            }
            // One output name serves all inputs, so each write replaces the file of the one
            // before.
            std::wstring out = Wide(dir + "/again.dxm");
            EXPECT_EQ(formats->WriteModelFile(out.c_str(), file), 0) << entry.path();
            IDrumlinModelFile* again = nullptr;
            EXPECT_EQ(formats->ReadModelFile(out.c_str(), &again), 0) << entry.path();
            // The EXPECT above does not end the test, so a failed second read arrives here with a
            // null pointer.
            if (again) {
                EXPECT_EQ(again->GetScanCount(), file->GetScanCount()) << entry.path();
                formats->ReleaseModelFile(again);
            }
            formats->ReleaseModelFile(file);
        }
    }
    // Without this, a missing or empty data folder would pass with nothing read.
    EXPECT_GT(inputs, 5);
    std::system(("rm -rf " + dir).c_str());
}
