// The automatic surfacing page driven through the headless host: a run on
// the worker leaves the scan as it was and shows its patches, Cancel in the
// progress dialog keeps nothing of the run, bad scans are refused with a
// reason, feature-line edits and their undo change the regions and give
// them back, and acceptance makes bodies that the configuration "Display
// mesh" swaps for the scan and that knit into one closed solid.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/Progress.h"
#include "addin/TalvexGlobals.h"
#include "common/TalvexModel.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReScanLine.h"
#include "kernel/ReSurface.h"
#include "kestora/host.h"
#include "pages/uiPageManager.h"
#include "surface/uiAutoSurfacePage.h"
#include "view/CDocView.h"
#include "talvexres/ResourceIds.h"
#include "SurfacingShapes.h"
#include "tests/support/AddinHarness.h"
#include "tests/support/WorkerFaults.h"
#include "tests/support/ProgressCancel.h"

#include <platform/text.h>
#include <platform/ui.h>

#include <BRepBndLib.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <STEPControl_Reader.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include <chrono>
#include <thread>

using namespace addin_harness;

namespace {

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment("autosurface", true));

std::wstring ResText(unsigned id)
{
    return Services().LoadText(id);
}

// Positions and corner ids of a mesh: what a run must leave as it was.
struct MeshCopy {
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<int, 3>> faces;
    explicit MeshCopy(ReMesh& m)
    {
        for (int v = 0; v < m.GetNumOfVertices(); ++v) {
            const ReVertex& p = m.GetVertexAt(v);
            points.push_back({float(p[0]), float(p[1]), float(p[2])});
        }
        for (int f = 0; f < m.GetNumOfFaces(); ++f) {
            int a = 0, b = 0, c = 0;
            m.GetFaceAt(f).GetThreeVerticesID(a, b, c);
            faces.push_back({a, b, c});
        }
    }
    bool operator==(const MeshCopy&) const = default;
};

class AutoSurfacePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        g_bCancelProgress = 0;
    }

    ReMesh* AddMesh(const surfshapes::Stack& shape, const std::wstring& name = L"Scan")
    {
        auto* mesh = new ReMesh;
        surfshapes::ToReMesh(shape, *mesh);
        return AddMeshFeature(*part, mesh, name);
    }

    uiAutoSurfacePage_c* Open(ReEntity* working)
    {
        part->m_Wizard.m_pWorkingEntity = working;
        part->m_pAddin->ShowStepPage(WS_AUTOSURFACE);
        return Page();
    }
    uiAutoSurfacePage_c* Page() const
    {
        return static_cast<uiAutoSurfacePage_c*>(static_cast<uiBaseWizardPage_c*>(part->m_Pages.m_pAutoSurfacePage));
    }

    // Presses Start and waits for the run to end.
    void Run()
    {
        ASSERT_TRUE(host->PagePress(L"10357", &error)) << error;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Page() && Page()->RunPending() && std::chrono::steady_clock::now() < until) {
            host->PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        host->PumpMessages();
    }

    bool Told(unsigned id) const
    {
        for (const auto& m : host->Messages())
            if (m.text == ResText(id))
                return true;
        return false;
    }

    int Regions() const { return Page()->m_pSegmenter->GetSubRegionManager()->GetNumOfRegions(); }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
};

}  // namespace

TEST(AutoSurfaceFigures, KnitToleranceAndDetailFactorFollowTheirTables)
{
    const struct {
        double extent, tolerance;
        int small;
    } knit[] = {{0.0005, 1e-8, 1}, {0.001, 1e-7, 1}, {0.005, 1e-7, 1}, {0.01, 1e-4, 0}, {250.0, 1e-4, 0}};
    for (const auto& k : knit) {
        int small = -1;
        EXPECT_EQ(KnitToleranceForSize(k.extent, &small), k.tolerance) << k.extent;
        EXPECT_EQ(small, k.small) << k.extent;
    }
    EXPECT_DOUBLE_EQ(AutoSurfaceDetailFactor(0, 0, 100), 0.06);
    EXPECT_DOUBLE_EQ(AutoSurfaceDetailFactor(50, 0, 100), 0.5);
    EXPECT_DOUBLE_EQ(AutoSurfaceDetailFactor(100, 0, 100), 1.0);
    EXPECT_DOUBLE_EQ(AutoSurfaceDetailFactor(7, 7, 7), 0.06);
}

TEST_F(AutoSurfacePageTest, ARunMakesPatchesOnTheWorkerAndLeavesTheScanAsItWas)
{
    const auto shape = surfshapes::ChamferedCylinder();
    ReMesh* mesh = AddMesh(shape);
    const MeshCopy before(*mesh);
    uiAutoSurfacePage_c* page = Open(mesh);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(host->OpenPageTitle(), ResText(kIdsAutoSurfTitle));

    Run();
    page = Page();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->m_pSegmenter, nullptr);
    const std::size_t patches = page->m_pSegmenter->GetLayout().patches.size();
    EXPECT_GE(patches, 4u);
    EXPECT_EQ(page->m_vPatchSurfaces.size(), patches);
    EXPECT_EQ(page->m_vHostSurfaceOk.size(), patches);
    EXPECT_FALSE(page->m_vPatchBoundaries.empty());
    EXPECT_EQ(Regions(), 4);  // bottom, side, chamfer, top
    // The patch surfaces are drawn as previews while the page is open.
    for (ReBSurface* s : page->m_vPatchSurfaces)
        EXPECT_EQ(part->m_ScanModel.RemoveTemporaryObject(s), 1);
    for (ReBSurface* s : page->m_vPatchSurfaces)
        part->m_ScanModel.AddTemporaryObject(s);
    EXPECT_NE(host->OpenPageMessage().find(std::to_wstring(patches)), std::wstring::npos) << host->OpenPageMessage();
    EXPECT_TRUE(before == MeshCopy(*mesh)) << "the run changed the scan";
    EXPECT_EQ(page->m_bResultCurrent, 1);

    // Cancel: nothing of the page stays.
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_EQ(Page(), nullptr);
    EXPECT_TRUE(before == MeshCopy(*mesh));
    EXPECT_TRUE(mesh->IsShown());
}

TEST_F(AutoSurfacePageTest, EachRunStoresTheSliderFactorInTheScanAndRunsAtIt)
{
    ReMesh* mesh = AddMesh(surfshapes::ChamferedCylinder());
    ASSERT_NE(Open(mesh), nullptr);
    for (const auto& [position, factor] : std::vector<std::pair<const wchar_t*, double>>{{L"80", 0.8}, {L"0", 0.06}}) {
        SCOPED_TRACE(factor);
        ASSERT_TRUE(host->PageSet(L"10355", position, &error)) << error;
        Run();
        ASSERT_NE(Page(), nullptr);
        ASSERT_NE(Page()->m_pSegmenter, nullptr);
        EXPECT_DOUBLE_EQ(mesh->GetSliderFactor(), factor);
        EXPECT_DOUBLE_EQ(Page()->m_pSegmenter->get_sliderfactor(), factor);
        EXPECT_FALSE(Page()->m_vPatchSurfaces.empty());
    }
    // A copy of the scan keeps the factor.
    ReMesh copy;
    copy = *mesh;
    EXPECT_DOUBLE_EQ(copy.GetSliderFactor(), 0.06);

    // The slider moved while a run is pending (its worker reads the page's
    // factor): the run keeps the factor it started with, the move counts
    // from the next start.
    ASSERT_TRUE(host->PageSet(L"10355", L"100", &error)) << error;
    uiAutoSurfacePage_c* page = Page();
    page->ButtonPressed(10357);
    ASSERT_TRUE(page->RunPending());
    page->SliderMoved(10355, 30);
    EXPECT_DOUBLE_EQ(page->m_dDetailFactor, 1.0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Page() && Page()->RunPending() && std::chrono::steady_clock::now() < until) {
        host->PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(page->RunPending());
    EXPECT_DOUBLE_EQ(page->m_dDetailFactor, 1.0);
    EXPECT_DOUBLE_EQ(mesh->GetSliderFactor(), 1.0);
    EXPECT_DOUBLE_EQ(page->m_pSegmenter->get_sliderfactor(), 1.0);
    EXPECT_EQ(page->m_bResultCurrent, 0);  // the move asks for a new run
    ASSERT_TRUE(host->PageSet(L"10355", L"30", &error)) << error;
    Run();
    EXPECT_DOUBLE_EQ(page->m_dDetailFactor, 0.3);
    EXPECT_DOUBLE_EQ(mesh->GetSliderFactor(), 0.3);
    EXPECT_DOUBLE_EQ(page->m_pSegmenter->get_sliderfactor(), 0.3);
}

TEST_F(AutoSurfacePageTest, CancelDuringTheRunKeepsNothingOfItAndTheStartWorksAgain)
{
    ReMesh* mesh = AddMesh(surfshapes::ChamferedCylinder());
    const MeshCopy before(*mesh);
    ASSERT_NE(Open(mesh), nullptr);
    // The user's Cancel as soon as the progress dialog shows the run.
    {
        test_support::CancelOnFirstProgress cancel(ResText(kIdsProgressCancel));
        Run();
        ASSERT_TRUE(cancel.Pressed()) << "no progress dialog showed the run";
    }

    uiAutoSurfacePage_c* page = Page();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->m_vPatchSurfaces.empty());
    EXPECT_EQ(page->m_pSegmenter, nullptr);
    EXPECT_EQ(page->m_bResultCurrent, 0);
    EXPECT_EQ(g_bCancelProgress.load(), 0);
    EXPECT_TRUE(before == MeshCopy(*mesh)) << "the cancelled run changed the scan";

    // Start again, without a press: the patches come.
    Run();
    ASSERT_NE(Page(), nullptr);
    EXPECT_FALSE(Page()->m_vPatchSurfaces.empty());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

TEST_F(AutoSurfacePageTest, ScansThatCannotBeSurfacedAreRefusedWithTheReason)
{
    auto fin = surfshapes::ChamferedCylinder();
    fin.pts.push_back({0, 0, 9});
    fin.tris.push_back({fin.tris[0][0], fin.tris[0][1], static_cast<int>(fin.pts.size()) - 1});
    fin.tris.push_back({fin.tris[0][1], fin.tris[0][0], static_cast<int>(fin.pts.size()) - 1});
    auto two = surfshapes::ChamferedCylinder(24, 2, 2, 1);
    const auto second = surfshapes::ChamferedCylinder(24, 2, 2, 1);
    const int offset = static_cast<int>(two.pts.size());
    for (auto p : second.pts)
        two.pts.push_back({p[0] + 10, p[1], p[2]});
    for (auto t : second.tris)
        two.tris.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    const struct {
        const surfshapes::Stack* shape;
        unsigned reason;
    } cases[] = {{&fin, kIdsAutoSurfNonManifold}, {&two, kIdsAutoSurfSeveralPieces}};
    for (const auto& c : cases) {
        ReMesh* mesh = AddMesh(*c.shape, L"Bad" + std::to_wstring(c.reason));
        const MeshCopy before(*mesh);
        ASSERT_NE(Open(mesh), nullptr);
        Run();
        EXPECT_TRUE(Told(c.reason)) << c.reason;
        ASSERT_NE(Page(), nullptr);
        EXPECT_TRUE(Page()->m_vPatchSurfaces.empty());
        EXPECT_EQ(Page()->m_bResultCurrent, 0);
        // Editing needs a run: it stays off.
        ASSERT_TRUE(host->PageSet(L"10358", L"1", &error)) << error;
        EXPECT_EQ(Page()->m_bEditing, 0);
        EXPECT_TRUE(before == MeshCopy(*mesh));
        ASSERT_TRUE(host->PageCancel(&error)) << error;
    }
}

// An open scan (the chamfered cylinder without its bottom, or without its
// bottom and its top) is surfaced like a closed one: its boundary is
// smoothed for the run and given back, and OK knits the patches into one
// sheet whose free edges, read back from STEP by OpenCASCADE, close into as
// many loops as the scan has boundaries, with nothing told.
TEST_F(AutoSurfacePageTest, AnOpenScanBecomesOneSheetOpenAlongTheScansBoundary)
{
    const auto cup = [](bool top) {
        const surfshapes::Stack whole = surfshapes::ChamferedCylinder();
        const double height = whole.pts.back()[2];
        surfshapes::Stack s;
        std::vector<int> newId(whole.pts.size(), -1);
        for (const auto& t : whole.tris) {
            bool bottom = true, cap = true;
            for (int v : t) {
                bottom = bottom && whole.pts[std::size_t(v)][2] == 0.0;
                cap = cap && whole.pts[std::size_t(v)][2] == height;
            }
            if (bottom || (top && cap))
                continue;
            std::array<int, 3> kept{};
            for (int k = 0; k < 3; ++k) {
                int& id = newId[std::size_t(t[std::size_t(k)])];
                if (id < 0) {
                    id = int(s.pts.size());
                    s.pts.push_back(whole.pts[std::size_t(t[std::size_t(k)])]);
                }
                kept[std::size_t(k)] = id;
            }
            s.tris.push_back(kept);
        }
        return s;
    };
    for (const bool top : {false, true}) {
        SCOPED_TRACE(top ? "open at both ends" : "open at the bottom");
        TearDown();
        SetUp();
        ReMesh* mesh = AddMesh(cup(top));
        mesh->Analysis(0);
        const int loops = mesh->GetAnalysis().nBoundaryLoops;
        ASSERT_EQ(loops, top ? 2 : 1);
        const MeshCopy before(*mesh);
        ASSERT_NE(Open(mesh), nullptr);
        const std::size_t told = host->Messages().size();
        Run();
        ASSERT_EQ(host->Messages().size(), told) << ToUtf8(host->Messages().back().text);
        ASSERT_FALSE(Page()->m_vPatchSurfaces.empty());
        EXPECT_TRUE(before == MeshCopy(*mesh));
        ASSERT_TRUE(host->PageOk(&error)) << error;
        for (std::size_t m = told; m < host->Messages().size(); ++m)
            ADD_FAILURE() << "told: " << ToUtf8(host->Messages()[m].text);

        const std::filesystem::path step = std::filesystem::temp_directory_path() /
                                           ("auto-surface-sheet-" + std::to_string(::getpid()) + ".step");
        ASSERT_TRUE(host->ExportGeometry(step, &error)) << error;
        STEPControl_Reader reader;
        ASSERT_EQ(reader.ReadFile(step.string().c_str()), IFSelect_RetDone);
        reader.TransferRoots();
        const TopoDS_Shape read = reader.OneShape();
        std::filesystem::remove(step);
        TopTools_IndexedMapOfShape solids, shells;
        TopExp::MapShapes(read, TopAbs_SOLID, solids);
        TopExp::MapShapes(read, TopAbs_SHELL, shells);
        EXPECT_EQ(solids.Extent(), 0);
        EXPECT_EQ(shells.Extent(), 1);
        EXPECT_TRUE(BRepCheck_Analyzer(read).IsValid());
        ShapeAnalysis_FreeBounds free(read, Standard_False, Standard_False);
        TopTools_IndexedMapOfShape wires;
        TopExp::MapShapes(free.GetClosedWires(), TopAbs_WIRE, wires);
        TopTools_IndexedMapOfShape openWires;
        TopExp::MapShapes(free.GetOpenWires(), TopAbs_WIRE, openWires);
        EXPECT_EQ(wires.Extent(), loops);
        EXPECT_EQ(openWires.Extent(), 0);
    }
}

TEST_F(AutoSurfacePageTest, InconsistentNormalsAreMadeOutwardWhileOpenAndGivenBack)
{
    ReMesh* mesh = AddMesh(surfshapes::ChamferedCylinder());
    // One face turned over, as a scan may come.
    int a = 0, b = 0, c = 0;
    mesh->GetFaceAt(5).GetThreeVerticesID(a, b, c);
    mesh->GetFaceAt(5).SetThreeVerticesID(a, c, b);
    mesh->CalculateEdgesFromFacesAndVertices();
    ASSERT_FALSE(mesh->IsNormalConsist());
    const MeshCopy before(*mesh);
    ASSERT_NE(Open(mesh), nullptr);
    EXPECT_TRUE(mesh->IsNormalConsist());
    EXPECT_EQ(Page()->m_bNormalsFlipped, 1);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
    EXPECT_TRUE(before == MeshCopy(*mesh));
}

TEST_F(AutoSurfacePageTest, FeatureLineEditsChangeTheRegionsAndUndoGivesThemBack)
{
    const auto shape = surfshapes::ChamferedCylinder();
    ReMesh* mesh = AddMesh(shape);
    ASSERT_NE(Open(mesh), nullptr);
    ASSERT_TRUE(host->PageSet(L"10358", L"1", &error)) << error;
    uiAutoSurfacePage_c* page = Page();
    ASSERT_EQ(page->m_bEditing, 1);
    ASSERT_NE(page->m_pLineEdit, nullptr);
    ASSERT_EQ(page->m_vFeatureLines.size(), 3u);  // the three sharp rims
    for (const auto& line : page->m_vFeatureLines) {
        ASSERT_NE(line.m_pScanLine, nullptr);
        EXPECT_EQ(part->m_ScanModel.RemoveTemporaryObject(line.m_pScanLine), 1);
        part->m_ScanModel.AddTemporaryObject(line.m_pScanLine);
    }
    const std::vector<int> labels = page->m_pSegmenter->GetSubRegionManager()->GetFaceRegions();
    const std::size_t patchesBefore = page->m_pSegmenter->GetLayout().patches.size();
    const auto level = [&](double z, double scale) {
        for (std::size_t l = 0; l < shape.levels.size(); ++l)
            if (std::abs(shape.levels[l].z - z) < 1e-9 && std::abs(shape.levels[l].scale - scale) < 1e-9)
                return static_cast<int>(l);
        return -1;
    };
    const auto V = [&](int l, int i) { return &page->m_pHEMesh->GetVertex(1 + l * shape.ring + i % shape.ring); };

    // A single line across the side from rim to rim does not divide it.
    const int rim = level(2.5, 2.0), top = level(3.0, 1.5);
    ASSERT_GE(rim, 0);
    ASSERT_GE(top, 0);
    const int bottomRim = level(0.0, 2.0);
    ASSERT_GE(bottomRim, 0);
    EXPECT_EQ(page->AddFeatureLine(V(bottomRim, 0), V(rim, 0), nullptr), 0);
    EXPECT_TRUE(Told(kIdsAutoSurfNoPath));
    EXPECT_EQ(Regions(), 4);

    // Across the top cap between opposite rim vertices: a split.
    const ReHEVertex* a = V(top, 0);
    const ReHEVertex* b = V(top, shape.ring / 2);
    const RePlane plane((b->GetPoint() - a->GetPoint()).Cross(ReVector<double>(0, 0, 1)), a->GetPoint());
    ASSERT_EQ(page->AddFeatureLine(a, b, &plane), 1);
    EXPECT_EQ(Regions(), 5);
    EXPECT_EQ(page->m_vFeatureLines.size(), 5u);
    EXPECT_EQ(page->m_bUndoEnabled, 1);
    // The next start makes the patches on the edited regions.
    Run();
    page = Page();
    EXPECT_NE(page->m_pSegmenter->GetLayout().patches.size(), patchesBefore);
    EXPECT_EQ(page->m_vPatchSurfaces.size(), page->m_pSegmenter->GetLayout().patches.size());
    // The two half caps have two corners each; their patches still get four sides.
    for (const SurfacePatch& patch : page->m_pSegmenter->GetLayout().patches)
        EXPECT_EQ(patch.corners.size(), 4u);
    EXPECT_TRUE(page->m_pSegmenter->GetLayout().reported.empty());
    EXPECT_EQ(page->m_bUndoEnabled, 0);  // a run ends what undo could take back

    // A new split, taken back through Kestora's undo button.
    const ReHEVertex* c = V(top, shape.ring / 4);
    const ReHEVertex* d = V(top, 3 * shape.ring / 4);
    const RePlane cross((d->GetPoint() - c->GetPoint()).Cross(ReVector<double>(0, 0, 1)), c->GetPoint());
    const std::vector<int> afterFirst = page->m_pSegmenter->GetSubRegionManager()->GetFaceRegions();
    ASSERT_EQ(page->AddFeatureLine(c, d, &cross), 1);
    EXPECT_GT(Regions(), 5);
    ASSERT_EQ(page->UndoRequested(), S_OK);
    EXPECT_EQ(page->m_pSegmenter->GetSubRegionManager()->GetFaceRegions(), afterFirst);
    EXPECT_EQ(page->m_bUndoEnabled, 0);

    // Deleting a line (selected in the view, then ".") merges; undo splits again.
    for (auto& line : page->m_vFeatureLines)
        if (line.m_nKind == 0) {  // the line added across the cap
            line.m_pScanLine->SetSelected(1);
            break;
        }
    VARIANT_BOOL handled = VARIANT_FALSE;
    ASSERT_EQ(page->KeyPressed('.', 0, 0, 0, &handled), S_OK);
    EXPECT_EQ(page->m_pSegmenter->GetSubRegionManager()->GetFaceRegions(), labels);
    ASSERT_EQ(page->UndoRequested(), S_OK);
    EXPECT_EQ(page->m_pSegmenter->GetSubRegionManager()->GetFaceRegions(), afterFirst);

    // A move nowhere near the line is refused, with the reason.
    EXPECT_EQ(page->MoveFeatureLineVertex(V(rim, 3), &page->m_pHEMesh->GetVertex(0)), 0);
    EXPECT_TRUE(Told(kIdsAutoSurfMoveRefused));

    // Relaxing a selected rim keeps it on the mesh.
    page->m_vFeatureLines[0].m_pScanLine->SetSelected(1);
    page->RelaxSelectedLines();
    EXPECT_FALSE(page->m_vFeatureLines[0].m_pScanLine->IsSelected());

    // Editing off hides the lines; the regions and the editor stay.
    ASSERT_TRUE(host->PageSet(L"10358", L"0", &error)) << error;
    EXPECT_TRUE(Page()->m_vFeatureLines.empty());
    EXPECT_NE(Page()->m_pLineEdit, nullptr);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

TEST_F(AutoSurfacePageTest, AcceptedPatchesBecomeBodiesThatDisplayMeshSwapsForTheScan)
{
    ReMesh* mesh = AddMesh(surfshapes::ChamferedCylinder());
    ASSERT_NE(Open(mesh), nullptr);
    Run();
    ASSERT_FALSE(Page()->m_vPatchSurfaces.empty());
    const std::size_t handed = Page()->m_vPatchSurfaces.size();
    ASSERT_TRUE(Page()->m_vFailedPatches.empty());
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_EQ(Page(), nullptr);
    EXPECT_FALSE(Told(kIdsAutoSurfSkipFailedPatches));  // nothing failed: no question
    const std::wstring openHead = ResText(kIdsAutoSurfBodiesOpen).substr(0, 20);
    for (const auto& m : host->Messages())
        EXPECT_EQ(m.text.find(openHead), std::wstring::npos) << "told of open bodies: " << ToUtf8(m.text);

    std::vector<std::wstring> bodies;
    for (const auto& s : host->Shapes())
        if (s.faces > 0)
            bodies.push_back(s.name);
    ASSERT_FALSE(bodies.empty()) << "no body was made";
    const auto shown = [&](const std::wstring& name) {
        for (const auto& s : host->Shapes())
            if (s.name == name)
                return s.shown;
        return false;
    };
    // The working configuration shows the bodies, not the scan.
    for (const auto& name : bodies)
        EXPECT_TRUE(shown(name)) << "in Default";
    EXPECT_FALSE(mesh->IsShown());
    IKestoraDoc* doc = host->ActiveDocument();
    CComPtr<IKestoraConfiguration> wizard;
    ASSERT_EQ(doc->QueryConfigurationByName(CComBSTR(L"Display mesh"), &wizard), S_OK);
    ASSERT_TRUE(host->SetConfiguration(L"Display mesh", &error)) << error;
    for (const auto& name : bodies)
        EXPECT_FALSE(shown(name)) << "in Display mesh";
    EXPECT_TRUE(mesh->IsShown());
    ASSERT_TRUE(host->SetConfiguration(L"Default", &error)) << error;
    EXPECT_TRUE(shown(bodies.front()));
    EXPECT_FALSE(mesh->IsShown());
    EXPECT_LE(bodies.size(), handed);

    // The closed scan's bodies knit into one closed valid solid: written as
    // STEP and read back by OpenCASCADE, no edge has fewer than two faces
    // and the volume is the chamfered cylinder's (r 2, h 3, a 0.5 chamfer
    // round the top: pi r^2 h less the ring pi c^2 (r - c / 3)).
    ASSERT_EQ(bodies.size(), 1u);
    const std::filesystem::path step =
        std::filesystem::temp_directory_path() / ("auto-surface-" + std::to_string(::getpid()) + ".step");
    ASSERT_TRUE(host->ExportGeometry(step, &error)) << error;
    STEPControl_Reader reader;
    ASSERT_EQ(reader.ReadFile(step.string().c_str()), IFSelect_RetDone);
    reader.TransferRoots();
    const TopoDS_Shape read = reader.OneShape();
    std::filesystem::remove(step);
    TopTools_IndexedMapOfShape solids;
    TopExp::MapShapes(read, TopAbs_SOLID, solids);
    ASSERT_EQ(solids.Extent(), 1);
    EXPECT_TRUE(BRepCheck_Analyzer(read).IsValid());
    TopTools_IndexedDataMapOfShapeListOfShape facesOfEdge;
    TopExp::MapShapesAndAncestors(read, TopAbs_EDGE, TopAbs_FACE, facesOfEdge);
    int free = 0;
    for (int e = 1; e <= facesOfEdge.Extent(); ++e)
        if (facesOfEdge(e).Extent() < 2 && !BRep_Tool::Degenerated(TopoDS::Edge(facesOfEdge.FindKey(e)))) ++free;
    EXPECT_EQ(free, 0);
    GProp_GProps mass;
    BRepGProp::VolumeProperties(solids(1), mass);
    Bnd_Box box;
    BRepBndLib::AddOptimal(read, box, false, false);
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    // The file's length of one scan unit: the power of ten the height shows.
    const double unit = std::pow(10.0, std::round(std::log10((z1 - z0) / 3.0)));
    const double exact = surfshapes::kPi * (4.0 * 3.0 - 0.25 * (2.0 - 0.5 / 3.0));
    EXPECT_NEAR(std::abs(mass.Mass()) / (unit * unit * unit), exact, 0.01 * exact);
}

TEST_F(AutoSurfacePageTest, APatchKestoraRefusesIsListedAndLeftOutWhenTheUserSaysSo)
{
    // The failed-patch list is the entity list control, registered as an
    // installer does.
    ASSERT_TRUE(host->RegisterServer(std::filesystem::path(OMBRIX_BIN_DIR) / "TalvexListBox.so", &error)) << error;
    ReMesh* mesh = AddMesh(surfshapes::ChamferedCylinder());
    ASSERT_NE(Open(mesh), nullptr);
    Run();
    uiAutoSurfacePage_c* page = Page();
    const std::size_t n = page->m_vPatchSurfaces.size();
    ASSERT_GE(n, 3u);
    ASSERT_TRUE(page->m_vFailedPatches.empty());
    // The second patch's knots all alike: no surface Kestora can make.
    ReBSurface* bad = page->m_vPatchSurfaces[1];
    for (int i = 0; i < bad->GetNumOfKnots_U(); ++i)
        bad->SetKnotAt_U(i, 0.0);
    const auto listShown = [&] {
        for (const auto& c : host->OpenPageControls())
            if (c.id == 10369)
                return c.visible;
        return false;
    };
    EXPECT_FALSE(listShown());
    page->HostSurfaceTest();
    EXPECT_TRUE(listShown());
    ASSERT_EQ(page->m_vFailedPatches.size(), 1u);
    EXPECT_EQ(page->m_vFailedPatches[0], bad);
    EXPECT_EQ(page->m_vHostSurfaceOk[1], 0);
    const std::wstring name = ResText(kIdsAutoSurfFailedPatch) + L" <1>";
    EXPECT_EQ(page->m_FailedPatchNames, std::vector<std::wstring>{name});
    EXPECT_EQ(bad->GetName(), name);
    EXPECT_EQ(bad->GetColor().GetRed(), 128);
    EXPECT_EQ(page->m_vFailedBoundaries.size(), 1u);

    // Choosing the row stands a yellow arrow on the patch; choosing it
    // again takes it away.  The patch is outlined in red either way.
    ASSERT_TRUE(host->SetViewOrientation(L"isometric", &error)) << error;
    ASSERT_TRUE(host->FitActiveView(&error)) << error;
    const auto pixels = [&](auto colour) {
        std::vector<std::uint8_t> image;
        EXPECT_TRUE(host->RenderActiveDocumentView(0, 320, 240, image, &error)) << error;
        int n = 0;
        for (std::size_t i = 0; i + 3 < image.size(); i += 4)
            n += colour(image[i], image[i + 1], image[i + 2]);
        return n;
    };
    const auto yellow = [](int r, int g, int b) { return r > 220 && g > 220 && b < 40; };
    const auto red = [](int r, int g, int b) { return r > 220 && g < 40 && b < 40; };
    EXPECT_EQ(pixels(yellow), 0);
    EXPECT_GT(pixels(red), 50);
    ASSERT_TRUE(host->ListInput(L"10369", L"click", 0, &error)) << error;
    host->PumpMessages();
    EXPECT_TRUE(bad->TestFlag(RE_FLAG_SELECTED_HIDDEN));
    EXPECT_GT(pixels(yellow), 20);
    ASSERT_TRUE(host->ListInput(L"10369", L"click", 0, &error)) << error;
    host->PumpMessages();
    EXPECT_FALSE(bad->TestFlag(RE_FLAG_SELECTED_HIDDEN));
    EXPECT_EQ(pixels(yellow), 0);

    host->QueueAnswer(kestora::kAnswerYes);
    ASSERT_TRUE(host->PageOk(&error)) << error;
    EXPECT_TRUE(Told(kIdsAutoSurfSkipFailedPatches));
    int faces = 0;
    for (const auto& s : host->Shapes())
        faces += s.faces;
    EXPECT_EQ(faces, static_cast<int>(n) - 1);
}

// Feature-line editing with the mouse, as the user does it in Kestora's view
// looking down on the chamfered cylinder: two clicks and a dragged stroke
// add lines across the top cap, a click in the delete mode merges one away,
// a poly vertex dragged moves its line, a click in the relax mode relaxes a
// line; Kestora's undo takes each edit back, and refused edits leave the
// regions as they were.
TEST_F(AutoSurfacePageTest, FeatureLinesAreEditedWithTheMouseInTheView)
{
    const auto shape = surfshapes::ChamferedCylinder();
    ReMesh* mesh = AddMesh(shape);
    ASSERT_NE(Open(mesh), nullptr);
    ASSERT_TRUE(host->PageSet(L"10358", L"1", &error)) << error;
    uiAutoSurfacePage_c* page = Page();
    ASSERT_EQ(page->m_bEditing, 1);
    ASSERT_EQ(page->m_nEditMode, 0);
    ASSERT_TRUE(host->SetViewOrientation(L"front", &error)) << error;  // looking down on the cap (z towards the viewer)
    ASSERT_TRUE(host->FitActiveView(&error)) << error;
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(host->RenderActiveView(640, 480, image, &error)) << error;
    CDocView* view = part->m_Views.empty() ? nullptr : part->m_Views.begin()->second;
    ASSERT_NE(view, nullptr);

    const auto level = [&](double z, double scale) {
        for (std::size_t l = 0; l < shape.levels.size(); ++l)
            if (std::abs(shape.levels[l].z - z) < 1e-9 && std::abs(shape.levels[l].scale - scale) < 1e-9)
                return static_cast<int>(l);
        return -1;
    };
    const int top = level(3.0, 1.5);
    ASSERT_GE(top, 0);
    const auto V = [&](int l, int i) { return &page->m_pHEMesh->GetVertex(1 + l * shape.ring + i % shape.ring); };
    // The window pixel of a model point.
    const auto pixel = [&](const RePoint<double>& p) {
        const auto w = view->ModelToWindow(p[0], p[1], p[2]);
        return std::pair<int, int>{static_cast<int>(std::lround(w[0] - 0.5)), static_cast<int>(std::lround(w[1] - 0.5))};
    };
    // A click, then the repaint in which the view picks what it hit.
    const auto click = [&](const RePoint<double>& p) {
        const auto [x, y] = pixel(p);
        ASSERT_TRUE(host->ViewClick(x, y, &error)) << error;
        ASSERT_TRUE(host->RenderActiveView(640, 480, image, &error)) << error;
    };
    const auto labels = [&] { return page->m_pSegmenter->GetSubRegionManager()->GetFaceRegions(); };
    // The page's undo button.
    const auto undo = [&] {
        ASSERT_TRUE(host->PageUndo(&error)) << error;
        EXPECT_EQ(page->m_bUndoEnabled, 0);
    };
    const std::vector<int> start = labels();
    ASSERT_EQ(Regions(), 4);

    // Add line, clicked: the first click marks a feature vertex, the second
    // splits the cap along the cut through both.
    click(V(top, 0)->GetPoint());
    EXPECT_EQ(page->m_pFirstVertex, V(top, 0));
    EXPECT_EQ(Regions(), 4);
    click(V(top, shape.ring / 2)->GetPoint());
    EXPECT_EQ(page->m_pFirstVertex, nullptr);
    ASSERT_EQ(Regions(), 5);
    EXPECT_EQ(page->m_vFeatureLines.size(), 5u);
    EXPECT_EQ(page->m_bUndoEnabled, 1);
    const std::vector<int> split = labels();
    undo();
    EXPECT_EQ(labels(), start);

    // The same vertex twice adds nothing; a click off the mesh marks nothing.
    click(V(top, 3)->GetPoint());
    click(V(top, 3)->GetPoint());
    EXPECT_EQ(labels(), start);
    ASSERT_TRUE(host->ViewClick(2, 2, &error)) << error;
    EXPECT_EQ(labels(), start);

    // A dragged stroke across the cap between two other rim vertices.
    {
        const RePoint<double> a = V(top, shape.ring / 4)->GetPoint(), b = V(top, 3 * shape.ring / 4)->GetPoint();
        std::vector<std::pair<int, int>> stroke;
        for (int k = 0; k <= 10; ++k)
            stroke.push_back(pixel(a * (1 - k / 10.0) + b * (k / 10.0)));
        ASSERT_TRUE(host->ViewStroke(stroke, 0, &error)) << error;
        EXPECT_EQ(Regions(), 5);
        EXPECT_EQ(page->m_bUndoEnabled, 1);
        EXPECT_NE(labels(), start);
        undo();
        EXPECT_EQ(labels(), start);
    }

    // Split again and delete the new line with a click on it.
    click(V(top, 0)->GetPoint());
    click(V(top, shape.ring / 2)->GetPoint());
    ASSERT_EQ(labels(), split);
    ASSERT_TRUE(host->PagePress(L"10361", &error)) << error;
    ASSERT_EQ(page->m_nEditMode, 2);
    const ReHEFeatureLine* across = nullptr;
    for (const auto& line : page->m_vFeatureLines)
        if (line.m_nKind == 0)
            across = &line;
    ASSERT_NE(across, nullptr);
    const ReScanLine* acrossLine = across->m_pScanLine;
    const RePoint<double> middle = acrossLine->GetPoint(acrossLine->GetNumOfPoints() / 2);
    // Between two points of the line, off any vertex.
    const RePoint<double> next = acrossLine->GetPoint(acrossLine->GetNumOfPoints() / 2 + 1);
    click((middle + next) * 0.5);
    EXPECT_EQ(labels(), start);
    EXPECT_EQ(page->m_vFeatureLines.size(), 3u);
    undo();
    EXPECT_EQ(labels(), split);

    // Move: a poly vertex of the new line dragged two rings towards the rim.
    ASSERT_TRUE(host->PagePress(L"10362", &error)) << error;
    ASSERT_EQ(page->m_nEditMode, 1);
    const ReHEVertex* poly = nullptr;
    const ReHEVertex* target = nullptr;
    for (const auto& line : page->m_vFeatureLines)
        if (line.m_nKind == 0)
            for (const ReHESampleNode& n : line.m_Nodes) {
                const ReHEVertex* v = &page->m_pHEMesh->GetVertex(n.m_nVertex);
                const RePoint<double> p = v->GetPoint();
                // A vertex halfway out from the centre along +x.
                if (!poly && page->m_pLineEdit->IsPolyVertex(v) && p[0] > 0.4 && p[0] < 1.0)
                    poly = v;
            }
    ASSERT_NE(poly, nullptr);
    {
        // The cap vertex nearest the point a third of the way to the +y rim.
        const RePoint<double> want = poly->GetPoint() + RePoint<double>(0, 0.35, 0);
        double best = 1e9;
        for (int v = 0; v < page->m_pHEMesh->GetNumOfVertices(); ++v) {
            const RePoint<double> p = page->m_pHEMesh->GetVertex(v).GetPoint();
            const double d = (p - want).Length();
            if (std::abs(p[2] - 3.0) < 1e-9 && d < best) {
                best = d;
                target = &page->m_pHEMesh->GetVertex(v);
            }
        }
    }
    ASSERT_NE(target, nullptr);
    {
        const auto [x0, y0] = pixel(poly->GetPoint());
        const auto [x1, y1] = pixel(target->GetPoint());
        ASSERT_TRUE(host->ViewDrag(x0, y0, x1, y1, &error)) << error;
    }
    const std::vector<int> moved = labels();
    EXPECT_NE(moved, split) << "the drag moved nothing";
    EXPECT_EQ(Regions(), 5);
    EXPECT_EQ(page->m_bUndoEnabled, 1);
    undo();
    EXPECT_EQ(labels(), split);

    // A move onto the side, outside the two regions of the line: refused,
    // with the reason, and nothing changes.
    {
        const auto [x0, y0] = pixel(poly->GetPoint());
        ASSERT_TRUE(host->ViewClick(x0, y0, &error)) << error;  // picks the vertex, arms the move
        EXPECT_EQ(page->m_bMoveArmed, 1);
        // The side is edge-on from here: the target lies on the chamfer.
        const int chamfer = level(2.5 + 0.5 / 3, 2.0 - 0.5 / 3);
        ASSERT_GE(chamfer, 0);
        click(V(chamfer, 5)->GetPoint());
    }
    EXPECT_TRUE(Told(kIdsAutoSurfMoveRefused));
    EXPECT_EQ(labels(), split);
    EXPECT_EQ(page->m_bMoveArmed, 0);

    // Relax: the bent line, clicked in the relax mode, straightens at once.
    {
        const auto [x0, y0] = pixel(poly->GetPoint());
        const auto [x1, y1] = pixel(target->GetPoint());
        ASSERT_TRUE(host->ViewDrag(x0, y0, x1, y1, &error)) << error;
    }
    ASSERT_EQ(labels(), moved);
    ASSERT_TRUE(host->PagePress(L"10363", &error)) << error;
    ASSERT_EQ(page->m_nEditMode, 3);
    for (const auto& line : page->m_vFeatureLines)
        if (line.m_nKind == 0) {
            const ReScanLine* s = line.m_pScanLine;
            const RePoint<double> m = s->GetPoint(s->GetNumOfPoints() / 2);
            const RePoint<double> n = s->GetPoint(s->GetNumOfPoints() / 2 + 1);
            click((m + n) * 0.5);
            break;
        }
    EXPECT_EQ(Regions(), 5);
    for (const auto& line : page->m_vFeatureLines)
        EXPECT_FALSE(line.m_pScanLine->TestFlag(2));
    EXPECT_NE(labels(), moved) << "the relax changed nothing";
    EXPECT_EQ(page->m_bUndoEnabled, 1);
    undo();
    EXPECT_EQ(labels(), moved);

    // The regions as edited make patches on the next start.
    Run();
    page = Page();
    EXPECT_EQ(page->m_vPatchSurfaces.size(), page->m_pSegmenter->GetLayout().patches.size());
    EXPECT_GT(page->m_vPatchSurfaces.size(), 0u);
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

// A failure inside the run on the worker (memory, a library's exception, one
// of no known type) is told to the user; the host and the page go on with
// nothing of the run kept, and the next Start runs to the end.
TEST_F(AutoSurfacePageTest, AFailureInsideTheRunIsToldAndThePageGoesOn)
{
    ReMesh* mesh = AddMesh(surfshapes::ChamferedCylinder());
    const MeshCopy before(*mesh);
    ASSERT_NE(Open(mesh), nullptr);
    for (const auto& fault : test_support::WorkerFaults(kIdsOutOfMemory, kIdsUnexpectedFailure, kIdsUnexpectedFailure)) {
        SCOPED_TRACE(fault.name);
        const size_t told = host->Messages().size();
        {
            test_support::ArmedWorkerFault armed(fault.raise);
            Run();
        }
        ASSERT_NE(Page(), nullptr);
        EXPECT_FALSE(Page()->RunPending());
        EXPECT_TRUE(Page()->m_vPatchSurfaces.empty());
        EXPECT_EQ(Page()->m_bResultCurrent, 0);
        EXPECT_EQ(nullptr, g_pProgressDialog);
        ASSERT_EQ(told + 1, host->Messages().size());
        EXPECT_EQ(ResText(fault.text), host->Messages().back().text);
        EXPECT_TRUE(before == MeshCopy(*mesh)) << "the failed run changed the scan";
    }
    Run();
    ASSERT_NE(Page(), nullptr);
    EXPECT_FALSE(Page()->m_vPatchSurfaces.empty());
    ASSERT_TRUE(host->PageCancel(&error)) << error;
}

namespace {

// What the user sees of the part: its features and its shapes.
struct PartPicture {
    std::vector<std::wstring> features;
    std::vector<std::wstring> shapes;
    explicit PartPicture(const kestora::Host& host)
    {
        for (const auto& f : host.Features())
            features.push_back(f.name + L"|" + f.kind + (f.hidden ? L"|hidden" : L""));
        for (const auto& s : host.Shapes())
            shapes.push_back(s.name + L"|" + std::to_wstring(s.faces) + (s.shown ? L"|shown" : L""));
    }
    bool operator==(const PartPicture&) const = default;
};

// The border of a patch as a polyline: its four sides, 32 steps each.
std::vector<RePoint<double>> Border(const ReBSurface& s)
{
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    std::vector<RePoint<double>> points;
    if (!s.GetParameterRange(u0, u1, v0, v1))
        return points;
    const int n = 32;
    auto at = [&](double u, double v) {
        RePoint<double> p;
        s.EvaluatePoint(u, v, p);
        points.push_back(p);
    };
    for (int i = 0; i < n; ++i) at(u0 + (u1 - u0) * i / n, v0);
    for (int i = 0; i < n; ++i) at(u1, v0 + (v1 - v0) * i / n);
    for (int i = 0; i < n; ++i) at(u1 - (u1 - u0) * i / n, v1);
    for (int i = 0; i <= n; ++i) at(u0, v1 - (v1 - v0) * i / n);
    return points;
}

// Whether two borders run together somewhere: a point of one within `d`
// of a segment of the other.
bool Touch(const std::vector<RePoint<double>>& a, const std::vector<RePoint<double>>& b, double d)
{
    for (const auto& p : a)
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            const double ex = b[i + 1][0] - b[i][0], ey = b[i + 1][1] - b[i][1], ez = b[i + 1][2] - b[i][2];
            const double px = p[0] - b[i][0], py = p[1] - b[i][1], pz = p[2] - b[i][2];
            const double len = ex * ex + ey * ey + ez * ez;
            const double t = len > 0 ? std::clamp((px * ex + py * ey + pz * ez) / len, 0.0, 1.0) : 0.0;
            const double dx = px - t * ex, dy = py - t * ey, dz = pz - t * ez;
            if (dx * dx + dy * dy + dz * dz <= d * d)
                return true;
        }
    return false;
}

}  // namespace

// Cancel in the progress dialog while OK makes the bodies: no body, no
// configuration, the scan shown, the part as it was before OK.
TEST_F(AutoSurfacePageTest, CancelWhileTheBodiesAreMadeLeavesThePartAsItWas)
{
    ReMesh* mesh = AddMesh(surfshapes::ChamferedCylinder());
    ASSERT_NE(Open(mesh), nullptr);
    Run();
    ASSERT_FALSE(Page()->m_vPatchSurfaces.empty());
    ASSERT_TRUE(Page()->m_vFailedPatches.empty());
    const PartPicture before(*host);
    const std::size_t told = host->Messages().size();
    {
        test_support::CancelOnFirstProgress cancel(ResText(kIdsProgressCancel));
        ASSERT_TRUE(host->PageOk(&error)) << error;
        ASSERT_TRUE(cancel.Pressed()) << "no progress dialog showed the body making";
    }
    EXPECT_EQ(Page(), nullptr);
    EXPECT_TRUE(before == PartPicture(*host)) << "the cancelled body making changed the part";
    for (const auto& s : host->Shapes())
        EXPECT_EQ(s.faces, 0) << "a body was left: " << ToUtf8(s.name);
    CComPtr<IKestoraConfiguration> wizard;
    host->ActiveDocument()->QueryConfigurationByName(CComBSTR(L"Display mesh"), &wizard);
    EXPECT_EQ(wizard, nullptr);
    EXPECT_TRUE(mesh->IsShown());
    EXPECT_EQ(g_bCancelProgress.load(), 0);
    EXPECT_EQ(host->Messages().size(), told) << "a stop is the user's own: nothing to tell";
}

// Bodies of a closed scan that cannot close are told with the patches that
// kept them open, and why: one patch Kestora cannot make (its knots all
// alike), or one patch moved off its place, so that its neighbours' borders
// meet nothing.  The patches named open are that patch's neighbours (and
// the moved patch itself); OpenCASCADE reads the STEP back with free edges
// and no solid.
TEST_F(AutoSurfacePageTest, BodiesThatCannotCloseNameThePatchesThatKeepThemOpen)
{
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "a patch moved off" : "a patch Kestora refuses");
        TearDown();
        SetUp();
        ReMesh* mesh = AddMesh(surfshapes::ChamferedCylinder());
        ASSERT_NE(Open(mesh), nullptr);
        Run();
        uiAutoSurfacePage_c* page = Page();
        const std::size_t n = page->m_vPatchSurfaces.size();
        ASSERT_GE(n, 3u);
        mesh->CalculateBox();
        const double size = mesh->GetMinMaxBox().DiagonalLength();
        // The patch's neighbours, from the patches' own borders.
        const std::vector<RePoint<double>> border = Border(*page->m_vPatchSurfaces[1]);
        std::vector<int> neighbours;
        for (std::size_t i = 0; i < n; ++i)
            if (i != 1 && Touch(Border(*page->m_vPatchSurfaces[i]), border, 1e-3 * size))
                neighbours.push_back(static_cast<int>(i));
        ASSERT_FALSE(neighbours.empty());
        ReBSurface* bad = page->m_vPatchSurfaces[1];
        if (moved) {
            for (int u = 0; u < bad->GetNumOfCtrlPnts_U(); ++u)
                for (int v = 0; v < bad->GetNumOfCtrlPnts_V(); ++v) {
                    ReCPoint p = bad->GetCtrlPntAt(u, v);
                    p.m_x += 0.0731 * size * p.m_w;
                    p.m_y += 0.0419 * size * p.m_w;
                    p.m_z += 0.137 * size * p.m_w;
                    bad->SetCtrlPntAt(u, v, p);
                }
        } else {
            for (int i = 0; i < bad->GetNumOfKnots_U(); ++i)
                bad->SetKnotAt_U(i, 0.0);
        }
        const std::size_t told = host->Messages().size();
        ASSERT_TRUE(host->PageOk(&error)) << error;

        ASSERT_EQ(host->Messages().size(), told + 1) << "nothing told of the open bodies";
        const std::wstring text = host->Messages().back().text;
        // The patches a sentence of the message names ("patch 3, patch 17").
        const auto named = [&](unsigned sentence) {
            std::vector<int> patches;
            const std::wstring head = ResText(sentence).substr(0, ResText(sentence).find(L"%s"));
            const std::size_t at = text.find(head);
            if (at == std::wstring::npos)
                return patches;
            const std::wstring list = text.substr(at + head.size(), text.find(L'.', at + head.size()) - at - head.size());
            const std::wstring name = ResText(kIdsAutoSurfPatchName).substr(0, ResText(kIdsAutoSurfPatchName).find(L"%d"));
            for (std::size_t k = list.find(name); k != std::wstring::npos; k = list.find(name, k + 1))
                patches.push_back(std::stoi(list.substr(k + name.size())) - 1);
            return patches;
        };
        const std::vector<int> open = named(kIdsAutoSurfPatchesOpen), refused = named(kIdsAutoSurfPatchesRefused);
        EXPECT_EQ(refused, moved ? std::vector<int>{} : std::vector<int>{1}) << ToUtf8(text);
        ASSERT_FALSE(open.empty()) << ToUtf8(text);
        for (int p : open)
            EXPECT_TRUE((moved && p == 1) || std::find(neighbours.begin(), neighbours.end(), p) != neighbours.end())
                << "patch " << p + 1 << " is no neighbour of the failed one: " << ToUtf8(text);
        if (moved) {
            EXPECT_NE(std::find(open.begin(), open.end(), 1), open.end()) << ToUtf8(text);
        }

        const std::filesystem::path step = std::filesystem::temp_directory_path() /
                                           ("auto-surface-open-" + std::to_string(::getpid()) + ".step");
        ASSERT_TRUE(host->ExportGeometry(step, &error)) << error;
        STEPControl_Reader reader;
        ASSERT_EQ(reader.ReadFile(step.string().c_str()), IFSelect_RetDone);
        reader.TransferRoots();
        const TopoDS_Shape read = reader.OneShape();
        std::filesystem::remove(step);
        TopTools_IndexedMapOfShape solids;
        TopExp::MapShapes(read, TopAbs_SOLID, solids);
        EXPECT_EQ(solids.Extent(), 0);
        TopTools_IndexedDataMapOfShapeListOfShape facesOfEdge;
        TopExp::MapShapesAndAncestors(read, TopAbs_EDGE, TopAbs_FACE, facesOfEdge);
        int free = 0;
        for (int e = 1; e <= facesOfEdge.Extent(); ++e)
            if (facesOfEdge(e).Extent() < 2 && !BRep_Tool::Degenerated(TopoDS::Edge(facesOfEdge.FindKey(e))))
                ++free;
        EXPECT_GT(free, 0);
    }
}
