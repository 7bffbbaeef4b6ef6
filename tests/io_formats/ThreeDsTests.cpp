/*
 * Checks 3DS import and export, from hand-built chunk trees to full round trips. Input bytes are
 * assembled in memory and either written to the test directory and read into a model, or handed
 * straight to the buffer parser. Exported files go through ParseWritten, which checks the two
 * outer chunk lengths and returns the parsed objects, so the export tests can compare counts and
 * coordinates instead of raw bytes. Tests that look at messages or entities of one import use a
 * fresh import context, because a context gathers these as it goes. The last test runs without the
 * fixture and records which paths the parser asks about.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "IoTestSupport.h"
#include "io/io3dsFile.h"
#include "io/ioObjFile.h"
#include "io/ioMeshWriters.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReSubMesh.h"

namespace {

// Builds chunk files by hand: nested chunks with their lengths filled in.
class Chunks {
public:
    Chunks& Open(uint16_t id)
    {
        // The start offset is remembered before the id is written, so the length found in Close
        // includes the six header bytes.
        m_open.push_back(m_b.size());
        U16(id);
        // Placeholder for the length, which is unknown until the chunk's contents, nested chunks
        // included, have been written.
        U32(0);
        return *this;
    }
    // Fills in the length of the innermost open chunk. Chunks close in reverse order of opening,
    // and a call with none open is not allowed, since back() needs a non-empty vector.
    Chunks& Close()
    {
        const uint32_t len = uint32_t(m_b.size() - m_open.back());
        // The length sits behind the two-byte id. An empty chunk gets length 6; memcpy is used
        // because the offset need not be aligned for a 32-bit write.
        std::memcpy(&m_b[m_open.back() + 2], &len, 4);
        m_open.pop_back();
        return *this;
    }
    // Numbers are copied in the machine's own byte order, which matches the format's little-endian
    // order on little-endian hosts.
    Chunks& U16(uint16_t v) { return Raw(&v, 2); }
    Chunks& U32(uint32_t v) { return Raw(&v, 4); }
    Chunks& F(float v) { return Raw(&v, 4); }
    // The terminating zero is part of the text in the file, so "sq" takes three bytes.
    Chunks& Text(const std::string& s) { return Raw(s.c_str(), s.size() + 1); }
    Chunks& Raw(const void* p, size_t n)
    {
        m_b.append(static_cast<const char*>(p), n);
        return *this;
    }
    const std::string& Bytes() const { return m_b; }

private:
    std::string m_b;
    // Offsets rather than pointers, because appending to m_b may move its storage.
    std::vector<size_t> m_open;
};

// One object: a unit square of two faces, optionally with coordinates and a group.
void Square(Chunks& c, bool facesFirst = false, int uvCount = 0, const std::string& group = {})
{
    // The object and mesh chunks opened here stay open until the last line of the function, so
    // everything between is nested in them.
    c.Open(0x4000).Text("sq").Open(0x4100);
    auto verts = [&] {
        c.Open(0x4110).U16(4);
        for (float p : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f}) c.F(p);
        c.Close();
    };
    auto faces = [&] {
        // Two faces, (0, 1, 2) and (0, 2, 3), each followed by a flag word.
        c.Open(0x4120).U16(2).U16(0).U16(1).U16(2).U16(7).U16(0).U16(2).U16(3).U16(7);
        // The material group belongs inside the face chunk, so it has to be written before that
        // chunk closes. It assigns both faces, 0 and 1, to the named material.
        if (!group.empty()) c.Open(0x4130).Text(group).U16(2).U16(0).U16(1).Close();
        c.Close();
    };
    if (facesFirst) faces(), verts();
    else verts(), faces();
    if (uvCount > 0) {
        c.Open(0x4140).U16(uint16_t(uvCount));
        // Four entries give (0,0), (1,0), (0,1), (1,1). A count of three leaves the fourth vertex
        // without a coordinate.
        for (int i = 0; i < uvCount; ++i) c.F(float(i & 1)).F(float(i >> 1));
        c.Close();
    }
    c.Close().Close();
}

class ThreeDsFile : public IoFormatTest {
protected:
    ReMesh* AddMesh(const std::vector<float>& positions, const std::vector<int>& faces)
    {
        ReMesh* mesh = MakeIndexedMesh(positions, faces);
        mesh->SetShown(1);
        model.AddEntityIntoModel(mesh, L"", L"", 0, 1);
        return mesh;
    }
    io3dsData ParseWritten(const std::wstring& path)
    {
        const std::string bytes = Slurp(path);
        io3dsData d;
        ioSkipReport r;
        // EXPECT rather than ASSERT, because the fatal macros can only be used in functions
        // returning void.
        EXPECT_TRUE(Parse3dsBuffer(bytes.data(), bytes.size(), "", nullptr, d, r)) << d.error;
        EXPECT_FALSE(r.Any());
        uint32_t mainLen, editLen;
        // The main chunk's length follows its two-byte id. The editor chunk starts at byte 6, so
        // its length is at byte 8 and must reach the end of the file: a file of 100 bytes holds
        // 100 and 94.
        std::memcpy(&mainLen, bytes.data() + 2, 4);
        std::memcpy(&editLen, bytes.data() + 8, 4);
        EXPECT_EQ(mainLen, bytes.size());
        EXPECT_EQ(editLen, bytes.size() - 6);
        return d;
    }
};

TEST_F(ThreeDsFile, ReaderStructureAndErrors)
{
    Chunks two;
    two.Open(0x4D4D).Open(0x3D3D);
    Square(two);
    Square(two);
    two.Close().Close();
    ASSERT_EQ(Read3dsFile(ctx, Write("two.3ds", two.Bytes())), 1);
    EXPECT_EQ(model.m_Model.GetNumOfMeshes(), 2);
    EXPECT_EQ(model.m_Model.GetMesh(1)->GetNumOfFaces(), 2);
    EXPECT_FALSE(ctx.m_bHasMessage);

    Chunks notMain;
    notMain.Open(0x3D3D).Close();
    Chunks facesFirst;
    facesFirst.Open(0x4D4D).Open(0x3D3D);
    Square(facesFirst);
    Square(facesFirst, true);
    facesFirst.Close().Close();
    ioImportContext c;
    c.m_pModel = &model;
    EXPECT_EQ(Read3dsFile(c, Write("nm.3ds", notMain.Bytes())), 0);
    EXPECT_EQ(Read3dsFile(c, Write("ff.3ds", facesFirst.Bytes())), 0);
    // Two meshes from the first file, none from the file without a main chunk, and one from the
    // file whose second object lists faces before vertices.
    EXPECT_EQ(model.m_Model.GetNumOfMeshes(), 3);  // the object before the bad one stays
}

TEST_F(ThreeDsFile, TextureCoordinatesWithoutUsableTextureGivePlainMesh)
{
    // Each case spoils one thing: three coordinates for four vertices, a material defined after
    // the object using it, or a bitmap that does not exist.
    struct Case {
        int uvCount;
        bool materialFirst;
        bool withMap;
        const wchar_t* message;  // expected start of the message
    } cases[] = {{3, true, false, L"The file has texture"},
                 {4, false, true, L"The file has texture"},
                 {4, true, true, L"These texture"}};
    for (const Case& k : cases) {
        Chunks c;
        c.Open(0x4D4D).Open(0x3D3D);
        auto material = [&] {
            c.Open(0xAFFF).Open(0xA000).Text("skin").Close();
            if (k.withMap) c.Open(0xA200).Open(0xA300).Text("Missing.BMP").Close().Close();
            c.Close();
        };
        if (k.materialFirst) material();
        Square(c, false, k.uvCount, "skin");
        if (!k.materialFirst) material();
        c.Close().Close();
        ioImportContext in;
        in.m_pModel = &model;
        ASSERT_EQ(Read3dsFile(in, Write("t.3ds", c.Bytes())), 1);
        ReMesh* mesh = in.m_vecEntities.at(0)->IsKindOf(OT_MESH) ? static_cast<ReMesh*>(in.m_vecEntities[0]) : nullptr;
        ASSERT_NE(mesh, nullptr);
        // A mesh without texture has a single record; the textured round trip below ends with two.
        EXPECT_EQ(mesh->m_TextureRecords.size(), 1u);
        // rfind with position 0 matches only at the start, so a result of 0 means the message
        // begins with the expected text.
        EXPECT_EQ(in.m_strMessage.rfind(k.message, 0), 0u) << std::string(in.m_strMessage.begin(), in.m_strMessage.end());
        if (std::wstring(k.message) == L"These texture") {
            // The file says "Missing.BMP"; the message carries the name in lower case.
            EXPECT_NE(in.m_strMessage.find(L"missing.bmp"), std::wstring::npos);
        }
    }
}

TEST_F(ThreeDsFile, PlainMeshesAreWrittenWholeOrInPieces)
{
    // 4 vertices and 5 faces; a mesh of 2 faces (no longer dropped).
    AddMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3, 1, 2, 3, 0, 1, 3, 3, 2, 0});
    AddMesh({0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}, {0, 1, 2, 0, 2, 3});
    ioExportResult result;
    const std::wstring path = (dir / "plain.3ds").wstring();
    ASSERT_TRUE(Write3dsFile(model, 1.0, path, result));
    io3dsData d = ParseWritten(path);
    ASSERT_EQ(d.objects.size(), 2u);
    EXPECT_EQ(d.objects[0].v.size(), 12u);
    EXPECT_EQ(d.objects[0].faces.size(), 15u);
    EXPECT_EQ(d.objects[1].faces.size(), 6u);
    const std::string bytes = Slurp(path);
    // The explicit length keeps the terminating zero in the search string, so the whole name has
    // to match and not just a prefix of a longer one.
    EXPECT_NE(bytes.find(std::string("MESH0_1\0", 8)), std::string::npos);

    // 70000 vertices: written as pieces of 20000 faces with corners unshared.
    CTalvexModel big;
    big.m_ModelProperty.mgInsertEntity(&big.m_Model, nullptr, 0);
    // 45000 faces need pieces of 20000, 20000 and 5000; 40000 fill exactly two, with no empty
    // third piece.
    for (int faceCount : {45000, 40000}) {
        // 70000 vertices are more than a 16-bit index can number, while the 60000 separate corners
        // of a full piece still fit.
        std::vector<float> pos(3 * 70000);
        for (int i = 0; i < 70000; ++i) {
            pos[3 * size_t(i)] = float(i);
            // Alternating y keeps three consecutive vertices off a common line, so the faces have
            // area.
            pos[3 * size_t(i) + 1] = float(i % 2);
        }
        std::vector<int> faces;
        for (int f = 0; f < faceCount; ++f) faces.insert(faces.end(), {f, f + 1, f + 2});
        big.CleanUp();
        // The model's root entry is inserted again after CleanUp, before a mesh is added.
        big.m_ModelProperty.mgInsertEntity(&big.m_Model, nullptr, 0);
        ReMesh* mesh = MakeIndexedMesh(pos, faces);
        mesh->SetShown(1);
        big.AddEntityIntoModel(mesh, L"", L"", 0, 1);
        const std::wstring p = (dir / "big.3ds").wstring();
        ASSERT_TRUE(Write3dsFile(big, 1.0, p, result));
        io3dsData b = ParseWritten(p);
        ASSERT_EQ(b.objects.size(), faceCount == 45000 ? 3u : 2u);
        EXPECT_EQ(b.objects[0].faces.size(), 3u * 20000u);
        EXPECT_EQ(b.objects[0].v.size(), 9u * 20000u);
        EXPECT_EQ(b.objects.back().faces.size(), 3u * (faceCount == 45000 ? 5000u : 20000u));
    }
}

TEST_F(ThreeDsFile, MergedSubMeshesFollowTheShownMeshes)
{
    // A shown square, and one face of a hidden square at z = 1 as a shown sub-mesh.
    const std::vector<float> square{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    AddMesh(square, {0, 1, 2, 0, 2, 3});
    std::vector<float> lifted = square;
    for (size_t i = 2; i < lifted.size(); i += 3) lifted[i] = 1;
    ReMesh* hidden = AddMesh(lifted, {0, 1, 2, 0, 2, 3});
    hidden->SetShown(0);
    // Takes only face 1, (0, 2, 3), of the hidden square.
    auto* sub = new ReSubMesh(std::vector<int>{1}, hidden);
    sub->SetShown(1);
    model.AddEntityIntoModel(sub, L"", L"", 0, 1);

    ioExportResult result;
    const std::wstring path = (dir / "sub.3ds").wstring();
    ASSERT_TRUE(Write3dsFile(model, 2.0, path, result));
    const io3dsData d = ParseWritten(path);
    ASSERT_EQ(d.objects.size(), 2u);
    EXPECT_EQ(d.objects[1].faces.size(), 3u);
    // Without this check the loop below would pass on an empty vertex list.
    ASSERT_FALSE(d.objects[1].v.empty());
    for (size_t i = 2; i < d.objects[1].v.size(); i += 3) EXPECT_FLOAT_EQ(d.objects[1].v[i], 2.0f);
    EXPECT_NE(Slurp(path).find(std::string("MESH1\0", 6)), std::string::npos);

    // The OBJ writer puts the sub-mesh first; the shown mesh's faces count on from it.
    ASSERT_TRUE(WriteObjFile(model, 2.0, (dir / "sub.obj").wstring(), result));
    const std::string obj = Slurp(dir / "sub.obj");
    const size_t group = obj.find("g \r\n");
    ASSERT_NE(group, std::string::npos);
    EXPECT_NE(obj.find("v 2.00000000 2.00000000 2.00000000\r\n"), std::string::npos);
    EXPECT_LT(obj.find("v 2.00000000 2.00000000 2.00000000\r\n"), group);
    // The sub-mesh's one face uses vertices 1 to 3, so the square's first face starts at 4.
    EXPECT_NE(obj.find("f 4 5 6\r\n", group), std::string::npos);
}

TEST_F(ThreeDsFile, TexturedRoundTripKeepsBitmapBesideTheFile)
{
    const unsigned char px[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    ASSERT_TRUE(WriteBmp24((dir / "skin.bmp").wstring().c_str(), px, 2, 2));
    Write("sq.mtl", "newmtl skin\nmap_Kd skin.bmp\n");
    ctx.m_strTexturePath = (dir / "sq.obj").wstring();
    // The quad becomes two textured triangles. The last face uses "off", which the material file
    // does not define, and so stays plain.
    ASSERT_EQ(ReadObjFile(ctx, Write("sq.obj", "mtllib sq.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 2 2\n"
                                               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl skin\nf 1/1 2/2 3/3 4/4\n"
                                               "usemtl off\nf 2 5 3\n")),
              1);
    OnlyMesh()->SetShown(1);
    // A separate output folder, so a bitmap found there was put there by the export and is not the
    // source image.
    std::filesystem::create_directories(dir / "out");
    ioExportResult result;
    const std::wstring path = (dir / "out" / "tex.3ds").wstring();
    ASSERT_TRUE(Write3dsFile(model, 1000.0, path, result));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "MET0TK.BMP"));
    io3dsData d = ParseWritten(path);
    ASSERT_EQ(d.objects.size(), 2u);
    EXPECT_EQ(d.objects[0].v.size(), 18u);  // two textured faces, corners unshared
    // Six unshared corners with two coordinates each.
    EXPECT_EQ(d.objects[0].uv.size(), 12u);
    EXPECT_EQ(d.objects[1].faces.size(), 3u);  // the plain face

    CTalvexModel back;
    back.m_ModelProperty.mgInsertEntity(&back.m_Model, nullptr, 0);
    ioImportContext in;
    in.m_pModel = &back;
    in.m_dUnitFactor = 0.001;
    // Gives the reader the folder in which to look for the bitmap.
    in.m_strTexturePath = path;
    ASSERT_EQ(Read3dsFile(in, path), 1);
    ASSERT_EQ(back.m_Model.GetNumOfMeshes(), 2);
    ReMesh* tex = back.m_Model.GetMesh(0);
    EXPECT_EQ(tex->m_TextureRecords.size(), 2u);
    // The six written corners are welded back to the quad's four vertices.
    EXPECT_EQ(tex->GetNumOfVertices(), 4);
    EXPECT_NEAR(tex->GetVertexAt(1).X(), 1.0f, 1e-6);
    EXPECT_FALSE(in.m_bHasMessage);

    if (HasAssimp()) {
        const std::string out = AssimpInfo(dir / "out" / "tex.3ds");
        EXPECT_NE(out.find("Faces:              3"), std::string::npos) << out;
    }
}

}  // namespace

// A material's texture named outside the model's folder is never opened and
// is named for the user; one inside the folder is taken beside the model.
TEST(ThreeDsTextureNames, NamesLeavingTheModelFolderAreNeverOpened)
{
    // Chunks: id, then the length of the whole chunk (header included).
    const auto chunk = [](std::uint16_t id, const std::string& body) {
        std::string c(6, '\0');
        const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 6);
        std::memcpy(&c[0], &id, 2);
        std::memcpy(&c[2], &length, 4);
        return c + body;
    };
    const auto material = [&](const std::string& map) {
        return chunk(0xAFFF, chunk(0xA000, std::string("skin") + '\0') +
                                 chunk(0xA200, chunk(0xA300, map + '\0')));
    };
    const std::string file = chunk(0x4D4D, chunk(0x3D3D, material("../secret/s.bmp") + material("/etc/s.bmp") +
                                                             material("maps/s.bmp")));
    std::vector<std::string> probed;
    io3dsData d;
    ioSkipReport report;
    // The callback denies every file, so the parser finds no bitmap, and each path it asks about
    // is recorded.
    ASSERT_TRUE(Parse3dsBuffer(file.data(), file.size(), "/models/", [&](const std::string& path) {
        probed.push_back(path);
        return false;
    }, d, report));
    // Both names are reported as the file spells them and in file order; "maps/s.bmp" stays inside
    // the folder and is not listed.
    EXPECT_EQ(d.outsideTextures, (std::vector<std::string>{"../secret/s.bmp", "/etc/s.bmp"}));
    for (const std::string& path : probed)
        EXPECT_EQ(path.rfind("/models/", 0), 0u) << path;
}
