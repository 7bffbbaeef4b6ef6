// Binding of the scanner model-file library at run time: this program lies
// beside a library of another interface version, which the search finds
// first and the version check refuses.
#include <gtest/gtest.h>

#include "io/ioDxmProject.h"
#include "io/ioScannerLibrary.h"

TEST(ScannerLibrary, LibraryOfAnotherInterfaceVersionIsRefused)
{
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadFileFormatsLibrary());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("There is a mismatch between the DrumlinFileFormats.dll and interface header files."),
              std::string::npos)
        << out;
    EXPECT_EQ(ScannerFileFormats(), nullptr);
    // The import gives up before reading anything.
    ioImportContext ctx;
    EXPECT_EQ(ImportDxmProject(ctx, L"/nowhere/model.dxm", nullptr), DXM_NO_LIBRARY);
    FreeFileFormatsLibrary();
}
