/*
 * Checks VRML import of both the 1.0 and 2.0 styles, and export by reading the written file back.
 * Most input is text handed directly to the buffer reader through the fixture's Read, with meshes
 * landing in the shared model. Because that model keeps its meshes across calls within a test,
 * failed imports are checked by the mesh count staying the same, and a fresh context shows what a
 * single import added. Line breaks in the texts matter: the reader treats some layouts differently
 * depending on where a bracket or brace stands.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "IoTestSupport.h"
#include "io/ioMeshWriters.h"
#include "io/ioTriangleMeshBuilder.h"
#include "io/ioVrmlFile.h"

namespace {

// Returns one 2.0 shape with the point list and the index list each on one line, points first,
// which is the order the reader requires.
std::string FaceSet(const std::string& points, const std::string& index)
{
    return "Shape {\n geometry IndexedFaceSet {\n  coord Coordinate { point [ " + points + " ] }\n  coordIndex [ " + index +
           " ]\n }\n}\n";
}
const std::string kSquare = "0 0 0, 1 0 0, 1 1 0, 0 1 0";

class VrmlFile : public IoFormatTest {
protected:
    // Reads into the fixture's context unless another is given; a test passes its own to see the
    // entities and messages of that import alone.
    int Read(const std::string& text, ioImportContext* c = nullptr)
    {
        ioImportContext& use = c ? *c : ctx;
        return ReadVrmlBuffer(use, text.data(), text.size());
    }
    ReMesh* Mesh(int i) { return model.m_Model.GetMesh(i); }
};

TEST_F(VrmlFile, ShapesFacesAndIndexRules)
{
    const std::string text = "#VRML V2.0 utf8\n" + FaceSet(kSquare, "0, 1, 2, 3, -1, 0, 1, 2, 3, 0, -1") +
                             "# coordIndex [ 9 9 9 -1 ] in a comment\n" + FaceSet("0 0 1, 1 0 1, 0 1 1", "0 1 2 -1");
    ASSERT_EQ(Read(text), 1);
    ASSERT_EQ(model.m_Model.GetNumOfMeshes(), 2);
    // The second face, 0 1 2 3 0, has five corners and adds no vertices. The indices 9 in the
    // comment line would be out of range if they were read.
    EXPECT_EQ(Mesh(0)->GetNumOfVertices(), 4);
    EXPECT_EQ(Mesh(0)->GetNumOfFaces(), 2);  // the quad; the face of five gives nothing
    // The quad 0 1 2 3 is split into (0, 1, 2) and (0, 2, 3), so the last corner of face 1 is
    // vertex 3.
    EXPECT_EQ(Mesh(0)->GetFaceAt(1).m_nVertexID[2], 3);
    EXPECT_EQ(Mesh(1)->GetNumOfFaces(), 1);
    EXPECT_FLOAT_EQ(Mesh(1)->GetVertexAt(0).Z(), 1.0f);
    EXPECT_EQ(ctx.m_vecEntities.size(), 2u);

    // An index at the vertex count, or an index list before its points, fails
    // the whole import and takes back what it added.
    for (const std::string& bad : {FaceSet(kSquare, "0 1 4 -1"),
                                   "Shape { geometry IndexedFaceSet {\ncoordIndex [ 0 1 2 -1 ]\ncoord Coordinate { point [ " +
                                       kSquare + " ] }\n} }\n"}) {
        ioImportContext c;
        c.m_pModel = &model;
        // A good shape comes before the bad one, so there is something to take back: the mesh
        // count must return to 2.
        EXPECT_EQ(Read(FaceSet(kSquare, "0 1 2 -1") + bad, &c), 0);
        EXPECT_EQ(model.m_Model.GetNumOfMeshes(), 2);
        EXPECT_TRUE(c.m_vecEntities.empty());
    }
}

TEST_F(VrmlFile, ListLayoutsAcrossLines)
{
    // The bracket's own line gives no values when the keyword stands alone;
    // a face split over two lines is dropped.
    const std::string text = "Coordinate {\npoint\n[ 9 9 9\n0 0 0, 1 0 0,\n1 1 0, 0 1 0 ]\n}\n"
                             "coordIndex [ 0 1 2 -1\n0 2\n3 -1\n]\n";
    ASSERT_EQ(Read(text), 1);
    // Only face (0, 1, 2) survives, and the fourth point, named by the dropped face alone, does
    // not become a vertex.
    EXPECT_EQ(Mesh(0)->GetNumOfVertices(), 3);
    EXPECT_EQ(Mesh(0)->GetNumOfFaces(), 1);
}

TEST_F(VrmlFile, TexturesOfVrml2AndVrml1)
{
    const unsigned char px[3] = {10, 20, 30};
    ASSERT_TRUE(WriteBmp24((dir / "skin.bmp").wstring().c_str(), px, 1, 1));
    // No such file is written; the path only tells the reader in which folder to look for
    // textures.
    ctx.m_strTexturePath = (dir / "scene.wrl").wstring();
    const std::string uv = "0 0, 1 0, 1 1, 0 1";
    const std::string v2 = "Shape { appearance Appearance { texture ImageTexture { url \"skin.bmp\" } }\n"
                           "geometry IndexedFaceSet {\ncoord Coordinate { point [ " + kSquare + " ] }\n"
                           "texCoord TextureCoordinate { point [ " + uv + " ] }\ncoordIndex [ 0 1 2 -1 0 2 3 -1 ]\n} }\n";
    const std::string v1 = "#VRML V1.0 ascii\nSeparator {\nTexture2 {\n filename \"skin.bmp\"\n}\n"
                           "Coordinate3 { point [ " + kSquare + " ] }\nTextureCoordinate2 { point [ " + uv + " ] }\n"
                           "IndexedFaceSet { coordIndex [ 0 1 2 -1 0 2 3 -1 ] }\n}\n";
    ASSERT_EQ(Read(v2), 1);
    ASSERT_EQ(Read(v1), 1);
    ASSERT_EQ(model.m_Model.GetNumOfMeshes(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Mesh(i)->GetNumOfFaces(), 2) << i;
        ASSERT_EQ(Mesh(i)->m_TextureRecords.size(), 2u) << i;
        ASSERT_NE(Mesh(i)->GetVertexAt(2).GetTexCoord(), nullptr);
        // Corner 2 takes the third coordinate pair, (1, 1), in both file styles.
        EXPECT_FLOAT_EQ(Mesh(i)->GetVertexAt(2).GetTexCoord()->u, 1.0f);
    }
    EXPECT_FALSE(ctx.m_bHasMessage);

    // A texture named outside the model's folder, though it exists, is never
    // opened, and is named.
    const std::string outside = "../" + dir.filename().string() + "/skin.bmp", absolute = (dir / "skin.bmp").string();
    const std::wstring outsideMessage = mgLoadResourceString(kIdsFilesOutsideModelFolder);
    // Each case changes one piece of a text that was read with its texture above; 8 and 16 are the
    // lengths of "skin.bmp" and "IndexedFaceSet {". The last adds a separate texture index list.
    struct Case {
        std::string text;
        std::wstring message;
    } cases[] = {
        {std::string(v2).replace(v2.find("skin.bmp"), 8, "gone.bmp"), L"gone.bmp"},
        {std::string(v2).replace(v2.find("skin.bmp"), 8, outside), outsideMessage + platform::FromUtf8(outside)},
        {std::string(v1).replace(v1.find("skin.bmp"), 8, absolute), outsideMessage + platform::FromUtf8(absolute)},
        {std::string(v1).replace(v1.find("IndexedFaceSet {"), 16, "IndexedFaceSet { textureCoordIndex [ 0 1 2 -1 ]\n"),
         L"The file has texture"},
    };
    for (const Case& k : cases) {
        ioImportContext c;
        c.m_pModel = &model;
        c.m_strTexturePath = ctx.m_strTexturePath;
        // Losing the texture does not fail the import: the mesh arrives plain, with one record and
        // no coordinates, and a message says why.
        ASSERT_EQ(Read(k.text, &c), 1);
        ReMesh* mesh = static_cast<ReMesh*>(c.m_vecEntities.at(0));
        EXPECT_EQ(mesh->m_TextureRecords.size(), 1u);
        EXPECT_EQ(mesh->GetVertexAt(0).GetTexCoord(), nullptr);
        EXPECT_NE(c.m_strMessage.find(k.message), std::wstring::npos)
            << std::string(c.m_strMessage.begin(), c.m_strMessage.end());
    }
}

TEST_F(VrmlFile, SwitchHandsBackTheChosenChild)
{
    // The children differ in face count and in z, so the checks below can tell which one was read.
    // Counting starts at 0, so whichChild 1 means the second.
    const std::string child = "Separator {\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\ncoordIndex [ 0 1 2 -1 ]\n}\n";
    const std::string child2 = "Separator {\npoint [ 0 0 5, 1 0 5, 0 1 5, 1 1 5 ]\ncoordIndex [ 0 1 2 -1 1 3 2 -1 ]\n}\n";
    ASSERT_EQ(Read("Switch {\nwhichChild 1\n" + child + child2 + "}\n"), 1);
    ASSERT_EQ(model.m_Model.GetNumOfMeshes(), 1);
    EXPECT_EQ(Mesh(0)->GetNumOfFaces(), 2);
    EXPECT_FLOAT_EQ(Mesh(0)->GetVertexAt(0).Z(), 5.0f);

    ioImportContext c;
    c.m_pModel = &model;
    // With -1 no child is chosen, and an import that yields no mesh returns 0.
    EXPECT_EQ(Read("Switch {\nwhichChild -1\n" + child + "}\n", &c), 0);
    EXPECT_EQ(Read("Switch\n{\nwhichChild 0\n" + child + "}\n", &c), 0);  // brace on its own line never closes
    // The chosen child has a single point, so index 1 is already out of range.
    EXPECT_EQ(Read("Switch {\nwhichChild 0\nSeparator {\npoint [ 0 0 0 ]\ncoordIndex [ 0 1 2 -1 ]\n}\n}\n", &c), 0);
    EXPECT_EQ(model.m_Model.GetNumOfMeshes(), 1);
}

TEST_F(VrmlFile, WrittenFileReadsBack)
{
    ReMesh* mesh = MakeIndexedMesh({0, 0, 0, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0}, {0, 1, 2, 0, 2, 3});
    mesh->SetShown(1);
    // Colours are written as fractions with two decimals: 128 of 255 gives 0.50 and 64 gives 0.25.
    mesh->SetColor(128, 64, 0);
    model.AddEntityIntoModel(mesh, L"", L"", 0, 1);
    ioExportResult result;
    const std::wstring path = (dir / "plain.wrl").wstring();
    ASSERT_EQ(WriteVrmlFile(model, 1000.0, path, result), 1);
    const std::string text = Slurp(path);
    // Line ends are part of the expected text, so the file must be written with carriage returns
    // on every platform.
    EXPECT_EQ(text.rfind("#VRML V2.0 ascii\r\n\r\nGroup {\r\n\tchildren [\r\n", 0), 0u);
    EXPECT_NE(text.find("diffuseColor 0.50 0.25 0.00\r\n"), std::string::npos);
    // The corner (0.5, 0.5, 0) times the unit factor 1000; reading with 0.001 below brings it back
    // to 0.5.
    EXPECT_NE(text.find("500.00000000 500.00000000 0.00000000,\r\n"), std::string::npos);
    EXPECT_NE(text.find("0, 2, 3, -1,\r\n"), std::string::npos);
    EXPECT_EQ(text.back(), '}');

    CTalvexModel back;
    back.m_ModelProperty.mgInsertEntity(&back.m_Model, nullptr, 0);
    ioImportContext in;
    in.m_pModel = &back;
    in.m_dUnitFactor = 0.001;
    ASSERT_EQ(ReadVrmlFile(in, path), 1);
    ASSERT_EQ(back.m_Model.GetNumOfMeshes(), 1);
    EXPECT_EQ(back.m_Model.GetMesh(0)->GetNumOfFaces(), 2);
    EXPECT_NEAR(back.m_Model.GetMesh(0)->GetVertexAt(2).Y(), 0.5f, 1e-6);
}

TEST_F(VrmlFile, TexturedExportKeepsBitmapBesideTheFile)
{
    const unsigned char px[3] = {10, 20, 30};
    ASSERT_TRUE(WriteBmp24((dir / "skin.bmp").wstring().c_str(), px, 1, 1));
    ctx.m_strTexturePath = (dir / "in.wrl").wstring();
    ASSERT_EQ(Read("Shape { appearance Appearance { texture ImageTexture { url \"skin.bmp\" } }\n"
                   "geometry IndexedFaceSet {\ncoord Coordinate { point [ " + kSquare + " ] }\n"
                   "texCoord TextureCoordinate { point [ 0 0, 1 0, 1 1, 0 1 ] }\ncoordIndex [ 0 1 2 -1 0 2 3 -1 ]\n} }\n"),
              1);
    Mesh(0)->SetShown(1);
    std::filesystem::create_directories(dir / "out");
    ioExportResult result;
    const std::wstring path = (dir / "out" / "tex.wrl").wstring();
    ASSERT_EQ(WriteVrmlFile(model, 1.0, path, result), 1);
    // The bitmap is named after the exported file plus a number, not after the source image.
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "tex_0.bmp"));
    const std::string text = Slurp(path);
    EXPECT_NE(text.find("filename tex_0.bmp\r\n"), std::string::npos);
    // Both faces are textured, so nothing is left for a plain shape after the textured block.
    EXPECT_EQ(text.find("Shape", text.find("Texture2")), std::string::npos);  // no block of remaining faces

    CTalvexModel back;
    back.m_ModelProperty.mgInsertEntity(&back.m_Model, nullptr, 0);
    ioImportContext in;
    in.m_pModel = &back;
    // Points the reader at the output folder, where the exported bitmap lies.
    in.m_strTexturePath = path;
    ASSERT_EQ(ReadVrmlFile(in, path), 1);
    // Two records, as for the textured meshes above, show that the bitmap was found again.
    EXPECT_EQ(back.m_Model.GetMesh(0)->m_TextureRecords.size(), 2u);
    EXPECT_FALSE(in.m_bHasMessage);
}

}  // namespace
