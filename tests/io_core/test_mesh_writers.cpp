/*
 * Writes small meshes to temporary files as OBJ text and as 3DS chunks, reads the bytes back and
 * checks structure and numbers. The OBJ test compares text lines, while the 3DS tests use a small
 * parser that also checks that nested lengths add up. Both writers take running values by
 * reference, line counts for OBJ and a byte total for 3DS, which the caller carries on from one
 * object to the next, so the tests check these together with the output. File objects live in a
 * block of their own, so that they are closed before the file is read.
 */
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/ioMeshWriters.h"
#include "kernel/ReMesh.h"

namespace fs = std::filesystem;

namespace {

// The process id in the directory name keeps parallel test runs apart. Within one run the same
// name gives the same path, so a later write replaces the earlier file.
fs::path Temp(const std::string& name)
{
    fs::path d = fs::temp_directory_path() / ("io_core_writers-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d / name;
}

// Binary mode brings line ends and chunk bytes through unchanged; a file that cannot be opened
// gives an empty string.
std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A strip of n quads (2n faces) in the z = 0 plane.
ReMesh Strip(int quads)
{
    ReMesh m;
    for (int i = 0; i <= quads; ++i) {
        // Column i gets vertex 2i at y = 0 and 2i + 1 at y = 1; the face indices below depend on
        // this order.
        m.AddVertex(RePoint<float>(float(i), 0, 0));
        m.AddVertex(RePoint<float>(float(i), 1, 0));
    }
    for (int i = 0; i < quads; ++i) {
        // Quad 0 gives faces (0 2 1) and (2 3 1), both counterclockwise seen from +z.
        m.AddFace(2 * i, 2 * i + 2, 2 * i + 1);
        m.AddFace(2 * i + 2, 2 * i + 3, 2 * i + 1);
    }
    return m;
}

// Having a record at all is what marks a vertex as textured, so vertices never passed here count
// as having no texture.
void SetTex(ReMesh& m, int v, int texture, float u, float w)
{
    VertexTexCoord_s* t = m.GetVertexAt(v).GetOrCreateTexCoord();
    t->texture = static_cast<SHORT>(texture);
    t->u = u;
    t->v = w;
}

} // namespace

TEST(ObjMeshBody, PlainThenTexturedMeshNumberTheirOwnLines)
{
    ReMesh plain = Strip(1);  // 4 vertices, 2 faces
    ReMesh tex = Strip(2);    // 6 vertices, 4 faces
    tex.SetFlag(RE_FLAG_TEXTURED, 1);
    tex.m_TextureRecords.resize(2);  // one texture plus the closing record
    // Faces of the first quad get texture 0; the second quad's far corners none.
    for (int v : {0, 1, 2, 3}) SetTex(tex, v, 0, 0.25f * v, 0.5f);

    const fs::path p = Temp("body.obj");
    {
        CStdioFile f;
        ASSERT_TRUE(f.Open(p.wstring().c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary));
        // OBJ indices count through the whole file, so the bases carry over: the second mesh
        // starts after the first one's four vertices.
        int vb = 0, tb = 0, mat = 0;
        EXPECT_EQ(WriteObjMeshBody(f, plain, vb, tb, 2.0, mat), 1);
        EXPECT_EQ(vb, 4);
        EXPECT_EQ(WriteObjMeshBody(f, tex, vb, tb, 1.0, mat), 1);
        // The textured mesh writes three "v" lines per face instead of sharing vertices. Both
        // faces of the second quad touch vertex 4, which has no record, and one such corner is
        // enough to leave a face without texture.
        EXPECT_EQ(vb, 4 + 6 + 6);  // 2 textured faces, 2 left without texture
        EXPECT_EQ(tb, 6);
        EXPECT_EQ(mat, 2);  // Meterial0 and "off"
    }
    const std::vector<std::string> l = Lines(Slurp(p));
    ASSERT_GE(l.size(), 10u);
    EXPECT_EQ(l[1], "v 0.00000000 2.00000000 0.00000000");  // scaled
    // Face (0 2 1) with indices counted from 1.
    EXPECT_EQ(l[4], "f 1 3 2");
    auto find = [&](const std::string& s) {
        for (std::size_t i = 0; i < l.size(); ++i)
            if (l[i] == s) return static_cast<int>(i);
        return -1;
    };
    const int use = find("usemtl Meterial0");
    ASSERT_GT(use, 0);
    EXPECT_EQ(l[use - 1], "vt 0.25000000 0.50000000 0.0000000");  // third corner of face (2 3 1)
    EXPECT_EQ(l[use + 1], "f 5/1 6/2 7/3 ");  // after the plain mesh's four "v" lines
    EXPECT_EQ(l[use + 2], "f 8/4 9/5 10/6 ");
    const int off = find("usemtl off");
    ASSERT_GT(off, use);
    EXPECT_EQ(l[off + 1], "f 11 12 13 ");
    EXPECT_EQ(l[off + 2], "f 14 15 16 ");

    // An independent reader sees the same faces.
    if (std::system("command -v assimp >/dev/null 2>&1") == 0) {
        // grep is last in the pipe, so its status is the one checked: output without a "Faces:"
        // line fails the assertion. The expected 6 is 2 plain plus 4 textured faces.
        const std::string cmd = "assimp info " + p.string() + " 2>/dev/null | grep -E '^Faces:' > " +
                                Temp("info.txt").string();
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::istringstream info(Slurp(Temp("info.txt")));
        std::string label;
        int faces = 0;
        info >> label >> faces;
        EXPECT_EQ(faces, 6);
    }
}

namespace {

// What the parser keeps of one object. A uv of 0 means no coordinate chunk was found or it was
// empty; length is that of the whole object chunk, header included.
struct Obj3ds {
    std::string name;
    int vertices = 0, faces = 0, uv = 0;
    long length = 0;
};

std::uint32_t R32(const std::string& s, std::size_t at)
{
    // Chunk fields can sit at odd offsets, where reading through a cast pointer could be
    // misaligned.
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
// Without the casts a byte of 0x80 or more could be sign-extended. 65499 is stored as 0xDB 0xFF
// and must give 0xFFDB.
unsigned R16(const std::string& s, std::size_t at) { return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8); }

// Walks consecutive 0x4000 chunks, checking every nested length.
std::vector<Obj3ds> Parse3ds(const std::string& s)
{
    std::vector<Obj3ds> out;
    std::size_t at = 0;
    while (at + 6 <= s.size()) {
        EXPECT_EQ(R16(s, at), 0x4000u);
        Obj3ds o;
        o.length = R32(s, at + 2);
        std::size_t p = at + 6;
        while (s[p] != 0) o.name += s[p++];
        ++p;
        EXPECT_EQ(R16(s, p), 0x4100u);
        // Chunk lengths include their own 6-byte header, so the end is measured from the chunk's
        // start.
        const std::size_t meshEnd = p + R32(s, p + 2);
        p += 6;
        while (p < meshEnd) {
            const unsigned id = R16(s, p);
            const std::uint32_t len = R32(s, p + 2);
            const unsigned n = R16(s, p + 6);
            if (id == 0x4110) {
                o.vertices = n;
                // 6 bytes of header, 2 of count, then three 4-byte floats per vertex.
                EXPECT_EQ(len, 8 + 12 * n);
            } else if (id == 0x4120) {
                o.faces = n;
                EXPECT_EQ(len, 8 + 8 * n);
            } else if (id == 0x4140) {
                o.uv = n;
                EXPECT_EQ(len, 8 + 8 * n);
            }
            p += len;
        }
        // The mesh chunk must end exactly where the object chunk does, so a wrong length in either
        // one shows here.
        EXPECT_EQ(p, at + o.length);
        out.push_back(o);
        at += o.length;
    }
    EXPECT_EQ(at, s.size());
    return out;
}

std::vector<Obj3ds> Write3ds(const ReMesh& m, const char* name, int& running)
{
    const fs::path p = Temp("obj.3ds");
    {
        CFile f;
        EXPECT_TRUE(f.Open(p.wstring().c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary));
        WriteMeshObject3ds(f, running, m, name, 1.0);
    }
    return Parse3ds(Slurp(p));
}

} // namespace

TEST(Mesh3dsObject, SmallMeshIsOneObjectWithOptionalUv)
{
    ReMesh m = Strip(2);
    int running = 100 + 29 + 4 + 12 * 6 + 8 * 4;  // what the exporter counted
    std::vector<Obj3ds> o = Write3ds(m, "mesh", running);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].name, "mesh");
    EXPECT_EQ(o[0].vertices, 6);
    EXPECT_EQ(o[0].faces, 4);
    EXPECT_EQ(o[0].uv, 0);
    EXPECT_EQ(running, 100 + o[0].length);

    m.SetFlag(RE_FLAG_TEXTURED, 1);
    SetTex(m, 0, 0, 0.5f, 0.25f);
    // Same start value as without coordinates, although the 0x4140 chunk adds 8 + 8 * 6 = 56
    // bytes. The writer has to correct the total to what it really wrote.
    running = 100 + 29 + 4 + 12 * 6 + 8 * 4;
    o = Write3ds(m, "mesh", running);
    ASSERT_EQ(o.size(), 1u);
    // One vertex has a record, yet the chunk holds an entry for all six.
    EXPECT_EQ(o[0].uv, 6);
    EXPECT_EQ(running, 100 + o[0].length);
}

TEST(Mesh3dsObject, LargeMeshesSplitIntoPartsOfTwentyThousandFaces)
{
    // Faces with corners of their own, so vertices exceed 16 bits as well.
    const struct {
        int faces;
        std::vector<int> parts;
    } cases[] = {
        {70000, {20000, 20000, 20000, 10000}},
        {60000, {20000, 20000, 20000}},  // no empty fourth part
    };
    for (const auto& c : cases) {
        ReMesh m;
        for (int i = 0; i < c.faces; ++i) {
            const int a = m.AddVertex(RePoint<float>(float(i), 0, 0));
            m.AddVertex(RePoint<float>(float(i), 1, 0));
            m.AddVertex(RePoint<float>(float(i) + 1, 0, 0));
            m.AddFace(a, a + 2, a + 1);
        }
        const int v = m.GetNumOfVertices(), f = m.GetNumOfFaces();
        // The estimate is for a single object, while splitting repeats headers and lengthens
        // names; afterwards the total must be the initial 7 plus the real lengths of all parts.
        int running = 7 + 29 + 1 + 12 * v + 8 * f;
        std::vector<Obj3ds> o = Write3ds(m, "m", running);
        ASSERT_EQ(o.size(), c.parts.size()) << f;
        long total = 0;
        for (std::size_t i = 0; i < o.size(); ++i) {
            EXPECT_EQ(o[i].name, "m_" + std::to_string(i));
            EXPECT_EQ(o[i].faces, c.parts[i]);
            // No corner is shared, so a full part has 60000 vertices, which still fits a 16-bit
            // index.
            EXPECT_EQ(o[i].vertices, 3 * c.parts[i]);
            total += o[i].length;
        }
        EXPECT_EQ(running, 7 + total);
    }
    // 65499 vertices and faces still fit one object.
    ReMesh big;
    for (int i = 0; i < 65499; ++i) big.AddVertex(RePoint<float>(float(i), float(i % 3), 0));
    // The remainder wraps the last faces round to the first vertices: face 65498 uses 65498, 0 and
    // 1.
    for (int i = 0; i < 65499; ++i) big.AddFace(i, (i + 1) % 65499, (i + 2) % 65499);
    int running = 0;
    std::vector<Obj3ds> o = Write3ds(big, "b", running);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].faces, 65499);
}
