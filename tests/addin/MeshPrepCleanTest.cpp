// The noise-removal and the sampling-and-reconstruction steps of the
// mesh-preparation wizard, driven through the headless host: the previews,
// the measured quality of what they remove and build, the worker with its
// progress dialog and Cancel, and Cancel leaving the scan as it was.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/TalvexMsgWnd.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kestora/host.h"
#include "meshprep/CloudReconstruction.h"
#include "meshprep/MergeScanEntities.h"
#include "meshprep/uiMeshPrepPages.h"
#include "meshprep/uiMeshRelaxPage.h"
#include "meshprep/uiNoiseRemovePage.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "tests/support/AddinHarness.h"

#include <gtest/gtest.h>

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

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("meshclean", true));

constexpr double kPi = 3.14159265358979323846;

// nSurface points uniform on the sphere of radius r about the origin, then
// nStray uniform in the cube of half-width 1.25 r.
RePointCloud* NoisySphere(int nSurface, int nStray, double r = 1.0, unsigned seed = 7)
{
    auto* cloud = new RePointCloud;
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> u(-1.25 * r, 1.25 * r);
    for (int i = 0; i < nSurface; ++i) {
        const double x = g(rng), y = g(rng), z = g(rng), l = std::sqrt(x * x + y * y + z * z) / r;
        cloud->AddPoint(RePointCloudPoint(float(x / l), float(y / l), float(z / l)));
    }
    for (int i = 0; i < nStray; ++i)
        cloud->AddPoint(RePointCloudPoint(float(u(rng)), float(u(rng)), float(u(rng))));
    return cloud;
}

// Points on the torus of radii 3 and 1 about the origin, area-uniform.
RePointCloud* TorusCloud(int n)
{
    auto* cloud = new RePointCloud;
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(0, 1);
    while (cloud->GetNumOfPoints() < n) {
        const double a = 2 * kPi * u(rng), b = 2 * kPi * u(rng);
        if (u(rng) * 4 > 3 + std::cos(b))
            continue;
        const double w = 3 + std::cos(b);
        cloud->AddPoint(RePointCloudPoint(float(w * std::cos(a)), float(w * std::sin(a)), float(std::sin(b))));
    }
    return cloud;
}

std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything the part's scan model holds, as the kernel writes it, with the
// names, shown states and the set of features.  Without persist ids, the
// entities are written without their host features' persist references
// (an entity deleted and brought back gets a new feature, hence a new one).
std::string ScanBytes(CKestoraPart& part, kestora::Host& host, bool persistIds = true)
{
    std::string bytes;
    const ReModel& model = part.m_ScanModel.m_Model;
    for (ReModel::EntityKind k : {ReModel::EK_POINTCLOUD, ReModel::EK_MESH, ReModel::EK_SUBMESH}) {
        bytes += "[kind " + std::to_string(k) + " count " + std::to_string(model.GetNumOf(k)) + "]";
        for (int i = 0; i < model.GetNumOf(k); ++i) {
            ReEntity* e = model.GetEntityOf(k, i);
            bytes += std::string(e->GetName().begin(), e->GetName().end()) + (e->IsShown() ? " shown " : " hidden ");
            if (k == ReModel::EK_SUBMESH)
                continue;
            std::wstring path;
            ReModel scratch;
            const std::vector<BYTE> persist = e->GetKestoraPersistID();
            if (!persistIds)
                e->SetKestoraPersistID(nullptr, 0);
            EXPECT_EQ(1, scratch.SaveEntity(e, path, 0, 0));
            e->SetKestoraPersistID(persist.data(), static_cast<int>(persist.size()));
            bytes += FileBytes(path);
            fs::remove(path);
        }
    }
    std::vector<std::wstring> names = AddinFeatureNames(host);
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names)
        bytes += std::string(name.begin(), name.end()) + ";";
    return bytes;
}

bool HasMessage(kestora::Host& host, unsigned id)
{
    for (const auto& m : host.Messages())
        if (m.text == ResString(id))
            return true;
    return false;
}

// Closed, every edge on two faces, consistently oriented: V - E + F.
int ClosedManifoldEuler(ReMesh& mesh)
{
    EXPECT_TRUE(mesh.IsClosed());
    for (int e = 0; e < mesh.GetNumOfEdges(); ++e)
        EXPECT_EQ(2, mesh.LiveFaceCountOf(e)) << "edge " << e;
    EXPECT_TRUE(mesh.IsNormalConsist());
    return mesh.GetNumOfVertices() - mesh.GetNumOfEdges() + mesh.GetNumOfFaces();
}

class MeshPrepCleanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        g_bCancelProgress = 0;
    }

    template <class E>
    E* Add(E* entity, const std::wstring& name)
    {
        entity->SetShown(1);
        part->m_ScanModel.AddEntityIntoModel(entity, name, L"", 0, 1);
        part->m_FeatureManager.AddEntityFeature(entity, nullptr, 0);
        if constexpr (std::is_same_v<E, ReMesh>)
            entity->Analysis(0);
        return entity;
    }

    // Selects the scan, opens the wizard and goes on to the noise step.
    void OpenWizardOn(const std::wstring& name)
    {
        ASSERT_TRUE(host->SelectFeature(name, &error)) << error;
        ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
        ASSERT_TRUE(NextUntil(*host, [&] { return part->m_Pages.m_pNoiseRemovePage != nullptr; }));
    }
    // From the noise step on to the sampling step.
    ::testing::AssertionResult NextToSampling()
    {
        return NextUntil(*host, [&] { return part->m_Pages.m_pMeshRelaxPage != nullptr; });
    }

    uiNoiseRemovePage_c* NoisePage() const
    {
        return static_cast<uiNoiseRemovePage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pNoiseRemovePage));
    }
    uiMeshRelaxPage_c* RelaxPage() const
    {
        return static_cast<uiMeshRelaxPage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pMeshRelaxPage));
    }
    bool CompletionOpen() const { return part->m_Pages.m_pMeshPrepCompPage != nullptr; }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
};

// --- noise removal -------------------------------------------------------------

TEST_F(MeshPrepCleanTest, TheCloudSliderRemovesTheStrayPointsAndCancelPutsEveryPointBack)
{
    const int nSurface = 20000, nStray = 200;
    RePointCloud* cloud = Add(NoisySphere(nSurface, nStray), L"Point Cloud1");
    // A point deleted before the wizard stays deleted through every preview.
    cloud->GetPointAt(3).SetDeleted(1);
    cloud->UpdateAfterDeletion();
    const std::string before = ScanBytes(*part, *host);
    OpenWizardOn(L"Point Cloud1");
    ASSERT_NE(nullptr, NoisePage());
    EXPECT_EQ(ResString(kIdsNoiseTitle), host->OpenPageTitle());
    EXPECT_EQ(cloud, NoisePage()->m_pCloud);

    ASSERT_TRUE(host->PageSet(L"100304", L"100", &error)) << error;  // strength 0.6
    int stray = 0, surface = 0;
    for (int i = 0; i < nSurface + nStray; ++i)
        if (i != 3 && cloud->GetPointAt(i).IsDeleted())
            ++(i < nSurface ? surface : stray);
    EXPECT_GE(stray, nStray * 95 / 100);
    EXPECT_LT(surface, nSurface / 100);
    EXPECT_EQ(stray + surface + 1, cloud->GetNumOfDeletedPoints());
    EXPECT_NE(std::wstring::npos,
              host->OpenPageMessage().find(L"after removal: " + std::to_wstring(nSurface + nStray - stray - surface - 1)));

    // Back to 0: the preview goes, the earlier deletion stays.
    ASSERT_TRUE(host->PageSet(L"100304", L"0", &error)) << error;
    EXPECT_EQ(1, cloud->GetNumOfDeletedPoints());
    EXPECT_TRUE(cloud->GetPointAt(3).IsDeleted());
    ASSERT_TRUE(host->PageSet(L"100304", L"150", &error)) << error;

    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
    EXPECT_TRUE(before == ScanBytes(*part, *host)) << "the scan changed";
    // Each slider keeps its own position for the next opening.
    EXPECT_EQ(150.0, part->m_Wizard.m_NoiseSliderValues[0]);
    EXPECT_EQ(0.0, part->m_Wizard.m_NoiseSliderValues[1]);
}

// A cloud too small to tell noise from surface: the slider says why nothing
// is removed instead of doing nothing without a word.
TEST_F(MeshPrepCleanTest, TheCloudSliderOnATinyCloudSaysWhyNothingIsRemoved)
{
    RePointCloud* cloud = Add(NoisySphere(6, 0), L"Point Cloud1");
    OpenWizardOn(L"Point Cloud1");
    ASSERT_NE(nullptr, NoisePage());
    const size_t messages = host->Messages().size();
    ASSERT_TRUE(host->PageSet(L"100304", L"100", &error)) << error;
    ASSERT_EQ(messages + 1, host->Messages().size());
    EXPECT_NE(std::wstring::npos, host->Messages().back().text.find(L"6 points left")) << host->Messages().back().text;
    EXPECT_EQ(0, cloud->GetNumOfDeletedPoints());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

TEST_F(MeshPrepCleanTest, ACancelWhileTheCloudIsScoredRemovesNothing)
{
    RePointCloud* cloud = Add(NoisySphere(20000, 200), L"Point Cloud1");
    cloud->GetPointAt(3).SetDeleted(1);
    cloud->UpdateAfterDeletion();
    const std::string before = ScanBytes(*part, *host);
    OpenWizardOn(L"Point Cloud1");
    ASSERT_NE(nullptr, NoisePage());
    // The user presses Cancel as the bar first moves, while the points are
    // scored.
    std::vector<kestora::ProgressEvent> events;
    host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        events.push_back(e);
        if (e.kind == kestora::ProgressEvent::Moved)
            g_bCancelProgress = 1;
    });
    ASSERT_TRUE(host->PageSet(L"100304", L"100", &error)) << error;
    host->SetProgressListener(nullptr);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(kestora::ProgressEvent::Started, events.front().kind);
    EXPECT_EQ(ResString(kIdsNoiseProgress), events.front().title);
    EXPECT_EQ(kestora::ProgressEvent::Ended, events.back().kind);
    // Nothing removed but the earlier deletion; the Cancel was taken.
    EXPECT_EQ(1, cloud->GetNumOfDeletedPoints());
    EXPECT_TRUE(cloud->GetPointAt(3).IsDeleted());
    EXPECT_EQ(0, g_bCancelProgress.load());
    EXPECT_TRUE(host->Messages().empty());
    // The next move scores the cloud to the end.
    ASSERT_TRUE(host->PageSet(L"100304", L"120", &error)) << error;
    EXPECT_GT(cloud->GetNumOfDeletedPoints(), 150);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_TRUE(before == ScanBytes(*part, *host)) << "the scan changed";
}

// Pieces of areas 100, 1, 2 and 3 (squares of sides 10, 1, sqrt 2, sqrt 3),
// far apart; face 0 of the large piece is deleted before the wizard.
ReMesh* PiecesMesh()
{
    auto* mesh = new ReMesh;
    const double sides[] = {10, 1, std::sqrt(2.0), std::sqrt(3.0)};
    for (int k = 0; k < 4; ++k) {
        const float x = 20.0f * k, s = float(sides[k]);
        const int v = mesh->AddVertex(RePoint<float>(x, 0, 0));
        mesh->AddVertex(RePoint<float>(x + s, 0, 0));
        mesh->AddVertex(RePoint<float>(x + s, s, 0));
        mesh->AddVertex(RePoint<float>(x, s, 0));
        mesh->AddFace(v, v + 1, v + 2);
        mesh->AddFace(v, v + 2, v + 3);
    }
    return mesh;
}

TEST_F(MeshPrepCleanTest, TheMeshSliderDeletesTheSmallestPiecesAndOkMakesItFinal)
{
    ReMesh* mesh = Add(PiecesMesh(), L"Mesh1");
    mesh->GetFaceAt(0).SetFlag(RE_FLAG_DELETED, 1);
    OpenWizardOn(L"Mesh1");
    ASSERT_NE(nullptr, NoisePage());
    EXPECT_EQ(mesh, NoisePage()->m_pMesh);
    auto deleted = [&] {
        std::vector<int> out;
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
            if (mesh->GetFaceAt(f).IsDeleted())
                out.push_back(f);
        return out;
    };
    struct Case {
        const wchar_t* position;
        std::vector<int> faces;
    };
    // The small group is {1, 2, 3}: 50 % deletes floor(1.5 + 0.5) = 2 pieces.
    for (const Case& c : {Case{L"50", {0, 2, 3, 4, 5}}, Case{L"100", {0, 2, 3, 4, 5, 6, 7}}, Case{L"0", {0}},
                          Case{L"30", {0, 2, 3}}}) {
        SCOPED_TRACE(c.position);
        ASSERT_TRUE(host->PageSet(L"100307", c.position, &error)) << error;
        EXPECT_EQ(c.faces, deleted());
        EXPECT_EQ(static_cast<int>(c.faces.size()), NoisePage()->m_nDeletedFaces);
    }
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_FALSE(host->HasOpenPage());
    EXPECT_EQ(5, mesh->GetNumOfFaces());  // 8 less the earlier face and the piece of area 1
    EXPECT_EQ(1, part->m_Wizard.m_bModelChangedByPage);
    EXPECT_EQ(30.0, part->m_Wizard.m_NoiseSliderValues[1]);
}

TEST_F(MeshPrepCleanTest, AlikePiecesAreNotSmall)
{
    ReMesh* mesh = Add(new ReMesh, L"Mesh1");
    // Two triangles of areas 10 and 9.5.
    for (float area : {10.0f, 9.5f}) {
        const int v = mesh->AddVertex(RePoint<float>(area * 3, 0, 0));
        mesh->AddVertex(RePoint<float>(area * 3 + 2 * area, 0, 0));
        mesh->AddVertex(RePoint<float>(area * 3, 1, 0));
        mesh->AddFace(v, v + 1, v + 2);
    }
    mesh->Analysis(0);
    OpenWizardOn(L"Mesh1");
    ASSERT_TRUE(host->PageSet(L"100307", L"100", &error)) << error;
    EXPECT_EQ(0, NoisePage()->m_nDeletedFaces);
    EXPECT_TRUE(NoisePage()->m_SmallClusters.empty());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// --- sampling ------------------------------------------------------------------

TEST_F(MeshPrepCleanTest, ForwardHandsTheFlagsOnAndTheSamplingPageCountsFromTheRest)
{
    RePointCloud* cloud = Add(NoisySphere(20000, 200), L"Point Cloud1");
    const std::string before = ScanBytes(*part, *host);
    OpenWizardOn(L"Point Cloud1");
    ASSERT_TRUE(host->PageSet(L"100304", L"100", &error)) << error;
    const int kept = cloud->GetNumOfPoints() - cloud->GetNumOfDeletedPoints();
    ASSERT_TRUE(NextToSampling());
    ASSERT_NE(nullptr, part->m_Pages.m_pMeshRelaxPage);
    EXPECT_EQ(nullptr, NoisePage());
    EXPECT_EQ(ResString(kIdsRelaxTitle), host->OpenPageTitle());
    // The flags of the noise step became final as the page opened.
    EXPECT_EQ(kept, cloud->GetNumOfPoints());
    EXPECT_EQ(0, cloud->GetNumOfDeletedPoints());
    EXPECT_EQ(kept, RelaxPage()->m_nTargetCount);

    // The slider's percentage and the number boxes follow each other.
    const int n = cloud->GetNumOfPoints();
    ASSERT_TRUE(host->PageSet(L"10156", L"20", &error)) << error;
    EXPECT_EQ(n - static_cast<int>(0.8 * n), cloud->GetNumOfDeletedPoints());
    EXPECT_EQ(static_cast<int>(0.8 * n), RelaxPage()->m_numTarget.GetValue());
    EXPECT_EQ(0, RelaxPage()->m_bSynchronous);
    ASSERT_TRUE(host->PageSet(L"10156", L"30", &error)) << error;
    EXPECT_EQ(1, RelaxPage()->m_bSynchronous);  // below 15000 points
    ASSERT_TRUE(host->PageSet(L"10158", L"7000", &error)) << error;
    EXPECT_EQ(static_cast<int>(100.0 - 7000.0 * 100 / n + 0.5), RelaxPage()->m_numPercent.GetValue());
    EXPECT_EQ(n - 7000, cloud->GetNumOfDeletedPoints());
    // Another method samples again at once, to the same count.
    ASSERT_TRUE(host->PageSet(L"10142", L"1", &error)) << error;
    EXPECT_EQ(n - 7000, cloud->GetNumOfDeletedPoints());

    // Back to the noise step: the sample goes.
    ASSERT_TRUE(BackUntil(*host, [&] { return NoisePage() != nullptr; }));
    EXPECT_EQ(0, cloud->GetNumOfDeletedPoints());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_TRUE(before == ScanBytes(*part, *host)) << "the scan changed";
}

TEST_F(MeshPrepCleanTest, ACloudBelowAHundredPointsIsNeverSampled)
{
    RePointCloud* cloud = Add(NoisySphere(99, 0), L"Point Cloud1");
    OpenWizardOn(L"Point Cloud1");
    ASSERT_TRUE(NextToSampling());
    ASSERT_NE(nullptr, part->m_Pages.m_pMeshRelaxPage);
    ASSERT_TRUE(host->PageSet(L"10156", L"80", &error)) << error;
    EXPECT_EQ(0, cloud->GetNumOfDeletedPoints());
    EXPECT_NE(std::wstring::npos, host->OpenPageMessage().find(L"Points: 99, after removal: 99"));
    // OK ends the wizard with the cloud as it is.
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_EQ(99, cloud->GetNumOfPoints());
}

// --- reconstruction ------------------------------------------------------------

// Sphere (below the worker limit, built at once) and torus (on the worker):
// the mesh replaces the cloud, is closed, manifold and outward, and its
// vertices are the cloud's points.
TEST_F(MeshPrepCleanTest, ForwardBuildsAClosedMeshThatReplacesTheCloud)
{
    struct Case {
        const char* name;
        RePointCloud* (*make)();
        int euler;
        bool worker;
    };
    const Case cases[] = {
        {"sphere", [] { return NoisySphere(10000, 0, 50.0); }, 2, false},
        {"torus", [] { return TorusCloud(30000); }, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        part->m_FeatureManager.DeleteAllEntityFeatures();
        RePointCloud* cloud = Add(c.make(), L"Cloud");
        const std::string before = ScanBytes(*part, *host, false);
        OpenWizardOn(cloud->GetName());
        ASSERT_TRUE(NextToSampling());
        ASSERT_NE(nullptr, part->m_Pages.m_pMeshRelaxPage);
        EXPECT_EQ(c.worker ? 0 : 1, RelaxPage()->m_bSynchronous);
        const size_t handled = part->m_pAddin->m_PageManager.m_HandledMessages.size();
        ASSERT_TRUE(host->PageNext(&error)) << error;
        // The worker ended through the page manager; its frame is gone.
        const std::vector<UINT>& messages = part->m_pAddin->m_PageManager.m_HandledMessages;
        EXPECT_EQ(c.worker, std::find(messages.begin() + static_cast<std::ptrdiff_t>(handled), messages.end(),
                                      WM_WORKER_DONE) != messages.end());
        EXPECT_EQ(nullptr, g_pProgressDialog);
        EXPECT_TRUE(::IsWindowEnabled(HostFrameWindow()));
        // No smoothing step in this build: on to the completion page.
        EXPECT_EQ(nullptr, part->m_Pages.m_pMeshRelaxPage);
        ASSERT_TRUE(NextUntil(*host, [&] { return CompletionOpen(); }));  // on through smoothing
        EXPECT_EQ(0, part->m_Wizard.m_bCloudResult);
        ASSERT_EQ(0, part->m_ScanModel.m_Model.GetNumOfPointClouds());
        ASSERT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());
        auto* mesh = static_cast<ReMesh*>(part->m_ScanModel.m_Model.GetEntityOf(ReModel::EK_MESH, 0));
        EXPECT_EQ(mesh, part->m_Wizard.m_pWorkingEntity);
        EXPECT_EQ(c.euler, ClosedManifoldEuler(*mesh));
        for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
            const ReVertex& p = mesh->GetVertexAt(v);
            if (c.euler == 2) {
                EXPECT_NEAR(50.0, std::sqrt(p.X() * p.X() + p.Y() * p.Y() + p.Z() * p.Z()), 0.5);
            } else {
                const double w = std::sqrt(p.X() * p.X() + p.Y() * p.Y()) - 3.0;
                EXPECT_NEAR(1.0, std::sqrt(w * w + p.Z() * p.Z()), 0.01);
            }
        }
        // Outward: the enclosed volume is positive.
        double volume = 0;
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
            const ReTriangle& t = mesh->GetFaceAt(f);
            const ReVertex &a = mesh->GetVertexAt(t.m_nVertexID[0]), &b = mesh->GetVertexAt(t.m_nVertexID[1]),
                           &d = mesh->GetVertexAt(t.m_nVertexID[2]);
            volume += (a.X() * (b.Y() * d.Z() - b.Z() * d.Y()) - a.Y() * (b.X() * d.Z() - b.Z() * d.X()) +
                       a.Z() * (b.X() * d.Y() - b.Y() * d.X())) / 6;
        }
        EXPECT_GT(volume, 0.0);

        // Cancel on the completion page: the cloud is back, the mesh gone.
        ASSERT_TRUE(host->PageCancel(&error)) << error;
        // The cloud went when the mesh replaced it; Cancel brings back the
        // copy the start page saved, as a new feature.
        EXPECT_TRUE(before == ScanBytes(*part, *host, false)) << "the scan changed";
    }
}

TEST_F(MeshPrepCleanTest, ACancelledBuildLeavesTheCloudAndThePageAsTheyWere)
{
    for (const int points : {12000, 20000}) {  // at once, and on the worker
        SCOPED_TRACE(points);
        part->m_FeatureManager.DeleteAllEntityFeatures();
        RePointCloud* cloud = Add(NoisySphere(points, 0), L"Cloud");
        OpenWizardOn(cloud->GetName());
        ASSERT_TRUE(NextToSampling());
        ASSERT_TRUE(host->PageSet(L"10156", L"10", &error)) << error;
        const std::string atForward = ScanBytes(*part, *host);
        g_bCancelProgress = 1;  // the user cancels as the build starts
        EXPECT_FALSE(host->PageNext(&error));
        EXPECT_EQ(0, g_bCancelProgress.load());
        ASSERT_NE(nullptr, RelaxPage());
        EXPECT_EQ(nullptr, g_pProgressDialog);
        EXPECT_TRUE(::IsWindowEnabled(HostFrameWindow()));
        EXPECT_TRUE(atForward == ScanBytes(*part, *host)) << "the scan changed";
        EXPECT_FALSE(HasMessage(*host, kIdsReconstructionFailed));
        // Forward again builds the mesh.
        ASSERT_TRUE(host->PageNext(&error)) << error;
        EXPECT_TRUE(NextUntil(*host, [&] { return CompletionOpen(); }));  // on through smoothing
        EXPECT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());
        ASSERT_TRUE(host->PageCancel(&error)) << error;
    }
}

TEST_F(MeshPrepCleanTest, AFailedBuildEndsTheWizardWithTheCloud)
{
    // Points on one line: no surface goes through them.
    auto* cloud = new RePointCloud;
    for (int i = 0; i < 200; ++i)
        cloud->AddPoint(RePointCloudPoint(float(i), 2.0f * i, 1.0f));
    Add(cloud, L"Point Cloud1");
    OpenWizardOn(L"Point Cloud1");
    ASSERT_TRUE(NextToSampling());
    ASSERT_TRUE(host->PageNext(&error)) << error;
    // The page's message with the kernel's reason.
    ASSERT_EQ(1u, host->Messages().size());
    EXPECT_EQ(ResString(kIdsReconstructionFailed) + L"\nNo surface was found through the points.",
              host->Messages()[0].text);
    EXPECT_TRUE(CompletionOpen());
    EXPECT_EQ(1, part->m_Wizard.m_bCloudResult);
    EXPECT_EQ(cloud, part->m_Wizard.m_pWorkingEntity);
    EXPECT_EQ(0, part->m_ScanModel.m_Model.GetNumOfMeshes());
    ASSERT_TRUE(host->PageOk(&error)) << error;
}

TEST_F(MeshPrepCleanTest, TheBuildWorksInAFrameCentredOnTheCloud)
{
    // A nearly flat patch from (10, 10, 10) to (30, 20, 10.008).
    auto* cloud = new RePointCloud;
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 20; ++j)
            cloud->AddPoint(RePointCloudPoint(10.0f + 0.5f * i, 10.0f + 0.5f * j, 10.0f + 0.002f * ((i * 7 + j * 3) % 5)));
    CloudMeshBuild build;
    BuildMeshFromCloud(*cloud, 0, ReProgress(), build);
    EXPECT_NEAR(20.0, build.centre.m_xyz[0], 1e-5);
    EXPECT_NEAR(15.0, build.centre.m_xyz[1], 1e-5);
    EXPECT_NEAR(10.004, build.centre.m_xyz[2], 1e-5);
    EXPECT_NEAR(0.1, build.scale, 1e-6);
    ASSERT_NE(nullptr, build.mesh);
    // Back in the cloud's frame: every vertex is one of its points.
    for (int v = 0; v < build.mesh->GetNumOfVertices(); ++v) {
        const ReVertex& p = build.mesh->GetVertexAt(v);
        EXPECT_NEAR(0.0, std::remainder(p.X() - 10.0, 0.5), 1e-4);
        EXPECT_NEAR(0.0, std::remainder(p.Y() - 10.0, 0.5), 1e-4);
        EXPECT_NEAR(10.004, p.Z(), 0.0041);
    }
    // A single point keeps scale 1.
    RePointCloud one;
    one.AddPoint(RePointCloudPoint(1, 2, 3));
    BuildMeshFromCloud(one, 0, ReProgress(), build);
    EXPECT_EQ(1.0, build.scale);
    EXPECT_EQ(nullptr, build.mesh);
    delete cloud;
}

// The laser-scanned cloud of scripts/fetch-scans, as the session takes it.
TEST_F(MeshPrepCleanTest, TheLaserScannedCloudBecomesAClosedMesh)
{
    const fs::path scan = fs::path(OMBRIX_DATA_DIR) / "scans" / "kitten.xyz";
    if (!fs::exists(scan))
        GTEST_SKIP() << "scripts/fetch-scans has not fetched " << scan;
    ASSERT_TRUE(host->OpenThroughAddin(scan, &error)) << error;
    part = ActivePart(*host);
    ASSERT_NE(nullptr, part);
    OpenWizardOn(L"Point Cloud1");
    ASSERT_TRUE(host->PageSet(L"100304", L"100", &error)) << error;
    ASSERT_TRUE(NextToSampling());
    ASSERT_TRUE(host->PageSet(L"10156", L"10", &error)) << error;
    ASSERT_TRUE(host->PageSet(L"10142", L"1", &error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_TRUE(NextUntil(*host, [&] { return CompletionOpen(); }));  // on through smoothing
    ASSERT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());
    auto* mesh = static_cast<ReMesh*>(part->m_ScanModel.m_Model.GetEntityOf(ReModel::EK_MESH, 0));
    // One closed piece with one handle (the kitten's tail meets its body).
    std::vector<std::vector<int>> pieces;
    EXPECT_EQ(1, mesh->ClusterByFaceConnectivity(pieces));
    EXPECT_EQ(0, ClosedManifoldEuler(*mesh));
    ASSERT_TRUE(host->PageOk(&error)) << error;
}

// --- the mesh side of the sampling page ---------------------------------------

TEST_F(MeshPrepCleanTest, TheSamplingPageReducesAMeshAndCancelRestoresIt)
{
    // A closed lat-long sphere of about 1800 triangles.
    auto* mesh = new ReMesh;
    const int rings = 21, segs = 42;
    mesh->AddVertex(RePoint<float>(0, 0, 1));
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const double th = kPi * i / rings, ph = 2 * kPi * j / segs;
            mesh->AddVertex(RePoint<float>(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)));
        }
    mesh->AddVertex(RePoint<float>(0, 0, -1));
    const int south = mesh->GetNumOfVertices() - 1;
    auto id = [&](int ring, int j) { return 1 + (ring - 1) * segs + (j % segs); };
    for (int j = 0; j < segs; ++j)
        mesh->AddFace(0, id(1, j), id(1, j + 1));
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            mesh->AddFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            mesh->AddFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    for (int j = 0; j < segs; ++j)
        mesh->AddFace(south, id(rings - 1, j + 1), id(rings - 1, j));
    Add(mesh, L"Mesh1");
    const int faces = mesh->GetNumOfFaces();
    const std::string before = ScanBytes(*part, *host);
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"REMeshPrepWizard", &error)) << error;
    ASSERT_TRUE(NextToSampling());  // a mesh in one piece has no noise step
    ASSERT_TRUE(host->PageSet(L"10156", L"90", &error)) << error;
    EXPECT_LE(mesh->GetNumOfFaces(), faces / 10 + 2);
    EXPECT_EQ(2, ClosedManifoldEuler(*mesh));
    // Moving back starts again from the whole mesh.
    ASSERT_TRUE(host->PageSet(L"10156", L"50", &error)) << error;
    EXPECT_NEAR(faces / 2, mesh->GetNumOfFaces(), 2);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(faces, mesh->GetNumOfFaces());
    EXPECT_TRUE(before == ScanBytes(*part, *host)) << "the scan changed";
}

// --- the merge of an import's meshes ----------------------------------------------

TEST_F(MeshPrepCleanTest, TwoHalvesOfAScannedSphereMergeIntoOneClosedMesh)
{
    // The two halves as meshes of points only (their faces do not matter
    // to the merge): the points of the upper and of the lower half.
    RePointCloud* all = NoisySphere(12000, 0, 10.0);
    ReMesh* halves[2] = {new ReMesh, new ReMesh};
    for (int i = 0; i < all->GetNumOfPoints(); ++i)
        halves[all->GetPointAt(i).m_xyz[2] >= 0 ? 0 : 1]->AddVertex(all->GetPointAt(i));
    delete all;
    for (ReMesh* h : halves) {
        h->AddFace(0, 1, 2);
        Add(h, L"");
    }
    std::vector<ReEntity*> list{halves[0], halves[1]};
    MergeScanEntities({&part->m_ScanModel, &part->m_FeatureManager, &part->m_Wizard}, list, 1.0, 1,
                      &ReconstructMergedScan);
    ASSERT_EQ(1u, list.size());
    ASSERT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());
    auto* merged = static_cast<ReMesh*>(list[0]);
    EXPECT_EQ(2, ClosedManifoldEuler(*merged));
    EXPECT_EQ(std::vector<std::wstring>{merged->GetName()}, AddinFeatureNames(*host));
}

// --- the start page's repair of a non-manifold mesh -------------------------------


TEST_F(MeshPrepCleanTest, TheSurfaceWizardRepairsANonManifoldMeshAndCancelRestoresIt)
{
    // Two closed, outward tetrahedra sharing one edge: four faces on it.
    auto* mesh = new ReMesh;
    for (const auto& p : {RePoint<float>(0, 0, 0), RePoint<float>(1, 0, 0), RePoint<float>(0.5f, 1, 0.2f),
                          RePoint<float>(0.5f, 0.3f, 1), RePoint<float>(0.5f, -1, 0.2f), RePoint<float>(0.5f, -0.3f, -1)})
        mesh->AddVertex(p);
    for (const auto& f : {std::array<int, 3>{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}, {0, 4, 1}, {0, 1, 5}, {1, 4, 5},
                          {0, 5, 4}})
        mesh->AddFace(f[0], f[1], f[2]);
    Add(mesh, L"Mesh1");
    ASSERT_EQ(0, mesh->GetManifoldTag());
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"SurfWizard", &error)) << error;
    ASSERT_TRUE(host->PageNext(&error)) << error;
    EXPECT_EQ(ResString(kIdsSurfWizardStartTitle), host->OpenPageTitle());
    EXPECT_TRUE(HasMessage(*host, kIdsMeshRepaired));
    EXPECT_EQ(1, mesh->GetManifoldTag());
    EXPECT_EQ(6, mesh->GetNumOfFaces());
    EXPECT_EQ(1, part->m_Wizard.m_bModelChangedByPage);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    // The mesh is back unrepaired.  (The roll-back puts a restored mesh
    // through the model's outward orientation, which turns faces of a
    // non-manifold mesh: compared by its elements, not byte for byte.)
    ASSERT_EQ(1, part->m_ScanModel.m_Model.GetNumOfMeshes());
    auto* back = static_cast<ReMesh*>(part->m_ScanModel.m_Model.GetEntityOf(ReModel::EK_MESH, 0));
    EXPECT_EQ(8, back->GetNumOfFaces());
    EXPECT_EQ(6, back->GetNumOfVertices());
    EXPECT_EQ(0, back->Analysis(0));
}

} // namespace
