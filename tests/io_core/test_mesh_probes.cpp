/*
 * Checks the functions that recognise and read parts of STL, PLY, IGES and XML-like files,
 * together with a few text and matrix helpers. Inputs are fixtures under OMBRIX_DATA_DIR or short
 * texts written to the temporary folder. Readers keep their position between calls, so the order
 * matters: the caller takes the STL header or solid line first, then asks for facets until it gets
 * 0. Failing cases look at the return value and, for some functions, at what is left in the
 * caller's variables.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "io/ioFileReadWrite.h"
#include "io/ioMeshProbes.h"
#include "kernel/ReModel.h"

namespace {

// Widens the path one char at a time without decoding it, so it suits plain ASCII paths.
std::wstring DataPath(const std::string& rel)
{
    const std::string p = std::string(OMBRIX_DATA_DIR) + "/" + rel;
    return std::wstring(p.begin(), p.end());
}

// The name carries no process id, so the same name replaces the earlier file. The stream closes at
// the end of its statement, so the bytes are on file before the path is returned.
std::wstring WriteTemp(const std::string& name, const std::string& bytes)
{
    const auto p = std::filesystem::temp_directory_path() / ("io_core_probe_" + name);
    std::ofstream(p, std::ios::binary) << bytes;
    return p.wstring();
}

// Opens the inherited m_File directly, so a test can call a single reading step without a full
// import. The caller picks text or binary mode to match the format, and opened tells whether it
// worked.
struct OpenReader : ioFileReadWrite_c {
    OpenReader(const std::wstring& path, bool binary)
    {
        opened = m_File.Open(path.c_str(), CFile::modeRead | (binary ? CFile::typeBinary : CFile::typeText)) != 0;
    }
    bool opened = false;
};

} // namespace

TEST(IsBinaryStl, LengthMustMatchTheFacetCount)
{
    std::string one(84, ' ');
    // Bytes 80 to 83 hold the facet count, lowest byte first. One facet takes 50 bytes, so the
    // matching length is 84 + 50 = 134.
    one[80] = 1;
    one[81] = one[82] = one[83] = 0;
    one += std::string(50, '\0');
    EXPECT_EQ(IsBinaryStl(WriteTemp("one.stl", one).c_str()), 1);  // 134 bytes, one facet
    // Here the count bytes are all spaces, which read as 0x20202020, about 539 million facets, far
    // from matching 220 bytes.
    std::string text = "solid x\n" + std::string(200, ' ') + "\nendsolid x\n";
    EXPECT_EQ(IsBinaryStl(WriteTemp("text.stl", text).c_str()), 0);
    // A count of zero agrees with a length of 84, yet a file without facets is still not reported
    // as binary.
    EXPECT_EQ(IsBinaryStl(WriteTemp("short.stl", std::string(84, '\0')).c_str()), 0);
    EXPECT_EQ(IsBinaryStl(L"/nonexistent/file.stl"), 0);
    EXPECT_EQ(IsBinaryStl(DataPath("bad/stlfacet_count_too_large.stl").c_str()), 0);
    // A count whose 32-bit product wraps onto the real length is not taken.
    EXPECT_EQ(IsBinaryStl(DataPath("bad/stlfacet_wrapped_count.stl").c_str()), 0);
}

TEST(ReadStlFacet, TextInAnyCaseAndSpacing)
{
    OpenReader r(DataPath("io_core/mixed_case.stl"), false);
    ASSERT_TRUE(r.opened);
    std::wstring header;
    ASSERT_TRUE(r.ReadLineLocked(header));  // the caller takes the solid line
    // Values 0 to 2 are the normal, followed by three vertices of three values each, so f[6] is
    // the second vertex's x and f[10] the third's y.
    float f[12] = {};
    // Text files state no facet count, so the caller passes a huge upper limit. When the facets
    // run out, the reader lowers count to the number really read.
    int index = 0, count = 1 << 30;
    ASSERT_EQ(r.ReadStlFacet(0, f, index, count), 1);
    EXPECT_FLOAT_EQ(f[2], 1.0f);
    EXPECT_FLOAT_EQ(f[6], 1.0f);   // second vertex x
    EXPECT_FLOAT_EQ(f[10], 1.0f);  // third vertex y
    ASSERT_EQ(r.ReadStlFacet(0, f, index, count), 1);
    EXPECT_FLOAT_EQ(f[2], -1.0f);
    EXPECT_FLOAT_EQ(f[6], 2.0f);
    EXPECT_EQ(r.ReadStlFacet(0, f, index, count), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(count, 2);

    // Facets without "outer loop", "endloop" and "endfacet" lines still read.
    OpenReader terse(DataPath("io_core/terse.stl"), false);
    ASSERT_TRUE(terse.ReadLineLocked(header));
    index = 0;
    count = 1 << 30;
    ASSERT_EQ(terse.ReadStlFacet(0, f, index, count), 1);
    ASSERT_EQ(terse.ReadStlFacet(0, f, index, count), 1);
    EXPECT_FLOAT_EQ(f[6], 1.0f);  // second facet, second vertex x
    EXPECT_FLOAT_EQ(f[7], 1.0f);
    EXPECT_EQ(terse.ReadStlFacet(0, f, index, count), 0);
    EXPECT_EQ(count, 2);

    OpenReader cut(DataPath("bad/stlfacet_text_cut_short.stl"), false);
    ASSERT_TRUE(cut.ReadLineLocked(header));
    index = 0;
    count = 1 << 30;
    EXPECT_EQ(cut.ReadStlFacet(0, f, index, count), 0);
    // The facet that breaks off is not counted, so count drops to 0.
    EXPECT_EQ(count, 0);
}

TEST(ReadStlFacet, BinaryStopsAtTheCountOrAtATruncatedRecord)
{
    OpenReader r(DataPath("bad/stlfacet_truncated.stl"), true);
    ASSERT_TRUE(r.opened);
    char header[84];
    ASSERT_EQ(r.ReadBytesLocked(header, 84), 84u);
    float f[12];
    // The caller claims three facets, but the file holds two whole records. The failed third read
    // lowers count to 2, and the next call stops because index has reached it.
    int index = 0, count = 3;
    ASSERT_EQ(r.ReadStlFacet(1, f, index, count), 1);
    ASSERT_EQ(r.ReadStlFacet(1, f, index, count), 1);
    EXPECT_FLOAT_EQ(f[3], 1.0f);
    EXPECT_EQ(r.ReadStlFacet(1, f, index, count), 0);  // half a record left
    EXPECT_EQ(count, 2);
    EXPECT_EQ(r.ReadStlFacet(1, f, index, count), 0);
}

TEST(ReadPlyHeader, FormatsElementsAndErrors)
{
    // Properties count only when they belong to the vertex element: the face list in the first
    // header and the material's r in the second are left out. The value -1 stands for an element
    // the header does not declare.
    const struct {
        const char* header;
        int result, vertices, faces, props, big, binary;
    } cases[] = {
        {"ply\ncomment hi\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 6\nproperty list uchar int vertex_indices\nend_header\n",
         1, 8, 6, 3, 0, 0},
        {"PLY\nformat binary_big_endian 1.0\nelement material 2\nproperty float r\nelement vertex 3\nproperty float x\n"
         "end_header\n",
         1, 3, -1, 1, 1, 1},
        {"ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nend_header\n", 1, 1, -1, 1, 0, 1},
        {"ply\nformat ascii 1.0\nend_header\n", 1, -1, -1, 0, 0, 0},
        {"plyx\nformat ascii 1.0\nend_header\n", 0, -1, -1, 0, 0, 0},
        {"ply\nformat utf8 1.0\nend_header\n", 0, -1, -1, 0, 0, 0},
        {"ply\nformat ascii 1.0\nelement vertex 3\nend_header  \n", 0, 3, -1, 0, 0, 0},  // never really ends
        {"ply\nformat ascii 1.0\nelement vertex 99999999999\nend_header\n", 0, -1, -1, 0, 0, 0},
        {"ply\nformat ascii 1.0\nelement face -5\nend_header\n", 0, -1, -1, 0, 0, 0},
    };
    int k = 0;
    for (const auto& c : cases) {
        OpenReader r(WriteTemp("h" + std::to_string(k++) + ".ply", c.header), false);
        ASSERT_TRUE(r.opened);
        // Neither 0 nor 1, so the check below shows that the reader sets the flag for text files
        // as well as binary ones.
        r.m_bBinaryFile = 7;
        int v = -1, f = -1, props = -1, big = -1, len = -1;
        EXPECT_EQ(r.ReadPlyHeader(v, f, props, big, len), c.result) << c.header;
        // After a failure just the return value is checked, so the other columns of those rows are
        // not compared.
        if (c.result != 1) continue;
        EXPECT_EQ(v, c.vertices) << c.header;
        EXPECT_EQ(f, c.faces) << c.header;
        EXPECT_EQ(props, c.props) << c.header;
        EXPECT_EQ(big, c.big) << c.header;
        EXPECT_EQ(r.m_bBinaryFile, c.binary) << c.header;
        // The reported length includes the line break after end_header, so it is the offset of the
        // first data byte.
        EXPECT_EQ(len, static_cast<int>(std::string(c.header).size())) << c.header;
    }
}

namespace {

// Global section as 80-column records with sequence numbers.
std::string GlobalSection(const std::string& params)
{
    std::string out;
    // Each record has 72 columns of data, then the letter G and a number right-aligned in 7
    // columns. A text of 100 characters gives two records, the second with 28 characters and 44
    // blanks.
    for (std::size_t i = 0, rec = 1; i < params.size(); i += 72, ++rec) {
        std::string data = params.substr(i, 72);
        data.resize(72, ' ');
        char seq[9];
        std::snprintf(seq, sizeof seq, "G%7zu", rec);
        out += data + seq + "\n";
    }
    return out;
}

} // namespace

// A Hollerith count covers commas as well: 7H takes "SENDER,", the next comma ends that parameter
// and the one after it leaves an empty parameter. Splitting at every comma would look for the flag
// in the wrong place.
TEST(ReadIgesUnitFlag, FlagAndNameGiveTheUnit)
{
    // 13 parameters, some Hollerith strings holding commas, then flag and name.
    const std::string head = "1H,,1H;,7HSENDER,,,22Hpart,with,commas.igs,5HCAD32,4H1.00,32,38,6,308,15,7HRECEIVE,1.0,";
    // Flag 3 leaves the choice to the name. MILES is not taken for metres although it starts with
    // M; it gives inches, as flag 5 does.
    const struct {
        std::string tail;
        int unit;
    } cases[] = {
        {"2,2HMM,1,0.01;", UT_MILLIMETRE}, {"3,4HINCH,1,0.01;", UT_INCH}, {"3,2HCM,1,0.01;", UT_CENTIMETRE},
        {"3,1HM,1,0.01;", UT_METRE},       {"3,5HMILES,1;", UT_INCH},      {"5,2HMI,1;", UT_INCH},
        {"4,2HFT,1;", UT_FOOT},            {"10,2HCM;", UT_CENTIMETRE},   {"6,1HM,1;", UT_METRE},
    };
    for (const auto& c : cases) {
        ioFileReadWrite_c r;
        ASSERT_TRUE(r.ReadIgesUnitFlag(GlobalSection(head + c.tail).c_str())) << c.tail;
        EXPECT_EQ(r.m_nFileUnit, c.unit) << c.tail;
        EXPECT_DOUBLE_EQ(r.m_dUnitFactor, ReModel::s_UnitConversionForAddIn(c.unit, UT_MILLIMETRE)) << c.tail;
    }
    ioFileReadWrite_c shortSection;
    EXPECT_FALSE(shortSection.ReadIgesUnitFlag(GlobalSection("1H,,1H;,4HNONE;").c_str()));
    // The section ends after three parameters, before the flag, so the unit stays at -1.
    EXPECT_EQ(shortSection.m_nFileUnit, -1);
}

TEST(TextScanners, TagsNumbersAndDelimiters)
{
    std::wstring t = L"<Scan id=\"a7\" count=-12 >";
    ASSERT_EQ(FindNumberAfterTag(t, L"count="), 1);
    EXPECT_EQ(t, L"-12 >");
    std::wstring none = L"width=abc";
    // The string is cut to just after the tag even when no number follows and the result is 0, so
    // callers must not expect the original text back.
    EXPECT_EQ(FindNumberAfterTag(none, L"width="), 0);
    EXPECT_EQ(none, L"abc");
    std::wstring missing = L"x";
    EXPECT_EQ(FindNumberAfterTag(missing, L"y"), 0);

    std::wstring out;
    int end = -1;
    ASSERT_EQ(ExtractDelimited(L"name=\"scan 1\" x", L'"', L'"', out, &end), 1);
    EXPECT_EQ(out, L"scan 1");
    // The index is that of the closing quote: the opening one is at 5 and the six characters
    // between fill 6 to 11.
    EXPECT_EQ(end, 12);
    EXPECT_EQ(ExtractDelimited(L"name=\"open", L'"', L'"', out, nullptr), 0);

    std::wstring n = L"e1 2.5e-3x.e5 7E";
    BlankNonNumeric(n, L' ');
    // An e survives between a digit or point and an exponent, as in 2.5e-3 and .e5. The leading e
    // and the final E are blanked, and the length stays the same.
    EXPECT_EQ(n, L" 1 2.5e-3 .e5 7 ");
}

TEST(TextScanners, SkipToTagLineMatchesWholeTags)
{
    const std::wstring path = WriteTemp("tags.xml",
                                        "<root>\n  <VerticesX>\n  <XVertices>\n   < Vertices count=\"3\">\n<Faces>\n");
    CStdioFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeRead | CFile::typeText));
    std::wstring line;
    ASSERT_EQ(SkipToTagLine(f, L"Vertices", line), 1);
    EXPECT_EQ(line, L"< Vertices count=\"3\">");
    // The search goes on from the current file position, so the tag already found is not met
    // again.
    EXPECT_EQ(SkipToTagLine(f, L"Vertices", line), 0);
    EXPECT_EQ(SkipToTagLine(f, L"", line), 0);
}

TEST(ApplyRotation3x3, RowsTimesPoint)
{
    const double r0[3] = {0, -1, 0}, r1[3] = {1, 0, 0}, r2[3] = {0, 0, 2};
    const double* rows[3] = {r0, r1, r2};
    RePoint<double> q = ApplyRotation3x3(rows, RePoint<double>(1, 2, 3));
    EXPECT_DOUBLE_EQ(q[0], -2);
    EXPECT_DOUBLE_EQ(q[1], 1);
    // The row factor 2 is applied as it stands, giving 2 * 3 = 6; rows are not normalised first.
    EXPECT_DOUBLE_EQ(q[2], 6);
}
