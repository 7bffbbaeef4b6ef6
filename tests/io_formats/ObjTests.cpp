/*
 * Checks the OBJ reader on two levels and the OBJ writer by reading back what it wrote. The parse
 * tests hand text from memory to ParseObjBuffer or ParseObjMesh and look at the records and the
 * skip report. The fixture tests put files in a scratch folder, run ReadObjFile on an import
 * context, and look at the mesh that reached the model and the message left in the context. Where
 * several threads may share the work, a run on one thread gives the expected result and the other
 * thread counts must match it. The bitmap loader behind the textures is tested on its own, with
 * whole and damaged files.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IoTestSupport.h"
#include "io/ioObjFile.h"
#include "io/ioMeshWriters.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReMesh.h"

#include <platform/text.h>

namespace {

// Nine vertices, because the largest index in the cases below is 9 (f 1/2/3 4/5/6 7/8/9). The
// count also fixes relative indices: -3 means the seventh vertex, zero-based 6. The text ends in a
// line feed, so that more lines can be appended to it.
const std::string kNine = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\nv 3 0 0\nv 3 1 0\nv 4 0 0\n";

// Parses text in memory, with mtl standing in for the material file. An empty mtl makes the source
// report that no library could be read.
bool Parse(const std::string& text, ioObjData& d, ioSkipReport& r, const std::string& mtl = {})
{
    // The requested name is ignored, so every mtllib line that the parser follows gets the same
    // text. A test can therefore tell a library that was not asked for from one that failed to
    // load.
    auto source = [&](const std::string&, std::string& out) {
        out = mtl;
        return !mtl.empty();
    };
    // The folder is put in front of texture names as it stands, which is why it ends in a slash:
    // b.jpg becomes tex/b.jpg.
    return ParseObjBuffer(text.data(), text.size(), source, "tex/", d, r);
}

// One face line per case, checked for its zero-based corners. A triangle has -1 as its fourth
// corner, and a face of five corners keeps its first four.
TEST(ObjParse, CornerFormsIndicesAndFaceShapes)
{
    // Two materials but one texture: plain has no map_Kd, so the texture of wood gets number 0
    // although wood is the second material.
    const std::string mtl = "newmtl plain\nKd 1 1 1\nnewmtl wood\nmap_Kd wood.bmp\n";
    struct Case {
        const char* line;
        std::vector<int> v;
        // True where the corners carry a texture index. In 1//3 the middle part is empty, so the
        // face counts as untextured even with a textured material in use.
        bool texture;
    } cases[] = {
        {"f 1/2 3/4 5/6", {0, 2, 4, -1}, true},
        {"f 1/2/3 4/5/6 7/8/9", {0, 3, 6, -1}, true},
        {"f 1//3 2//4 3//5", {0, 1, 2, -1}, false},
        {"f 1 2 3", {0, 1, 2, -1}, false},
        {"f -3 -2 -1", {6, 7, 8, -1}, false},
        {"f 1 2 3 4", {0, 1, 2, 3}, false},
        {"f 1 2 3 4 5", {0, 1, 2, 3}, false},
        {"f\t1\t2\t3", {0, 1, 2, -1}, false},
    };
    for (const Case& c : cases) {
        ioObjData d;
        ioSkipReport r;
        // There is a single vt line, yet cases such as 1/2 name higher texture indices and are
        // still expected to be flagged. The flag follows the form of the corner, not the number of
        // coordinates read.
        ASSERT_TRUE(Parse("mtllib m.mtl\nusemtl wood\n" + kNine + "vt 0 0\n" + c.line + "\n", d, r, mtl)) << c.line;
        ASSERT_EQ(d.faces.size(), 1u) << c.line;
        EXPECT_EQ(std::vector<int>(d.faces[0].v, d.faces[0].v + 4), c.v) << c.line;
        EXPECT_EQ(d.faces[0].hasTexture, c.texture) << c.line;
        EXPECT_EQ(d.faces[0].texture, c.texture ? 0 : -1) << c.line;
    }
    ioObjData d;
    ioSkipReport r;
    // OBJ counts from 1, so index 0 names nothing. It makes the whole parse fail, unlike an index
    // past the last vertex, which costs a single face.
    EXPECT_FALSE(Parse(kNine + "f 0 1 2\n", d, r));
    EXPECT_FALSE(Parse(kNine, d, r));  // vertices only
    // The indices are well formed here, but the text has no vertices at all.
    EXPECT_FALSE(Parse("f 1 2 3\n", d, r));
}

// A line continued many times reads as the one line it stands for; the
// joining costs the length of the text, not its square (a quadratic join
// took minutes on this input).
TEST(ObjParse, LongContinuedLineIsJoined)
{
    // The pieces are two and three bytes long by turns, so the continued line holds about a
    // million characters. That is enough for a quadratic join to show up in the running time.
    const int pieces = 400000;
    std::string text = kNine + "f 1 2 \\\n";
    // Continuations with and without a blank before the backslash alternate. They add nothing but
    // white space, so the line still reads as f 1 2 3.
    for (int i = 0; i < pieces; ++i) text += i % 2 ? " \\\n" : "\\\n";
    // A second, short continued face follows, to show that reading goes on at the right place
    // after the long join.
    text += "3\nf 4 \\\n5 6\n";
    ioObjData d;
    ioSkipReport r;
    ASSERT_TRUE(Parse(text, d, r));
    ASSERT_EQ(d.faces.size(), 2u);
    EXPECT_EQ(std::vector<int>(d.faces[0].v, d.faces[0].v + 4), (std::vector<int>{0, 1, 2, -1}));
    EXPECT_EQ(std::vector<int>(d.faces[1].v, d.faces[1].v + 4), (std::vector<int>{3, 4, 5, -1}));
}

// Follows the numbering from usemtl to material to texture. Textures are numbered in the order of
// the map_Kd lines: a.bmp is 0 and b.jpg is 1, while bare takes no number.
TEST(ObjParse, MaterialsAndUsemtl)
{
    // The map_bump line comes after map_Kd in the same material and must neither replace b.jpg nor
    // add a texture of its own.
    const std::string mtl = "newmtl coffee\nmap_Kd a.bmp\nnewmtl bare\nKd 1 0 0\nnewmtl second\n"
                            "map_Kd b.jpg\nmap_bump c.bmp\n";
    ioObjData d;
    ioSkipReport r;
    // The faces use the materials in another order than the library lists them, so a face that
    // took its own position as texture number would be found out.
    ASSERT_TRUE(Parse("mtllib lib.mtl\n" + kNine + "vt 0 0\nusemtl second\nf 1/1 2/1 3/1\nusemtl coffee\n"
                      "f 1/1 2/1 3/1\nusemtl bare\nf 1/1 2/1 3/1\nusemtl off\nf 1/1 2/1 3/1\n",
                      d, r, mtl));
    ASSERT_EQ(d.materials.size(), 3u);
    EXPECT_EQ(d.materials[0].texture, 0);
    EXPECT_EQ(d.materials[1].texture, -1);
    EXPECT_EQ(d.materials[2].texture, 1);
    EXPECT_EQ(d.materials[2].texturePath, "tex/b.jpg");
    ASSERT_EQ(d.faces.size(), 4u);
    EXPECT_EQ(d.faces[0].texture, 1);
    // The word coffee contains the letters off, so this face loses its texture although the
    // material exists and has one.
    EXPECT_EQ(d.faces[1].texture, -1);  // a name holding "off" switches textures off
    // The material is known but has no map_Kd.
    EXPECT_EQ(d.faces[2].texture, -1);
    EXPECT_EQ(d.faces[3].texture, -1);

    // An upper-case library extension is not read: texture coordinates only flag.
    ASSERT_TRUE(Parse("mtllib X.MTL\n" + kNine + "vt 0 0\nf 1/1 2/1 3/1\n", d, r, mtl));
    // d still held three materials from the parse above, so the empty list also shows that a parse
    // starts from a clean result.
    EXPECT_TRUE(d.materials.empty());
    EXPECT_TRUE(d.vtWithoutMaterial);
    EXPECT_FALSE(d.faces[0].hasTexture);
}

// Adds a textured unit square whose texture coordinates equal the x and y of its corners. A test
// can then check the coordinates against the vertex itself, whatever order the vertices end up in.
class ObjFile : public IoFormatTest {
protected:
    // Writes name.mtl and name.obj, but not the image. The test supplies that first, or supplies a
    // broken one to see what the reader makes of it.
    void WriteTexturedSquare(const std::string& image, const std::string& name = "sq")
    {
        Write(name + ".mtl", "newmtl skin\nmap_Kd " + image + "\n");
        Write(name + ".obj", "mtllib " + name + ".mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                             "vt 0 1\nusemtl skin\nf 1/1 2/2 3/3 4/4\n");
        // The context takes the path of the OBJ file itself, not of its folder. It has to be set
        // before ReadObjFile for the texture to be looked up beside the model.
        ctx.m_strTexturePath = (dir / (name + ".obj")).wstring();
    }
};

TEST_F(ObjFile, TexturedReadAttachesImageAndCoordinates)
{
    // Rows go from the bottom up: red and green below, blue and grey above. The first three bytes
    // are thus the lower-left pixel.
    const unsigned char px[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    ASSERT_TRUE(WriteBmp24((dir / "skin.bmp").wstring().c_str(), px, 2, 2));
    WriteTexturedSquare("skin.bmp");
    // ReadObjFile returns 1 on success and 0 on refusal. Skipped faces and missing textures do not
    // make it fail, as later tests show.
    ASSERT_EQ(ReadObjFile(ctx, (dir / "sq.obj").wstring()), 1);
    ReMesh* mesh = OnlyMesh();
    ASSERT_NE(mesh, nullptr);
    // The quad is split into two triangles on its way into the mesh.
    EXPECT_EQ(mesh->GetNumOfFaces(), 2);
    ASSERT_EQ(mesh->m_TextureRecords.size(), 2u);  // one texture and the closing empty entry
    EXPECT_EQ(mesh->m_TextureRecords[0].m_nWidth, 2);
    ASSERT_NE(mesh->m_TextureRecords[0].m_pPixels, nullptr);
    EXPECT_EQ(mesh->m_TextureRecords[0].m_pPixels[0], 255);  // bottom-left pixel is red
    EXPECT_EQ(mesh->m_TextureRecords[1].m_pPixels, nullptr);
    EXPECT_TRUE(mesh->m_dwFlag & 0x1000);
    // For the corner written as 3/3 the position is (1, 1, 0) and the coordinate is 1 1, so u must
    // equal x and v must equal y. A mix-up of vertex and texture indices, or a flipped v, breaks
    // this.
    for (int i = 0; i < mesh->GetNumOfVertices(); ++i) {
        const VertexTexCoord_s* tc = mesh->GetVertexAt(i).GetTexCoord();
        ASSERT_NE(tc, nullptr);
        EXPECT_EQ(tc->texture, 0);
        EXPECT_FLOAT_EQ(tc->u, mesh->GetVertexAt(i).X());
        EXPECT_FLOAT_EQ(tc->v, mesh->GetVertexAt(i).Y());
    }
    EXPECT_FALSE(ctx.m_bHasMessage);
}

// The same square with a JPEG. The encoding is lossy, so the colours are compared with a slack of
// 12 per channel against roughly (255, 0, 60), red first.
TEST_F(ObjFile, JpegTextureIsDecoded)
{
    const std::filesystem::path jpeg = std::filesystem::path(OMBRIX_DATA_DIR) / "io_core" / "quadrants_420.jpg";
    // The image is copied next to the OBJ, because the reader refuses textures from outside the
    // model's folder.
    std::filesystem::copy_file(jpeg, dir / "skin.jpg");
    WriteTexturedSquare("skin.jpg");
    ASSERT_EQ(ReadObjFile(ctx, (dir / "sq.obj").wstring()), 1);
    ReMesh* mesh = OnlyMesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->m_TextureRecords.size(), 2u);
    const MeshTextureRecord& rec = mesh->m_TextureRecords[0];
    EXPECT_EQ(rec.m_nWidth, 20);
    EXPECT_EQ(rec.m_nHeight, 20);
    ASSERT_NE(rec.m_pPixels, nullptr);
    // Bottom row first: the image's lower-left quadrant is red.
    EXPECT_NEAR(rec.m_pPixels[0], 255, 12);
    EXPECT_NEAR(rec.m_pPixels[1], 0, 12);
    EXPECT_NEAR(rec.m_pPixels[2], 60, 12);
    EXPECT_FALSE(ctx.m_bHasMessage);
}

// A texture that cannot be decoded must not cost the user the geometry. The read succeeds, and the
// message names the image.
TEST_F(ObjFile, UnloadableTextureGivesPlainMeshAndNamesTheFile)
{
    // The bytes start like a PNG signature, but no image follows.
    Write("skin.png", "\x89PNG not really");
    WriteTexturedSquare("skin.png");
    ASSERT_EQ(ReadObjFile(ctx, (dir / "sq.obj").wstring()), 1);
    ReMesh* mesh = OnlyMesh();
    ASSERT_NE(mesh, nullptr);
    // One record is just the closing empty entry. The vertices must then have no texture
    // coordinates either, since there is no texture for them to refer to.
    EXPECT_EQ(mesh->m_TextureRecords.size(), 1u);
    EXPECT_EQ(mesh->GetVertexAt(0).GetTexCoord(), nullptr);
    EXPECT_NE(ctx.m_strMessage.find(L"skin.png"), std::wstring::npos);
}

// A face index beyond the last vertex is counted and skipped, and the rest of the file is kept.
TEST_F(ObjFile, OutOfRangeFacesAreSkippedAndReported)
{
    // With three vertices, f 1 2 4 is dropped whole. The quad 1 2 3 99 loses its second triangle
    // but keeps 1 2 3, and is counted as well. That leaves two triangles and a count of two.
    ASSERT_EQ(ReadObjFile(ctx, Write("r.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 4\nf 1 2 3 99\n")), 1);
    EXPECT_EQ(OnlyMesh()->GetNumOfFaces(), 2);  // the quad keeps its first triangle
    EXPECT_NE(ctx.m_strMessage.find(L"2 faces naming a vertex"), std::wstring::npos);
    // A second context, so that the message checked below holds nothing from the read above.
    ioImportContext none;
    none.m_pModel = &model;
    // Both vertices are fine, but the face names one of them twice and spans no area. With nothing
    // left to import the read returns 0.
    EXPECT_EQ(ReadObjFile(none, Write("d.obj", "v 0 0 0\nv 1 0 0\nf 1 1 2\n")), 0);  // nothing but a collapsed face
    EXPECT_EQ(ReadObjFile(none, Write("c.obj", "v 0 0 0\nvt 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/1 3/1\n")), 1);
    // The whole message is compared, not searched, so the refused read of d.obj must have left no
    // text in this context. Texture coordinates without a material give a message but do not fail
    // the read.
    EXPECT_EQ(none.m_strMessage, mgLoadResourceString(32));
}

// A negative index counting back past the first vertex costs its face
// alone, counted like other faces naming no vertex; on the plain and the
// textured way alike.
TEST_F(ObjFile, FarNegativeIndexSkipsItsFaceOnly)
{
    const std::string mtl = "newmtl skin\nmap_Kd skin.bmp\n";
    // All black. The pixels do not matter here; the image need only load for the textured way to
    // be taken.
    const unsigned char px[2 * 2 * 3] = {};
    ASSERT_TRUE(WriteBmp24((dir / "skin.bmp").wstring().c_str(), px, 2, 2));
    Write("far.mtl", mtl);
    // The middle face counts back ten thousand million places, more than a 32-bit int can hold. A
    // reader that wrapped the number round could land on a real vertex and keep the face.
    const std::string body = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf -9999999999 -2 -1\nf 1 3 4\n";
    for (const std::string& text : {body, "mtllib far.mtl\nvt 0 0\nusemtl skin\n" + body}) {
        // A model and context for each text, set up as the fixture does it, so that the mesh count
        // and the message start from nothing on both rounds.
        CTalvexModel m;
        m.m_ModelProperty.mgInsertEntity(&m.m_Model, nullptr, 0);
        ioImportContext c;
        c.m_pModel = &m;
        c.m_strTexturePath = (dir / "far.obj").wstring();
        ASSERT_EQ(ReadObjFile(c, Write("far.obj", text)), 1) << text;
        ASSERT_EQ(m.m_Model.GetNumOfMeshes(), 1);
        // The first and last face remain. Losing the middle one must not shift or end the reading
        // of the lines after it.
        EXPECT_EQ(m.m_Model.GetMesh(0)->GetNumOfFaces(), 2) << text;
        EXPECT_NE(c.m_strMessage.find(L"1 faces naming a vertex"), std::wstring::npos) << text;
    }
    // Vertex 0 still names no vertex at all: the file is refused.
    ioObjData d;
    ioSkipReport r;
    EXPECT_FALSE(Parse("v 0 0 0\nv 1 0 0\nv 1 1 0\nf 0 1 2\n", d, r));
}

// Texture coordinates that come before the material library are kept: the
// texture is used, and no "no usable material" message is given.
TEST_F(ObjFile, TexCoordsBeforeTheMaterialLibraryAreKept)
{
    const unsigned char px[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    ASSERT_TRUE(WriteBmp24((dir / "skin.bmp").wstring().c_str(), px, 2, 2));
    Write("late.mtl", "newmtl skin\nmap_Kd skin.bmp\n");
    ctx.m_strTexturePath = (dir / "late.obj").wstring();
    // The vt lines stand before mtllib. A reader that settled at each vt line whether a material
    // is known would throw them away here.
    ASSERT_EQ(ReadObjFile(ctx, Write("late.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                                                 "vt 0 1\nmtllib late.mtl\nusemtl skin\nf 1/1 2/2 3/3 4/4\n")),
              1);
    ReMesh* mesh = OnlyMesh();
    ASSERT_NE(mesh, nullptr);
    // The image was attached: one texture and the closing entry.
    ASSERT_EQ(mesh->m_TextureRecords.size(), 2u);
    for (int i = 0; i < mesh->GetNumOfVertices(); ++i) {
        const VertexTexCoord_s* tc = mesh->GetVertexAt(i).GetTexCoord();
        ASSERT_NE(tc, nullptr);
        EXPECT_FLOAT_EQ(tc->u, mesh->GetVertexAt(i).X());
        EXPECT_FLOAT_EQ(tc->v, mesh->GetVertexAt(i).Y());
    }
    EXPECT_FALSE(ctx.m_bHasMessage) << ctx.m_strMessage;
}

// Texture and material files named outside the model's folder are never
// opened, and the user is told which; the mesh is read without them.
TEST_F(ObjFile, FilesOutsideTheModelFolderAreRefusedAndNamed)
{
    const unsigned char px[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    std::filesystem::create_directories(dir / "secret");
    std::filesystem::create_directories(dir / "model");
    // The image and the library in the secret folder are real, loadable files. If the reader
    // followed the relative paths it would end up with a texture, so the checks below tell a
    // refusal from a file that was not found.
    ASSERT_TRUE(WriteBmp24((dir / "secret" / "s.bmp").wstring().c_str(), px, 2, 2));
    Write("secret/lib.mtl", "newmtl skin\nmap_Kd s.bmp\n");
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                               "usemtl skin\nf 1/1 2/2 3/3 4/4\n";
    struct Case {
        const char* mtl;  // the material file beside the model, if any
        const char* library;
        const char* named;  // what the message names
    } cases[] = {
        {"newmtl skin\nmap_Kd ../secret/s.bmp\n", "sq.mtl", "../secret/s.bmp"},
        {"newmtl skin\nmap_Kd /etc/s.bmp\n", "sq.mtl", "/etc/s.bmp"},
        {nullptr, "../secret/lib.mtl", "../secret/lib.mtl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        // The third case writes no material file. The one from the case before is still there, but
        // this OBJ names another library.
        if (c.mtl) Write("model/sq.mtl", c.mtl);
        CTalvexModel m;
        m.m_ModelProperty.mgInsertEntity(&m.m_Model, nullptr, 0);
        ioImportContext ic;
        ic.m_pModel = &m;
        ic.m_strTexturePath = (dir / "model" / "sq.obj").wstring();
        // Refusing a side file is not a failure: the read returns 1 and the square is imported.
        ASSERT_EQ(ReadObjFile(ic, Write("model/sq.obj", std::string("mtllib ") + c.library + "\n" + square)), 1);
        ASSERT_EQ(m.m_Model.GetNumOfMeshes(), 1);
        EXPECT_EQ(m.m_Model.GetMesh(0)->m_TextureRecords.size(), 1u);  // no texture, only the closing entry
        // The name is reported exactly as the model's files spell it, not as a resolved path.
        const std::wstring told = mgLoadResourceString(kIdsFilesOutsideModelFolder) + platform::FromUtf8(c.named);
        EXPECT_NE(ic.m_strMessage.find(told), std::wstring::npos) << platform::ToUtf8(ic.m_strMessage);
    }
}

TEST_F(ObjFile, LargeFileReadsAsItsTrianglesWelded)
{
    // Enough faces for the corner list to be built on several threads: quads
    // over a grid, some naming a missing fourth vertex (first triangle kept),
    // some a missing first one (skipped), a few points no face names.
    const int n = 460;
    std::string text;
    // The coordinates again as floats. Steps of a quarter and a half are exact in binary and in
    // the six decimals of to_string, so the text reads back to the very same values and the meshes
    // can be compared with ==.
    std::vector<float> points;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const float p[3] = {float(i) * 0.25f, float(j) * 0.5f, float((i * j) % 7)};
            points.insert(points.end(), p, p + 3);
            text += "v " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
        }
    // A zero-based index past the last vertex, which is n * n - 1. The text gets it plus one, like
    // the other corners.
    const int missing = n * n + 5;
    std::vector<int> corners;
    long long skipped = 0;
    // The inner loop stops one column early, at i + 2 < n. The last column, 460 points, is
    // therefore used by no face and must not appear in the mesh.
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 2 < n; ++i) {
            const int f = j * n + i;
            int q[4] = {f, f + 1, f + n + 1, f + n};
            // The order of the two tests matters where f is divisible by both 17 and 13, such as 0
            // or 221: the first corner is then the missing one and the quad is lost whole.
            if (f % 17 == 0) q[0] = missing;
            else if (f % 13 == 0) q[3] = missing;
            text += "f " + std::to_string(q[0] + 1) + " " + std::to_string(q[1] + 1) + " " + std::to_string(q[2] + 1) +
                    " " + std::to_string(q[3] + 1) + "\n";
            // A quad with its first corner missing gives no triangle, since both halves use that
            // corner.
            if (q[0] == missing) {
                ++skipped;
                continue;
            }
            corners.insert(corners.end(), {q[0], q[1], q[2]});
            // With the fourth corner missing the first triangle is already stored, and the face
            // still counts once as skipped.
            if (q[3] == missing) ++skipped;
            else corners.insert(corners.end(), {q[0], q[2], q[3]});
        }
    std::vector<float> tris;
    // Writes out the position of each corner, nine floats to a triangle, which is the form the
    // weld takes and the reason for the division by 9 below.
    for (int c : corners) tris.insert(tris.end(), &points[3 * size_t(c)], &points[3 * size_t(c)] + 3);
    // The tolerance comes from the unit factor of the context that is used for the read. With
    // another factor the two welds could join different points.
    MeshWeldParams params = MeshWeldParams::ScaledWithinTolerance(ctx.m_dUnitFactor);
    // The reference is welded on one thread, so the reader's threaded way is compared with the
    // serial one.
    params.threads = 1;
    const MeshWeldResult expected = WeldMesh(MeshWeldInput::Corners(tris.data(), tris.size() / 9), params);

    // MakeIndexedMesh hands over a bare pointer; the unique_ptr takes ownership, so the mesh is
    // freed even when an ASSERT leaves the test early.
    std::unique_ptr<ReMesh> welded(MakeIndexedMesh(expected.positions, expected.faces));
    welded->SetNormalOutward();  // as the model does with a mesh it takes in

    ASSERT_EQ(ReadObjFile(ctx, Write("large.obj", text)), 1);
    const ReMesh* mesh = OnlyMesh();
    ASSERT_NE(mesh, nullptr);
    // The meshes must agree in order as well as in content: same vertex numbers, same faces, same
    // starting corner. Results that depended on how the threads ran would fail here.
    ASSERT_EQ(mesh->GetNumOfVertices(), welded->GetNumOfVertices());
    ASSERT_EQ(mesh->GetNumOfFaces(), welded->GetNumOfFaces());
    for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
        const ReVertex &p = mesh->GetVertexAt(v), &q = welded->GetVertexAt(v);
        ASSERT_TRUE(p.X() == q.X() && p.Y() == q.Y() && p.Z() == q.Z()) << v;
    }
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(mesh->GetFaceAt(f).m_nVertexID[k], welded->GetFaceAt(f).m_nVertexID[k]) << f;
    // The number counts faces, not lost triangles, so a quad that kept half of itself adds one.
    EXPECT_NE(ctx.m_strMessage.find(std::to_wstring(skipped) + L" faces naming a vertex"), std::wstring::npos);
}

// Writes three meshes to one OBJ and reads them back, checking the exact text on the way.
TEST_F(ObjFile, WrittenFilesReadBack)
{
    const unsigned char px[3] = {1, 2, 3};
    ASSERT_TRUE(WriteBmp24((dir / "skin.bmp").wstring().c_str(), px, 1, 1));
    WriteTexturedSquare("skin.bmp", "a");
    ASSERT_EQ(ReadObjFile(ctx, (dir / "a.obj").wstring()), 1);
    // The same file is read a second time on purpose. Two meshes with the same texture must still
    // get a bitmap each, exp_0.bmp and exp_1.bmp.
    ASSERT_EQ(ReadObjFile(ctx, (dir / "a.obj").wstring()), 1);
    ASSERT_EQ(ReadObjFile(ctx, Write("plain.obj", "v 0 0 5\nv 1 0 5\nv 0 1 5\nf 1 2 3\n")), 1);
    // The writer takes shown meshes alone, so all three are shown before the export.
    for (int i = 0; i < 3; ++i) model.m_Model.GetMesh(i)->SetShown(1);

    ioExportResult result;
    // A folder of its own keeps the exported files apart from the source files.
    std::filesystem::create_directories(dir / "out");
    // The factor of 1000 multiplies the coordinates: the vertex 1 0 5 of the plain triangle must
    // come out as 1000 0 5000, as checked below.
    ASSERT_TRUE(WriteObjFile(model, 1000.0, (dir / "out" / "exp.obj").wstring(), result));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "exp_0.bmp"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "exp_1.bmp"));
    const std::string mtl = Slurp(dir / "out" / "exp.mtl");
    // The names, the CR LF line ends and the number format are compared literally, so any change
    // in the written text shows up here.
    EXPECT_NE(mtl.find("newmtl Meterial1\r\nNs 80\r\n"), std::string::npos);
    EXPECT_NE(mtl.find("map_Kd exp_1.bmp\r\n"), std::string::npos);
    const std::string obj = Slurp(dir / "out" / "exp.obj");
    EXPECT_EQ(obj.rfind("# Exported by Kestora\r\nmtllib exp.mtl\r\n", 0), 0u);
    EXPECT_NE(obj.find("usemtl Meterial1\r\n"), std::string::npos);
    EXPECT_NE(obj.find("v 1000.00000000 0.00000000 5000.00000000\r\n"), std::string::npos);

    CTalvexModel back;
    back.m_ModelProperty.mgInsertEntity(&back.m_Model, nullptr, 0);
    ioImportContext in;
    in.m_pModel = &back;
    in.m_strTexturePath = (dir / "out" / "exp.obj").wstring();
    ASSERT_EQ(ReadObjFile(in, (dir / "out" / "exp.obj").wstring()), 1);
    ReMesh* mesh = back.m_Model.GetMesh(0);
    // The three meshes come back joined in one: two triangles for each square and one for the
    // plain mesh. The three texture records are the two bitmaps and the closing entry.
    EXPECT_EQ(mesh->GetNumOfFaces(), 5);
    EXPECT_EQ(mesh->m_TextureRecords.size(), 3u);
    EXPECT_FALSE(in.m_bHasMessage) << std::string(in.m_strMessage.begin(), in.m_strMessage.end());

    // Runs where the tool is installed and is passed over elsewhere, so the test does not depend
    // on it.
    if (HasAssimp()) {
        const std::string out = AssimpInfo(dir / "out" / "exp.obj");
        EXPECT_NE(out.find("Faces:              5"), std::string::npos) << out;
    }
}

// Having nothing to export is not an error. The writer returns true, gives the reason as a message
// id and creates no file.
TEST_F(ObjFile, NothingShownWritesNothing)
{
    ioExportResult result;
    EXPECT_TRUE(WriteObjFile(model, 1.0, (dir / "e.obj").wstring(), result));
    EXPECT_EQ(result.m_nMessageId, kIdsNoMeshForExport);
    ASSERT_EQ(ReadObjFile(ctx, Write("p.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")), 1);
    // A model whose single mesh is hidden must be treated like the empty model above.
    OnlyMesh()->SetShown(0);
    // Cleared, so that the second check cannot pass on the id left by the first call.
    result = {};
    EXPECT_TRUE(WriteObjFile(model, 1.0, (dir / "e.obj").wstring(), result));
    EXPECT_EQ(result.m_nMessageId, kIdsNoMeshForExport);
    EXPECT_FALSE(std::filesystem::exists(dir / "e.obj"));
}

}  // namespace

namespace {

// Needs nothing of the fixture but its scratch folder and file helpers.
class TextureImage : public IoFormatTest {};

TEST_F(TextureImage, BitmapsAreReadWithinTheirFile)
{
    // Two pixels wide and three high, with every byte different, so that swapped channels, rows or
    // padding show.
    const unsigned char px[2 * 3 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    ASSERT_TRUE(WriteBmp24((dir / "ok.bmp").wstring().c_str(), px, 2, 3));
    const std::string good = Slurp(dir / "ok.bmp");
    // Two pixels take 6 bytes, padded to 8. Three rows make 24, and with 54 bytes of headers the
    // file has 78.
    EXPECT_EQ(good.size(), 54u + 8u * 3u);  // rows padded to four bytes
    int w = 0, h = 0;
    // The loader returns an array that the caller must release with delete[], and null on failure.
    unsigned char* back = LoadTextureImage((dir / "ok.bmp").wstring().c_str(), w, h);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(std::vector<unsigned char>(back, back + 18), std::vector<unsigned char>(px, px + 18));
    delete[] back;

    // Top-down rows come back bottom row first.
    std::string topDown = good;
    // The height field of a BMP lies at offset 22, and a negative height means that the rows are
    // stored from the top down.
    const int32_t negative = -3;
    std::memcpy(&topDown[22], &negative, 4);
    Write("td.bmp", topDown);
    back = LoadTextureImage((dir / "td.bmp").wstring().c_str(), w, h);
    ASSERT_NE(back, nullptr);
    // The last row in the file is now the bottom one, and it starts with the value 13.
    EXPECT_EQ(back[0], 13);
    delete[] back;

    // Each entry damages the good file in one way: a missing last byte, a width of 2147483647 at
    // offset 18, 8 bits per pixel at offset 28, and a file that ends inside its headers. The last
    // has good bitmap bytes under a .png name.
    struct Case {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"cut.bmp", good.substr(0, good.size() - 1)},
        {"huge.bmp", std::string(good).replace(18, 4, std::string("\xff\xff\xff\x7f", 4))},
        {"bits.bmp", std::string(good).replace(28, 2, std::string("\x08\x00", 2))},
        {"short.bmp", good.substr(0, 30)},
        {"png.png", good},
    };
    for (const Case& c : bad) {
        Write(c.name, c.bytes);
        EXPECT_EQ(LoadTextureImage((dir / c.name).wstring().c_str(), w, h), nullptr) << c.name;
    }
}

// OBJ text with what the reader must keep in step whatever the thread
// count: relative indices, texture coordinates without a material file,
// junk and NaN vertex lines, a "v" line naming a material, groups, comments,
// blank and CR LF lines, quads, faces of five corners, short faces.
std::string MixedObjText(int vertices)
{
    std::string out = "# mixed\n";
    for (int i = 0; i < vertices; ++i) {
        // The cycles of 29 for vertex lines and 23 for faces share no factor, so their
        // combinations repeat only after 667 lines. With 700 vertices the odd lines meet in many
        // ways, wherever the text is split.
        switch (i % 29) {
        case 4: out += "v 1 two 3\n"; break;
        case 9: out += "  v nan 0 1\r\n"; break;
        case 13: out += "v 0 0 0 usemtl wood\n"; break;  // read as a material switch, not a vertex
        // The z value is written as -0 because the tests compare bits, and a lost sign would show
        // there.
        default: out += "v " + std::to_string(i % 17) + ".25 " + std::to_string(i) + " -0\n";
        }
        if (i % 50 == 7) out += "vt 0.5 0.5\n\ng part" + std::to_string(i) + "\nusemtl wood\n";
        // The first face follows the eighth v line, so there are vertices for the relative indices
        // to count back over.
        if (i > 6) {
            switch (i % 23) {
            case 2: out += "f -1 -2 -3 -4\n"; break;
            case 5: out += "f 1/1 2/2 3/3 4/4 5/5\n"; break;
            case 8: out += "f 1 2\n"; break;
            case 12: out += "f -1 x -3\n"; break;
            // Mixes absolute and relative indices in one line. The -1 depends on how many vertices
            // precede it, which a thread starting in the middle of the text cannot know by itself.
            default: out += "f " + std::to_string(i - 3) + "//1 " + std::to_string(i - 1) + " -1\n";
            }
        }
    }
    return out;
}

TEST(ObjParse, ThreadedParseEqualsSerial)
{
    const std::string text = MixedObjText(700);
    // The cases put the awkward part at the end, where the last thread meets it: a missing line
    // feed, an index that fails the parse, a continued line, or a library that changes how earlier
    // texture coordinates are treated.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"mixed", text},
        {"no final line feed", text.substr(0, text.size() - 1)},
        {"vertex 0 late in the file", text + "v 1 1 1\nf 0 1 2\n"},
        {"continued line", text + "f 1 2 \\\n 3\n"},
        {"material library late in the file", text + "mtllib late.mtl\nvt 0 1\nf 1/1 2/1 3/1\n"},
    };
    // A material file that names a texture: once it is read, texture
    // coordinates and texture numbers are kept.
    const ioObjMaterialSource source = [](const std::string&, std::string& out) {
        out = "newmtl wood\nmap_Kd wood.bmp\n";
        return true;
    };
    for (const Case& c : cases) {
        ioObjData serial;
        ioSkipReport serialReport;
        const bool serialOk = ParseObjBuffer(c.text.data(), c.text.size(), source, "", serial, serialReport, 1);
        // Makes sure that there is something to compare: an empty report would match another empty
        // one and prove nothing.
        ASSERT_TRUE(serialReport.Any()) << c.name;
        // Different thread counts cut the text at different places.
        for (int threads : {2, 7}) {
            ioObjData d;
            ioSkipReport r;
            EXPECT_EQ(ParseObjBuffer(c.text.data(), c.text.size(), source, "", d, r, threads), serialOk) << c.name;
            EXPECT_EQ(d.error, serial.error) << c.name;
            ASSERT_EQ(d.v.size(), serial.v.size()) << c.name;
            // Compared as bytes, since == would take -0 for 0.
            EXPECT_EQ(std::memcmp(d.v.data(), serial.v.data(), d.v.size() * sizeof(float)), 0) << c.name;
            EXPECT_EQ(d.vtWithoutMaterial, serial.vtWithoutMaterial) << c.name;
            EXPECT_EQ(d.vt, serial.vt) << c.name;
            EXPECT_EQ(d.materials.size(), serial.materials.size()) << c.name;
            ASSERT_EQ(d.faces.size(), serial.faces.size()) << c.name;
            for (size_t i = 0; i < d.faces.size(); ++i) {
                const ioObjFace &a = d.faces[i], &b = serial.faces[i];
                // The line number is compared too, so faces must be tied to their place in the
                // file and not to their place in a thread's share.
                EXPECT_TRUE(std::equal(a.v, a.v + 4, b.v) && std::equal(a.t, a.t + 4, b.t) && a.line == b.line &&
                            a.texture == b.texture && a.hasTexture == b.hasTexture)
                    << c.name << " face " << i;
            }
            EXPECT_EQ(r.junkLines, serialReport.junkLines) << c.name;
            EXPECT_EQ(r.shortFaces, serialReport.shortFaces) << c.name;
            // The earliest problem in the text has to win, whichever thread comes upon one first.
            EXPECT_EQ(r.firstProblemLine, serialReport.firstProblemLine) << c.name;
        }
    }
}

// The plain mesh read straight from the text holds the triangles the face
// records give (a quad as (0 1 2) (0 2 3), faces naming a missing vertex
// counted), with the same report, whatever the thread count; texts the
// general reader must take are refused.
TEST(ObjParse, PlainMeshEqualsTheFaceRecords)
{
    std::string mixed = MixedObjText(700);
    // Faces naming vertices beyond the last, among them a quad whose fourth
    // corner alone is missing (its first triangle stays), and a forward
    // reference that the file's later vertices make good.
    mixed += "f 1 2 100000\nf 1 2 3 100000\nf 1 2 703\nv 9 9 9\nv 8 8 8\nv 7 7 7\n";
    // The second face names a vertex that does not exist, and the third is the first one turned
    // round, so a change of corner order would show.
    const std::string triangles = "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\nf 1 2 4\nf 3 2 1\n";
    const std::string gapOnly = "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2\nf 1 2 3\n";
    struct Case {
        const char* name;
        std::string text;
        // Whether ParseObjMesh must accept the text. Where it is false, the text needs the general
        // reader or holds no usable mesh.
        bool plain;
    } cases[] = {
        {"mixed", mixed, true},
        {"no final line feed", mixed.substr(0, mixed.size() - 1), true},
        {"triangles and a bad index", triangles, true},
        {"a short face", gapOnly, true},
        {"vertex 0", mixed + "f 0 1 2\n", false},
        {"continued line", mixed + "f 1 2 \\\n 3\n", false},
        {"material library", mixed + "mtllib m.mtl\n", false},
        {"no face", "v 1 2 3\nf 1 2\n", false},
        {"no vertex", "f 1 2 3\n", false},
    };
    // No library can be read, so the general reader yields plain faces as well and the two results
    // can be compared.
    const ioObjMaterialSource none = [](const std::string&, std::string&) { return false; };
    for (const Case& c : cases) {
        ioObjData d;
        ioSkipReport expected;
        const bool general = ParseObjBuffer(c.text.data(), c.text.size(), none, "", d, expected, 1);
        // The expected triangles, worked out from the face records of the general reader; the
        // index check that it leaves open is done here.
        std::vector<int> want;
        // The number of vertices in the whole file, not at the face's own line, so a face may name
        // a vertex that comes later.
        const size_t V = d.v.size() / 3;
        for (const ioObjFace& f : d.faces) {
            // The cast turns a negative index into a huge number, so one comparison catches both
            // ends of the range.
            if (size_t(f.v[0]) >= V || size_t(f.v[1]) >= V || size_t(f.v[2]) >= V) {
                ++expected.badIndexFaces;
                expected.Note(f.line);
                continue;
            }
            want.insert(want.end(), {f.v[0], f.v[1], f.v[2]});
            // A negative fourth corner marks a triangle, which is complete at this point.
            if (f.v[3] < 0) continue;
            // The first half of the quad has been stored already; the face is still counted once,
            // like one that was dropped whole.
            if (size_t(f.v[3]) >= V) {
                ++expected.badIndexFaces;
                expected.Note(f.line);
                continue;
            }
            want.insert(want.end(), {f.v[0], f.v[2], f.v[3]});
        }
        for (int threads : {1, 2, 7}) {
            ioObjMesh m;
            ioSkipReport r;
            ASSERT_EQ(ParseObjMesh(c.text.data(), c.text.size(), m, r, threads), c.plain) << c.name;
            if (!c.plain) {
                // A refusal must leave the report empty, or the same problems would be counted
                // again when the general reader takes over.
                EXPECT_FALSE(r.Any()) << c.name;
                continue;
            }
            ASSERT_TRUE(general) << c.name;
            ASSERT_EQ(m.v.size(), d.v.size()) << c.name;
            EXPECT_EQ(std::memcmp(m.v.data(), d.v.data(), d.v.size() * sizeof(float)), 0) << c.name;
            // The number of faces read, including those skipped for a bad index. The triangles are
            // counted apart from it.
            EXPECT_EQ(m.faces, d.faces.size()) << c.name;
            // This has to hold before the next line: corners is a bare array without a size, and
            // want.size() elements are read from it.
            ASSERT_EQ(m.triangles * 3, want.size()) << c.name << " threads " << threads;
            EXPECT_EQ(std::vector<int>(m.corners.get(), m.corners.get() + want.size()), want) << c.name;
            EXPECT_EQ(m.vtWithoutMaterial, d.vtWithoutMaterial) << c.name;
            EXPECT_EQ(r.badIndexFaces, expected.badIndexFaces) << c.name;
            EXPECT_EQ(r.junkLines, expected.junkLines) << c.name;
            EXPECT_EQ(r.shortFaces, expected.shortFaces) << c.name;
            EXPECT_EQ(r.firstProblemLine, expected.firstProblemLine) << c.name;
        }
    }
}

}  // namespace
