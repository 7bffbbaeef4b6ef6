// The culling, reduction and smoothing steps of the mesh-preparation wizard
// driven through the headless host: a lasso in the view and Delete remove
// exactly the faces inside it, the reduction restarts from one base and
// keeps a sphere's shape, smoothing lowers a plane's noise and keeps its
// boundary, and Cancel at any step leaves the scan byte for byte as it was.
#include "FlatGrid.h"
#include "addin/CKestoraDocument.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kestora/host.h"
#include "meshprep/uiCullDataPage.h"
#include "meshprep/uiMeshDecimatePage.h"
#include "meshprep/uiMeshDecimation.h"
#include "meshprep/uiMeshPrepPages.h"
#include "kernel/algo/MeshSmooth.h"
#include "meshprep/uiMeshSmoothPage.h"
#include "pages/uiPageManager.h"
#include "tests/support/AddinHarness.h"
#include "view/CDocView.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

namespace fs = std::filesystem;
using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("meshsteps", true));

constexpr int kWidth = 640, kHeight = 480;

// A sphere of radius r: an octahedron subdivided `levels` times, projected.
ReMesh* Sphere(double r, int levels)
{
    std::vector<std::array<double, 3>> v = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<std::array<int, 3>> f = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                         {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (int l = 0; l < levels; ++l) {
        std::map<std::pair<int, int>, int> mid;
        auto middle = [&](int a, int b) {
            const auto key = std::minmax(a, b);
            auto it = mid.find(key);
            if (it != mid.end())
                return it->second;
            std::array<double, 3> m{};
            double len = 0;
            for (int d = 0; d < 3; ++d) {
                m[d] = v[a][d] + v[b][d];
                len += m[d] * m[d];
            }
            for (double& c : m)
                c /= std::sqrt(len);
            v.push_back(m);
            return mid[key] = static_cast<int>(v.size()) - 1;
        };
        std::vector<std::array<int, 3>> g;
        for (const auto& t : f) {
            const int a = middle(t[0], t[1]), b = middle(t[1], t[2]), c = middle(t[2], t[0]);
            g.insert(g.end(), {{t[0], a, c}, {a, t[1], b}, {c, b, t[2]}, {a, b, c}});
        }
        f.swap(g);
    }
    auto* mesh = new ReMesh;
    for (const auto& p : v)
        mesh->AddVertex(RePoint<float>(static_cast<float>(r * p[0]), static_cast<float>(r * p[1]),
                                       static_cast<float>(r * p[2])));
    for (const auto& t : f)
        mesh->AddFace(t[0], t[1], t[2]);
    return mesh;
}

std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every mesh of the part as the kernel writes it, and the feature names.
std::string ScanBytes(CKestoraPart& part, kestora::Host& host)
{
    std::string bytes;
    const ReModel& model = part.m_ScanModel.m_Model;
    for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
        ReEntity* e = model.GetEntityOf(ReModel::EK_MESH, i);
        std::wstring path;
        ReModel scratch;
        EXPECT_EQ(1, scratch.SaveEntity(e, path, 0, 0));
        bytes += FileBytes(path);
        fs::remove(path);
    }
    for (const std::wstring& name : AddinFeatureNames(host))
        bytes += std::string(name.begin(), name.end()) + ";";
    return bytes;
}

// Winding number of a closed outline of window pixels around a window point
// (non-zero: inside); the outline runs through the pixels' centres.
int Winding(const std::vector<std::pair<int, int>>& outline, double x, double y)
{
    int wn = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const double ax = outline[i].first + 0.5, ay = outline[i].second + 0.5;
        const double bx = outline[(i + 1) % outline.size()].first + 0.5;
        const double by = outline[(i + 1) % outline.size()].second + 0.5;
        const double cross = (bx - ax) * (y - ay) - (x - ax) * (by - ay);
        if (ay <= y && by > y && cross > 0)
            ++wn;
        else if (ay > y && by <= y && cross < 0)
            --wn;
    }
    return wn;
}

class MeshPrepStepsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        NewPart();
    }
    void NewPart()
    {
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        host->ActiveDocument()->HideReferencePlanes();
    }
    void TearDown() override
    {
        if (host->HasOpenPage())
            host->PageCancel(&error);
    }

    ReMesh* Add(ReMesh* mesh)
    {
        AddMeshFeature(*part, mesh, L"Mesh1");
        mesh->Analysis(0);
        return mesh;
    }
    // The wizard on Mesh1, on the culling page.
    void StartOnCullPage()
    {
        ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
        ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
        ASSERT_TRUE(NextUntil(*host, [&] { return Cull() != nullptr; }));
    }
    uiCullDataPage_c* Cull() const
    {
        return static_cast<uiCullDataPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pCullDataPage));
    }
    uiMeshDecimatePage_c* Reduce() const
    {
        return static_cast<uiMeshDecimatePage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshRelaxPage));
    }
    uiMeshSmoothPage_c* Smooth() const
    {
        return static_cast<uiMeshSmoothPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshSmoothPage));
    }
    // The front view drawn once, so the add-in has the view's projection:
    // a model point (x, y) shows at (W/2 + s x, H/2 - s y).
    void FrontView()
    {
        ASSERT_TRUE(DrawFrontView(*host, kWidth, kHeight, scale, error)) << error;
    }
    std::pair<double, double> Project(const ReVertex& v) const
    {
        return {kWidth / 2.0 + scale * v.X(), kHeight / 2.0 - scale * v.Y()};
    }
    void Set(const wchar_t* control, double value)
    {
        ASSERT_TRUE(host->PageSet(control, std::to_wstring(value), &error)) << error;
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
    double scale = 0;
};

TEST_F(MeshPrepStepsTest, ALassoAndDeleteRemoveExactlyTheEnclosedFaces)
{
    ReMesh* mesh = Add(HeightGrid(24, 100.0, [](int, int) { return 0.0; }));
    // A face deleted before the wizard stays deleted whatever the steps do.
    const int nFaces = mesh->GetNumOfFaces();
    FrontView();
    StartOnCullPage();
    EXPECT_EQ(0, Cull()->m_bDeleteEnabled);
    // The open boundary shows as one green line among the model's previews.
    EXPECT_EQ(1u, Cull()->m_BoundaryLines.Count());
    EXPECT_EQ(1u, part->m_ScanModel.m_TempObjects.size());
    ASSERT_TRUE(host->PagePress(L"10203", &error)) << error;  // the lasso
    EXPECT_EQ(VTM_FREEHAND, part->m_nToolMode);
    const std::vector<std::pair<int, int>> lasso = {{200, 130}, {420, 150}, {470, 300}, {330, 380}, {180, 320}};
    ASSERT_TRUE(host->ViewStroke(lasso, 0, &error)) << error;
    std::vector<int> inside;
    for (int f = 0; f < nFaces; ++f) {
        bool all = true;
        for (int k = 0; k < 3; ++k) {
            const auto [x, y] = Project(mesh->GetVertexAt(mesh->GetFaceAt(f).m_nVertexID[k]));
            all = all && Winding(lasso, x, y) != 0;
        }
        if (all)
            inside.push_back(f);
    }
    ASSERT_GT(inside.size(), 50u);
    ASSERT_LT(inside.size(), static_cast<std::size_t>(nFaces) / 2);
    EXPECT_EQ(1, Cull()->m_bDeleteEnabled);
    ASSERT_TRUE(host->PagePress(L"10206", &error)) << error;  // Delete
    std::vector<int> deleted;
    for (int f = 0; f < nFaces; ++f)
        if (mesh->GetFaceAt(f).IsDeleted())
            deleted.push_back(f);
    EXPECT_EQ(inside, deleted);
    EXPECT_EQ(1, Cull()->m_bUndoEnabled);
    EXPECT_EQ(2u, Cull()->m_BoundaryLines.Count());  // the lasso's hole is a second loop

    // Undo brings them back; Delete again, then Next removes them for good.
    ASSERT_EQ(S_OK, Cull()->UndoRequested());
    for (int f = 0; f < nFaces; ++f)
        ASSERT_FALSE(mesh->GetFaceAt(f).IsDeleted()) << f;
    ASSERT_TRUE(host->ViewStroke(lasso, 0, &error)) << error;
    ASSERT_TRUE(host->PagePress(L"10206", &error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    EXPECT_EQ(nullptr, Cull());
    EXPECT_TRUE(part->m_ScanModel.m_TempObjects.empty());
    ASSERT_NE(nullptr, Reduce());
    EXPECT_EQ(mesh, part->m_Wizard.m_pWorkingEntity);
    ASSERT_EQ(nFaces - static_cast<int>(inside.size()), mesh->GetNumOfFaces());
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
        bool all = true;
        for (int k = 0; k < 3; ++k) {
            const auto [x, y] = Project(mesh->GetVertexAt(mesh->GetFaceAt(f).m_nVertexID[k]));
            all = all && Winding(lasso, x, y) != 0;
        }
        ASSERT_FALSE(all) << "face " << f << " lies inside the lasso";
    }
    EXPECT_EQ(1, part->m_Wizard.m_bModelChangedByPage);
}

TEST_F(MeshPrepStepsTest, DeletingEverythingStopsNextAndUndoOnlyClearsItsOwnFlags)
{
    ReMesh* mesh = Add(HeightGrid(4, 1.0, [](int, int) { return 0.0; }));
    mesh->GetFaceAt(3).SetDeleted(1);  // deleted before the wizard
    StartOnCullPage();
    mesh->SetSelected(1);  // the whole mesh picked
    Cull()->OnSelectionChanged();
    ASSERT_TRUE(host->PagePress(L"10206", &error)) << error;
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        EXPECT_TRUE(mesh->GetFaceAt(f).IsDeleted()) << f;
    EXPECT_EQ(0, Cull()->m_bNextEnabled);
    EXPECT_FALSE(host->PageNext(&error));
    ASSERT_EQ(S_OK, Cull()->UndoRequested());
    EXPECT_EQ(1, Cull()->m_bNextEnabled);
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
        EXPECT_EQ(f == 3, mesh->GetFaceAt(f).IsDeleted() != 0) << f;
}

TEST_F(MeshPrepStepsTest, CancelAtEveryStepLeavesTheScanByteForByte)
{
    // The cull page after a Delete, the reduction after a run, the smoothing
    // after a move, each with the earlier steps gone through unchanged or
    // changed.
    for (int step : {WS_CULL, WS_RELAX, WS_SMOOTH}) {
        for (bool culled : {false, true}) {
            if (step == WS_CULL && culled)
                continue;
            SCOPED_TRACE(testing::Message() << "step " << step << (culled ? " after a cull" : ""));
            std::mt19937 rng(7);
            std::normal_distribution<double> noise(0, 0.01);
            ReMesh* mesh = Add(HeightGrid(16, 1.0, [&](int, int) { return noise(rng); }));
            const std::string before = ScanBytes(*part, *host);
            StartOnCullPage();
            if (culled || step == WS_CULL) {
                for (int f = 0; f < 40; ++f)
                    mesh->GetFaceAt(f).SetSelected(1);
                Cull()->OnSelectionChanged();
                ASSERT_TRUE(host->PagePress(L"10206", &error)) << error;
            }
            if (step != WS_CULL) {
                ASSERT_TRUE(host->PageNext(&error)) << error;
                ASSERT_NE(nullptr, Reduce());
                Set(L"10156", 50);
                EXPECT_LT(mesh->GetNumOfFaces(), 300);
            }
            if (step == WS_SMOOTH) {
                ASSERT_TRUE(host->PageNext(&error)) << error;
                ASSERT_NE(nullptr, Smooth());
                Set(L"10511", 3);
            }
            EXPECT_NE(before, ScanBytes(*part, *host));  // the step shows its change
            ASSERT_TRUE(host->PageCancel(&error)) << error;
            EXPECT_FALSE(host->HasOpenPage());
            EXPECT_EQ(before, ScanBytes(*part, *host));
            // The next round on a new part.
            ASSERT_TRUE(host->Close(&error)) << error;
            NewPart();
        }
    }
}

TEST_F(MeshPrepStepsTest, ReductionRestartsFromOneBaseAndKeepsTheSphere)
{
    const double r = 10;
    ReMesh* mesh = Add(Sphere(r, 6));  // 32768 triangles
    const int start = mesh->GetNumOfFaces();
    StartOnCullPage();
    const std::string received = ScanBytes(*part, *host);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, Reduce());
    Set(L"10156", 50);
    const int half = mesh->GetNumOfFaces();
    EXPECT_NEAR(start / 2, half, 2);
    Set(L"10156", 60);
    EXPECT_LT(mesh->GetNumOfFaces(), half);
    Set(L"10156", 50);
    EXPECT_EQ(half, mesh->GetNumOfFaces());  // the same base, not the 60 % mesh
    Set(L"10156", 90);
    EXPECT_LE(mesh->GetNumOfFaces(), start / 10 + 2);
    EXPECT_EQ(uiMeshDecimation_c::Outcome::Done, Reduce()->m_LastOutcome);

    // Closed, manifold, every vertex near the sphere, no face turned inward.
    EXPECT_TRUE(mesh->IsClosed());
    EXPECT_EQ(1, mesh->Analysis(0));
    const double diagonal = 2 * r * std::sqrt(3.0);
    for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
        const ReVertex& p = mesh->GetVertexAt(v);
        const double d = std::sqrt(double(p.X()) * p.X() + double(p.Y()) * p.Y() + double(p.Z()) * p.Z());
        ASSERT_LT(std::abs(d - r), 0.01 * diagonal) << v;
    }
    double worstGap = 0;  // how far inside the sphere a face's middle sinks
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh->GetFaceAt(f);
        double c[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const ReVertex& p = mesh->GetVertexAt(t.m_nVertexID[k]);
            c[0] += p.X() / 3, c[1] += p.Y() / 3, c[2] += p.Z() / 3;
        }
        const ReVector<float>& n = t.GetNormal();
        ASSERT_GT(n.X() * c[0] + n.Y() * c[1] + n.Z() * c[2], 0) << "face " << f << " turned inward";
        worstGap = std::max(worstGap, r - std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
    }
    // The sphere's points are within the gap of the faces (their middles
    // are the furthest from the sphere): the distance both ways.
    EXPECT_LT(worstGap, 0.01 * diagonal);

    // Back restores the mesh the step received, byte for byte.
    ASSERT_TRUE(host->PageBack(&error)) << error;
    EXPECT_EQ(start, mesh->GetNumOfFaces());
    EXPECT_EQ(received, ScanBytes(*part, *host));
}

TEST_F(MeshPrepStepsTest, LocalReductionKeepsWhatLiesOutsideTheRegion)
{
    ReMesh* mesh = Add(Sphere(10, 5));  // 8192 triangles
    const int start = mesh->GetNumOfFaces();
    StartOnCullPage();
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, Reduce());
    // The upper half picked in the view; the faces of the lower half keep
    // their corners where they are.
    std::vector<std::array<float, 9>> lower;
    int picked = 0;
    for (int f = 0; f < start; ++f) {
        const ReTriangle& t = mesh->GetFaceAt(f);
        bool up = true;
        std::array<float, 9> corners{};
        for (int k = 0; k < 3; ++k) {
            const ReVertex& p = mesh->GetVertexAt(t.m_nVertexID[k]);
            up = up && p.Z() > 0;
            corners[3 * k] = p.X(), corners[3 * k + 1] = p.Y(), corners[3 * k + 2] = p.Z();
        }
        mesh->GetFaceAt(f).SetSelected(up ? 1 : 0);
        picked += up;
        if (!up)
            lower.push_back(corners);
    }
    Reduce()->OnPageSelectionChanged();
    ASSERT_EQ(picked, static_cast<int>(Reduce()->m_SelectedFaces.size()));
    Set(L"10167", 50);
    EXPECT_NEAR(start - picked / 2, mesh->GetNumOfFaces(), 2);
    std::vector<std::array<float, 9>> kept;
    for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
        std::array<float, 9> corners{};
        const ReTriangle& t = mesh->GetFaceAt(f);
        for (int k = 0; k < 3; ++k) {
            const ReVertex& p = mesh->GetVertexAt(t.m_nVertexID[k]);
            corners[3 * k] = p.X(), corners[3 * k + 1] = p.Y(), corners[3 * k + 2] = p.Z();
        }
        kept.push_back(corners);
    }
    std::sort(lower.begin(), lower.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_TRUE(std::includes(kept.begin(), kept.end(), lower.begin(), lower.end()));
    EXPECT_TRUE(mesh->IsClosed());
    // Cancel puts the whole sphere back.
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(start, mesh->GetNumOfFaces());
}

TEST_F(MeshPrepStepsTest, ReductionShowsProgressAndCancelStopsItWhereTheMeshIsWhole)
{
    ReMesh* mesh = Add(Sphere(10, 6));
    const int start = mesh->GetNumOfFaces();
    StartOnCullPage();
    const std::string received = ScanBytes(*part, *host);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, Reduce());
    // The user presses Cancel as the bar first moves.
    std::vector<kestora::ProgressEvent> events;
    host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        events.push_back(e);
        if (e.kind == kestora::ProgressEvent::Moved)
            g_bCancelProgress = 1;
    });
    Set(L"10156", 50);
    host->SetProgressListener(nullptr);
    EXPECT_EQ(uiMeshDecimation_c::Outcome::Stopped, Reduce()->m_LastOutcome);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(kestora::ProgressEvent::Started, events.front().kind);
    EXPECT_EQ(ResString(kIdsDecimateProgress), events.front().title);
    EXPECT_EQ(kestora::ProgressEvent::Ended, events.back().kind);
    // The kernel stopped between collapses: a whole sphere, not yet reduced
    // to the target; the Cancel is taken and the next run goes to the end.
    EXPECT_TRUE(mesh->IsClosed());
    EXPECT_GT(mesh->GetNumOfFaces(), start / 2 + 2);
    EXPECT_LE(mesh->GetNumOfFaces(), start);
    EXPECT_EQ(0, g_bCancelProgress.load());
    EXPECT_TRUE(host->Messages().empty());
    Set(L"10156", 40);
    EXPECT_NEAR(start * 6 / 10, mesh->GetNumOfFaces(), 2);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(received, ScanBytes(*part, *host));
}

TEST_F(MeshPrepStepsTest, AReductionTheKernelRefusesTellsTheUserWhyAndKeepsTheMesh)
{
    ReMesh* mesh = Add(Sphere(10, 3));
    StartOnCullPage();
    const std::string received = ScanBytes(*part, *host);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, Reduce());
    // A face that names a vertex the mesh does not have.
    ReTriangle& bad = mesh->GetFaceAt(5);
    const int kept = bad.m_nVertexID[1];
    bad.m_nVertexID[1] = mesh->GetNumOfVertices() + 7;
    Set(L"10156", 50);
    EXPECT_EQ(uiMeshDecimation_c::Outcome::Refused, Reduce()->m_LastOutcome);
    ASSERT_EQ(1u, host->Messages().size());
    EXPECT_EQ(L"A face names a vertex out of range.", host->Messages()[0].text);
    bad.m_nVertexID[1] = kept;
    EXPECT_EQ(received, ScanBytes(*part, *host));
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(received, ScanBytes(*part, *host));
}

TEST_F(MeshPrepStepsTest, ACopyThatCannotBeReadBackFailsTheRunAndKeepsTheMesh)
{
    ReMesh mesh;
    std::unique_ptr<ReMesh> sphere(Sphere(1, 4));
    mesh = *sphere;
    mesh.Analysis(0);
    uiMeshDecimation_c decimation(&mesh);
    decimation.m_bLowMemory = 1;  // the copies go to files, as when memory ran out
    ASSERT_EQ(uiMeshDecimation_c::Outcome::Done, decimation.DecimateMesh(1000, ReProgress()));
    EXPECT_LE(mesh.GetNumOfFaces(), 1000);
    ASSERT_FALSE(decimation.m_strInitialFile.empty());
    ASSERT_TRUE(fs::exists(decimation.m_strInitialFile));
    const int faces = mesh.GetNumOfFaces();
    fs::remove(decimation.m_strInitialFile);
    EXPECT_EQ(uiMeshDecimation_c::Outcome::Failed, decimation.DecimateMesh(500, ReProgress()));
    EXPECT_EQ(faces, mesh.GetNumOfFaces());
    EXPECT_FALSE(decimation.RestoreInitialState());
}

TEST_F(MeshPrepStepsTest, SmoothingShowsProgressAndCancelKeepsWholeStepsOnly)
{
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 0.02);
    const int n = 40;
    ReMesh* mesh = Add(HeightGrid(n, 1.0, [&](int i, int j) {
        return i == 0 || j == 0 || i == n || j == n ? 0.0 : noise(rng);
    }));
    const ReMesh original(*mesh);
    StartOnCullPage();
    const std::string received = ScanBytes(*part, *host);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, Smooth());
    // The user presses Cancel as the bar first moves, in a run of 50 steps.
    std::vector<kestora::ProgressEvent> events;
    host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        events.push_back(e);
        if (e.kind == kestora::ProgressEvent::Moved)
            g_bCancelProgress = 1;
    });
    Set(L"10511", 10);
    host->SetProgressListener(nullptr);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(ResString(kIdsSmoothProgress), events.front().title);
    EXPECT_EQ(kestora::ProgressEvent::Ended, events.back().kind);
    EXPECT_EQ(0, g_bCancelProgress.load());
    // The mesh is the base smoothed by a whole number of steps short of 50.
    int whole = -1;
    for (int k = 0; k < 50 && whole < 0; ++k) {
        ReMesh direct(original);
        ReSmoothParams p;
        p.nIterations = k;
        p.dLambda = 0.5;
        p.dMu = -0.53;
        if (k > 0) {
            ASSERT_EQ(ReSmoothResult::Status::Done, SmoothMesh(direct, p).status);
        }
        bool same = true;
        for (int v = 0; v < mesh->GetNumOfVertices() && same; ++v)
            same = direct.GetVertexAt(v) == mesh->GetVertexAt(v);
        if (same)
            whole = k;
    }
    EXPECT_GE(whole, 0) << "a stopped run left a step half done";
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(received, ScanBytes(*part, *host));
}

TEST_F(MeshPrepStepsTest, SmoothingLowersAPlanesNoiseFromOneBaseAndKeepsItsBoundary)
{
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 0.02);
    const int n = 30;
    ReMesh* mesh = Add(HeightGrid(n, 1.0, [&](int i, int j) {
        return i == 0 || j == 0 || i == n || j == n ? 0.0 : noise(rng);
    }));
    const int nv = mesh->GetNumOfVertices();
    std::vector<RePoint<float>> before(static_cast<std::size_t>(nv));
    for (int v = 0; v < nv; ++v)
        before[v] = mesh->GetVertexAt(v);
    auto rms = [&] {
        double s = 0;
        for (int v = 0; v < nv; ++v)
            s += double(mesh->GetVertexAt(v).Z()) * mesh->GetVertexAt(v).Z();
        return std::sqrt(s / nv);
    };
    const double noisy = rms();
    StartOnCullPage();
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_NE(nullptr, Smooth());

    Set(L"10511", 2);  // ten Taubin steps
    const double smoothed = rms();
    // The expected result as a matrix: on this grid every inner vertex has
    // the six neighbours (i +- 1, j), (i, j +- 1), (i + 1, j + 1),
    // (i - 1, j - 1); a step is (I - mu L)(I - lambda L) with the umbrella
    // operator L, zero on the boundary rows.  The heights are (step)^10 z.
    Eigen::MatrixXd L = Eigen::MatrixXd::Zero(nv, nv);
    for (int j = 1; j < n; ++j)
        for (int i = 1; i < n; ++i) {
            const int v = j * (n + 1) + i;
            L(v, v) = 1;
            for (auto [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}})
                L(v, (j + dj) * (n + 1) + i + di) = -1.0 / 6;
        }
    const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(nv, nv);
    const Eigen::MatrixXd step = (I + 0.53 * L) * (I - 0.5 * L);
    Eigen::VectorXd z(nv);
    for (int v = 0; v < nv; ++v)
        z[v] = before[v].Z();
    for (int k = 0; k < 10; ++k)
        z = step * z;
    for (int v = 0; v < nv; ++v)
        ASSERT_NEAR(z[v], mesh->GetVertexAt(v).Z(), 1e-6) << v;
    EXPECT_LT(smoothed, noisy / 2);
    std::vector<RePoint<float>> atTwo(static_cast<std::size_t>(nv));
    for (int v = 0; v < nv; ++v)
        atTwo[v] = mesh->GetVertexAt(v);
    for (int v = 0; v < nv; ++v) {
        const int i = v % (n + 1), j = v / (n + 1);
        if (i == 0 || j == 0 || i == n || j == n) {
            ASSERT_EQ(before[v], mesh->GetVertexAt(v)) << "boundary vertex " << v << " moved";
        }
    }
    // Moves do not compound: 5 then back to 2 gives the state at 2; 0 the base.
    Set(L"10511", 5);
    EXPECT_LT(rms(), smoothed);
    {
        // 5 went on from the state at 2: the same as 25 steps from the base.
        ReMesh direct(*mesh);
        for (int v = 0; v < nv; ++v)
            direct.GetVertexAt(v).Set(before[v].X(), before[v].Y(), before[v].Z());
        ReSmoothParams p;
        p.nIterations = 25;
        p.dLambda = 0.5;
        p.dMu = -0.53;
        ASSERT_EQ(ReSmoothResult::Status::Done, SmoothMesh(direct, p).status);
        for (int v = 0; v < nv; ++v)
            ASSERT_EQ(direct.GetVertexAt(v), mesh->GetVertexAt(v)) << v;
    }
    Set(L"10511", 2);
    for (int v = 0; v < nv; ++v)
        ASSERT_EQ(atTwo[v], mesh->GetVertexAt(v)) << v;
    Set(L"10511", 0);
    for (int v = 0; v < nv; ++v)
        ASSERT_EQ(before[v], mesh->GetVertexAt(v)) << v;

    // The boundary slider moves boundary vertices only.
    Set(L"10511", 2);
    Set(L"10515", 3);
    int boundaryMoved = 0;
    for (int v = 0; v < nv; ++v) {
        const int i = v % (n + 1), j = v / (n + 1);
        const bool boundary = i == 0 || j == 0 || i == n || j == n;
        if (boundary)
            boundaryMoved += !(before[v] == mesh->GetVertexAt(v));
        else
            ASSERT_EQ(atTwo[v], mesh->GetVertexAt(v)) << "inner vertex " << v << " moved";
    }
    EXPECT_GT(boundaryMoved, 0);  // the corners round off
    // Undo takes the boundary smoothing back to the smoothed plane.
    ASSERT_EQ(S_OK, Smooth()->UndoRequested());
    for (int v = 0; v < nv; ++v)
        ASSERT_EQ(atTwo[v], mesh->GetVertexAt(v)) << v;

    // Back restores the positions the step received.
    ASSERT_TRUE(host->PageBack(&error)) << error;
    ASSERT_NE(nullptr, Reduce());
    for (int v = 0; v < nv; ++v)
        ASSERT_EQ(before[v], mesh->GetVertexAt(v)) << v;
}

}  // namespace
