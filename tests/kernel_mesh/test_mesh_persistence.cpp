// Save and Load of meshes: exact round trips and corrupt input.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "MeshShapes.h"

namespace {

// ASSERT_ macros return only from this helper, so a caller carries on after a fatal mismatch.
// Values are compared with exact equality, floats included, because a save or a copy must not
// alter a single bit of them.
void ExpectSameMesh(const ReMesh& a, const ReMesh& b)
{
    // The three counts come first and are fatal, since the loops below index b with the counts of
    // a.
    ASSERT_EQ(a.GetNumOfVertices(), b.GetNumOfVertices());
    ASSERT_EQ(a.GetNumOfEdges(), b.GetNumOfEdges());
    ASSERT_EQ(a.GetNumOfFaces(), b.GetNumOfFaces());
    for (int i = 0; i < a.GetNumOfVertices(); ++i) {
        const ReVertex &x = a.GetVertexAt(i), &y = b.GetVertexAt(i);
        ASSERT_EQ(x.X(), y.X());
        ASSERT_EQ(x.Y(), y.Y());
        ASSERT_EQ(x.Z(), y.Z());
        ASSERT_EQ(x.m_dwFlag, y.m_dwFlag);
        ASSERT_EQ(x.GetColor(), y.GetColor());
        ASSERT_EQ(x.m_nID, y.m_nID);
        // The sizes must agree before the element loop; the loop then also requires the edge ids
        // to stand in the same order.
        ASSERT_EQ(x.m_EdgeList.GetSize(), y.m_EdgeList.GetSize());
        for (int k = 0; k < x.m_EdgeList.GetSize(); ++k) ASSERT_EQ(x.m_EdgeList[k], y.m_EdgeList[k]);
        // Both pointers must be null or both set, so that the dereference of y below is valid
        // whenever x has coordinates.
        ASSERT_EQ(x.m_pTexCoord == nullptr, y.m_pTexCoord == nullptr);
        if (x.m_pTexCoord) {
            ASSERT_TRUE(*x.m_pTexCoord == *y.m_pTexCoord);
        }
        // The parent must be b itself: a pointer carried over from a would leave the vertices tied
        // to another mesh.
        ASSERT_EQ(y.GetParentMesh(), &b);
    }
    for (int i = 0; i < a.GetNumOfEdges(); ++i) {
        const ReEdge &x = a.GetEdgeAt(i), &y = b.GetEdgeAt(i);
        ASSERT_EQ(x.m_dwFlag, y.m_dwFlag);
        ASSERT_EQ(x.m_nID, y.m_nID);
        ASSERT_EQ(x.m_nVertexID[0], y.m_nVertexID[0]);
        ASSERT_EQ(x.m_nVertexID[1], y.m_nVertexID[1]);
        ASSERT_EQ(x.m_nFaceID[0], y.m_nFaceID[0]);
        ASSERT_EQ(x.m_nFaceID[1], y.m_nFaceID[1]);
    }
    for (int i = 0; i < a.GetNumOfFaces(); ++i) {
        const ReTriangle &x = a.GetFaceAt(i), &y = b.GetFaceAt(i);
        ASSERT_EQ(x.m_dwFlag, y.m_dwFlag);
        ASSERT_EQ(x.m_nID, y.m_nID);
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(x.m_nVertexID[k], y.m_nVertexID[k]);
            ASSERT_EQ(x.m_nEdgeID[k], y.m_nEdgeID[k]);
            ASSERT_EQ(x.m_Normal[k], y.m_Normal[k]);
        }
    }
    EXPECT_EQ(a.GetManifoldTag(), b.GetManifoldTag());
    EXPECT_EQ(a.m_bNormalOutward, b.m_bNormalOutward);
    EXPECT_EQ(a.m_nTextureShown, b.m_nTextureShown);
    EXPECT_EQ(a.HasTopology(), b.HasTopology());
    ASSERT_EQ(a.m_TextureRecords.size(), b.m_TextureRecords.size());
    for (size_t i = 0; i < a.m_TextureRecords.size(); ++i) {
        const MeshTextureRecord &x = a.m_TextureRecords[i], &y = b.m_TextureRecords[i];
        EXPECT_EQ(x.m_strImagePath, y.m_strImagePath);
        ASSERT_EQ(x.m_nWidth, y.m_nWidth);
        ASSERT_EQ(x.m_nHeight, y.m_nHeight);
        ASSERT_EQ(x.m_pPixels == nullptr, y.m_pPixels == nullptr);
        if (x.m_pPixels != nullptr) {
            // A shared buffer would pass the content check on the next line, so the pointers
            // themselves must differ. The length is three bytes per pixel.
            EXPECT_NE(x.m_pPixels, y.m_pPixels);
            EXPECT_TRUE(std::equal(x.m_pPixels, x.m_pPixels + x.m_nWidth * x.m_nHeight * 3, y.m_pPixels));
        }
    }
    EXPECT_EQ(a.GetName(), b.GetName());
    EXPECT_EQ(a.GetColor(), b.GetColor());
}

ReMesh MakeSample()
{
    ReMesh m;
    shapes::MakeSphere(m, 7, 9);
    // Edges must exist before edge 6 is flagged below, and they are built while face 5 is still
    // live.
    m.CalculateEdgesFromFacesAndVertices(nullptr, true);
    m.SetName(L"scan \u00e9 1");
    m.SetColor(10, 20, 30);
    m.m_nTextureShown = 1;
    m.SetNormalOutward();
    m.GetVertexAt(3).SetColor(1, 2, 3);
    m.GetVertexAt(3).m_dwFlag |= RE_ELEM_SELECTED;
    VertexTexCoord_s* t = m.GetVertexAt(4).GetOrCreateTexCoord();
    t->u = 0.125f;
    t->v = 0.5f;
    t->texture = 2;
    t->extraTextures.Add(3);
    t->extraCoords.Add(0.25f);
    t->extraCoords.Add(0.75f);
    m.GetFaceAt(5).SetDeleted(1);
    m.GetEdgeAt(6).m_dwFlag |= RE_ELEM_SELECTED;
    MeshTextureRecord tex;
    tex.m_strImagePath = L"scan0.bmp";
    // One row of two pixels at three bytes each makes six bytes, the same 2 * 1 * 3 that
    // ExpectSameMesh compares.
    tex.SetPixels(new unsigned char[6]{1, 2, 3, 4, 5, 6}, 2, 1);
    m.m_TextureRecords.push_back(std::move(tex));
    m.m_TextureRecords.emplace_back();  // the list always ends with an empty record
    m.m_dwFlag |= RE_FLAG_TEXTURED;
    return m;
}

}  // namespace

TEST(MeshPersistence, RoundTripIsExact)
{
    const ReMesh m = MakeSample();
    ReArchiveWriter w;
    ReSaveObject(w, m);
    ReArchiveReader r(w.Buffer());
    std::unique_ptr<ReObject> obj(ReLoadObject(r));
    ASSERT_TRUE(obj);
    // The static_cast on the next line checks nothing at run time, so the type has to be
    // established here first.
    ASSERT_EQ(obj->GetObjectType(), OT_MESH);
    ExpectSameMesh(m, static_cast<const ReMesh&>(*obj));
    // Load must consume exactly what was saved; bytes left over would mean that the two disagree
    // about the layout.
    EXPECT_TRUE(r.AtEnd());
    // Copies carry the texture images too, in buffers of their own.
    ReMesh copy(m);
    ExpectSameMesh(m, copy);
    // ExpectSameMesh does not compare the flags of the mesh itself, so this one is checked
    // separately.
    EXPECT_TRUE(copy.TestFlag(RE_FLAG_TEXTURED));

    ReMesh empty;
    ReArchiveWriter w2;
    ASSERT_EQ(empty.Save(w2), 1);
    ReArchiveReader r2(w2.Buffer());
    ReMesh back;
    ASSERT_EQ(back.Load(r2), 1);
    ExpectSameMesh(empty, back);
}

TEST(MeshPersistence, TruncatedOrCorruptDataFailsCleanly)
{
    const ReMesh m = MakeSample();
    ReArchiveWriter w;
    ASSERT_EQ(m.Save(w), 1);
    const std::vector<std::uint8_t>& bytes = w.Buffer();
    // The cuts run from no data at all, through breaks in the middle, to a single missing last
    // byte. The size_t casts give the braced list one element type, which it needs.
    for (size_t cut : {size_t(0), size_t(3), bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
        ReArchiveReader r(bytes.data(), cut);
        ReMesh back;
        EXPECT_EQ(back.Load(r), 0) << cut;
        // A failed Load must leave an empty mesh, not the part that was read before the data ran
        // out.
        EXPECT_EQ(back.GetNumOfFaces(), 0);
        EXPECT_EQ(back.GetNumOfVertices(), 0);
    }
    // A face naming a vertex that does not exist is refused.
    ReMesh bad(m);
    // Valid ids end at the vertex count minus one, so this is past the end. Save still returns 1
    // below, which leaves the refusal to Load.
    bad.GetFaceAt(2).m_nVertexID[1] = bad.GetNumOfVertices() + 5;
    ReArchiveWriter wb;
    ASSERT_EQ(bad.Save(wb), 1);
    ReArchiveReader rb(wb.Buffer());
    ReMesh back;
    EXPECT_EQ(back.Load(rb), 0);
    EXPECT_EQ(back.GetNumOfFaces(), 0);
}
