/*
 * Drives the public file-format interface through reading, querying, writing and releasing models,
 * and fixes its numeric results and the messages it logs. Formats fetches the interface object,
 * and Model ties a fixture to a scope so that its file goes back through ReleaseModelFile. Tests
 * that look at messages create an ErrorCapture before the calls, because it records only while it
 * is the error manager's listener. The results seen here are 0 for success, 5 for a null argument,
 * 1 for a path that cannot be read and 6 for a failure that is also logged.
 */
#include <gtest/gtest.h>

#include "DrumlinFileFormats.h"
#include "ErrorCapture.h"
#include "ModelFixtures.h"

namespace {
IDrumlinFileFormats* Formats()
{
    IDrumlinFileFormats* f = nullptr;
    EXPECT_EQ(GetFileFormats(&f), 0);
    return f;
}

// Owns one file read from a fixture. A constructor cannot use the ASSERT macros, so a failed read
// only marks the test as failed and leaves file null, which the destructor allows for.
struct Model {
    IDrumlinModelFile* file = nullptr;
    explicit Model(const char* name) { EXPECT_EQ(Formats()->ReadModelFile(WideDataPath(name).c_str(), &file), 0); }
    ~Model()
    {
        if (file) {
            EXPECT_EQ(Formats()->ReleaseModelFile(file), 0);
        }
    }
};
}  // namespace

TEST(FileFormats, EntryVersionAndReservedSlots)
{
    IDrumlinFileFormats* a = Formats();
    ASSERT_NE(a, nullptr);
    // Asking twice must give the same object, so callers share it and do not release it here.
    EXPECT_EQ(a, Formats());
    EXPECT_TRUE(a->IsVersionSupported(2));
    for (int v : {0, 1, 3})
        EXPECT_FALSE(a->IsVersionSupported(v));
    // The reserved slots answer 7 whatever arguments they get, null or not.
    EXPECT_EQ(a->Reserved1(nullptr, a), 7);
    EXPECT_EQ(a->Reserved2(a, nullptr), 7);
    EXPECT_EQ(a->Reserved3(nullptr), 7);
}

TEST(FileFormats, ReadResults)
{
    ErrorCapture capture;
    IDrumlinFileFormats* f = Formats();
    // A made-up address that is only compared, never followed. It shows whether a failed read
    // writes to its output pointer.
    auto* sentinel = reinterpret_cast<IDrumlinModelFile*>(0x1);
    IDrumlinModelFile* out = sentinel;
    EXPECT_EQ(f->ReadModelFile(nullptr, &out), 5);
    EXPECT_EQ(f->ReadModelFile(L"/no/such/model.dxm", &out), 1);
    // A path into an archive is treated like a file that does not exist.
    EXPECT_EQ(f->ReadModelFile((WideDataPath("full.dxm") + L":zip/model.xml").c_str(), &out), 1);
    // Results 5 and 1 leave no log entry, so the entry counted further down belongs to the result
    // 6 alone.
    EXPECT_TRUE(capture.logged.empty());
    EXPECT_EQ(f->ReadModelFile(WideDataPath("notxml.xml").c_str(), &out), 6);
    EXPECT_EQ(out, sentinel);
    ASSERT_EQ(capture.logged.size(), 1u);
    // The chain runs from the outermost error to the cause: first the interface method, then the
    // reader below it, and last the check that failed.
    const auto& chain = capture.logged[0];
    EXPECT_EQ(chain.classes[0], L"CExternalFileFormatsError");
    EXPECT_EQ(chain.chain[0], L"Tried to read from file \"" + WideDataPath("notxml.xml") + L"\" in method ReadModelFile()");
    EXPECT_EQ(chain.chain[1], L"Tried to read a model from file \"" + WideDataPath("notxml.xml") + L"\" in method ReadFile()");
    EXPECT_EQ(chain.chain.back(), L"NULL Pointer in VALIDATE_POINTER_DRUMLIN");

    // A file that breaks off is a success with whatever was read before the break, so out now
    // holds a real file that must be released.
    EXPECT_EQ(f->ReadModelFile(WideDataPath("truncated.xml").c_str(), &out), 0);
    EXPECT_EQ(out->GetScanCount(), 1);
    EXPECT_EQ(f->ReleaseModelFile(out), 0);
    EXPECT_EQ(f->ReleaseModelFile(nullptr), 5);
}

TEST(ModelFile, ScansFlagsAndFallbacks)
{
    ErrorCapture capture;
    Model m("full.dxm");
    IDrumlinModelFile* file = m.file;
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->GetModelName(), L"Bracket");
    EXPECT_EQ(file->GetScanCount(), 4);
    EXPECT_STREQ(file->GetScanGUID(0), L"scan-0001");
    EXPECT_EQ(file->GetScanGUID(4), nullptr);
    EXPECT_EQ(file->GetScanGUID(-1), nullptr);
    EXPECT_STREQ(file->GetScanFileName(L"scan-0001"), L"scans\\s1.xml");
    EXPECT_EQ(file->GetScanFileType(L"scan-0001"), 1);
    EXPECT_EQ(file->GetScanFileType(L"scan-0002"), 2);  // bin
    EXPECT_EQ(file->GetScanFileType(L"scan-0009"), 0);  // obj reads as unrecognised
    EXPECT_TRUE(file->IsScanAttached(L"scan-0002"));    // the family's flag, not the scan's
    EXPECT_FALSE(file->IsScanAttached(L"scan-0003"));   // the family made for a loose scan
    EXPECT_TRUE(file->IsScanMerged(L"scan-0009"));
    EXPECT_TRUE(file->IsScanZipper(L"scan-0002"));
    EXPECT_FALSE(file->IsScanZipper(L"scan-0001"));

    // Drops anything logged while the fixture was read, so the indexes below count from the first
    // failing query.
    capture.logged.clear();
    double out[16];
    // A value no matrix here contains, so an untouched array can be told from one that was filled.
    for (double& d : out)
        d = -7;
    EXPECT_EQ(file->GetScanFileName(L"nope"), nullptr);
    EXPECT_EQ(file->GetScanFileType(L"nope"), 0);
    EXPECT_FALSE(file->IsScanAttached(L"nope"));
    EXPECT_FALSE(file->IsScanMerged(L"nope"));
    EXPECT_FALSE(file->IsScanZipper(L"nope"));
    file->GetAlignmentMatrices(L"nope", out);
    EXPECT_EQ(out[0], -7);
    // One entry for each of the six queries with an unknown GUID, in call order: index 0 is
    // GetScanFileName, 3 is IsScanMerged and 5 is GetAlignmentMatrices.
    ASSERT_EQ(capture.logged.size(), 6u);
    EXPECT_EQ(capture.logged[0].chain[0], L"Tried to get the scan file name in method GetScanFileName()");
    EXPECT_EQ(capture.logged[3].chain[0], L"Tried to see if a scan is merged in method CModelFileWrapper::IsScanMerged()");
    EXPECT_EQ(capture.logged[5].chain[0], L"Tried to return the alignment matrices for a scan in method GetAlignmentMatrices()");
}

TEST(ModelFile, AlignmentMatrices)
{
    Model m("full.dxm");
    double out[16];
    // Family origin (identity rotation, translation 10.5 -3.25 0) then the
    // scan's transform (two scans in the family).
    m.file->GetAlignmentMatrices(L"scan-0001", out);
    // Rows follow one another, with the translation in elements 12 to 14. The rotation rows turn
    // the family's (10.5, -3.25, 0) into (3.25, 10.5, 0), and a further move of (1, 2, 3) gives
    // (4.25, 12.5, 3).
    const double want[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4.25, 12.5, 3, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(out[i], want[i]) << i;
    m.file->GetAlignmentMatrices(L"scan-0002", out);
    EXPECT_DOUBLE_EQ(out[12], 10.5);
    EXPECT_DOUBLE_EQ(out[13], -3.25);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    m.file->GetAlignmentMatrices(L"scan-0003", out);  // nothing in play: the identity
    // Elements 0, 5, 10 and 15 are the diagonal.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], i % 5 == 0 ? 1.0 : 0.0);
}

TEST(ModelFile, WhichPositionMatricesTakePart)
{
    std::string dir = TempFolder();
    std::string path = dir + "/one.dxm";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // ReadModelFile opens the path.
    std::ofstream(path) << "<Model><Family id=\"1\"><Scan id=\"1\"><Guid>s</Guid><Position><Transform>"
                           "<Tdir>5 5 5</Tdir></Transform></Position></Scan></Family></Model>";
    IDrumlinModelFile* file = nullptr;
    ASSERT_EQ(Formats()->ReadModelFile(Wide(path).c_str(), &file), 0);
    double out[16];
    file->GetAlignmentMatrices(L"s", out);
    // The scan is alone in its family and has only a Transform, which takes no part: its 5 does
    // not reach the translation.
    EXPECT_EQ(out[12], 0.0);
    Formats()->ReleaseModelFile(file);

    // When the family and the scan both carry an origin, the family's is used.
    std::ofstream(path) << "<Model><Family id=\"1\"><Position><Origin>1 2 3</Origin></Position>"
                           "<Scan id=\"1\"><Guid>s</Guid><Position><Origin>7 8 9</Origin></Position></Scan>"
                           "</Family></Model>";
    ASSERT_EQ(Formats()->ReadModelFile(Wide(path).c_str(), &file), 0);
    file->GetAlignmentMatrices(L"s", out);
    // 1 and 3 are the family's numbers. Taking the scan's origin would give 7 and 9, and combining
    // both would give 8 and 12.
    EXPECT_EQ(out[12], 1.0);
    EXPECT_EQ(out[14], 3.0);
    Formats()->ReleaseModelFile(file);
    std::system(("rm -rf " + dir).c_str());
}

TEST(FileFormats, WriteResults)
{
    ErrorCapture capture;
    IDrumlinFileFormats* f = Formats();
    Model m("full.dxm");
    std::string dir = TempFolder();
    std::wstring out = Wide(dir + "/written.dxm");
    // Null arguments give 5 without a log entry, which is why exactly one entry is expected after
    // the failing write below.
    EXPECT_EQ(f->WriteModelFile(nullptr, m.file), 5);
    EXPECT_EQ(f->WriteModelFile(out.c_str(), nullptr), 5);
    EXPECT_EQ(f->WriteModelFile(out.c_str(), m.file), 0);
    IDrumlinModelFile* again = nullptr;
    ASSERT_EQ(f->ReadModelFile(out.c_str(), &again), 0);
    EXPECT_EQ(again->GetScanCount(), 4);
    EXPECT_STREQ(again->GetModelGUID(), L"7a0c4d3e-1111-4a2b-8c3d-000000000001");
    f->ReleaseModelFile(again);

    // A missing folder gives 6 and is logged when writing, whereas a missing file gave 1 and no
    // entry when reading.
    EXPECT_EQ(f->WriteModelFile(L"/no/such/folder/x.dxm", m.file), 6);
    ASSERT_EQ(capture.logged.size(), 1u);
    EXPECT_EQ(capture.logged[0].chain[0],
              L"Tried to wrie a model file object to a file \"/no/such/folder/x.dxm\" in method WriteModelFile()");
    std::system(("rm -rf " + dir).c_str());
}
