/*
 * Checks the PLY reader, mostly on small files built in memory as text, little-endian and
 * big-endian bytes. ParsePlyBuffer is called directly where positions, faces and the skip report
 * matter; ReadPlyFile is used where the mesh in the model or the message to the user matters. The
 * same records in different encodings, or parsed on different numbers of threads, must give the
 * same data. Damaged records are expected to be counted and skipped, and a header that breaks the
 * rules to refuse the file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "IoTestSupport.h"
#include "io/ioPlyFile.h"

namespace {

// Four vertices of a unit square and one quad face, with normals and colours
// between the coordinates' neighbours, in the three encodings.
const float kPos[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// Builds the header for the unit square. The extra properties follow z and must each end in a line
// feed. The edge element stands between vertices and faces, so a reader that did not step over its
// two records would take them for faces.
std::string Header(const char* format, const char* extraVertexProps = "")
{
    return std::string("ply\nformat ") + format +
           " 1.0\ncomment made by hand\nobj_info scanner 7\nelement vertex 4\nproperty float x\nproperty float y\n"
           "property float z\n" +
           extraVertexProps +
           "element edge 2\nproperty int vertex1\nproperty int vertex2\n"
           "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
}

// Appends the bytes of v in the order of the machine, reversed when big is set. The little-endian
// form is therefore right on a little-endian machine. The int32 value 1 gives 01 00 00 00, or 00
// 00 00 01 when reversed.
template <class T>
void Put(std::string& out, T v, bool big)
{
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if (big)
        for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    out.append(b, sizeof(T));
}

// A vertex record has 27 bytes: three floats of position, three of normal and three colour bytes.
// Its odd length means that later records are not aligned, and a wrong stride soon gives wrong
// positions.
std::string BinaryPly(bool big)
{
    std::string out = Header(big ? "binary_big_endian" : "binary_little_endian",
                             "property float nx\nproperty float ny\nproperty float nz\nproperty uchar red\n"
                             "property uchar green\nproperty uchar blue\n");
    for (auto& p : kPos) {
        for (float c : p) Put(out, c, big);
        for (int k = 0; k < 3; ++k) Put(out, 0.5f, big);
        // Single bytes have no byte order, so the colours are appended directly.
        out.append("\x10\x20\x30", 3);
    }
    for (int e = 0; e < 2; ++e) {
        Put(out, int32_t(e), big);
        Put(out, int32_t(e + 1), big);
    }
    // The corner count is declared as uchar and takes one byte, while the four indices after it
    // take four bytes each.
    out += '\x04';
    for (int32_t i = 0; i < 4; ++i) Put(out, i, big);
    return out;
}

std::string AsciiPly()
{
    // The rows must match the header: four values per vertex, then two edges, then the face with
    // its count in front.
    return Header("ascii", "property float nx\n") +
           "0 0 0 0.5\n1 0 0 0.5\n1 1 0 0.5\n0 1 0 0.5\n0 1\n1 2\n4 0 1 2 3\n";
}

using PlyFile = IoFormatTest;

TEST_F(PlyFile, ThreeEncodingsGiveTheSameMesh)
{
    ReLargeArray<float> reference;
    for (const std::string& bytes : {AsciiPly(), BinaryPly(false), BinaryPly(true)}) {
        ioPlyData data;
        ioSkipReport report;
        // The third argument says whether the text is a PLY2 body; here it is not.
        ASSERT_TRUE(ParsePlyBuffer(bytes.data(), bytes.size(), false, data, report)) << data.error;
        EXPECT_FALSE(report.Any());
        EXPECT_EQ(data.positions.size(), 12u);
        // One quad: two triangles covering it with its winding, one being a, b, c.
        EXPECT_EQ(data.faces, (ReLargeArray<int>{0, 1, 2, 0, 2, 3}));
        // The first round, the text form, sets the reference, and the binary forms are held
        // against it.
        if (reference.empty()) reference = data.positions;
        EXPECT_EQ(data.positions, reference);
    }
    // Ties the reference to a known value, the x of the second vertex, since three equally wrong
    // results would also agree with each other.
    EXPECT_FLOAT_EQ(reference[3], 1.0f);
}

// The vertices are taken over as the file lists them, without welding, and scaled by the unit
// factor: 1000 times 0.001 gives 1.
TEST_F(PlyFile, ReadAddsScaledUnweldedMesh)
{
    ctx.m_dUnitFactor = 0.001;
    // Vertices 0 and 3 are both the origin, and the second face uses the repeated one.
    const std::string text = "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
                             "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
                             "0 0 0\n1000 0 0\n0 1000 0\n0 0 0\n0 0 1000\n3 0 1 2\n3 3 1 4\n";
    ASSERT_EQ(ReadPlyFile(ctx, Write("mm.ply", text)), 1);
    ReMesh* mesh = OnlyMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetNumOfVertices(), 5);  // the repeated origin stays two vertices
    EXPECT_EQ(mesh->GetNumOfFaces(), 2);
    EXPECT_FLOAT_EQ(mesh->GetVertexAt(1).X(), 1.0f);
    EXPECT_TRUE(mesh->HasTopology());
    EXPECT_FALSE(ctx.m_bHasMessage);
}

TEST_F(PlyFile, HeaderAndFaceRules)
{
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
        // The number of triangles expected. A refused file must leave none behind.
        size_t triangles;
    };
    const std::string body3 = "0 0 0\n1 0 0\n0 1 0\n";
    // A header for three vertices and one face. The cases add the body and vary the face line.
    const std::string tri = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                            "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // The keyword may be in capitals and lines may end in CR LF, but a format line needs its
    // version. A face of five corners refuses the whole file. The count 10 must be read as a whole
    // number, because taking its first digit alone would give a face of one corner.
    const Case cases[] = {
        {"plain", tri + body3 + "3 0 1 2\n", true, 1},
        {"crlf", "PLY\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty float x\r\nproperty float y\r\n"
                 "property float z\r\nelement face 1\r\nproperty list uchar int vertex_indices\r\nend_header\r\n"
                 "0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2\r\n",
         true, 1},
        {"no version", "ply\nformat ascii\nelement vertex 0\nend_header\n", false, 0},
        {"unknown format", "ply\nformat text 1.0\nend_header\n", false, 0},
        {"not ply", "plyx\nformat ascii 1.0\nend_header\n", false, 0},
        {"no end", "ply\nformat ascii 1.0\nelement vertex 3\n", false, 0},
        {"five corners", tri + body3 + "5 0 1 2 0 1\n", false, 0},
        {"ten is not one", tri + body3 + "10 0 1 2 0 1 2 0 1 2 0\n", false, 0},
    };
    for (const Case& c : cases) {
        ioPlyData data;
        ioSkipReport report;
        EXPECT_EQ(ParsePlyBuffer(c.text.data(), c.text.size(), false, data, report), c.accepted) << c.name;
        EXPECT_EQ(data.faces.size() / 3, c.triangles) << c.name;
    }
}

TEST_F(PlyFile, Ply2Body)
{
    // This form has no header: the first two lines give the numbers of vertices and faces, and the
    // records follow at once.
    const std::string text = "4\n2\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n";
    ASSERT_EQ(ReadPlyFile(ctx, Write("sq.ply2", text)), 1);
    EXPECT_EQ(OnlyMesh()->GetNumOfFaces(), 2);
}

TEST_F(PlyFile, BadIndicesShortBodiesAndNonFiniteAreCountedSkips)
{
    const std::string head = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                             "property float z\nelement face 5\nproperty list uchar int vertex_indices\nend_header\n";
    // Vertex 2 is not finite. Of the faces, 0 1 3 is good, 0 1 4 and -1 0 1 name no vertex, 0 2 3
    // uses the dropped vertex, and 2 0 1 has two corners.
    const std::string text = head + "0 0 0\n1 0 0\nnan 1 0\n0 1 0\n3 0 1 3\n3 0 1 4\n3 -1 0 1\n3 0 2 3\n2 0 1\n";
    ioPlyData data;
    ioSkipReport report;
    ASSERT_TRUE(ParsePlyBuffer(text.data(), text.size(), false, data, report));
    EXPECT_EQ(report.badIndexFaces, 2);
    EXPECT_EQ(report.shortFaces, 1);
    EXPECT_EQ(report.nonFiniteVertices, 1);
    EXPECT_EQ(report.nonFiniteFaces, 1);
    EXPECT_EQ(data.positions.size(), 9u);
    // The good face was 0 1 3; with vertex 2 gone, vertex 3 moves down to 2.
    EXPECT_EQ(data.faces, (ReLargeArray<int>{0, 1, 2}));  // renumbered past the dropped vertex

    // A binary body far shorter than a huge declared count keeps what it holds.
    std::string bin = "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
                      "property float y\nproperty float z\nelement face 2000000000\n"
                      "property list uchar int vertex_indices\nend_header\n";
    // Six floats make two whole vertices, out of two thousand million declared.
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f}) Put(bin, v, false);
    // The results of the first parse are still in data. The six values found below show that they
    // were replaced, not added to.
    ASSERT_TRUE(ParsePlyBuffer(bin.data(), bin.size(), false, data, report));
    EXPECT_EQ(data.positions.size(), 6u);
    // Room must be taken according to the bytes at hand. Trusting the declared count would ask for
    // about 24 gigabytes for the positions alone.
    EXPECT_LT(data.positions.capacity(), 1000u);
    EXPECT_GT(report.junkLines, 0);

    // The first text again, now as a file: the counted skips must reach the user as a message
    // while the read still succeeds.
    ASSERT_EQ(ReadPlyFile(ctx, Write("bad.ply", text)), 1);
    EXPECT_EQ(ctx.m_bHasMessage, 1);
    EXPECT_NE(ctx.m_strMessage.find(L"2 faces naming a vertex"), std::wstring::npos);
}

TEST_F(PlyFile, PlainBinaryLayoutReadsAsItsText)
{
    // float x y z and uchar-counted int lists: triangles, then a quad, bad
    // corners, a short list and a vertex that is not a number, then more
    // triangles; also vertex records with a fourth float.  The binary body
    // must give what the same records give as text.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Vertex 5 is the one that is not a number, and the highest valid index is 6.
    const std::vector<std::vector<float>> vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.25f}, {0, 1, 0},
                                                      {2, 0, 1}, {nan, 1, 0}, {2, 2, -3}};
    // The first two faces fit the short way. The quad ends it, and everything after that, good
    // triangles included, must still be read correctly.
    const std::vector<std::vector<int>> faces = {{0, 1, 2}, {0, 2, 3}, {1, 4, 2, 6}, {0, 1, 7}, {0, -1, 2},
                                                 {3, 1}, {2, 5, 6}, {4, 6, 2}, {3, 2, 6}};
    // The fourth float lengthens the vertex record from 12 to 16 bytes, which a reader with a
    // fixed stride would miss.
    for (const bool fourth : {false, true}) {
        std::string head = "ply\nformat FORMAT 1.0\nelement vertex 7\nproperty float x\nproperty float y\n"
                           "property float z\n";
        if (fourth) head += "property float confidence\n";
        head += "element face 9\nproperty list uchar int vertex_indices\nend_header\n";
        std::string text = head, bin = head;
        // Both forms share one header text, and the word FORMAT in it is replaced here.
        text.replace(text.find("FORMAT"), 6, "ascii");
        bin.replace(bin.find("FORMAT"), 6, "binary_little_endian");
        for (const auto& v : vertices) {
            for (float c : v) {
                Put(bin, c, false);
                text += (std::isnan(c) ? std::string("nan") : std::to_string(c)) + ' ';
            }
            if (fourth) {
                Put(bin, 0.5f, false);
                text += "0.5";
            }
            text += '\n';
        }
        for (const auto& f : faces) {
            // The count goes out as a single byte, as declared, before the corner indices.
            bin += char(f.size());
            text += std::to_string(f.size());
            for (int i : f) {
                Put(bin, int32_t(i), false);
                text += ' ' + std::to_string(i);
            }
            text += '\n';
        }
        ioPlyData a;
        ioSkipReport ra;
        // The text form, read with the default thread setting, gives the values that the binary
        // form is compared with.
        ASSERT_TRUE(ParsePlyBuffer(text.data(), text.size(), false, a, ra));
        // Several threads split the records: the short way must still end
        // at the first record that does not fit it (the quad, in the first range).
        for (int threads : {1, 3, 8}) {
            ioPlyData b;
            ioSkipReport rb;
            ASSERT_TRUE(ParsePlyBuffer(bin.data(), bin.size(), false, b, rb, threads));
            EXPECT_EQ(b.positions, a.positions) << fourth << threads;
            EXPECT_EQ(b.faces, a.faces) << fourth << threads;
            // The faces 0 1 7 and 0 -1 2. The number is written out, so that an error shared by
            // both forms would not go unseen.
            EXPECT_EQ(rb.badIndexFaces, 2);
            EXPECT_EQ(rb.shortFaces, ra.shortFaces);
            EXPECT_EQ(rb.nonFiniteVertices, 1);
            EXPECT_EQ(rb.nonFiniteFaces, ra.nonFiniteFaces);
            EXPECT_EQ(b.faces.size(), 3u * 6u);  // five triangles and the quad's two, less the one at the NaN vertex
        }
    }
}

TEST_F(PlyFile, NoVerticesIsSuccessWithoutMesh)
{
    // A valid header with zero vertices returns 1 and adds no mesh, so a return of 1 does not
    // promise that the model has one.
    EXPECT_EQ(ReadPlyFile(ctx, Write("empty.ply", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n")), 1);
    EXPECT_EQ(model.m_Model.GetNumOfMeshes(), 0);
    // The format line lacks its version, so this file is refused with 0.
    EXPECT_EQ(ReadPlyFile(ctx, Write("reject.ply", "ply\nformat ascii\nend_header\n")), 0);
}

TEST_F(PlyFile, ACloudWithoutFacesSaysWhyNothingIsImported)
{
    // The scanners' cloud PLY: vertices with normals and no face element.
    const std::string cloud = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                              "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
                              "end_header\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n";
    // The file is sound and the read counts as a success. The message is the user's one sign of
    // why no mesh appeared.
    EXPECT_EQ(ReadPlyFile(ctx, Write("cloud.ply", cloud)), 1);
    EXPECT_EQ(model.m_Model.GetNumOfMeshes(), 0);
    EXPECT_EQ(ctx.m_bHasMessage, 1);
    EXPECT_NE(ctx.m_strMessage.find(L"holds 3 vertices and no faces"), std::wstring::npos);
}

// A text body with a bit of everything a reader must count or skip: junk
// and NaN vertex lines, missing trailing values, an element nobody reads
// between vertices and faces, quads, bad indices, short faces, CR LF lines.
std::string MixedAsciiBody(int vertices, int faces)
{
    std::string out;
    for (int i = 0; i < vertices; ++i) {
        const std::string x = std::to_string(i % 37) + "." + std::to_string(i % 7);
        // The odd lines recur every 53 vertices and, below, every 41 faces, so each share of a
        // divided body is likely to hold some of them.
        switch (i % 53) {
        case 5: out += "junk here\n"; break;
        case 11: out += x + " nan 0 7\n"; break;
        case 17: out += x + " 2 3\r\n"; break;  // the trailing value is missing
        default: out += x + " " + std::to_string(i % 11) + " -0 " + std::to_string(i) + "\n";
        }
    }
    // Two records that match the edge element in the caller's header. They must be stepped over as
    // lines, whichever thread they fall to.
    out += "1 2\n3 4\n";  // the edge element
    for (int i = 0; i < faces; ++i) {
        // The factors 7 and 13 spread the corners over the whole vertex range, so faces often name
        // vertices that another thread has read.
        const int a = i % vertices, b = (i * 7 + 1) % vertices, c = (i * 13 + 2) % vertices;
        switch (i % 41) {
        case 3: out += "4 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " 0\n"; break;
        // The index is five past the vertex count and so names no vertex.
        case 9: out += "3 " + std::to_string(a) + " " + std::to_string(vertices + 5) + " 1\n"; break;
        case 15: out += "2 0 1\n"; break;
        case 21: out += "3 1 x 2\n"; break;
        default: out += "3 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\r\n";
        }
    }
    return out;
}

TEST_F(PlyFile, ThreadedTextBodyEqualsSerial)
{
    // Four float properties per vertex, in step with the four values that MixedAsciiBody writes on
    // a full line.
    const std::string head = "ply\nformat ascii 1.0\nelement vertex 600\nproperty float x\nproperty float y\n"
                             "property float z\nproperty float w\nelement edge 2\nproperty int a\nproperty int b\n"
                             "element face 900\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string body = MixedAsciiBody(600, 900);
    std::string ply2Body;
    // Every 31st vertex, starting with number 4, is infinite and must be dropped, which renumbers
    // the vertices after it.
    for (int i = 0; i < 400; ++i) ply2Body += std::to_string(i) + " 0.5 " + (i % 31 == 4 ? "inf" : "1") + "\n";
    // The last corner runs up to 402 while the vertices end at 399, so three of the faces name a
    // missing vertex.
    for (int i = 0; i < 700; ++i) ply2Body += "3 " + std::to_string(i % 400) + " 1 " + std::to_string(i % 403) + "\n";
    // The cuts leave the body shorter than the header declares, one inside the faces and one
    // inside the vertices. The line where the text ends may be incomplete, and what is missing
    // must be reported alike for any split.
    struct Case {
        const char* name;
        std::string text;
        bool ply2;
    } cases[] = {
        {"whole", head + body, false},
        {"cut inside the faces, no final line feed", head + body.substr(0, body.size() * 3 / 4 + 3), false},
        {"cut inside the vertices", head + body.substr(0, body.size() / 5), false},
        {"five corners late in the body", head + body.substr(0, body.size() * 9 / 10) + "5 0 1 2 3 4\n", false},
        {"ply2", "400\n700\n" + ply2Body, true},
        // More pieces than lines: the unterminated last line is not in the last piece.
        {"few lines, no final line feed",
         "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\njunk\n1 2 3\n5 6 7\n3 0 2 3",
         false},
    };
    for (const Case& c : cases) {
        ioPlyData serial;
        ioSkipReport serialReport;
        const bool serialOk = ParsePlyBuffer(c.text.data(), c.text.size(), c.ply2, serial, serialReport, 1);
        // Each case has to report something, or comparing the reports would show nothing.
        EXPECT_TRUE(serialReport.Any()) << c.name;
        // Sixteen threads are more than the five body lines of the last case, so some shares hold
        // no line of their own.
        for (int threads : {2, 5, 16}) {
            ioPlyData data;
            ioSkipReport report;
            EXPECT_EQ(ParsePlyBuffer(c.text.data(), c.text.size(), c.ply2, data, report, threads), serialOk) << c.name;
            EXPECT_EQ(data.error, serial.error) << c.name;
            ASSERT_EQ(data.positions.size(), serial.positions.size()) << c.name << " " << threads;
            // Compared as bytes, so that a -0 from the text must keep its sign.
            EXPECT_EQ(std::memcmp(data.positions.data(), serial.positions.data(), data.positions.size() * 4), 0)
                << c.name << " " << threads;
            // The renumbering past dropped vertices depends on how many were dropped in the shares
            // before, so equal faces show that this was added up correctly.
            EXPECT_EQ(data.faces, serial.faces) << c.name << " " << threads;
            EXPECT_EQ(report.badIndexFaces, serialReport.badIndexFaces) << c.name;
            EXPECT_EQ(report.shortFaces, serialReport.shortFaces) << c.name;
            EXPECT_EQ(report.junkLines, serialReport.junkLines) << c.name;
            EXPECT_EQ(report.nonFiniteVertices, serialReport.nonFiniteVertices) << c.name;
            EXPECT_EQ(report.nonFiniteFaces, serialReport.nonFiniteFaces) << c.name;
            // The line is counted from the start of the file, although a thread begins its share
            // somewhere in the middle.
            EXPECT_EQ(report.firstProblemLine, serialReport.firstProblemLine) << c.name << " " << threads;
        }
    }
}

}  // namespace
