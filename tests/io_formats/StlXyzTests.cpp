/*
 * Checks STL reading, STL writing and XYZ writing against small models whose right answer can be
 * counted by hand. Bytes or text built in memory go either straight to the buffer parser or
 * through a file written under `dir`, and then `ReadStlFile` puts a mesh into the model. Export
 * tests run the other way: meshes, sub-meshes and clouds are added with a shown state, written
 * out, and the bytes are examined or read back. The tests work on the fixture's `model` and `ctx`,
 * so one that reads several files in turn must reset both or use separate ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "IoTestSupport.h"
#include "io/ioStlFile.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"

namespace {

// Builds a binary STL from nine floats per triangle: an 80-byte header, a 4-byte count, then 50
// bytes per triangle. `kSquare` has 18 floats, so it gives 2 records and 84 + 100 = 184 bytes.
// `countDelta` changes the stored count but not the number of records, which makes a file whose
// length and count disagree.
std::string BinaryStl(const std::vector<float>& tris, const std::string& header = "binary", int countDelta = 0)
{
    std::string out(84, ' ');
    // A header longer than 80 bytes is cut so that it can't run into the count; a shorter one
    // stays padded with spaces.
    std::memcpy(out.data(), header.data(), std::min<size_t>(header.size(), 80));
    const uint32_t n = uint32_t(tris.size() / 9 + size_t(countDelta));
    std::memcpy(out.data() + 80, &n, 4);
    for (size_t t = 0; t < tris.size() / 9; ++t) {
        char rec[50] = {};
        // The first 12 bytes, the normal, and the last 2, the attribute, stay zero; the 36 bytes
        // between them are the three corners.
        std::memcpy(rec + 12, &tris[9 * t], 36);
        out.append(rec, 50);
    }
    return out;
}

// Two triangles that share the diagonal from (0,0,0) to (1,1,0). Their six corners are four
// distinct points, so 2 faces and 4 vertices after a read show that equal corners were merged.
const std::vector<float> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};

class StlFile : public IoFormatTest {
protected:
    // Adds a shown unit square at height `z`, replacing every third float from index 2 on. The
    // returned pointer lets a test hide the mesh or use it as the parent of sub-meshes.
    ReMesh* AddSquareMesh(float z = 0)
    {
        std::vector<float> t = kSquare;
        for (size_t i = 2; i < t.size(); i += 3) t[i] = z;
        ioImportContext c;
        ReMesh* mesh = BuildMeshFromTriangles(c, t);
        mesh->SetShown(1);
        model.AddEntityIntoModel(mesh, L"", L"", 0, 1);
        return mesh;
    }
};

TEST_F(StlFile, BinaryDetectionFollowsLengthAndCountOnly)
{
    // The header opens with the word that starts a text STL, but 184 bytes fit a count of 2, so
    // the answer must be binary.
    const std::string exact = BinaryStl(kSquare, "solid looks like text");
    EXPECT_TRUE(IsBinaryStlBuffer(exact.data(), exact.size()));
    // The count says 3, which needs 234 bytes, while the buffer holds 184.
    const std::string mismatch = BinaryStl(kSquare, "binary", 1);
    EXPECT_FALSE(IsBinaryStlBuffer(mismatch.data(), mismatch.size()));
    // A count of zero does agree with a length of 84, yet a file without triangles is not taken as
    // binary.
    const std::string headerOnly = BinaryStl({});
    EXPECT_FALSE(IsBinaryStlBuffer(headerOnly.data(), headerOnly.size()));
    // The file test reads only the header and the length, with the same answers.
    EXPECT_TRUE(IsBinaryStlFile(Write("exact.stl", exact)));
    EXPECT_FALSE(IsBinaryStlFile(Write("mismatch.stl", mismatch)));
    EXPECT_FALSE(IsBinaryStlFile(Write("header.stl", headerOnly)));
    // 60 bytes end inside the header, before there is a count to read.
    EXPECT_FALSE(IsBinaryStlFile(Write("short.stl", exact.substr(0, 60))));
    EXPECT_FALSE(IsBinaryStlFile(Write("text.stl", "solid x\nendsolid x\n")));
    EXPECT_FALSE(IsBinaryStlFile(Write("here.stl", exact) + L".missing"));

    ASSERT_EQ(ReadStlFile(ctx, Write("a.stl", exact)), 1);
    ReMesh* mesh = OnlyMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetNumOfVertices(), 4);
    EXPECT_EQ(mesh->GetNumOfFaces(), 2);
    EXPECT_EQ(ctx.m_bBinaryFile, 1);
    EXPECT_EQ(ctx.m_bProgressByFilePos.load(), 0);
    ASSERT_EQ(ctx.m_vecEntities.size(), 1u);
    EXPECT_EQ(ctx.m_vecEntities[0], mesh);
}

TEST_F(StlFile, AsciiFromOtherToolsReads)
{
    // Upper-case keywords, other spacing, CR LF, one facet per line, and a
    // last facet without the closing line: all three files give the square.
    const std::string files[] = {
        "solid x\r\n FACET NORMAL 0 0 1\r\n  OUTER LOOP\r\n   VERTEX 0 0 0\r\n   VERTEX 1 0 0\r\n"
        "   VERTEX 1 1 0\r\n  ENDLOOP\r\n ENDFACET\r\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 1 0 "
        "vertex 0 1 0 endloop endfacet\r\nENDSOLID x\r\n",
        "solid\nfacet normal 0 0 1\nouter loop\nvertex 0e0 0 0\nvertex 1.0 0 0\nvertex 1 1 0\nendloop\nendfacet\n"
        "facet normal 0 0 1\n\touter loop\n\t\tvertex +0 0 0\n\t\tvertex 1 1 0\n\t\tvertex 0 1 0\n\tendloop\nendfacet",
        "solid\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nendloop\nendfacet\n"
        "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 1 0\nvertex 0 1 0\n",
    };
    for (const std::string& text : files) {
        std::vector<float> tris;
        ioSkipReport report;
        EXPECT_EQ(ParseStlBuffer(text.data(), text.size(), false, tris, report), 2u) << text;
        // The comparison is exact, so corner order and triangle order must survive as well as the
        // values.
        EXPECT_EQ(tris, kSquare);
        // A last facet that has its three vertices but no closing words counts as read, not as
        // skipped.
        EXPECT_FALSE(report.Any());
    }
}

// A triangle with a corner that is NaN, infinite or too far for any part
// (1e37 mm, 2e21 mm) is dropped in binary and text files alike, and said.
TEST_F(StlFile, NonFiniteAndFarTrianglesAreDroppedAndReported)
{
    ctx.m_dUnitFactor = 0.001;
    // The last three values fit in a float, so a test for NaN and infinity alone would let them
    // through.
    const struct {
        float far;
        const char* text;
    } cases[] = {{NAN, "nan"}, {INFINITY, "inf"}, {1e37f, "1e37"}, {2e21f, "2e21"}, {-3e38f, "-3e38"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<float> tris = kSquare;
        tris.insert(tris.end(), {5, 0, 0, 6, 0, 0, 5, 1, 0});
        // With three triangles there are 27 floats, and index 25 is the y of the last corner. The
        // text built below puts its bad number at the same index, so both files carry the same
        // fault.
        tris[tris.size() - 2] = c.far;
        std::string text = "solid\n";
        for (size_t t = 0; t < 3; ++t) {
            text += "facet normal 0 0 1\nouter loop\n";
            for (size_t k = 0; k < 3; ++k) {
                text += "vertex";
                for (size_t a = 0; a < 3; ++a) {
                    const size_t i = 9 * t + 3 * k + a;
                    text += " " + (i == tris.size() - 2 ? std::string(c.text) : std::to_string(tris[i]));
                }
                text += "\n";
            }
            text += "endloop\nendfacet\n";
        }
        for (const std::string& file : {BinaryStl(tris), text + "endsolid\n"}) {
            // The binary and the text file are read into the same model and context. Without this
            // reset the second read would find the first mesh still there, and the old message
            // could satisfy the check below.
            model.CleanUp();
            model.m_ModelProperty.mgInsertEntity(&model.m_Model, nullptr, 0);
            ctx.m_vecEntities.clear();
            ctx.m_strMessage.clear(), ctx.m_bHasMessage = 0;
            ASSERT_EQ(ReadStlFile(ctx, Write("far.stl", file)), 1);
            ASSERT_NE(OnlyMesh(), nullptr);
            EXPECT_EQ(OnlyMesh()->GetNumOfFaces(), 2);
            EXPECT_EQ(OnlyMesh()->GetNumOfVertices(), 4);
            EXPECT_NE(ctx.m_strMessage.find(L"1 triangles with an infinite, undefined or far out of range"),
                      std::wstring::npos);
        }
    }
}

TEST_F(StlFile, UnreadableFacetsAreCountedAndNothingReadIsFailure)
{
    // One good facet, one with a word in place of a number, and one with only two vertices: 1 face
    // is kept and 2 are reported.
    const std::string text =
        "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nendloop\nendfacet\n"
        "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex one 1 0\nvertex 0 1 0\nendloop\nendfacet\n"
        "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n";
    ASSERT_EQ(ReadStlFile(ctx, Write("bad.stl", text)), 1);
    EXPECT_EQ(OnlyMesh()->GetNumOfFaces(), 1);
    EXPECT_NE(ctx.m_strMessage.find(L"2 faces or facets"), std::wstring::npos);
    EXPECT_NE(ctx.m_strMessage.find(L"line 9:"), std::wstring::npos);

    // A context of its own keeps these failures apart from the message above. The model is shared,
    // so the single mesh counted at the end is the one from the first read.
    ioImportContext empty;
    empty.m_pModel = &model;
    EXPECT_EQ(ReadStlFile(empty, Write("empty.stl", "solid\nendsolid\n")), 0);
    EXPECT_EQ(ReadStlFile(empty, Write("none.stl", "")), 0);
    EXPECT_EQ(ReadStlFile(empty, dir.wstring() + L"/missing.stl"), 0);
    EXPECT_EQ(model.m_Model.GetNumOfMeshes(), 1);
}

// Text STL with the layouts and faults other tools write: upper-case
// keywords, facets on one line, a facet without its closing word, one with
// four vertices, unreadable numbers, a number run into a keyword; then the
// end of the solid, after which nothing counts.
std::string MixedAsciiStl(int facets)
{
    std::string out = "solid mixed\n";
    for (int i = 0; i < facets; ++i) {
        // The remainders by 97 and 13 repeat as a pair only after 1261 facets, so among 600 no two
        // ordinary facets are alike and a lost, doubled or misplaced one changes the result.
        const std::string a = std::to_string(i % 97) + ".5", b = std::to_string(i % 13) + ".25";
        switch (i % 37) {
        case 3: out += "facet normal 0 0 1 outer loop vertex 0 0 0 vertex " + a + " 0 0 vertex 0 " + b + " 0 endloop endfacet\n"; break;
        case 7: out += "  FACET NORMAL 0 0 1\n OUTER LOOP\nVERTEX 0 0 0\nVERTEX 1 0 0\nVERTEX 0 1 0\n ENDLOOP\n"; break;  // no endfacet
        case 11: out += "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\nendloop\nendfacet\n"; break;
        case 19: out += "facet normal 0 0 1\nouter loop\nvertex 0 x 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"; break;
        case 23: out += "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 2endloop\nendfacet\n"; break;
        default:
            out += "  facet normal 0 0 1\n    outer loop\n      vertex " + a + " " + b + " 0\n      vertex " + b + " " + a +
                   " 1\r\n      vertex -" + a + " 0 " + b + "\n    endloop\n  endfacet\n";
        }
    }
    return out;
}

TEST_F(StlFile, ThreadedTextParseEqualsSerial)
{
    const std::string whole = MixedAsciiStl(600);
    // `substr(12)` drops the second "solid mixed" line, whose length is 12 with its newline. The
    // 300 facets after the end of the solid are there to tempt a thread that starts beyond it.
    const std::string stopped = MixedAsciiStl(300) + "endsolid mixed\nsolid again\n" + MixedAsciiStl(300).substr(12);
    // The third text loses its last 40 characters. Facet 599 is of kind 7 (599 = 16 * 37 + 7), so
    // the text now ends at its first "VERTEX 0", in the middle of a corner.
    for (const std::string& text : {whole, stopped, whole.substr(0, whole.size() - 40)}) {
        std::vector<float> serial;
        ioSkipReport serialReport;
        const size_t n = ParseStlBuffer(text.data(), text.size(), false, serial, serialReport, 1);
        // Makes sure the text really holds faults; otherwise the comparisons of skip counts and
        // lines below would prove nothing.
        ASSERT_GT(serialReport.shortFaces, 0);
        for (int threads = 2; threads <= 24; ++threads) {
            std::vector<float> tris;
            ioSkipReport report;
            EXPECT_EQ(ParseStlBuffer(text.data(), text.size(), false, tris, report, threads), n) << threads;
            ASSERT_EQ(tris.size(), serial.size()) << threads;
            // Compares bits, so the triangles must also come out in file order whichever thread
            // finishes first.
            EXPECT_EQ(std::memcmp(tris.data(), serial.data(), tris.size() * sizeof(float)), 0) << threads;
            EXPECT_EQ(report.shortFaces, serialReport.shortFaces) << threads;
            // The line must be counted from the start of the whole text, not from where a thread
            // began.
            EXPECT_EQ(report.firstProblemLine, serialReport.firstProblemLine) << threads;
        }
    }
}

TEST_F(StlFile, TruncatedBinaryIsRefusedWithItsReason)
{
    std::string bytes = BinaryStl(kSquare);
    // 164 bytes remain, and (164 - 84) / 50 leaves one whole record while the count still says 2.
    // The length no longer fits the count, but the refusal must still speak of triangles announced
    // and held.
    bytes.resize(bytes.size() - 20);
    EXPECT_EQ(ReadStlFile(ctx, Write("cut.stl", bytes)), 0);
    EXPECT_EQ(model.m_Model.GetNumOfMeshes(), 0);
    EXPECT_NE(ctx.m_strMessage.find(L"announces 2 triangles but holds 1"), std::wstring::npos);
}

// Another program cutting and rewriting the file while it is read: the
// process lives, and each read refuses the file or gives a mesh of what it
// read (a rewrite between two reads of one page cannot be told apart).
TEST_F(StlFile, FileCutWhileBeingReadIsRefusedNotACrash)
{
    std::vector<float> tris;
    for (int i = 0; i < 200000; ++i)
        for (float v : {float(i), 0.f, 0.f, float(i) + 1.f, 0.f, 0.f, float(i), 1.f, 0.f}) tris.push_back(v);
    // 200000 triangles make about 10 MB, large enough for a cut to fall within a read.
    const std::string bytes = BinaryStl(tris);
    const std::wstring path = Write("cut.stl", bytes);
    std::atomic<bool> stop{false};
    std::thread cutter([&] {
        const std::string narrow = dir.string() + "/cut.stl";
        for (int round = 0; !stop; ++round) {
            // Cuts by turns to the bare 84 bytes and to a third of the length. Opening the stream
            // below empties the file again before it is refilled, so a reader can meet many
            // lengths in between.
            std::filesystem::resize_file(narrow, round % 2 ? bytes.size() / 3 : 84);
            std::ofstream(narrow, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        }
    });
    int whole = 0, refused = 0;
    for (int i = 0; i < 30; ++i) {
        // A fresh model and context per round, so that a refused read can be checked to have left
        // no mesh behind.
        CTalvexModel m;
        m.m_ModelProperty.mgInsertEntity(&m.m_Model, nullptr, 0);
        ioImportContext c;
        c.m_pModel = &m;
        if (ReadStlFile(c, path) == 1 && m.m_Model.GetNumOfMeshes() == 1) {
            EXPECT_LE(m.m_Model.GetMesh(0)->GetNumOfFaces(), 200000);
            ++whole;
        } else {
            EXPECT_EQ(m.m_Model.GetNumOfMeshes(), 0);
            ++refused;
        }
    }
    // The thread uses `stop`, `bytes` and `dir` by reference, so it must end before they go;
    // destroying a thread that was not joined would also end the process.
    stop = true;
    cutter.join();
    EXPECT_EQ(whole + refused, 30);
}

TEST_F(StlFile, WrittenFileReadsBackWithScaleAndCount)
{
    AddSquareMesh(0);
    ReMesh* hidden = AddSquareMesh(1);
    hidden->SetShown(0);
    // The sub-meshes take face 0 and face 1 of the hidden square, so together they export it in
    // full although the parent is not shown.
    auto* subA = new ReSubMesh(std::vector<int>{0}, hidden);
    auto* subB = new ReSubMesh(std::vector<int>{1}, hidden);
    subA->SetShown(1);
    subB->SetShown(1);
    model.AddEntityIntoModel(subA, L"", L"", 0, 1);
    model.AddEntityIntoModel(subB, L"", L"", 0, 1);

    ioExportResult result;
    const std::wstring path = (dir / "out.stl").wstring();
    const double inch = ExportUnitScale(ioExportUnit::Inch);
    EXPECT_NEAR(inch, 39.37, 0.001);
    EXPECT_NEAR(ExportUnitScale(ioExportUnit::Foot), 3.2808, 0.0001);
    ASSERT_EQ(WriteStlFile(model, inch, path, result), 1);
    EXPECT_EQ(result.m_nMessageId, 0);

    const std::string bytes = Slurp(path);
    ASSERT_TRUE(IsBinaryStlBuffer(bytes.data(), bytes.size()));
    EXPECT_EQ(bytes.size(), 84u + 50u * 4u);  // two shown faces + one per shown sub-mesh
    // Bytes 132 and 133 are the attribute of the first record: 84 + 12 for the normal + 36 for the
    // corners. The writer puts spaces there, not zeros.
    EXPECT_EQ(bytes[132], 0x20);
    EXPECT_EQ(bytes[133], 0x20);

    CTalvexModel back;
    back.m_ModelProperty.mgInsertEntity(&back.m_Model, nullptr, 0);
    ioImportContext in;
    in.m_pModel = &back;
    // The inverse of the export factor, so coordinates return to the model's own unit.
    in.m_dUnitFactor = 1.0 / inch;
    ASSERT_EQ(ReadStlFile(in, path), 1);
    ReMesh* mesh = back.m_Model.GetMesh(0);
    EXPECT_EQ(mesh->GetNumOfFaces(), 4);
    // Two squares at heights 0 and 1 with 4 corners each; the two sub-mesh faces join again along
    // their diagonal.
    EXPECT_EQ(mesh->GetNumOfVertices(), 8);
    for (int i = 0; i < mesh->GetNumOfVertices(); ++i) {
        // The original coordinates are all 0 or 1, so those read back must be near whole numbers;
        // a scale left at 39.37 would miss by 0.37.
        EXPECT_NEAR(mesh->GetVertexAt(i).X(), std::round(mesh->GetVertexAt(i).X()), 1e-6);
        EXPECT_NEAR(mesh->GetVertexAt(i).Z(), std::round(mesh->GetVertexAt(i).Z()), 1e-6);
    }
}

TEST_F(StlFile, IndependentReaderAgrees)
{
    if (!HasAssimp()) GTEST_SKIP() << "assimp not installed";
    AddSquareMesh(0);
    ioExportResult result;
    const std::wstring path = (dir / "peer.stl").wstring();
    ASSERT_EQ(WriteStlFile(model, 1000.0, path, result), 1);
    const std::string out = AssimpInfo(dir / "peer.stl");
    EXPECT_NE(out.find("Faces:              2"), std::string::npos) << out;
    EXPECT_NE(out.find("Maximum point      (1000.000000 1000.000000 0.000000)"), std::string::npos) << out;
}

TEST_F(StlFile, NothingShownGivesMessageAndNoFile)
{
    ioExportResult result;
    const std::wstring path = (dir / "none.stl").wstring();
    // Having nothing to write is not a failure: the call returns 1, and the message id tells the
    // user why no file appeared.
    EXPECT_EQ(WriteStlFile(model, 1.0, path, result), 1);
    EXPECT_EQ(result.m_nMessageId, kIdsNoMeshForStl);
    AddSquareMesh()->SetShown(0);
    result = {};
    EXPECT_EQ(WriteStlFile(model, 1.0, path, result), 1);
    EXPECT_EQ(result.m_nMessageId, kIdsNoMeshForStl);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(ExportStlFile(model, 1.0, (dir / "x.obj").wstring(), result), 1);
    EXPECT_EQ(WriteStlFile(model, 1.0, (dir / "no/such/folder.stl").wstring(), result), 1);  // hidden: no file needed
    AddSquareMesh();
    // The same unusable folder now fails, because a shown mesh means the file must really be
    // opened.
    EXPECT_EQ(WriteStlFile(model, 1.0, (dir / "no/such/folder.stl").wstring(), result), 0);
}

TEST_F(StlFile, XyzWritesUndeletedCloudPointsThenMeshVertices)
{
    ioExportResult result;
    const std::wstring path = (dir / "p.xyz").wstring();
    auto* cloud = new RePointCloud;
    cloud->SetShown(1);
    cloud->SetNumOfPoints(2);
    cloud->SetPointAt(0, RePointCloudPoint(0.001f, 0.002f, 0.003f));
    cloud->SetPointAt(1, RePointCloudPoint(9, 9, 9));
    // Both points start deleted, so a shown cloud with points still counts as nothing to write.
    // Point 1 stays deleted to the end, and its 9 would appear as 9000 if it were written.
    cloud->GetPointAt(1).m_dwFlag |= RE_FLAG_DELETED;
    cloud->GetPointAt(0).m_dwFlag |= RE_FLAG_DELETED;
    model.AddEntityIntoModel(cloud, L"", L"", 0, 1);
    EXPECT_EQ(WriteXyzFile(model, 1000.0, path, result), 1);
    EXPECT_EQ(result.m_nMessageId, kIdsNothingForXyz);
    EXPECT_FALSE(std::filesystem::exists(path));

    cloud->GetPointAt(0).m_dwFlag &= ~RE_FLAG_DELETED;
    AddSquareMesh(0.5f);
    result = {};
    ASSERT_EQ(WriteXyzFile(model, 1000.0, path, result), 1);
    EXPECT_EQ(result.m_nMessageId, 0);
    const std::string text = Slurp(path);
    EXPECT_EQ(text.substr(0, 28), "1.000000 2.000000 3.000000\r\n");
    EXPECT_EQ(text.find("9000"), std::string::npos);
    // The line breaks on both sides pin a whole line: the corner (1, 0, 0.5) times 1000.
    EXPECT_NE(text.find("\r\n1000.000000 0.000000 500.000000\r\n"), std::string::npos);
    // One undeleted cloud point and four mesh vertices, each on its own line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
}

TEST_F(StlFile, MergedSubMeshesOfHiddenMeshes)
{
    ReMesh* hidden = AddSquareMesh();
    hidden->SetShown(0);
    for (int f = 0; f < 2; ++f) {
        auto* sub = new ReSubMesh(std::vector<int>{f}, hidden);
        sub->SetShown(1);
        model.AddEntityIntoModel(sub, L"", L"", 0, 1);
    }
    // A shown mesh without sub-meshes, which must add nothing to the collected list.
    AddSquareMesh(1);
    std::vector<ReSubMesh> out;
    CollectMergedSubMeshes(model, out);
    // Two sub-meshes of one hidden parent become a single entry holding both faces.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].GetParentMesh(), hidden);
    EXPECT_EQ(out[0].GetNumOfFaces(), 2);
}

}  // namespace
