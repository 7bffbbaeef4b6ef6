// Splitting a mesh into coloured pieces by several planes, and the entity
// transformer behind the mesh-manipulation page: copies carry a known
// transform, previews are rewritten in place, and the commit writes it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <numbers>
#include <numeric>
#include <set>

#include "addin/CKestoraDocument.h"
#include "addin/ResourceLibrary.h"
#include "talvexres/ResourceIds.h"
#include "common/TalvexModel.h"
#include "kestora/host.h"
#include "kestora/manipulator.h"
#include "meshprep/uiMeshManipulationPage.h"
#include "meshprep/uiMeshSplitPage.h"
#include "tests/support/AddinHarness.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "meshprep/MeshSplitColours.h"
#include "meshprep/MeshSplitPieces.h"
#include "meshprep/mgEntityTransformer.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "view/CDocView.h"
#include "view/uiOpenGLRender.h"
#include "../kernel_meshprep/MeshprepShapes.h"

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("meshsplit", true));

double Area(const ReMesh& m, int f)
{
    const ReTriangle& t = m.GetFaceAt(f);
    const ReVertex& a = m.GetVertexAt(t.m_nVertexID[0]);
    const ReVertex& b = m.GetVertexAt(t.m_nVertexID[1]);
    const ReVertex& c = m.GetVertexAt(t.m_nVertexID[2]);
    const double u[3] = {b.X() - a.X(), b.Y() - a.Y(), b.Z() - a.Z()}, v[3] = {c.X() - a.X(), c.Y() - a.Y(), c.Z() - a.Z()};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

double ListArea(const ReMesh& m, const std::vector<int>& faces)
{
    double s = 0;
    for (int f : faces) s += Area(m, f);
    return s;
}

void Sphere(ReMesh& mesh, int rings = 24)
{
    prep::Pts pts;
    prep::Tris tris;
    prep::BumpySphere(pts, tris, rings, 0.1);
    prep::Fill(mesh, pts, tris);
}

// Pieces that share an edge.
std::set<std::pair<int, int>> Touching(const ReMesh& m, const std::vector<std::vector<int>>& regions)
{
    std::vector<int> of(static_cast<std::size_t>(m.GetNumOfFaces()), -1);
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (int f : regions[r]) of[f] = static_cast<int>(r);
    std::set<std::pair<int, int>> pairs;
    for (int e = 0; e < m.GetNumOfEdges(); ++e) {
        const ReEdge& ed = m.GetEdgeAt(e);
        if (ed.m_nFaceID[0] < 0 || ed.m_nFaceID[1] < 0) continue;
        const int a = of[ed.m_nFaceID[0]], b = of[ed.m_nFaceID[1]];
        if (a >= 0 && b >= 0 && a != b) pairs.insert({std::min(a, b), std::max(a, b)});
    }
    return pairs;
}

}  // namespace

TEST(MeshSplitPieces, TwoPlanesMakeFourPiecesCoveringTheAreaInDifferentColours)
{
    ReMesh mesh;
    Sphere(mesh);
    std::vector<int> all(static_cast<std::size_t>(mesh.GetNumOfFaces()));
    std::iota(all.begin(), all.end(), 0);
    const double area = ListArea(mesh, all);
    const int nv = mesh.GetNumOfVertices();
    const std::vector<RePlane> planes = {RePlane(0, 0, 1, -0.25), RePlane(1, 0, 0, 0.125)};
    std::vector<std::vector<int>> none;
    const SplitPiecesResult r = SplitMeshWithPlanes(mesh, planes, {}, none, {});
    ASSERT_EQ(r.pieces.size(), 4u);  // both planes used, not only the first
    ASSERT_EQ(r.colours.size(), 4u);
    double pieceArea = 0;
    std::size_t faces = 0;
    for (const auto& p : r.pieces) pieceArea += ListArea(mesh, p), faces += p.size();
    EXPECT_EQ(faces, static_cast<std::size_t>(mesh.GetNumOfFaces()));
    EXPECT_NEAR(pieceArea, area, 1e-9 * area * 100);
    // Every new vertex is on one of the planes.
    for (int v = nv; v < mesh.GetNumOfVertices(); ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        const RePoint<double> q(p.X(), p.Y(), p.Z());
        EXPECT_LE(std::min(std::abs(planes[0].SignedDistance(q)), std::abs(planes[1].SignedDistance(q))), 1e-9);
    }
    const auto touching = Touching(mesh, r.pieces);
    EXPECT_FALSE(touching.empty());
    for (const auto& [a, b] : touching) EXPECT_NE(r.colours[a], r.colours[b]) << a << " " << b;
    EXPECT_TRUE(mesh.IsClosed());
}

TEST(MeshSplitPieces, TwoPiecesTakeTheSideColoursAndASubMeshSplitKeepsItsNeighbourWhole)
{
    ReMesh mesh;
    Sphere(mesh);
    // The working region is the upper half (by face centre); the lower half
    // is a neighbouring sub-mesh coloured with entry 0.
    std::vector<int> upper, lower;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        double z = 0;
        for (int v : mesh.GetFaceAt(f).m_nVertexID) z += mesh.GetVertexAt(v).Z();
        (z > 0 ? upper : lower).push_back(f);
    }
    const double area = ListArea(mesh, upper) + ListArea(mesh, lower);
    // A plane x = 0.25 cuts both halves; only the upper one is split.
    std::vector<std::vector<int>> others = {lower};
    const SplitPiecesResult r = SplitMeshWithPlanes(mesh, {RePlane(1, 0, 0, -0.25)}, upper, others, {0});
    ASSERT_EQ(r.pieces.size(), 2u);
    // Positive side entry 0, negative side entry 1; but both touch the
    // neighbour of colour 0, so the positive piece moves off it.
    const auto side = [&](const std::vector<int>& piece) {
        const ReTriangle& t = mesh.GetFaceAt(piece.front());
        double x = 0;
        for (int v : t.m_nVertexID) x += mesh.GetVertexAt(v).X();
        return x / 3 - 0.25 > 0 ? 1 : -1;
    };
    for (std::size_t i = 0; i < 2; ++i) {
        // 0 is the neighbour's, 1 the other piece's.
        EXPECT_EQ(r.colours[i], side(r.pieces[i]) < 0 ? 1 : 2);
    }
    // No face lost and none doubled: the pieces and the neighbour cover the
    // sphere, which is still closed (the neighbour's faces at the cut were
    // split at the new vertices and stayed in it).
    std::vector<int> seen(static_cast<std::size_t>(mesh.GetNumOfFaces()), 0);
    for (const auto& p : r.pieces)
        for (int f : p) ++seen[f];
    for (int f : others[0]) ++seen[f];
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) EXPECT_EQ(seen[f], 1) << f;
    EXPECT_NEAR(ListArea(mesh, r.pieces[0]) + ListArea(mesh, r.pieces[1]) + ListArea(mesh, others[0]), area, 1e-6 * area);
    EXPECT_TRUE(mesh.IsClosed());
}

TEST(MeshSplitColours, PiecesMoveOffTheirNeighboursColours)
{
    // A strip of 18 columns of a grid: column pieces all starting with
    // colour 0; every piece whose neighbour has its colour moves.
    prep::Pts pts;
    prep::Tris tris;
    prep::Grid(pts, tris, 18);
    ReMesh mesh;
    prep::Fill(mesh, pts, tris);
    std::vector<std::vector<int>> regions(18);
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReVertex& a = mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[0]);
        regions[std::min(17, static_cast<int>(a.X() * 18 + 1e-6))].push_back(f);
    }
    // Column 5 belongs to no region: the growth shares it out, so columns 4
    // and 6 still touch through it.
    regions[5].clear();
    std::vector<int> colours(18, 0);
    colours[17] = -1;  // an existing sub-mesh whose colour is outside the table
    const std::vector<int> out = ColourSplitRegions(mesh, regions, 17, colours);
    for (int i = 0; i + 1 < 17; ++i) {
        if (i != 4 && i != 5) {
            EXPECT_NE(out[i], out[i + 1]) << i;
        }
    }
    EXPECT_NE(out[4], out[6]);
    EXPECT_EQ(out[17], -1);
    // Table lookups.
    EXPECT_EQ(PieceColourIndex(ReColor(255, 255, 128)), 1);
    EXPECT_EQ(PieceColourIndex(ReColor(255, 0, 0)), -1);  // entry 16 is never a piece colour
    std::vector<int> all16(16);
    std::iota(all16.begin(), all16.end(), 0);
    std::set<int> everyone(all16.begin(), all16.end());
    EXPECT_EQ(SmallestFreeColourIndex(everyone, all16), -1);
    everyone.erase(3);
    EXPECT_EQ(SmallestFreeColourIndex(everyone, all16), 3);
}

namespace {

struct TransformerFixture : ::testing::Test {
    CTalvexModel model;
    ReMesh* mesh = nullptr;
    ReMesh original;
    void SetUp() override
    {
        mesh = new ReMesh;
        Sphere(*mesh, 8);
        mesh->CalculateBox();
        original = *mesh;
        model.AddEntityIntoModel(mesh, L"Scan", L"", 1, 1);
    }
    void ExpectMapped(const ReMesh& copy, const std::function<std::array<double, 3>(double, double, double)>& f,
                      double tol = 1e-5)
    {
        ASSERT_EQ(copy.GetNumOfVertices(), original.GetNumOfVertices());
        for (int i = 0; i < copy.GetNumOfVertices(); ++i) {
            const ReVertex& s = original.GetVertexAt(i);
            const auto q = f(s.X(), s.Y(), s.Z());
            const ReVertex& v = copy.GetVertexAt(i);
            ASSERT_NEAR(v.X(), q[0], tol);
            ASSERT_NEAR(v.Y(), q[1], tol);
            ASSERT_NEAR(v.Z(), q[2], tol);
        }
    }
    // The same for copy k of the transformer's first entity, as it shows.
    void ExpectCopy(const mgEntityTransformer_c& t, int k,
                    const std::function<std::array<double, 3>(double, double, double)>& f, double tol = 1e-5)
    {
        for (int i = 0; i < original.GetNumOfVertices(); ++i) {
            const ReVertex& s = original.GetVertexAt(i);
            const auto q = f(s.X(), s.Y(), s.Z());
            const RePoint<double> v = t.CopyVertex(0, k, i);
            ASSERT_NEAR(v[0], q[0], tol);
            ASSERT_NEAR(v[1], q[1], tol);
            ASSERT_NEAR(v[2], q[2], tol);
        }
    }
};

}  // namespace

TEST_F(TransformerFixture, MovedCopiesCarryTheirStepsAndArePreviewsUntilCommitted)
{
    mgEntityTransformer_c t;
    t.SetPart(&model, nullptr);
    t.AddPending(mesh);
    const double step[3] = {0.5, -1, 2};
    t.Translate(step, 3, 0);
    ASSERT_EQ(t.CopiesOf(0).size(), 3u);
    EXPECT_EQ(model.m_TempObjects.size(), 3u);
    for (int k = 0; k < 3; ++k)
        ExpectCopy(t, k, [&](double x, double y, double z) {
            return std::array<double, 3>{x + (k + 1) * 0.5, y - (k + 1), z + 2.0 * (k + 1)};
        });
    ExpectMapped(*mesh, [](double x, double y, double z) { return std::array<double, 3>{x, y, z}; }, 0);

    // The copies show the mesh itself under their maps, with the boxes of
    // their vertices.
    const ReEntity* first = t.CopiesOf(0)[0];
    const auto* instance = dynamic_cast<const uiMeshInstance_c*>(first);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->Source(), mesh);
    RePoint<double> lo, hi, mlo, mhi;
    mesh->GetMinMaxBox(mlo, mhi);
    t.CopiesOf(0)[2]->GetMinMaxBox(lo, hi);
    EXPECT_NEAR(lo[0], mlo[0] + 1.5, 1e-6);
    EXPECT_NEAR(hi[2], mhi[2] + 6, 1e-6);
    // A new input gives the same copies new maps.
    const double other[3] = {0, 0, 1};
    t.Translate(other, 3, 1);
    EXPECT_EQ(t.CopiesOf(0)[0], first);
    ExpectCopy(t, 2, [](double x, double y, double z) { return std::array<double, 3>{x, y, z + 3}; });
    // Fewer copies: the third goes, the others stay as they were.
    t.Translate(step, 2, 0);
    EXPECT_EQ(t.CopiesOf(0).size(), 2u);
    EXPECT_EQ(model.m_TempObjects.size(), 2u);
    ExpectCopy(t, 1, [](double x, double y, double z) { return std::array<double, 3>{x, y, z + 2}; });

    // Commit in copies mode: the two copies become entities, the mesh stays.
    t.Commit(1);
    EXPECT_TRUE(model.m_TempObjects.empty());
    ASSERT_EQ(model.m_Model.GetNumOfMeshes(), 3);
    ExpectMapped(*mesh, [](double x, double y, double z) { return std::array<double, 3>{x, y, z}; }, 0);
    ExpectMapped(*model.m_Model.GetMesh(2), [](double x, double y, double z) { return std::array<double, 3>{x, y, z + 2}; });
}

TEST_F(TransformerFixture, RotationScaleAndCommitInPlace)
{
    mgEntityTransformer_c t;
    t.SetPart(&model, nullptr);
    t.AddPending(mesh);
    // A quarter turn about z through (1, 0, 0), twice for copy 2.
    const ReMatrix quarter = ReMatrix::s_GetRotationMatrix(std::acos(-1.0) / 2, ReVector<double>(0, 0, 1));
    t.Rotate(2, RePoint<double>(1, 0, 0), quarter, 0);
    const ReVector<double> turned = quarter.Apply(ReVector<double>(1, 0, 0));
    const double s = turned[1] > 0 ? 1 : -1;  // the kernel's sense of a positive angle
    ExpectCopy(t, 0, [&](double x, double y, double z) {
        return std::array<double, 3>{1 - s * y, s * (x - 1), z};
    });
    ExpectCopy(t, 1, [&](double x, double y, double z) {
        return std::array<double, 3>{2 - x, -y, z};
    });
    // The turned copy's box is the box of its vertices.
    RePoint<double> lo, hi;
    t.CopiesOf(0)[1]->GetMinMaxBox(lo, hi);
    double want[2][3] = {{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}};
    for (int i = 0; i < original.GetNumOfVertices(); ++i)
        for (int d = 0; d < 3; ++d) {
            want[0][d] = std::min(want[0][d], t.CopyVertex(0, 1, i)[d]);
            want[1][d] = std::max(want[1][d], t.CopyVertex(0, 1, i)[d]);
        }
    for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(lo[d], want[0][d], 1e-9);
        EXPECT_NEAR(hi[d], want[1][d], 1e-9);
    }
    // Scale kind 0 by 2 about the mean of the vertices.
    double g[3] = {0, 0, 0};
    for (int i = 0; i < original.GetNumOfVertices(); ++i) {
        const ReVertex& v = original.GetVertexAt(i);
        g[0] += v.X(), g[1] += v.Y(), g[2] += v.Z();
    }
    for (double& c : g) c /= original.GetNumOfVertices();
    t.DiscardPreviews();
    const double two[3] = {2, 2, 2};
    t.Scale(0, two, 1, nullptr, nullptr);
    ASSERT_EQ(t.CopiesOf(0).size(), 1u);
    ExpectCopy(t, 0, [&](double x, double y, double z) {
        return std::array<double, 3>{g[0] + 2 * (x - g[0]), g[1] + 2 * (y - g[1]), g[2] + 2 * (z - g[2])};
    });
    // Commit without copies: the mesh itself is scaled, nothing is added.
    t.Commit(0);
    EXPECT_EQ(model.m_Model.GetNumOfMeshes(), 1);
    EXPECT_TRUE(model.m_TempObjects.empty());
    ExpectMapped(*mesh, [&](double x, double y, double z) {
        return std::array<double, 3>{g[0] + 2 * (x - g[0]), g[1] + 2 * (y - g[1]), g[2] + 2 * (z - g[2])};
    });
}

TEST_F(TransformerFixture, SubMeshMovedAloneBecomesAMeshAndCentreFollowsTheBoxes)
{
    std::vector<int> half;
    for (int f = 0; f < mesh->GetNumOfFaces() / 2; ++f) half.push_back(f);
    auto* sub = new ReSubMesh(half, mesh);
    sub->ConstructTopology();
    sub->CalculateBox();
    model.AddEntityIntoModel(sub, L"", mesh->GetName(), 0, 1);
    mgEntityTransformer_c t;
    t.SetPart(&model, nullptr);
    RePoint<double> c;
    EXPECT_EQ(t.GetCentre(c), 0);
    t.AddPending(sub);
    ASSERT_EQ(t.GetCentre(c), 1);
    RePoint<double> lo, hi;
    sub->GetMinMaxBox(lo, hi);
    EXPECT_NEAR(c[2], 0.5 * (lo[2] + hi[2]), 1e-12);
    const double up[3] = {0, 0, 1};
    t.Translate(up, 1, 0);
    t.Commit(0);
    ASSERT_EQ(model.m_Model.GetNumOfMeshes(), 2);
    const ReMesh* moved = model.m_Model.GetMesh(1);
    EXPECT_EQ(moved->GetNumOfFaces(), static_cast<int>(half.size()));
    moved->GetMinMaxBox(lo, hi);
    RePoint<double> slo, shi;
    sub->GetMinMaxBox(slo, shi);
    EXPECT_NEAR(lo[2], slo[2] + 1, 1e-5);
}

// --- the pages in the headless host ------------------------------------------------

namespace {

class PagesInHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = addin_harness::StartHost();
        part = addin_harness::NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        mesh = new ReMesh;
        Sphere(*mesh, 12);
        addin_harness::AddMeshFeature(*part, mesh, L"Mesh1");
        mesh->Analysis(0);
        original = *mesh;
    }
    // The manipulation page the add-in opened, or null.
    uiMeshManipulationPage_c* ManipulationPage() const
    {
        return static_cast<uiMeshManipulationPage_c*>(
            static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshManipulationPage));
    }
    int Meshes() const { return part->m_ScanModel.m_Model.GetNumOfMeshes(); }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    ReMesh* mesh = nullptr;
    ReMesh original;
    std::string error;
};

}  // namespace

TEST_F(PagesInHost, SplitPageCutsByEverySelectedPlaneIntoColouredSubMeshes)
{
    ASSERT_TRUE(host->RunCommand(L"MeshSplit", &error)) << error;
    auto* page = static_cast<uiMeshSplitPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshSplitPage));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->m_pMesh, mesh);
    ASSERT_TRUE(host->SelectFeature(L"Front Plane", &error)) << error;
    host->PumpMessages();
    ASSERT_EQ(page->m_Planes.size(), 1u);
    EXPECT_EQ(page->m_bPreviewShown, 1);
    ASSERT_TRUE(host->PageOk(&error)) << error;
    // One plane through the centre: two halves, the positive side in entry
    // 0 and the negative side in entry 1; the mesh is hidden behind them.
    const ReModel& model = part->m_ScanModel.m_Model;
    ASSERT_EQ(model.GetNumOfSubMeshes(), 2);
    EXPECT_FALSE(mesh->IsShown());
    for (int i = 0; i < 2; ++i) {
        const ReSubMesh* sub = model.GetSubMesh(i);
        const ReTriangle& t = mesh->GetFaceAt(sub->GetFaceIDAt(0));
        double z = 0;
        for (int v : t.m_nVertexID) z += mesh->GetVertexAt(v).Z();
        EXPECT_EQ(PieceColourIndex(sub->GetColor()), z > 0 ? 0 : 1);
        CComPtr<IKestoraFeature> feature;
        feature.Attach(part->m_FeatureManager.GetEntityFeature(const_cast<ReSubMesh*>(sub)));
        EXPECT_NE(feature, nullptr);
    }
}

TEST_F(PagesInHost, SplitPreviewShowsEachSideOfThePlaneInItsPieceColour)
{
    static constexpr int kWidth = 640, kHeight = 480;
    ASSERT_TRUE(host->SetViewOrientation(L"front", &error)) << error;
    ASSERT_TRUE(host->FitActiveView(&error)) << error;
    ASSERT_TRUE(host->RunCommand(L"MeshSplit", &error)) << error;
    auto* page = static_cast<uiMeshSplitPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshSplitPage));
    ASSERT_NE(page, nullptr);
    struct Rgb {
        int r, g, b;
    };
    auto render = [&] {
        std::vector<std::uint8_t> image;
        EXPECT_TRUE(host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
        auto at = [image](int x, int y) {
            const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
            return Rgb{image[i], image[i + 1], image[i + 2]};
        };
        // A point on the sphere above the centre and one below.
        return std::pair{at(kWidth / 2, kHeight / 2 - 90), at(kWidth / 2, kHeight / 2 + 90)};
    };
    const auto plain = render();
    EXPECT_EQ(0, page->m_bPreviewShown);
    // The top plane: y > 0 is its positive side, shown in entry 0 (pink),
    // the rest in entry 1 (yellow).
    ASSERT_TRUE(host->SelectFeature(L"Top Plane", &error)) << error;
    host->PumpMessages();
    ASSERT_EQ(page->m_Planes.size(), 1u);
    const auto [upper, lower] = render();
    EXPECT_EQ(1, page->m_bPreviewShown);
    EXPECT_GT(upper.r, upper.g + 40) << upper.r << " " << upper.g << " " << upper.b;
    EXPECT_LT(std::abs(upper.g - upper.b), 20) << upper.g << " " << upper.b;
    EXPECT_GT(lower.g, lower.b + 40) << lower.r << " " << lower.g << " " << lower.b;
    EXPECT_LT(std::abs(lower.r - lower.g), 20) << lower.r << " " << lower.g;
    // Without a plane the mesh looks as it did.
    host->ClearSelection();
    host->PumpMessages();
    EXPECT_TRUE(page->m_Planes.empty());
    const auto again = render();
    EXPECT_EQ(0, page->m_bPreviewShown);
    EXPECT_EQ(plain.first.r, again.first.r);
    EXPECT_EQ(plain.first.g, again.first.g);
    EXPECT_EQ(plain.second.b, again.second.b);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// After OK the pieces are drawn as the preview showed them: each side of
// the plane in its piece colour, lit (the mesh itself is hidden).
TEST_F(PagesInHost, SplitPiecesShowInTheirColoursAfterOk)
{
    static constexpr int kWidth = 640, kHeight = 480;
    ASSERT_TRUE(host->SetViewOrientation(L"front", &error)) << error;
    ASSERT_TRUE(host->FitActiveView(&error)) << error;
    ASSERT_TRUE(host->RunCommand(L"MeshSplit", &error)) << error;
    ASSERT_TRUE(host->SelectFeature(L"Top Plane", &error)) << error;
    host->PumpMessages();
    ASSERT_TRUE(host->PageOk(&error)) << error;
    ASSERT_EQ(part->m_ScanModel.m_Model.GetNumOfSubMeshes(), 2);
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
    auto at = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
        return std::array<int, 3>{image[i], image[i + 1], image[i + 2]};
    };
    // Entry 0 (pink) above the plane, entry 1 (yellow) below; a lit face
    // is brighter than the unlit floor of the colour.
    for (const int dx : {0, -60, 60}) {
        const auto upper = at(kWidth / 2 + dx, kHeight / 2 - 90), lower = at(kWidth / 2 + dx, kHeight / 2 + 90);
        EXPECT_GT(upper[0], upper[1] + 40) << dx;
        EXPECT_LT(std::abs(upper[1] - upper[2]), 20) << dx;
        EXPECT_GT(lower[1], lower[2] + 40) << dx;
        EXPECT_LT(std::abs(lower[0] - lower[1]), 20) << dx;
        EXPECT_GT(upper[0] + upper[1] + upper[2], 150) << dx;
    }
}

TEST_F(PagesInHost, SplitPageUsesEverySelectedPlane)
{
    ASSERT_TRUE(host->RunCommand(L"MeshSplit", &error)) << error;
    auto* page = static_cast<uiMeshSplitPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshSplitPage));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(host->SelectFeature(L"Front Plane", &error)) << error;
    ASSERT_TRUE(host->SelectFeature(L"Top Plane", &error)) << error;
    host->PumpMessages();
    ASSERT_EQ(page->m_Planes.size(), 2u);
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_EQ(part->m_ScanModel.m_Model.GetNumOfSubMeshes(), 4);
}

namespace {

// The mesh as the kernel writes it to a file.
std::string MeshBytes(ReMesh* mesh)
{
    std::wstring path;
    ReModel scratch;
    EXPECT_EQ(1, scratch.SaveEntity(mesh, path, 0, 0));
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    return bytes;
}

// A reference plane x = 0.137, off the sphere's vertices, so that it cuts
// faces; its feature name.
std::wstring OffsetPlane(kestora::Host& host)
{
    std::string error;
    std::set<std::wstring> before;
    for (const auto& f : host.Features())
        before.insert(f.name);
    EXPECT_TRUE(host.InsertPlaneThroughPoints({0.137, 0, 0, 0.137, 1, 0, 0.137, 0, 1}, &error)) << error;
    for (const auto& f : host.Features())
        if (f.kind == L"RefPlane" && !before.count(f.name))
            return f.name;
    return {};
}

std::vector<const ReSubMesh*> LiveSubMeshes(const ReModel& model)
{
    std::vector<const ReSubMesh*> out;
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i)
        if (!model.GetSubMesh(i)->IsDeleted())
            out.push_back(model.GetSubMesh(i));
    return out;
}

}  // namespace

// Going back from the step after the split takes the split back: the mesh
// byte for byte, its own sub-mesh's faces, no pieces, and the plane
// selected again, so the same split can be made once more.
TEST_F(PagesInHost, BackFromTheNextStepTakesTheSplitBack)
{
    // A sub-mesh of the mesh's first faces, which the cut goes through.
    std::vector<int> first(40);
    std::iota(first.begin(), first.end(), 0);
    auto* own = new ReSubMesh(first, mesh);
    own->ConstructTopology();
    own->SetShown(1);
    part->m_ScanModel.AddEntityIntoModel(own, L"", mesh->GetName(), 1, 1);
    part->m_FeatureManager.AddEntityFeature(own, mesh, 1);
    const std::wstring plane = OffsetPlane(*host);
    const std::string before = MeshBytes(mesh);
    const int faces = mesh->GetNumOfFaces();
    const ReModel& model = part->m_ScanModel.m_Model;

    ASSERT_TRUE(host->RunCommand(L"MeshSplit", &error)) << error;
    ASSERT_TRUE(host->SelectFeature(plane, &error)) << error;
    host->PumpMessages();
    std::vector<std::size_t> pieceSizes;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(host->PageNext(&error)) << error;
        ASSERT_EQ(ResString(kIdsDecoTitle), host->OpenPageTitle());
        const std::vector<const ReSubMesh*> subs = LiveSubMeshes(model);
        ASSERT_EQ(3u, subs.size());  // the mesh's own and two halves
        EXPECT_FALSE(mesh->IsShown());
        EXPECT_GT(mesh->GetNumOfFaces(), faces);  // faces were cut
        std::vector<std::size_t> sizes;
        for (const ReSubMesh* sub : subs)
            if (sub != own)
                sizes.push_back(sub->GetFaceIDs().size());
        // The second split, after the first was taken back, is the same.
        if (round == 0)
            pieceSizes = sizes;
        else
            EXPECT_EQ(pieceSizes, sizes);

        ASSERT_TRUE(host->PageBack(&error)) << error;
        auto* page = static_cast<uiMeshSplitPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshSplitPage));
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(before == MeshBytes(mesh));
        EXPECT_TRUE(mesh->IsShown());
        ASSERT_EQ(1u, LiveSubMeshes(model).size());
        EXPECT_EQ(first, own->GetFaceIDs());
        EXPECT_EQ(mesh, page->m_pMesh);
        ASSERT_EQ(1u, page->m_Planes.size());
        EXPECT_EQ(plane, page->m_PlaneNames[0]);
    }
    // Back to the split step once more without a record: nothing changes.
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_TRUE(before == MeshBytes(mesh));
}

// A split of a sub-mesh taken back: the sub-mesh the pieces replaced comes
// back with its faces, name and colour, as the step's working entity.
TEST_F(PagesInHost, BackFromTheNextStepBringsTheSplitSubMeshBack)
{
    std::vector<int> upper;
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        if (mesh->GetVertexAt(mesh->GetFaceAt(f).m_nVertexID[0]).Z() > -0.5)
            upper.push_back(f);
    auto* own = new ReSubMesh(upper, mesh);
    own->ConstructTopology();
    own->SetShown(1);
    own->SetColor(ReColor(10, 200, 30));
    part->m_ScanModel.AddEntityIntoModel(own, L"", mesh->GetName(), 1, 1);
    part->m_FeatureManager.AddEntityFeature(own, mesh, 1);
    const std::wstring name = own->GetName();
    own->SetSelected(1);
    const std::wstring plane = OffsetPlane(*host);
    const std::string before = MeshBytes(mesh);
    const ReModel& model = part->m_ScanModel.m_Model;

    ASSERT_TRUE(host->RunCommand(L"MeshSplit", &error)) << error;
    auto* page = static_cast<uiMeshSplitPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshSplitPage));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(own, page->m_pSubMesh);
    ASSERT_TRUE(host->SelectFeature(plane, &error)) << error;
    host->PumpMessages();
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_EQ(ResString(kIdsDecoTitle), host->OpenPageTitle());
    EXPECT_EQ(2u, LiveSubMeshes(model).size());  // the two pieces in its place
    EXPECT_TRUE(before != MeshBytes(mesh));

    ASSERT_TRUE(host->PageBack(&error)) << error;
    page = static_cast<uiMeshSplitPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshSplitPage));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(before == MeshBytes(mesh));
    const std::vector<const ReSubMesh*> subs = LiveSubMeshes(model);
    ASSERT_EQ(1u, subs.size());
    EXPECT_EQ(upper, subs[0]->GetFaceIDs());
    EXPECT_EQ(name, subs[0]->GetName());
    EXPECT_TRUE(subs[0]->GetColor().GetRed() == 10 && subs[0]->GetColor().GetGreen() == 200 && subs[0]->GetColor().GetBlue() == 30);
    EXPECT_EQ(subs[0], page->m_pSubMesh);
    CComPtr<IKestoraFeature> feature;
    feature.Attach(part->m_FeatureManager.GetEntityFeature(const_cast<ReSubMesh*>(subs[0])));
    EXPECT_NE(feature, nullptr);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

TEST_F(PagesInHost, TriadDragsMoveAndTurnThePreviewAndOkWritesTheMove)
{
    ASSERT_TRUE(host->RunCommand(L"MeshManipulate", &error)) << error;
    auto* page = ManipulationPage();
    ASSERT_NE(page, nullptr);
    kestora::TriadState triad;
    ASSERT_TRUE(host->QueryTriad(triad, &error)) << error;
    EXPECT_EQ(triad.size, 80);
    EXPECT_FALSE(triad.visible);  // no entity yet

    ASSERT_TRUE(host->PageSet(L"30006", L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->QueryTriad(triad, &error));
    EXPECT_TRUE(triad.visible);
    RePoint<double> lo, hi;
    mesh->GetMinMaxBox(lo, hi);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(triad.origin[i], 0.5 * (lo[i] + hi[i]), 1e-9);

    // The X arrow dragged by (3, 1, 0): the first event only records where
    // the drag starts, and the move keeps to the arrow's axis.
    const auto o = triad.origin;
    ASSERT_TRUE(host->DragTriad(1, {o, {o[0] + 3, o[1] + 1, o[2]}}, &error)) << error;
    EXPECT_DOUBLE_EQ(page->Value(uiMeshManipulationPage_c::kDeltaX), 3);
    EXPECT_DOUBLE_EQ(page->Value(uiMeshManipulationPage_c::kDeltaY), 0);
    ASSERT_EQ(page->m_Transformer.CopiesOf(0).size(), 1u);
    const ReEntity* preview = page->m_Transformer.CopiesOf(0)[0];
    EXPECT_NEAR(page->m_Transformer.CopyVertex(0, 0, 0)[0], original.GetVertexAt(0).X() + 3, 1e-5);
    ASSERT_TRUE(host->QueryTriad(triad, &error));
    EXPECT_NEAR(triad.origin[0], o[0] + 3, 1e-9);
    // A handle number the triad does not have moves nothing.
    EXPECT_FALSE(host->DragTriad(12, {o, o}, &error));
    // Typing into a delta box moves the preview in place (lengths are typed
    // in the document's millimetres).
    ASSERT_TRUE(host->PageSet(L"30014", L"-2000", &error)) << error;
    EXPECT_EQ(page->m_Transformer.CopiesOf(0)[0], preview);
    EXPECT_NEAR(page->m_Transformer.CopyVertex(0, 0, 0)[1], original.GetVertexAt(0).Y() - 2, 1e-5);

    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_EQ(Meshes(), 1);
    EXPECT_TRUE(part->m_ScanModel.m_TempObjects.empty());
    for (int v = 0; v < mesh->GetNumOfVertices(); v += 7) {
        EXPECT_NEAR(mesh->GetVertexAt(v).X(), original.GetVertexAt(v).X() + 3, 1e-5);
        EXPECT_NEAR(mesh->GetVertexAt(v).Y(), original.GetVertexAt(v).Y() - 2, 1e-5);
    }
}

TEST_F(PagesInHost, RingDragTurnsCopiesAndOkWithoutATransformAddsNothing)
{
    ASSERT_TRUE(host->RunCommand(L"MeshManipulate", &error)) << error;
    auto* page = ManipulationPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(host->PageSet(L"30006", L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30007", L"1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30008", L"3", &error)) << error;
    kestora::TriadState triad;
    ASSERT_TRUE(host->QueryTriad(triad, &error));
    const auto o = triad.origin;
    // A quarter turn clockwise seen from +Z on the Z ring: 3 pi / 2.
    ASSERT_TRUE(host->DragTriad(7, {{o[0] + 1, o[1], o[2]}, {o[0], o[1] - 1, o[2]}}, &error)) << error;
    EXPECT_EQ(page->m_bTranslate, 0);
    EXPECT_NEAR(page->Value(uiMeshManipulationPage_c::kAngleZ), 4.71238898038469, 1e-12);
    ASSERT_EQ(page->m_Transformer.CopiesOf(0).size(), 3u);
    // Three quarter-turn steps about the centre: copy 1 is the half turn.
    const ReVertex& v = original.GetVertexAt(5);
    const RePoint<double> half = page->m_Transformer.CopyVertex(0, 1, 5);
    EXPECT_NEAR(half[0], 2 * o[0] - v.X(), 1e-5);
    EXPECT_NEAR(half[1], 2 * o[1] - v.Y(), 1e-5);
    EXPECT_NEAR(half[2], v.Z(), 1e-5);
    // Back to no turn: OK adds no unmoved copies.
    ASSERT_TRUE(host->PageSet(L"30024", L"0", &error)) << error;
    EXPECT_EQ(page->HasEffectiveTransform(), 0);
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_EQ(Meshes(), 1);
    EXPECT_TRUE(part->m_ScanModel.m_TempObjects.empty());
}

// The copies show the mesh's own drawing under each copy's map: the picture
// matches one drawn with the same copies made as moved and turned meshes.
TEST_F(PagesInHost, CopyPreviewsLookLikeMovedAndTurnedMeshes)
{
    static constexpr int kWidth = 480, kHeight = 360;
    ASSERT_TRUE(host->RunCommand(L"MeshManipulate", &error)) << error;
    auto* page = ManipulationPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(host->PageSet(L"30006", L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30007", L"1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30008", L"3", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30013", L"2500", &error)) << error;  // mm
    ASSERT_TRUE(host->PageSet(L"30014", L"500", &error)) << error;
    ASSERT_TRUE(host->SetViewOrientation(L"isometric", &error)) << error;
    ASSERT_TRUE(host->FitActiveView(&error)) << error;
    auto& temp = part->m_ScanModel.m_TempObjects;
    auto render = [&] {
        std::vector<std::uint8_t> image;
        EXPECT_TRUE(host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
        return image;
    };
    // The same copies as meshes in place of the previews: step k applied
    // k + 1 times to every vertex.
    auto asMeshes = [&](const std::function<void(double*)>& step) {
        const std::list<ReObject*> previews = temp;
        temp.clear();
        std::vector<ReMesh*> made;
        for (int k = 0; k < 3; ++k) {
            auto* copy = new ReMesh(original);
            for (int v = 0; v < copy->GetNumOfVertices(); ++v) {
                const ReVertex& p = original.GetVertexAt(v);
                double q[3] = {p.X(), p.Y(), p.Z()};
                for (int s = 0; s <= k; ++s) step(q);
                copy->GetVertexAt(v).Set(float(q[0]), float(q[1]), float(q[2]));
            }
            copy->ReCalculateFaceNormal();
            copy->CalculateBox();
            copy->SetShown(1);
            part->m_ScanModel.AddTemporaryObject(copy);
            made.push_back(copy);
        }
        const auto image = render();
        for (ReMesh* copy : made) part->m_ScanModel.RemoveTemporaryObject(copy), delete copy;
        for (ReObject* o : previews) part->m_ScanModel.AddTemporaryObject(o);
        return image;
    };
    // Pixels that differ by more than a shade, among those either picture
    // shows in the preview colour (blue above red and green).
    auto compare = [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        ASSERT_EQ(a.size(), b.size());
        int preview = 0, differ = 0;
        for (std::size_t i = 0; i + 3 < a.size(); i += 4) {
            const auto blue = [](const std::uint8_t* p) { return p[2] > p[0] + 40 && p[2] > p[1] + 40; };
            if (!blue(&a[i]) && !blue(&b[i]))
                continue;
            ++preview;
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a[i + c]) - int(b[i + c])) > 6) {
                    ++differ;
                    break;
                }
        }
        EXPECT_GT(preview, kWidth * kHeight / 50);  // the copies are in the picture
        EXPECT_LT(differ, preview / 200 + 1) << differ << " of " << preview;
    };
    ASSERT_EQ(page->m_Transformer.CopiesOf(0).size(), 3u);
    const auto moved = render();
    compare(moved, asMeshes([](double* q) { q[0] += 2.5, q[1] += 0.5; }));

    // Turned copies: a sixth of a turn about z through (2, 0, 0), by the
    // kernel's rotation matrix (row vectors).
    const ReMatrix turn = ReMatrix::s_GetRotationMatrix(std::acos(-1.0) / 3, ReVector<double>(0, 0, 1));
    page->m_Transformer.Rotate(3, RePoint<double>(2, 0, 0), turn, 1);
    ASSERT_EQ(page->m_Transformer.CopiesOf(0).size(), 3u);
    const auto turned = render();
    compare(turned, asMeshes([&](double* q) {
        const double d[3] = {q[0] - 2, q[1], q[2]};
        for (int j = 0; j < 3; ++j) q[j] = (j == 0 ? 2 : 0) + d[0] * turn(0, j) + d[1] * turn(1, j) + d[2] * turn(2, j);
    }));
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_TRUE(temp.empty());
}

// Copies of a large mesh shown small draw a coarse copy of it: where the
// picture shows the preview colour differs from the picture of the same
// copies made as meshes only along the outline (within two pixels), the
// inside is shaded alike, and OK makes the copies where they were drawn.
TEST_F(PagesInHost, SmallCopiesOfALargeMeshShowTheSameOutlineAndOkMakesThemThere)
{
    static constexpr int kWidth = 320, kHeight = 240;
    auto* large = new ReMesh;
    Sphere(*large, 200);
    addin_harness::AddMeshFeature(*part, large, L"Mesh2");
    large->Analysis(0);
    const ReMesh largeOriginal = *large;
    ASSERT_GE(large->GetNumOfFaces(), 100000);
    ASSERT_TRUE(host->RunCommand(L"MeshManipulate", &error)) << error;
    auto* page = ManipulationPage();
    ASSERT_NE(page, nullptr);
    // Far enough apart that the fitted view shows each sphere at about 20
    // pixels across its radius: over 100 faces to a pixel.
    const double step[3] = {5, 2, 1};
    for (const auto& [control, value] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
             {L"30006", L"Mesh2"}, {L"30007", L"1"}, {L"30008", L"3"}, {L"30013", L"5000"}, {L"30014", L"2000"},
             {L"30015", L"1000"}})  // the steps typed in the document's millimetres
        ASSERT_TRUE(host->PageSet(control, value, &error)) << error;
    ASSERT_TRUE(host->SetViewOrientation(L"isometric", &error)) << error;
    ASSERT_TRUE(host->FitActiveView(&error)) << error;
    auto render = [&] {
        std::vector<std::uint8_t> image;
        EXPECT_TRUE(host->RenderActiveDocumentView(0, kWidth, kHeight, image, &error)) << error;
        return image;
    };
    // Twice the fitted size: the copies fill the middle of the picture.
    render();
    ASSERT_TRUE(host->ZoomActiveView(2.0, &error)) << error;
    ASSERT_EQ(page->m_Transformer.CopiesOf(0).size(), 3u);
    uiOpenGLRender_c* renderer = part->m_Views.begin()->second->Renderer();
    ASSERT_NE(renderer, nullptr);
    // The same copies as meshes in place of the previews.
    auto& temp = part->m_ScanModel.m_TempObjects;
    auto asMeshes = [&] {
        const std::list<ReObject*> instances = temp;
        temp.clear();
        std::vector<std::unique_ptr<ReMesh>> made;
        for (int k = 0; k < 3; ++k) {
            made.push_back(std::make_unique<ReMesh>(largeOriginal));
            ReMesh& copy = *made.back();
            for (int v = 0; v < copy.GetNumOfVertices(); ++v) {
                const ReVertex& p = largeOriginal.GetVertexAt(v);
                copy.GetVertexAt(v).Set(float(p.X() + (k + 1) * step[0]), float(p.Y() + (k + 1) * step[1]),
                                        float(p.Z() + (k + 1) * step[2]));
            }
            copy.ReCalculateFaceNormal();
            copy.CalculateBox();
            copy.SetShown(1);
            part->m_ScanModel.AddTemporaryObject(&copy);
        }
        const auto image = render();
        EXPECT_EQ(renderer->m_Stats.coarseInstances, 0);
        for (const auto& copy : made)
            part->m_ScanModel.RemoveTemporaryObject(copy.get());
        for (ReObject* o : instances)
            part->m_ScanModel.AddTemporaryObject(o);
        return image;
    };
    const auto meshes = asMeshes();
    // Coverage of the preview colour (blue above red and green).
    auto covered = [&](const std::vector<std::uint8_t>& image) {
        std::vector<char> mask(static_cast<std::size_t>(kWidth) * kHeight);
        for (std::size_t i = 0; i < mask.size(); ++i) {
            const std::uint8_t* p = &image[4 * i];
            mask[i] = p[2] > p[0] + 40 && p[2] > p[1] + 40;
        }
        return mask;
    };
    const std::vector<char> b = covered(meshes);
    // Cells of a pixel (the copies' share of the budget is ample), then of
    // the largest size (a budget of a few faces).
    for (const double budget : {renderer->m_dPreviewFaceBudget, 10.0}) {
        SCOPED_TRACE(budget);
        renderer->m_dPreviewFaceBudget = budget;
        const auto previews = render();
        EXPECT_EQ(renderer->m_Stats.coarseInstances, 3);
        // The copies of a closed sphere close up: drawn without the faces
        // turned away from the eye.
        EXPECT_EQ(renderer->m_Stats.culledCoarseInstances, 3);
        ASSERT_EQ(previews.size(), meshes.size());
        const std::vector<char> a = covered(previews);
        int inside = 0, shadeDiffers = 0, coverageDiffers = 0, offOutline = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
                if (a[i] && b[i]) {
                    ++inside;
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(int(previews[4 * i + c]) - int(meshes[4 * i + c])) > 24) {
                            ++shadeDiffers;
                            break;
                        }
                }
                if (a[i] == b[i])
                    continue;
                ++coverageDiffers;
                // On the outline: the meshes' picture changes coverage
                // within two pixels.
                bool near = false;
                for (int dy = -2; dy <= 2 && !near; ++dy)
                    for (int dx = -2; dx <= 2 && !near; ++dx) {
                        const int u = x + dx, v = y + dy;
                        near = u >= 0 && v >= 0 && u < kWidth && v < kHeight &&
                               b[static_cast<std::size_t>(v) * kWidth + u] != b[i];
                    }
                offOutline += near ? 0 : 1;
            }
        EXPECT_GT(inside, kWidth * kHeight / 20);  // the copies are in the picture
        EXPECT_EQ(offOutline, 0) << coverageDiffers << " pixels differ";
        EXPECT_LT(coverageDiffers, inside / 20);
        EXPECT_LT(shadeDiffers, inside / 20) << shadeDiffers << " of " << inside;
    }

    // OK in copies mode: three meshes, each the large one moved by its steps.
    ASSERT_TRUE(host->PageOk(&error)) << error;
    ASSERT_EQ(Meshes(), 5);
    std::set<int> steps;
    for (int m = 2; m < 5; ++m) {
        const ReMesh& copy = *part->m_ScanModel.m_Model.GetMesh(m);
        ASSERT_EQ(copy.GetNumOfVertices(), largeOriginal.GetNumOfVertices());
        const int k = static_cast<int>(std::lround((copy.GetVertexAt(0).X() - largeOriginal.GetVertexAt(0).X()) / step[0]));
        steps.insert(k);
        for (int v = 0; v < copy.GetNumOfVertices(); v += 3) {
            const ReVertex &p = largeOriginal.GetVertexAt(v), &q = copy.GetVertexAt(v);
            ASSERT_NEAR(q.X(), p.X() + k * step[0], 1e-5);
            ASSERT_NEAR(q.Y(), p.Y() + k * step[1], 1e-5);
            ASSERT_NEAR(q.Z(), p.Z() + k * step[2], 1e-5);
        }
    }
    EXPECT_EQ(steps, (std::set<int>{1, 2, 3}));
}

// A straight sketch line as the reference: the move goes along it by the
// distance, the turn goes about it by the angle (checked against Rodrigues'
// formula for the line through (1, 0, 0) along (1, 1, 0)).
TEST_F(PagesInHost, ASketchLineAsReferenceMovesAlongItAndTurnsAboutIt)
{
    ASSERT_TRUE(host->StartSpaceSketch(&error)) << error;
    ASSERT_TRUE(host->SketchLine({1, 0, 0, 2, 1, 0}, &error)) << error;
    ASSERT_TRUE(host->EndSketch(&error)) << error;
    const double r = std::sqrt(0.5);
    const double u[3] = {r, r, 0};
    for (bool turn : {false, true}) {
        SCOPED_TRACE(turn ? "turn" : "move");
        const ReMesh before(*mesh);
        ASSERT_TRUE(host->RunCommand(L"MeshManipulate", &error)) << error;
        auto* page = ManipulationPage();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(host->PageSet(L"30006", L"Mesh1", &error)) << error;
        ASSERT_TRUE(host->PageSet(turn ? L"30018" : L"30011", L"3DSketch/1", &error)) << error;
        EXPECT_EQ(turn ? 0 : 1, page->m_bMoveReference);
        EXPECT_EQ(turn ? 1 : 0, page->m_bAxisReference);
        EXPECT_EQ(0, page->HasEffectiveTransform());
        const double amount = turn ? std::numbers::pi / 3 : 2.0;  // radians, metres
        // A distance is typed in the document's millimetres, an angle in degrees.
        ASSERT_TRUE(host->PageSet(turn ? L"30025" : L"30016", turn ? L"60" : L"2000", &error)) << error;
        EXPECT_EQ(1, page->HasEffectiveTransform());
        ASSERT_TRUE(host->PageOk(&error)) << error;
        ASSERT_EQ(Meshes(), 1);
        const double c = std::cos(amount), s = std::sin(amount);
        for (int v = 0; v < mesh->GetNumOfVertices(); v += 7) {
            const ReVertex& p = before.GetVertexAt(v);
            double want[3];
            if (turn) {
                const double q[3] = {p.X() - 1.0, p.Y(), p.Z()};
                const double dot = u[0] * q[0] + u[1] * q[1] + u[2] * q[2];
                const double cross[3] = {u[1] * q[2] - u[2] * q[1], u[2] * q[0] - u[0] * q[2],
                                         u[0] * q[1] - u[1] * q[0]};
                for (int k = 0; k < 3; ++k)
                    want[k] = (k == 0 ? 1.0 : 0.0) + q[k] * c + cross[k] * s + u[k] * dot * (1 - c);
            } else {
                for (int k = 0; k < 3; ++k)
                    want[k] = p[k] + amount * u[k];
            }
            const ReVertex& got = mesh->GetVertexAt(v);
            ASSERT_NEAR(got.X(), want[0], 1e-5) << v;
            ASSERT_NEAR(got.Y(), want[1], 1e-5) << v;
            ASSERT_NEAR(got.Z(), want[2], 1e-5) << v;
        }
    }
}

TEST_F(PagesInHost, ScaleAboutACoordinateSystemAndCopiesModeAddsEntities)
{
    ASSERT_TRUE(host->InsertCoordinateSystem({1, 0, 0, 0, 1, 0, -1, 0, 0}, &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"MeshManipulate", &error)) << error;
    auto* page = ManipulationPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(host->PageSet(L"30003", L"1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30028", L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30032", L"2", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30033", L"Coordinate System", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30034", L"0", &error)) << error;
    // Twice along the system's x axis, which is the model's y axis.
    ASSERT_TRUE(host->PageSet(L"30035", L"2", &error)) << error;
    ASSERT_EQ(page->m_Transformer.CopiesOf(0).size(), 1u);
    const auto* scaled = static_cast<const ReMesh*>(page->m_Transformer.CopiesOf(0)[0]);
    for (int i = 0; i < scaled->GetNumOfVertices(); i += 5) {
        const ReVertex& s = original.GetVertexAt(i);
        EXPECT_NEAR(scaled->GetVertexAt(i).X(), s.X(), 1e-5);
        EXPECT_NEAR(scaled->GetVertexAt(i).Y(), 2 * s.Y(), 1e-5);
        EXPECT_NEAR(scaled->GetVertexAt(i).Z(), s.Z(), 1e-5);
    }
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(Meshes(), 1);
    EXPECT_TRUE(part->m_ScanModel.m_TempObjects.empty());
    for (int i = 0; i < mesh->GetNumOfVertices(); i += 5)
        EXPECT_EQ(mesh->GetVertexAt(i).Y(), original.GetVertexAt(i).Y());

    // Copies mode: three moved copies become new meshes with features.
    ASSERT_TRUE(host->RunCommand(L"MeshManipulate", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30006", L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30007", L"1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30008", L"3", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30015", L"2500", &error)) << error;  // mm
    ASSERT_TRUE(host->PageOk(&error)) << error;
    ASSERT_EQ(Meshes(), 4);
    for (int k = 1; k <= 3; ++k) {
        ReMesh* copy = part->m_ScanModel.m_Model.GetMesh(k);
        EXPECT_NEAR(copy->GetVertexAt(3).Z(), original.GetVertexAt(3).Z() + 2.5 * k, 1e-5);
        CComPtr<IKestoraFeature> feature;
        feature.Attach(part->m_FeatureManager.GetEntityFeature(copy));
        EXPECT_NE(feature, nullptr);
    }
}

// --- the triad handler on its own --------------------------------------------------

namespace {

// A drag point as Kestora hands it over.
class FakePoint : public IKestoraMathPoint {
public:
    explicit FakePoint(std::array<double, 3> p) : xyz(p) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IKestoraMathPoint) {
            *out = static_cast<IKestoraMathPoint*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ApplyTransform(IKestoraMathTransform*, IKestoraMathPoint**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadCoordinates(VARIANT* out) override
    {
        out->vt = VT_ARRAY | VT_R8;
        out->parray = SafeArrayCreateVector(VT_R8, 0, 3);
        for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(out->parray, &i, &xyz[static_cast<std::size_t>(i)]);
        return S_OK;
    }
    std::array<double, 3> xyz;
};

struct RecordingClient : mgTriadClient {
    std::vector<std::array<double, 4>> moves;  // x, y, z, free
    std::vector<std::pair<double, int>> turns;
    void OnTriadTranslate(const double v[3], int free) override { moves.push_back({v[0], v[1], v[2], double(free)}); }
    void OnTriadRotate(double angle, int axis) override { turns.emplace_back(angle, axis); }
    bool TriadOrigin(RePoint<double>& o) override
    {
        o = RePoint<double>(1, 1, 0);
        return true;
    }
};

}  // namespace

TEST(TriadHandler, DragsBecomeMovesAlongTheHandleAndTurnsAboutTheRing)
{
    CComPtr<CTriadManipulatorHandler> handler = CTriadManipulatorHandler::Create();
    RecordingClient client;
    handler->SetClient(&client);
    FakePoint a({0, 0, 0}), b({3, 1, 0}), c({4, 3, 2});
    const auto drag = [&](long h, FakePoint& p) { return handler->OnTriadDrag(nullptr, h, &p); };
    // The first event after a start only records the point.
    handler->OnDragStart(nullptr, 1);
    EXPECT_EQ(drag(1, a), S_OK);
    EXPECT_TRUE(client.moves.empty());
    drag(1, b);  // X arrow: (3, 1, 0) moves by (3, 0, 0)
    drag(5, c);  // YZ plane: (1, 2, 2) moves by (0, 2, 2)
    drag(0, a);  // centre: every component, free
    ASSERT_EQ(client.moves.size(), 3u);
    EXPECT_EQ(client.moves[0], (std::array<double, 4>{3, 0, 0, 0}));
    EXPECT_EQ(client.moves[1], (std::array<double, 4>{0, 2, 2, 0}));
    EXPECT_EQ(client.moves[2], (std::array<double, 4>{-4, -3, -2, 1}));
    // Handles the triad does not have are no drag at all.
    drag(10, b);
    drag(-1, b);
    EXPECT_EQ(client.moves.size(), 3u);
    // The Z ring about the origin (1, 1, 0): from (2, 1, 0) to (1, 0, 0) is
    // a quarter turn clockwise seen from +Z, 3 pi / 2.
    FakePoint r0({2, 1, 0}), r1({1, 0, 0});
    handler->OnDragStart(nullptr, 7);
    drag(7, r0);
    drag(7, r1);
    ASSERT_EQ(client.turns.size(), 1u);
    EXPECT_NEAR(client.turns[0].first, 4.71238898038469, 1e-12);
    EXPECT_EQ(client.turns[0].second, 2);
    // Without a page nothing happens.
    handler->SetClient(nullptr);
    EXPECT_EQ(drag(1, a), S_OK);
    EXPECT_EQ(client.moves.size(), 3u);
}

TEST_F(TransformerFixture, OffsetMovesEveryVertexAlongItsNormal)
{
    // A sphere of radius 1 grows by the offset distance at every vertex.
    ReMesh* ball = new ReMesh;
    prep::Pts pts;
    prep::Tris tris;
    prep::BumpySphere(pts, tris, 16, 0.0);
    prep::Fill(*ball, pts, tris);
    model.AddEntityIntoModel(ball, L"Ball", L"", 1, 1);
    mgEntityTransformer_c t;
    t.SetPart(&model, nullptr);
    t.AddPending(ball);
    t.Offset(0.25, 0);
    ASSERT_EQ(t.CopiesOf(0).size(), 1u);
    const auto& grown = static_cast<const ReMesh&>(*t.CopiesOf(0)[0]);
    for (int i = 0; i < grown.GetNumOfVertices(); ++i) {
        const ReVertex& v = grown.GetVertexAt(i);
        EXPECT_NEAR(std::sqrt(double(v.X()) * v.X() + double(v.Y()) * v.Y() + double(v.Z()) * v.Z()), 1.25, 0.01) << i;
    }
    t.Offset(-0.5, 1);  // rewritten in place
    EXPECT_EQ(t.CopiesOf(0)[0], &grown);
    const ReVertex& v = grown.GetVertexAt(7);
    EXPECT_NEAR(std::sqrt(double(v.X()) * v.X() + double(v.Y()) * v.Y() + double(v.Z()) * v.Z()), 0.5, 0.01);
}

TEST_F(PagesInHost, TheOkConditionTakesTheSmallestMovesAndTurnsAtTheirThresholds)
{
    ASSERT_TRUE(host->RunCommand(L"MeshManipulate", &error)) << error;
    auto* page = ManipulationPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->HasEffectiveTransform(), 0);  // no entity
    ASSERT_TRUE(host->PageSet(L"30006", L"Mesh1", &error)) << error;
    struct Case {
        const wchar_t* box;
        const wchar_t* value;
        int effective;
    };
    // |v|^2 of (1e-8, 0, 0) is just above 1e-16; 9.9e-9 is below (typed in
    // the document's millimetres).  The angle test sums squares against the
    // single-precision 1e-12: 1.2e-4 degrees is 2.1e-6 radians, 2.9e-5
    // degrees 5.1e-7.
    for (const Case& c : {Case{L"30013", L"1e-5", 1}, Case{L"30013", L"9.9e-6", 0}, Case{L"30013", L"0", 0},
                          Case{L"30022", L"1.2e-4", 1}, Case{L"30022", L"2.9e-5", 0}}) {
        ASSERT_TRUE(host->PageSet(c.box, c.value, &error)) << error;
        EXPECT_EQ(page->HasEffectiveTransform(), c.effective)
            << std::string(c.box, c.box + 5) << " " << std::string(c.value, c.value + std::wcslen(c.value));
    }
    // Scale: a uniform factor within the single-precision 1e-7 of 1 is no scale.
    ASSERT_TRUE(host->PageSet(L"30003", L"1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30028", L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"30038", L"1.0000001", &error)) << error;
    EXPECT_EQ(page->HasEffectiveTransform(), 0);
    ASSERT_TRUE(host->PageSet(L"30038", L"1.0000002", &error)) << error;
    EXPECT_EQ(page->HasEffectiveTransform(), 1);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_TRUE(part->m_ScanModel.m_TempObjects.empty());
    EXPECT_EQ(Meshes(), 1);
}
