// Spike removal on generated meshes whose spikes are known: a vertex of a
// flat grid pulled far out, and a needle hanging off the grid's border.
#include "MeshShapes.h"

#include "kernel/ReMesh.h"
#include "kernel/algo/MeshSpikes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace shapes;

namespace {

std::vector<int> FacesUsing(const ReMesh& m, const std::vector<int>& vertices)
{
    std::vector<int> faces;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const auto& id = m.GetFaceAt(f).m_nVertexID;
        for (int k = 0; k < 3; ++k)
            if (std::find(vertices.begin(), vertices.end(), id[k]) != vertices.end()) {
                faces.push_back(f);
                break;
            }
    }
    return faces;
}

int LiveFaces(const ReMesh& m)
{
    int n = 0;
    for (int f = 0; f < m.GetNumOfFaces(); ++f)
        n += m.GetFaceAt(f).IsDeleted() ? 0 : 1;
    return n;
}

// A 10 x 10 grid of unit squares; vertex (4, 4) raised by `height`, and a
// needle face from the border edge (0, 0)-(0, 1) to a point 20 units out.
void SpikedGrid(ReMesh& m, float height, int& apex, int& needle)
{
    std::vector<std::array<float, 3>> pts;
    std::vector<Tri> tris;
    AppendGrid(pts, tris, 10, 10);
    apex = 4 * 11 + 4;
    pts[static_cast<std::size_t>(apex)][2] = height;
    needle = static_cast<int>(pts.size());
    pts.push_back({-20.0f, 0.5f, 0.0f});
    tris.push_back({0, needle, 11});
    MakeMesh(m, pts, tris);
    m.CalculateEdgesFromFacesAndVertices();
}

}  // namespace

TEST(MeshSpikes, RemovesTheFacesOfSpikeApexesOnly)
{
    ReMesh m;
    int apex = -1, needle = -1;
    SpikedGrid(m, 30.0f, apex, needle);
    const std::vector<int> expected = FacesUsing(m, {apex, needle});
    ASSERT_EQ(expected.size(), 7u);  // six around the raised vertex, one needle
    const ReSpikeResult r = RemoveMeshSpikes(m, {});
    ASSERT_EQ(r.status, ReSpikeResult::Status::Done) << r.reason;
    EXPECT_EQ(r.removedFaces, expected);
    EXPECT_EQ(r.removedVertices, (std::vector<int>{apex, needle}));
    EXPECT_EQ(LiveFaces(m), 201 - 7);
    for (int f : expected)
        EXPECT_TRUE(m.GetFaceAt(f).IsDeleted());
    // A second pass finds nothing more: the hole's rim is flat.
    EXPECT_EQ(m.RemoveSpikeFaces(), 0);
}

TEST(MeshSpikes, LeavesSmoothAndMildlyBumpySurfacesAlone)
{
    struct Case {
        const char* name;
        float height;  // of the grid's raised vertex (0: no needle either)
    } cases[] = {{"bump of half a cell", 0.5f}, {"bump of two cells", 2.0f}};
    for (const Case& c : cases) {
        ReMesh m;
        int apex = -1, needle = -1;
        SpikedGrid(m, c.height, apex, needle);
        const ReSpikeResult r = RemoveMeshSpikes(m, {});
        ASSERT_EQ(r.status, ReSpikeResult::Status::Done);
        EXPECT_EQ(r.removedFaces, FacesUsing(m, {needle})) << c.name;  // the needle goes, the bump stays
    }
    ReMesh sphere;
    MakeSphere(sphere, 16, 32, 5.0f);
    EXPECT_EQ(sphere.RemoveSpikeFaces(), 0);
    EXPECT_EQ(LiveFaces(sphere), sphere.GetNumOfFaces());
}

// A scanner leaves thin triangles along a scan's border: their sharp tips
// are short, not needles, and stay (a border with many of them must not be
// peeled away round after round).
TEST(MeshSpikes, ShortThinBorderTrianglesStay)
{
    std::vector<std::array<float, 3>> pts;
    std::vector<Tri> tris;
    AppendGrid(pts, tris, 10, 10);
    // Slivers hanging off the border row y = 0: a base of 0.17 at a border
    // vertex and a tip one cell below, a corner of about 10 degrees there.
    for (int i = 0; i < 10; ++i) {
        const float x = static_cast<float>(i);
        pts.push_back({x + 0.17f, 0.0f, 0.0f});
        pts.push_back({x + 0.085f, -1.0f, 0.0f});
        const int base = static_cast<int>(pts.size()) - 2;
        tris.push_back({i, base + 1, base});
    }
    ReMesh m;
    MakeMesh(m, pts, tris);
    m.CalculateEdgesFromFacesAndVertices();
    EXPECT_EQ(m.RemoveSpikeFaces(), 0);
    EXPECT_EQ(LiveFaces(m), m.GetNumOfFaces());
}

TEST(MeshSpikes, RefusesBadParametersAndFacesAndLeavesTheMesh)
{
    ReMesh m;
    int apex = -1, needle = -1;
    SpikedGrid(m, 30.0f, apex, needle);
    ReSpikeParams p;
    for (const double angle : {0.0, -5.0, 360.0}) {
        p.dMaxApexAngle = angle;
        EXPECT_EQ(RemoveMeshSpikes(m, p).status, ReSpikeResult::Status::Refused) << angle;
    }
    p = {};
    p.nRounds = 0;
    EXPECT_EQ(RemoveMeshSpikes(m, p).status, ReSpikeResult::Status::Refused);
    EXPECT_EQ(LiveFaces(m), m.GetNumOfFaces());
    m.GetFaceAt(3).SetThreeVerticesID(0, 1, 9999);
    const ReSpikeResult r = RemoveMeshSpikes(m, {});
    EXPECT_EQ(r.status, ReSpikeResult::Status::Refused);
    EXPECT_TRUE(r.removedFaces.empty());
    EXPECT_EQ(LiveFaces(m), m.GetNumOfFaces());
}
