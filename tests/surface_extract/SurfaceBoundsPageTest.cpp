// The extraction page on a noisy turned part in metres (planes, bores,
// 45-degree cones, a fillet, a large outer wall), one region per surface or
// the regions the decomposition makes of it:
// after Auto and OK every face of the part, read back from STEP by
// OpenCASCADE, lies within the box of the regions it was fitted to grown by
// the trim margin, and the faces' area stays near the regions' own.
#include "SurfacingShapes.h"
#include "StepReadBack.h"

#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/Progress.h"
#include "addin/ResourceLibrary.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReSubMesh.h"
#include "kernel/algo/MeshDecompose.h"
#include "kestora/host.h"
#include "surface/SurfaceExtraction.h"
#include "talvexres/ResourceIds.h"
#include "surface/uiASEWizardPage.h"
#include "tests/support/AddinHarness.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <TopExp.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>


namespace fs = std::filesystem;
using namespace addin_harness;

namespace {

// A profile (radius, height) in millimetres turned about z: straight pieces
// and one quarter-circle fillet, from the bottom's centre round to the
// floor of a blind bore.
struct Piece {
    double r0, z0, r1, z1;
    bool fillet = false;  // a quarter circle about (r0, z1), convex
};

// The part's mesh and, per triangle, the profile piece it lies on.
struct Turned {
    surfshapes::Stack stack;
    std::vector<int> piece;
    int pieces = 0;
};

Turned TurnedPart(double edge)
{
    const std::vector<Piece> profile = {
        {0, 0, 46, 0},            // bottom plane
        {46, 0, 50, 4, true},     // rim fillet, radius 4
        {50, 4, 50, 40},          // outer wall, diameter 100
        {50, 40, 44, 46},         // shoulder cone, 45 degrees
        {44, 46, 30, 46},         // shoulder plane
        {30, 46, 30, 62},         // hub
        {30, 62, 20, 62},         // top plane
        {20, 62, 16, 58},         // countersink, 45 degrees
        {16, 58, 16, 30},         // bore
        {16, 30, 0, 30},          // the bore's floor
    };
    std::vector<surfshapes::Level> levels;
    std::vector<int> pieceOfLevel;
    for (std::size_t i = 0; i < profile.size(); ++i) {
        const Piece& p = profile[i];
        const double length = p.fillet ? 0.5 * surfshapes::kPi * (p.r1 - p.r0) : std::hypot(p.r1 - p.r0, p.z1 - p.z0);
        const int steps = std::max(2, static_cast<int>(std::ceil(length / edge)));
        const int last = i + 1 == profile.size() ? steps - 1 : steps;
        for (int k = 1; k <= last; ++k) {
            const double t = double(k) / steps;
            double r = p.r0 + (p.r1 - p.r0) * t, z = p.z0 + (p.z1 - p.z0) * t;
            if (p.fillet) {
                const double a = -0.5 * surfshapes::kPi + 0.5 * surfshapes::kPi * t, rad = p.r1 - p.r0;
                r = p.r0 + rad * std::cos(a);
                z = p.z1 + rad * std::sin(a);
            }
            levels.push_back({r / 1000, z / 1000, k == steps && !p.fillet});
            pieceOfLevel.push_back(static_cast<int>(i));
        }
    }
    const auto circle = [](double t) -> std::array<double, 2> {
        return {std::cos(2 * surfshapes::kPi * t), std::sin(2 * surfshapes::kPi * t)};
    };
    const int ring = static_cast<int>(std::ceil(2 * surfshapes::kPi * 50 / edge));
    Turned out;
    out.stack = surfshapes::MakeStack(circle, ring, levels, true);
    out.pieces = static_cast<int>(profile.size());
    // A triangle spans two neighbouring levels (or an end point and its
    // level): it lies on the piece that reaches the upper one.
    for (const auto& t : out.stack.tris) {
        int top = 0;
        for (int v : t) top = std::max(top, out.stack.levelOf[static_cast<std::size_t>(v)]);
        out.piece.push_back(pieceOfLevel[static_cast<std::size_t>(top)]);
    }
    return out;
}

struct Box {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    void Add(double x, double y, double z)
    {
        const double p[3] = {x, y, z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    // How far `inner` reaches outside this box at most.
    double Overhang(const Box& inner) const
    {
        double worst = 0;
        for (int k = 0; k < 3; ++k) worst = std::max({worst, lo[k] - inner.lo[k], inner.hi[k] - hi[k]});
        return worst;
    }
    double Distance(const Box& other) const
    {
        double d = 0;
        for (int k = 0; k < 3; ++k) d += std::abs(lo[k] - other.lo[k]) + std::abs(hi[k] - other.hi[k]);
        return d;
    }
};

class SurfaceBoundsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        ASSERT_TRUE(host->RegisterServer(fs::path(OMBRIX_BIN_DIR) / "TalvexListBox.so", &error)) << error;
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        host->ActiveDocument()->HideReferencePlanes();
        mesh = new ReMesh;
        const Turned turned = TurnedPart(1.5);
        surfshapes::ToReMesh(turned.stack, *mesh, kNoise);
        mesh->CalculateEdgesFromFacesAndVertices(nullptr, false);
        AddMeshFeature(*part, mesh, L"Mesh1");
        // The regions a clean decomposition leaves (one per turned surface),
        // or the ones the kernel's decomposition makes.
        std::vector<std::vector<int>> faces(static_cast<std::size_t>(turned.pieces));
        for (std::size_t f = 0; f < turned.piece.size(); ++f)
            faces[static_cast<std::size_t>(turned.piece[f])].push_back(static_cast<int>(f));
        if (Decomposed()) {
            const MeshDecompositionResult parts = DecomposeMesh(*mesh, nullptr, MeshDecompositionParams{});
            ASSERT_TRUE(parts.IsDone()) << parts.reason;
            faces = parts.regions;
        }
        for (const std::vector<int>& list : faces) {
            auto* r = new ReSubMesh(list, mesh);
            r->m_nMark = RE_SUBMESH_WORKING_REGION;
            r->SetShown(1);
            ASSERT_GE(part->m_ScanModel.m_Model.AddEntity(r), 0);
            regions.push_back(r);
        }
        part->m_Wizard.m_pWorkingEntity = mesh;
        ASSERT_EQ(S_OK, part->m_pAddin->ShowStepPage(WS_EXTRACT));
        ASSERT_NE(Page(), nullptr);
    }
    void TearDown() override
    {
        g_bCancelProgress = 0;
        host.reset();
    }
    uiASEWizardPage_c* Page() const { return OpenExtractionPage(&part->m_Pages); }
    virtual bool Decomposed() const { return false; }
    void ExpectFacesWithinTheirRegions();

    static constexpr double kNoise = 0.00002;  // 0.02 mm
    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
    ReMesh* mesh = nullptr;
    std::vector<ReSubMesh*> regions;  // in profile order
};

// The regions the kernel's decomposition makes of the same part.
class DecomposedBoundsPageTest : public SurfaceBoundsPageTest {
protected:
    bool Decomposed() const override { return true; }
};

}  // namespace

TEST_F(SurfaceBoundsPageTest, EveryFaceLiesWithinItsRegionsGrownByTheMargin)
{
    ExpectFacesWithinTheirRegions();
}

TEST_F(DecomposedBoundsPageTest, EveryFaceLiesWithinItsRegionsGrownByTheMargin)
{
    ExpectFacesWithinTheirRegions();
}

void SurfaceBoundsPageTest::ExpectFacesWithinTheirRegions()
{
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    SurfaceExtractionSet& set = *Page()->m_pSet;
    const double margin = set.m_TrimMargin;
    EXPECT_GT(margin, 0.0005);  // a few millimetres
    EXPECT_LT(margin, 0.006);
    // The box and the area of each result's regions.
    std::vector<Box> regionBoxes;
    std::vector<int> kinds;
    double regionArea = 0;
    for (ReEntity* s : set.Results()) {
        ReMesh* parent = nullptr;
        Box box;
        for (const int f : set.ResultFaces(s, parent)) {
            const ReTriangle& t = parent->GetFaceAt(f);
            for (const int v : t.m_nVertexID) {
                const ReVertex& p = parent->GetVertexAt(v);
                box.Add(p[0], p[1], p[2]);
            }
            regionArea += t.TriangleArea();
        }
        regionBoxes.push_back(box);
        kinds.push_back(s->GetObjectType());
    }
    ASSERT_GE(regionBoxes.size(), size_t(9));
    ASSERT_TRUE(host->PageOk(&error)) << error;
    // The planes and sketches the surfaces were built on are put away with
    // them, hidden: the view shows and frames the surfaces.
    std::wstring folder;
    for (const auto& f : host->Features())
        if (f.kind == L"Folder") folder = f.name;
    ASSERT_FALSE(folder.empty());
    int construction = 0;
    for (const auto& f : host->Features())
        if (f.parent == folder && (f.kind == L"RefPlane" || f.kind == L"Sketch" || f.kind == L"3DSketch")) {
            ++construction;
            EXPECT_TRUE(f.hidden) << std::string(f.name.begin(), f.name.end());
        }
    EXPECT_GT(construction, 0);

    TopoDS_Shape shape;
    TopTools_IndexedMapOfShape faces;
    ASSERT_NO_FATAL_FAILURE(ReadBackActivePartStep(*host, "surface-bounds", shape, faces));
    ASSERT_GE(faces.Extent(), 8);
    constexpr double kStep = 1000.0;  // the reader's millimetres per metre
    // The fit lies within the noise of its points; the box of a face is
    // taken from its surface to a few micrometres.
    const double slack = 5 * kNoise + 1e-5;
    double faceArea = 0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        const TopoDS_Face& face = TopoDS::Face(faces(i));
        Bnd_Box b;
        BRepBndLib::AddOptimal(face, b, false, false);
        double x0, y0, z0, x1, y1, z1;
        b.Get(x0, y0, z0, x1, y1, z1);
        Box fb;
        fb.Add(x0 / kStep, y0 / kStep, z0 / kStep);
        fb.Add(x1 / kStep, y1 / kStep, z1 / kStep);
        // A plane follows its region's outline traced on cells of at most
        // half the margin.
        const auto cellsOf = [&](std::size_t k) { return kinds[k] == OT_QUADRICPLANE ? 0.5 * margin : 0.0; };
        // The regions whose box the face's reaches past least beyond what
        // their kind allows (a surface in pieces has faces smaller than its
        // region's box), of those the one most like it.
        std::size_t best = 0;
        for (std::size_t k = 1; k < regionBoxes.size(); ++k) {
            const double o = regionBoxes[k].Overhang(fb) - cellsOf(k), ob = regionBoxes[best].Overhang(fb) - cellsOf(best);
            if (o < ob - 1e-9 || (o <= ob + 1e-9 && regionBoxes[k].Distance(fb) < regionBoxes[best].Distance(fb)))
                best = k;
        }
        const double cells = cellsOf(best);
        EXPECT_LE(regionBoxes[best].Overhang(fb), margin + cells + slack)
            << "face " << i << " of surface kind " << BRepAdaptor_Surface(face).GetType() << ", fitted as " << kinds[best];
        GProp_GProps props;
        BRepGProp::SurfaceProperties(face, props);
        faceArea += props.Mass() / (kStep * kStep);
    }
    // Rectangles round the annular planes and the margins add a part; a
    // whole sphere or a square twice the part would add several times it.
    // (A result the host refused has regions but no face.)
    EXPECT_LT(faceArea, 1.6 * regionArea);
    EXPECT_GT(faceArea, 0.5 * regionArea);
}

// After Auto the page says what it made, kind by kind: on the turned part
// the true kinds. A region left without a surface (hidden during the run)
// keeps the completion step from saying every surface is in the part.
TEST_F(SurfaceBoundsPageTest, AutoSaysWhatItMadeAndTheCompletionWhatIsMissing)
{
    regions[5]->SetShown(0);  // the hub: not a candidate of the run
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    const std::wstring message = host->OpenPageMessage();
    const auto said = [&](ObjectType kind, int n) {
        return message.find(Services().LoadText(SurfaceNameStringId(kind)) + L" " + std::to_wstring(n)) !=
               std::wstring::npos;
    };
    EXPECT_TRUE(said(OT_QUADRICPLANE, 4)) << std::string(message.begin(), message.end());
    EXPECT_TRUE(said(OT_QUADRICCYLINDER, 2));  // wall and bore; the hub was hidden
    EXPECT_TRUE(said(OT_QUADRICCONE, 2));
    EXPECT_TRUE(said(OT_TORUSSURFACE, 1));

    const std::wstring guided = Services().LoadText(kIdsSurfDoneGuided);
    ASSERT_TRUE(host->PageNext(&error)) << error;
    const std::wstring done = host->OpenPageMessage();
    EXPECT_EQ(std::wstring::npos, done.find(guided)) << std::string(done.begin(), done.end());
    EXPECT_NE(std::wstring::npos, done.find(L"1 ")) << std::string(done.begin(), done.end());
}
