// Array sizing, element records and copies of ReMesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "MeshShapes.h"
#include "kernel/ReParallel.h"

static int FirstVertexWithWrongEdges(const ReMesh& m);

TEST(MeshArrays, SizingGrowsByPowersOfTwoAndShrinkKeepsCapacity)
{
    struct Step {
        int request, count, capacity;
    };
    const Step steps[] = {{17, 17, 32}, {5, 5, 32}, {32, 32, 32}, {33, 33, 64}, {1, 1, 64}, {0, 0, 0}, {3, 3, 16}, {-2, 0, 0}};
    ReMesh m;
    for (const Step& s : steps) {
        m.SetFaceArraySize(s.request);
        m.SetVertexArraySize(s.request);
        m.ResizeEdgeArray(s.request);
        SCOPED_TRACE(s.request);
        EXPECT_EQ(m.GetNumOfFaces(), s.count);
        EXPECT_EQ(m.GetFaceArrayCapacity(), s.capacity);
        EXPECT_EQ(m.GetVertexArrayCapacity(), s.capacity);
        EXPECT_EQ(m.GetEdgeArrayCapacity(), s.capacity);
        EXPECT_EQ(m.GetNumOfEdges(), s.count);
        EXPECT_EQ(s.capacity == 0, m.m_pFaces == nullptr);
    }
}

TEST(MeshArrays, GrowthKeepsElementsAndTheirOwnedRecords)
{
    ReMesh m;
    m.SetVertexArraySize(3);
    for (int i = 0; i < 3; ++i) {
        ReVertex v(float(i), 2.0f * i, 3.0f * i);
        v.m_nID = i;
        v.m_EdgeList.Add(10 + i);
        v.GetOrCreateTexCoord()->u = 0.5f * i;
        ASSERT_TRUE(m.SetVertexAt(i, v));
    }
    EXPECT_FALSE(m.SetVertexAt(3, ReVertex()));
    EXPECT_FALSE(m.SetVertexAt(-1, ReVertex()));
    m.SetVertexArraySize(100);
    EXPECT_EQ(m.GetVertexArrayCapacity(), 128);
    for (int i = 0; i < 3; ++i) {
        const ReVertex& v = m.GetVertexAt(i);
        EXPECT_EQ(v.X(), float(i));
        EXPECT_EQ(v.Z(), 3.0f * i);
        ASSERT_EQ(v.m_EdgeList.GetSize(), 1);
        EXPECT_EQ(v.m_EdgeList[0], 10 + i);
        ASSERT_NE(v.m_pTexCoord, nullptr);
        EXPECT_EQ(v.m_pTexCoord->u, 0.5f * i);
        EXPECT_EQ(v.GetParentMesh(), &m);
    }
}

TEST(MeshArrays, LargeGrowthSplitOverThreadsConstructsEveryNewElement)
{
    // Counts large enough that new elements are constructed on several
    // threads; growth starts from a partly constructed array whose used
    // elements must survive, and a shrink then regrow keeps the elements.
    const int n = 300001;
    ReMesh m;
    m.m_nBuildThreads = 4;
    m.SetFaceArraySize(7);
    m.SetVertexArraySize(7);
    m.ResizeEdgeArray(7);
    m.GetFaceAt(6).SetThreeVerticesID(1, 2, 3);
    m.GetVertexAt(6).Set(1.0f, 2.0f, 3.0f);
    m.GetEdgeAt(6).SetTwoVerticesID(4, 5);
    m.SetFaceArraySize(n);
    m.SetVertexArraySize(n);
    m.ResizeEdgeArray(n);
    EXPECT_EQ(m.GetFaceAt(6).m_nVertexID[2], 3);
    EXPECT_EQ(m.GetVertexAt(6).Z(), 3.0f);
    EXPECT_EQ(m.GetEdgeAt(6).m_nVertexID[1], 5);
    m.GetFaceAt(n - 1).m_nID = 12;
    m.SetFaceArraySize(3);
    m.SetFaceArraySize(n);
    EXPECT_EQ(m.GetFaceAt(n - 1).m_nID, 12);
    m.GetFaceAt(n - 1).m_nID = -1;
    int bad = 0;
    for (int i = 7; i < n; ++i) {
        const ReTriangle& t = m.GetFaceAt(i);
        const ReVertex& v = m.GetVertexAt(i);
        const ReEdge& e = m.GetEdgeAt(i);
        const bool ok = t.m_nID == -1 && t.m_nVertexID[0] == -1 && t.m_nEdgeID[2] == -1 && t.m_dwFlag == 0 &&
                        t.GetNormal()[2] == 0.0f && t.GetObjectType() == OT_MESHFACE_ELEMENT && v.m_nID == -1 &&
                        v.m_pTexCoord == nullptr && v.m_EdgeList.m_pData == nullptr && v.m_dwFlag == 0 &&
                        e.m_nID == -1 && e.m_nFaceID[1] == -1 && e.GetObjectType() == OT_MESHEDGE_ELEMENT;
        bad += ok ? 0 : 1;
    }
    EXPECT_EQ(bad, 0);

    // Growth past the capacity moves the used elements (on several threads
    // too), with the lists and records they own.
    const int cap = m.GetVertexArrayCapacity();
    for (int i : {6, n / 2, n - 1}) {
        m.GetVertexAt(i).m_EdgeList.Add(i);
        m.GetVertexAt(i).GetOrCreateTexCoord()->u = float(i);
    }
    m.SetVertexArraySize(cap + 1);
    ASSERT_GT(m.GetVertexArrayCapacity(), cap);
    for (int i : {6, n / 2, n - 1}) {
        const ReVertex& v = m.GetVertexAt(i);
        ASSERT_EQ(v.GetNumOfEdges(), 1) << i;
        EXPECT_EQ(v.GetEdgeIDAt(0), i);
        ASSERT_NE(v.GetTexCoord(), nullptr);
        EXPECT_EQ(v.GetTexCoord()->u, float(i));
    }
    EXPECT_EQ(m.GetVertexAt(6).Z(), 3.0f);
    EXPECT_EQ(m.GetVertexAt(cap).m_EdgeList.m_pData, nullptr);
}

// Filling arrays (FillVertexArray, FillFaceArray) leaves the records as
// sizing and then setting each one does, whether the array is fresh, grows
// from used records that own lists and texture records, or grows again over
// records kept by a shrink; every index is filled once, by its part.
TEST(MeshArrays, FillingEqualsSizingThenSettingEveryRecord)
{
    const int n = 300001, threads = 4;
    const auto prepare = [](ReMesh& m) {
        m.SetVertexArraySize(7);
        m.SetFaceArraySize(7);
        for (int i = 0; i < 7; ++i) {
            m.GetVertexAt(i).Set(float(i), 1.0f, 2.0f);
            m.GetVertexAt(i).m_EdgeList.Add(40 + i);
            m.GetVertexAt(i).GetOrCreateTexCoord()->u = float(i);
            m.GetFaceAt(i).SetThreeVerticesID(i, i + 1, i + 2);
        }
        m.SetVertexArraySize(3);  // 3 .. 6 stay constructed beyond the count
        m.SetFaceArraySize(3);
    };
    // What a fill sets: the vertex's x, and one flag bit whether the
    // record looked freshly constructed when its fill came.
    const auto setVertex = [](ReVertex& v, int i) {
        const bool fresh = v.m_nID == -1 && v.m_EdgeList.m_pData == nullptr && v.m_pTexCoord == nullptr;
        v.m_nID = i;
        v.SetFlag(0x100, fresh);
    };
    const auto setFace = [](ReTriangle& t, int i) {
        const bool fresh = t.m_nID == -1 && t.m_nVertexID[0] == -1;
        t.m_nID = i;
        t.SetFlag(0x100, fresh);
    };

    for (const int count : {5, n}) {
        SCOPED_TRACE(count);
        ReMesh sized, filled;
        prepare(sized);
        prepare(filled);
        sized.SetVertexArraySize(count);
        sized.SetFaceArraySize(count);
        for (int i = 0; i < count; ++i) {
            setVertex(sized.GetVertexAt(i), i);
            setFace(sized.GetFaceAt(i), i);
        }
        std::vector<std::vector<int>> vertexRuns(threads), faceRuns(threads);  // one list per part
        filled.FillVertexArray(count, threads, [&](int part, int first, int last) {
            vertexRuns[size_t(part)].insert(vertexRuns[size_t(part)].end(), {first, last});
            for (int i = first; i < last; ++i) setVertex(filled.GetVertexArray()[i], i);
        });
        filled.FillFaceArray(count, threads, [&](int part, int first, int last) {
            faceRuns[size_t(part)].insert(faceRuns[size_t(part)].end(), {first, last});
            for (int i = first; i < last; ++i) setFace(filled.GetFaceArray()[i], i);
        });
        ASSERT_EQ(filled.GetNumOfVertices(), count);
        ASSERT_EQ(filled.GetNumOfFaces(), count);
        EXPECT_EQ(filled.GetVertexArrayCapacity(), sized.GetVertexArrayCapacity());
        // Each part's runs tile its own range of indices, in order.
        for (const auto* runs : {&vertexRuns, &faceRuns})
            for (int t = 0; t < threads; ++t) {
                const auto [b, e] = RePartRange(size_t(count), threads, t);
                size_t at = b;
                for (size_t r = 0; r < (*runs)[size_t(t)].size(); r += 2) {
                    EXPECT_EQ(size_t((*runs)[size_t(t)][r]), at);
                    at = size_t((*runs)[size_t(t)][r + 1]);
                }
                EXPECT_EQ(at, e) << "part " << t;
            }
        int differ = 0;
        for (int i = 0; i < count; ++i) {
            const ReVertex &a = sized.GetVertexAt(i), &b = filled.GetVertexAt(i);
            const ReTriangle &f = sized.GetFaceAt(i), &g = filled.GetFaceAt(i);
            const bool same = a.m_nID == b.m_nID && a.m_dwFlag == b.m_dwFlag && a.X() == b.X() &&
                              a.m_EdgeList.GetSize() == b.m_EdgeList.GetSize() &&
                              (a.m_pTexCoord == nullptr) == (b.m_pTexCoord == nullptr) &&
                              (a.GetParentMesh() == &sized) == (b.GetParentMesh() == &filled) && f.m_nID == g.m_nID &&
                              f.m_dwFlag == g.m_dwFlag && f.m_nVertexID[2] == g.m_nVertexID[2];
            differ += same ? 0 : 1;
        }
        EXPECT_EQ(differ, 0);
        // Within the capacity the records kept beyond the count are the old
        // ones; growth past it keeps only the used ones, the rest are fresh.
        const ReVertex& kept = filled.GetVertexAt(4);
        if (count == 5) {
            ASSERT_EQ(kept.m_EdgeList.GetSize(), 1);
            EXPECT_EQ(kept.m_EdgeList[0], 44);
            EXPECT_EQ(kept.m_dwFlag & 0x100, 0u);
        } else {
            EXPECT_EQ(kept.m_EdgeList.GetSize(), 0);
            EXPECT_EQ(kept.m_dwFlag & 0x100, 0x100u);
        }
        EXPECT_EQ(filled.GetVertexAt(1).m_EdgeList[0], 41);
        EXPECT_EQ(filled.GetVertexAt(1).m_dwFlag & 0x100, 0u);
    }
}

TEST(MeshArrays, CopyIsDeepAndOwnsItsRecords)
{
    ReMesh a;
    shapes::MakeSphere(a, 6, 8);
    ASSERT_EQ(a.CalculateEdgesFromFacesAndVertices(), 1);
    a.GetVertexAt(0).GetOrCreateTexCoord()->v = 0.25f;
    ReMesh b(a);
    ASSERT_EQ(b.GetNumOfFaces(), a.GetNumOfFaces());
    ASSERT_EQ(b.GetNumOfEdges(), a.GetNumOfEdges());
    EXPECT_EQ(b.GetFaceAt(3).GetParentMesh(), &b);
    EXPECT_EQ(b.GetVertexAt(3).GetParentMesh(), &b);
    EXPECT_NE(b.GetVertexAt(0).m_pTexCoord, a.GetVertexAt(0).m_pTexCoord);
    b.GetVertexAt(0).Set(9, 9, 9);
    b.GetVertexAt(0).m_EdgeList.Add(12345);
    EXPECT_NE(a.GetVertexAt(0).X(), 9.0f);
    EXPECT_EQ(a.GetVertexAt(0).m_EdgeList.Find(12345), -1);
    EXPECT_TRUE(b.IsClosed());
    EXPECT_TRUE(b.IsKindOf(OT_MESH) && b.IsKindOf(OT_ENTITY) && b.IsKindOf(OT_OBJECT));
    EXPECT_FALSE(b.IsKindOf(OT_SUBMESH));
}

// A swap trades every record (edge lists and pooled texture records with
// them) and each record then answers its new mesh; the meshes keep their
// own colour and handle, and a swap back restores both exactly.
TEST(MeshArrays, SwapRecordsTradesWholeMeshes)
{
    ReMesh a, b;
    a.m_nBuildThreads = 4;
    shapes::MakeGrid(a, 500, 450);  // large enough for several threads
    ASSERT_EQ(a.CalculateEdgesFromFacesAndVertices(), 1);
    a.CreatePooledTexCoords(0, 3);
    a.GetVertexAt(2).GetTexCoord()->u = 0.5f;
    shapes::MakeSphere(b, 6, 8);
    b.m_Color = ReColor(1, 2, 3);
    const ReMesh a0(a), b0(b);
    const std::uint32_t ha = a.GetHandle(), hb = b.GetHandle();

    a.SwapRecords(b);
    const auto same = [](const ReMesh& x, const ReMesh& y) {
        if (x.GetNumOfFaces() != y.GetNumOfFaces() || x.GetNumOfVertices() != y.GetNumOfVertices() ||
            x.GetNumOfEdges() != y.GetNumOfEdges() || x.HasTopology() != y.HasTopology())
            return false;
        for (int v = 0; v < x.GetNumOfVertices(); ++v)
            if (x.GetVertexAt(v).Z() != y.GetVertexAt(v).Z() || x.GetVertexAt(v).m_EdgeList.GetSize() !=
                                                                    y.GetVertexAt(v).m_EdgeList.GetSize())
                return false;
        for (int f = 0; f < x.GetNumOfFaces(); ++f)
            for (int k = 0; k < 3; ++k)
                if (x.GetFaceAt(f).m_nVertexID[k] != y.GetFaceAt(f).m_nVertexID[k] ||
                    x.GetFaceAt(f).m_nEdgeID[k] != y.GetFaceAt(f).m_nEdgeID[k])
                    return false;
        return true;
    };
    EXPECT_TRUE(same(a, b0));
    EXPECT_TRUE(same(b, a0));
    EXPECT_EQ(a.GetHandle(), ha);
    EXPECT_EQ(b.GetHandle(), hb);
    EXPECT_EQ(b.m_Color, ReColor(1, 2, 3));
    for (const ReMesh* m : {&a, &b}) {
        for (int f : {0, m->GetNumOfFaces() - 1}) EXPECT_EQ(m->GetFaceAt(f).GetParentMesh(), m);
        for (int v : {0, m->GetNumOfVertices() - 1}) EXPECT_EQ(m->GetVertexAt(v).GetParentMesh(), m);
    }
    ASSERT_GT(b.GetNumOfEdges(), 0);
    EXPECT_EQ(ReMesh::OwnerOfEdge(&b.GetEdgeAt(b.GetNumOfEdges() - 1)), &b);
    EXPECT_EQ(FirstVertexWithWrongEdges(b), -1);
    EXPECT_EQ(b.GetVertexAt(2).GetTexCoord()->u, 0.5f);

    a.SwapRecords(b);
    EXPECT_TRUE(same(a, a0));
    EXPECT_TRUE(same(b, b0));
    EXPECT_EQ(a.GetFaceAt(7).GetParentMesh(), &a);
    EXPECT_EQ(ReMesh::OwnerOfEdge(&a.GetEdgeAt(0)), &a);
}

// Records from the mesh's block: each vertex its own, surviving growth and
// moves between vertices; copies own theirs; a freed one lets go of its
// arrays; the sanitizer build checks nothing leaks or is freed twice.
TEST(MeshArrays, PooledTextureRecordsBehaveAsOwnedOnes)
{
    ReMesh m;
    m.SetVertexArraySize(50);
    m.GetVertexAt(3).GetOrCreateTexCoord()->extraTextures.Add(7);  // replaced below
    m.CreatePooledTexCoords(-5, 60);                                // clamped to [0, 50)
    m.CreatePooledTexCoords(48, 10);                                // two more, from a second block
    for (int i = 0; i < 50; ++i) {
        VertexTexCoord_s* tc = m.GetVertexAt(i).GetTexCoord();
        ASSERT_NE(tc, nullptr);
        EXPECT_TRUE(tc->m_bPooled);
        EXPECT_EQ(tc->texture, -1);
        EXPECT_EQ(tc->extraTextures.GetSize(), 0);
        tc->u = float(i);
        tc->texture = SHORT(i % 3);
        for (int k = 0; k < i % 4; ++k) tc->extraCoords.Add(0.5f * k);  // arrays of their own
    }
    std::vector<VertexTexCoord_s*> distinct;
    for (int i = 0; i < 50; ++i) distinct.push_back(m.GetVertexAt(i).GetTexCoord());
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());

    m.SetVertexArraySize(5000);  // the vertices move; their records go with them
    for (int i = 0; i < 50; ++i) {
        ASSERT_NE(m.GetVertexAt(i).GetTexCoord(), nullptr);
        EXPECT_EQ(m.GetVertexAt(i).GetTexCoord()->u, float(i));
        EXPECT_EQ(m.GetVertexAt(i).GetTexCoord()->extraCoords.GetSize(), i % 4);
    }
    ReVertex copy(m.GetVertexAt(7));
    ASSERT_NE(copy.GetTexCoord(), nullptr);
    EXPECT_FALSE(copy.GetTexCoord()->m_bPooled);
    EXPECT_EQ(*copy.GetTexCoord(), *m.GetVertexAt(7).GetTexCoord());
    *m.GetVertexAt(8).GetTexCoord() = *copy.GetTexCoord();  // assigning keeps the target in the block
    EXPECT_TRUE(m.GetVertexAt(8).GetTexCoord()->m_bPooled);
    EXPECT_EQ(m.GetVertexAt(8).GetTexCoord()->u, 7.0f);
    m.GetVertexAt(9) = std::move(m.GetVertexAt(10));
    EXPECT_EQ(m.GetVertexAt(9).GetTexCoord()->u, 10.0f);
    EXPECT_EQ(m.GetVertexAt(10).GetTexCoord(), nullptr);
    m.GetVertexAt(11).FreeTexCoord();
    EXPECT_EQ(m.GetVertexAt(11).GetTexCoord(), nullptr);
    m.GetVertexAt(11).GetOrCreateTexCoord()->u = 1.5f;  // an owned one in its place
    EXPECT_FALSE(m.GetVertexAt(11).GetTexCoord()->m_bPooled);

    ReMesh b(m);
    EXPECT_FALSE(b.GetVertexAt(12).GetTexCoord()->m_bPooled);
    EXPECT_EQ(b.GetVertexAt(12).GetTexCoord()->u, 12.0f);
    m.SetVertexArraySize(0);  // frees the vertices and their blocks
    m.SetVertexArraySize(4);
    EXPECT_EQ(m.GetVertexAt(2).GetTexCoord(), nullptr);
    m.CreatePooledTexCoords(0, 4);
    EXPECT_TRUE(m.GetVertexAt(3).GetTexCoord()->m_bPooled);
    EXPECT_EQ(b.GetVertexAt(49).GetTexCoord()->extraCoords.GetSize(), 1);
}

// Triangles keep their mesh as a handle and edges keep none (the mesh is
// found by the edge's address): both must still reach the right mesh after
// copies and growth, and nothing once the record is outside its mesh.
TEST(MeshArrays, TrianglesAndEdgesReachTheirOwnMesh)
{
    auto distance = [](const ReMesh& m, const ReEdge& e) {
        const ReVertex& a = m.GetVertexAt(e.m_nVertexID[0]);
        const ReVertex& b = m.GetVertexAt(e.m_nVertexID[1]);
        const double dx = double(a.X()) - b.X(), dy = double(a.Y()) - b.Y(), dz = double(a.Z()) - b.Z();
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    auto wrongLengths = [&](const ReMesh& m, int upTo = -1) {
        int wrong = 0;
        for (int e = 0; e < (upTo < 0 ? m.GetNumOfEdges() : upTo); ++e)
            wrong += m.GetEdgeAt(e).Length() == distance(m, m.GetEdgeAt(e)) ? 0 : 1;
        return wrong;
    };
    ReMesh a;
    shapes::MakeSphere(a, 6, 8, 2.0f);
    ASSERT_EQ(a.CalculateEdgesFromFacesAndVertices(), 1);
    EXPECT_EQ(wrongLengths(a), 0);
    EXPECT_GT(a.GetEdgeAt(0).Length(), 0.0);

    // A copy's records answer the copy: moving one of its vertices changes
    // its edges' lengths and its faces' normals, not the original's.
    ReMesh b(a);
    ASSERT_NE(a.GetHandle(), b.GetHandle());
    EXPECT_EQ(b.GetFaceAt(0).GetParentMesh(), &b);
    const int v = b.GetEdgeAt(0).m_nVertexID[0];
    b.GetVertexAt(v).Set(5, 5, 5);
    EXPECT_EQ(wrongLengths(b), 0);
    EXPECT_NE(b.GetEdgeAt(0).Length(), a.GetEdgeAt(0).Length());
    for (int f = 0; f < b.GetNumOfFaces(); ++f) {
        ReTriangle& t = b.GetFaceAt(f);
        if (t.GetVertexIndex(v) < 0) continue;
        const ReVector<float> before = a.GetFaceAt(f).GetNormal();
        t.CalculateNormal();
        EXPECT_NE(t.GetNormal()[0], before[0]);
        a.GetFaceAt(f).CalculateNormal();
        EXPECT_EQ(a.GetFaceAt(f).GetNormal()[0], before[0]);
        break;
    }

    // Growth moves the edges: they still find their mesh; new ones have no ends.
    const int ne = a.GetNumOfEdges();
    a.ResizeEdgeArray(a.GetEdgeArrayCapacity() + 1);
    EXPECT_EQ(wrongLengths(a, ne), 0);
    EXPECT_EQ(a.GetEdgeAt(ne).Length(), 0.0);
    a.ResizeEdgeArray(ne);
    EXPECT_EQ(wrongLengths(a), 0);

    // Records outside every mesh's array: an edge has no mesh, a triangle
    // keeps its own until that mesh is gone, even when its slot is reused.
    const ReEdge loose = a.GetEdgeAt(0);
    EXPECT_EQ(loose.Length(), 0.0);
    ReTriangle kept;
    {
        ReMesh gone;
        shapes::MakeSphere(gone, 3, 4);
        kept = gone.GetFaceAt(1);
        EXPECT_EQ(kept.GetParentMesh(), &gone);
        EXPECT_GT(kept.TriangleArea(), 0.0);
    }
    EXPECT_EQ(kept.GetParentMesh(), nullptr);
    EXPECT_EQ(kept.TriangleArea(), 0.0);
    std::vector<std::unique_ptr<ReMesh>> many;
    for (int i = 0; i < 3000; ++i) {  // past several blocks of handles
        many.push_back(std::make_unique<ReMesh>());
        many.back()->AddVertex(RePoint<float>(0, 0, 0));
        many.back()->AddVertex(RePoint<float>(float(i), 0, 0));
        many.back()->AddVertex(RePoint<float>(0, 1, 0));
        many.back()->AddFace(0, 1, 2);
    }
    EXPECT_EQ(kept.GetParentMesh(), nullptr);
    int strays = 0;
    for (int i = 0; i < 3000; ++i) {
        const ReTriangle& t = many[std::size_t(i)]->GetFaceAt(0);
        strays += t.GetParentMesh() == many[std::size_t(i)].get() && t.TriangleArea() == 0.5 * i ? 0 : 1;
    }
    EXPECT_EQ(strays, 0);
}

// Meshes made and dropped on several threads at once each get a handle of
// their own, which their triangles resolve while the others come and go.
TEST(MeshArrays, HandlesStayDistinctAcrossThreads)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong] {
            std::vector<std::unique_ptr<ReMesh>> alive;
            for (int i = 0; i < 2000; ++i) {
                alive.push_back(std::make_unique<ReMesh>());
                alive.back()->SetFaceArraySize(1);
                alive.back()->GetFaceAt(0).SetParentMesh(alive.back().get());
                if (i % 3 == 0) alive.erase(alive.begin() + i % int(alive.size()));
                for (const auto& m : alive)
                    if (m->GetFaceAt(0).GetParentMesh() != m.get()) ++wrong;
                if (alive.size() > 50) alive.erase(alive.begin(), alive.begin() + 25);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Every vertex's edge list against the edges that name the vertex, counted
// from the edge array: -1 when they agree, else the first vertex that differs.
static int FirstVertexWithWrongEdges(const ReMesh& m)
{
    std::vector<std::vector<int>> expected(static_cast<size_t>(m.GetNumOfVertices()));
    for (int e = 0; e < m.GetNumOfEdges(); ++e)
        for (int v : m.GetEdgeAt(e).m_nVertexID) expected[v].push_back(e);
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        const ReVertex& x = m.GetVertexAt(v);
        std::vector<int> got(x.m_EdgeList.begin(), x.m_EdgeList.end());
        std::sort(got.begin(), got.end());
        if (got != expected[v]) return v;
    }
    return -1;
}

TEST(MeshArrays, EdgeListsOfTheBuilderSurviveGrowthCopiesRemovalAndRebuilds)
{
    // The builder's lists share one block of the mesh; each of these steps
    // must leave every list right and the lists of copies independent.  A
    // mesh large enough for several threads and a small one.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ReMesh m;
        m.m_nBuildThreads = threads;
        shapes::MakeGrid(m, threads == 1 ? 6 : 400, threads == 1 ? 5 : 300);
        ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
        EXPECT_EQ(FirstVertexWithWrongEdges(m), -1);

        ReMesh copy(m);
        // A list that grows leaves the block; the copy keeps its own.
        m.GetVertexAt(1).m_EdgeList.Add(777);
        EXPECT_EQ(m.GetVertexAt(1).m_EdgeList[m.GetVertexAt(1).GetNumOfEdges() - 1], 777);
        EXPECT_EQ(copy.GetVertexAt(1).m_EdgeList.Find(777), -1);
        EXPECT_EQ(m.GetVertexAt(2).m_EdgeList.Remove(m.GetVertexAt(2).GetEdgeIDAt(0)), true);
        EXPECT_EQ(FirstVertexWithWrongEdges(copy), -1);

        // Growth past the capacity moves the vertices with their lists.
        const int nV = m.GetNumOfVertices();
        m.SetVertexArraySize(m.GetVertexArrayCapacity() + 1);
        m.SetVertexArraySize(nV);
        ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
        EXPECT_EQ(FirstVertexWithWrongEdges(m), -1);

        // Faces around the first vertex go, and with them that vertex: the
        // edges are built again for fewer vertices than before.
        std::vector<int> around;
        m.GetVertexAt(0).GetAdjacentFacesID(around);
        for (int f : around) m.GetFaceAt(f).SetDeleted(1);
        ASSERT_EQ(m.DeleteBadTriangles(), int(around.size()));
        ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
        const int kept = m.GetNumOfVertices();
        ASSERT_LT(kept, nV);
        EXPECT_EQ(FirstVertexWithWrongEdges(m), -1);
        // Vertices beyond the count keep nothing of a block the mesh let go.
        m.SetVertexArraySize(nV);
        for (int v = kept; v < nV; ++v)
            EXPECT_FALSE(m.GetVertexAt(v).m_EdgeList.m_bPooled && m.GetVertexAt(v).GetNumOfEdges() > 0) << v;
        m.SetVertexArraySize(kept);

        // The copy is unharmed by all of it, and copies of the copy too,
        // whose lists share a block of their own: one that grows leaves it.
        ReMesh again(copy);
        copy.SetVertexArraySize(0);
        EXPECT_EQ(FirstVertexWithWrongEdges(again), -1);
        const int before = again.GetVertexAt(4).GetNumOfEdges();
        again.GetVertexAt(4).m_EdgeList.Add(555);
        EXPECT_EQ(again.GetVertexAt(4).GetEdgeIDAt(before), 555);
        EXPECT_EQ(again.GetVertexAt(5).m_EdgeList.Find(555), -1);
        ReMesh third(again);
        EXPECT_EQ(third.GetVertexAt(4).GetNumOfEdges(), before + 1);
    }
}

TEST(MeshArrays, ShortListGrowsInStepsOfEight)
{
    ShortList<int> l;
    for (int i = 0; i < 8; ++i) l.Add(i);
    EXPECT_EQ(l.m_nCapacity, 8);
    l.Add(8);
    EXPECT_EQ(l.m_nCapacity, 16);
    l.SetSize(13);
    l.ShrinkToFit();
    EXPECT_EQ(l.m_nCapacity, 13);
    l.Add(99);
    EXPECT_EQ(l.m_nCapacity, 16);
    EXPECT_EQ(l[13], 99);
    EXPECT_EQ(l[10], 0);  // grown by SetSize: zero
    l.InsertAt(500, 7);   // beyond the count: appends
    EXPECT_EQ(l[l.GetSize() - 1], 7);
    ShortList<int> fresh;
    fresh.SetSize(5);
    EXPECT_EQ(fresh.m_nCapacity, 5);
    EXPECT_EQ(fresh[4], 0);
    ShortList<int> eight;
    for (int i = 0; i < 8; ++i) eight.Add(i);
    eight.SetSize(10);
    EXPECT_EQ(eight.m_nCapacity, 16);
    EXPECT_EQ(eight[7], 7);
    EXPECT_EQ(eight[9], 0);
    // A 16-bit count cannot pass 32767: adding stops there instead of wrapping.
    ShortList<int> full;
    full.SetSize(32767);
    EXPECT_EQ(full.Add(1), -1);
    EXPECT_EQ(full.GetSize(), 32767);
}

TEST(MeshRecords, TriangleFlipKeepsEdgesWithTheirCorners)
{
    ReMesh m;
    shapes::MakeGrid(m, 2, 2);
    ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(), 1);
    ReTriangle& t = m.GetFaceAt(0);
    const ReVector<float> n = t.GetNormal();
    t.Flip();
    for (int k = 0; k < 3; ++k) {
        const ReEdge& e = m.GetEdgeAt(t.m_nEdgeID[k]);
        EXPECT_TRUE(e.IsVertexOnEdge(t.m_nVertexID[k]) && e.IsVertexOnEdge(t.m_nVertexID[(k + 1) % 3])) << k;
    }
    EXPECT_EQ(t.GetNormal()[2], -n[2]);
    EXPECT_EQ(t.GetOppositeVertexAccordEdge(t.m_nEdgeID[0]), t.m_nVertexID[2]);
    EXPECT_EQ(t.GetOppositeEdgeAccordVer(t.m_nVertexID[0]), t.m_nEdgeID[1]);
    EXPECT_EQ(t.GetOppositeVertexAccordEdge(-7), -1);
    EXPECT_NEAR(t.TriangleArea(), 0.5, 1e-12);
}

TEST(MeshArrays, ClearingAFlagOnSeveralThreadsReachesEveryElementAndKeepsOthers)
{
    // Sizes unequal and not multiples of the thread count, so every range
    // boundary of the split is crossed.
    for (int threads : {1, 3, 4}) {
        SCOPED_TRACE(threads);
        ReMesh m;
        m.m_nBuildThreads = threads;
        m.SetVertexArraySize(1001);
        m.ResizeEdgeArray(2003);
        m.SetFaceArraySize(1502);
        const DWORD keep = 0x1000;
        for (int i = 0; i < m.GetNumOfVertices(); ++i) m.GetVertexAt(i).m_dwFlag = RE_ELEM_SELECTED | keep;
        for (int i = 0; i < m.GetNumOfEdges(); ++i) m.GetEdgeAt(i).m_dwFlag = RE_ELEM_SELECTED | keep;
        for (int i = 0; i < m.GetNumOfFaces(); ++i) m.GetFaceAt(i).m_dwFlag = RE_ELEM_SELECTED | keep;
        m.ClearSelectedFlag();
        int wrong = 0;
        for (int i = 0; i < m.GetNumOfVertices(); ++i) wrong += m.GetVertexAt(i).m_dwFlag != keep;
        for (int i = 0; i < m.GetNumOfEdges(); ++i) wrong += m.GetEdgeAt(i).m_dwFlag != keep;
        for (int i = 0; i < m.GetNumOfFaces(); ++i) wrong += m.GetFaceAt(i).m_dwFlag != keep;
        EXPECT_EQ(wrong, 0);
    }
}

// The box of the live vertices against a plain scan of the rule: each
// coordinate's bound starts at the first live vertex and takes a later
// value only when it is strictly beyond; a NaN on the first live vertex
// stays, later ones are passed over.  Infinities, signed zeros, deleted
// vertices (also the first) and whole axes of NaN, on one thread and many.
TEST(MeshArrays, BoxOfTheLiveVerticesFollowsTheFirstVertexRule)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float pool[] = {0.0f, -0.0f, 1.5f, -2.25f, 1e30f, -1e30f, inf, -inf, nan, 7.0f, -7.0f, 3.0f};
    unsigned seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 40; ++round) {
        const int n = round < 20 ? 1 + int(next() % 40) : 250000 + int(next() % 1000);
        ReMesh m;
        m.SetVertexArraySize(n);
        for (int i = 0; i < n; ++i) {
            float p[3];
            for (float& x : p) x = next() % 4 == 0 ? pool[next() % 12] : float(int(next() % 2001) - 1000) / 8.0f;
            if (round % 5 == 1) p[1] = nan;  // a whole axis without a number
            m.GetVertexAt(i).Set(p[0], p[1], p[2]);
            if (next() % 7 == 0 || (round % 3 == 0 && i == 0)) m.GetVertexAt(i).SetDeleted(1);
        }
        bool any = false;
        double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, first[3] = {0, 0, 0};
        bool has[3] = {false, false, false};
        for (int i = 0; i < n; ++i) {
            const ReVertex& v = m.GetVertexAt(i);
            if (v.IsDeleted()) continue;
            for (int k = 0; k < 3; ++k) {
                const double x = v[k];
                if (!any) first[k] = x;
                if (std::isnan(x)) continue;
                if (!has[k] || x < lo[k]) lo[k] = x;
                if (!has[k] || x > hi[k]) hi[k] = x;
                has[k] = true;
            }
            any = true;
        }
        for (int k = 0; k < 3; ++k)
            if (std::isnan(first[k])) lo[k] = hi[k] = first[k];
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << threads << " threads");
            m.m_nBuildThreads = threads;
            m.CalculateBox();
            if (!any) {
                EXPECT_TRUE(m.GetMinMaxBox().IsEmpty());
                continue;
            }
            RePoint<double> blo, bhi;
            m.GetMinMaxBox(blo, bhi);
            for (int k = 0; k < 3; ++k) {
                const auto same = [](double a, double b) {
                    return std::isnan(a) ? std::isnan(b) : a == b && std::signbit(a) == std::signbit(b);
                };
                EXPECT_TRUE(same(blo[k], lo[k])) << k << ": " << blo[k] << " " << lo[k];
                EXPECT_TRUE(same(bhi[k], hi[k])) << k << ": " << bhi[k] << " " << hi[k];
            }
        }
    }
}
