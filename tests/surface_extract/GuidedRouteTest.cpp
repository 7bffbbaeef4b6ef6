// The guided route end to end, as a user runs it: the decomposition page's
// Apply, the extraction page's Auto and OK, the part written as STEP and
// read back by OpenCASCADE.  The scan is a noisy plate with a boss too small
// for a region of the usual size: the decomposition leaves no region out of
// the extraction, and every vertex of the scan lies on the body within the
// noise.
// CGAL (in the generated shapes) before OpenCASCADE, whose Handle macro it trips on.
#include "SweptShapes.h"
#include "StepReadBack.h"

#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include "addin/CKestoraDocument.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReSubMesh.h"
#include "kestora/host.h"
#include "surface/SurfaceExtraction.h"
#include "surface/uiASEWizardPage.h"
#include "tests/support/AddinHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>


namespace fs = std::filesystem;
using namespace addin_harness;

namespace {

// A square plate, 60 mm across in metres, with a spherical boss 2.4 mm
// across and 0.4 mm high at its middle: about 36 of the plate's 28 800
// triangles, 0.13 % of its area.
constexpr double kSize = 0.06, kBossRadius = 0.0012, kBossHeight = 0.0004, kNoise = 0.00002;
constexpr int kCells = 120;

swept::Vec3 PlateWithBoss(double u, double v)
{
    const double x = kSize * (u - 0.5), y = kSize * (v - 0.5), d = std::hypot(x, y);
    const double sphere = (kBossRadius * kBossRadius + kBossHeight * kBossHeight) / (2 * kBossHeight);
    const double z = d < kBossRadius ? std::sqrt(sphere * sphere - d * d) - (sphere - kBossHeight) : 0.0;
    return {x, y, z};
}

}  // namespace

TEST(GuidedRouteTest, EveryRegionOfTheDecompositionGetsASurface)
{
    std::unique_ptr<kestora::Host> host = StartHost();
    std::string error;
    for (const char* library : {"TalvexListBox.so", "TalvexColorLabel.so"})
        ASSERT_TRUE(host->RegisterServer(fs::path(OMBRIX_BIN_DIR) / library, &error)) << error;
    CKestoraPart* part = NewScanPart(*host, error);
    ASSERT_NE(part, nullptr) << error;
    host->ActiveDocument()->HideReferencePlanes();
    auto* mesh = new ReMesh;
    swept::GridMesh(*mesh, kCells, kCells, false, PlateWithBoss, kNoise, 5);
    mesh->CalculateEdgesFromFacesAndVertices(nullptr, false);
    AddMeshFeature(*part, mesh, L"Mesh1");
    mesh->Analysis(0);
    std::vector<swept::Vec3> vertices;
    for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
        const ReVertex& p = mesh->GetVertexAt(v);
        vertices.emplace_back(p.X(), p.Y(), p.Z());
    }

    // Start, the guided route, an empty split, the decomposition applied.
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    ASSERT_TRUE(host->RunCommand(L"SurfWizard", &error)) << error;
    for (int page = 0; page < 3; ++page)
        ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_TRUE(host->PagePress(L"10705", &error)) << error;
    // No region is marked: none is left out of the extraction.
    const ReModel& model = part->m_ScanModel.m_Model;
    int regions = 0, marked = 0;
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
        const ReSubMesh* r = model.GetSubMesh(i);
        if (r->IsDeleted() || r->GetParentMesh() != mesh) continue;
        ++regions;
        marked += (r->m_nMark & RE_SUBMESH_MARKED) ? 1 : 0;
    }
    EXPECT_GE(regions, 2);  // the plate and the boss
    EXPECT_EQ(marked, 0);

    // Auto gives every region a surface; OK hands them to the host.
    ASSERT_TRUE(host->PageNext(&error)) << error;
    uiASEWizardPage_c* page = OpenExtractionPage(&part->m_Pages);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;
    EXPECT_EQ(page->CountFreeRegions(), 0) << "regions left without a surface";
    ASSERT_TRUE(host->PageOk(&error)) << error;

    TopoDS_Shape shape;
    TopTools_IndexedMapOfShape faces;
    ASSERT_NO_FATAL_FAILURE(ReadBackActivePartStep(*host, "guided-route", shape, faces));
    EXPECT_GE(faces.Extent(), 2);  // the plate and the boss
    for (int i = 1; i <= faces.Extent(); ++i) EXPECT_TRUE(BRepCheck_Analyzer(TopoDS::Face(faces(i))).IsValid());
    // Every vertex of the boss and round it, and every 7th of the rest, on
    // the body within a few noise widths (the fits' own deviation); the
    // boss's top lies 0.4 mm from the plate's plane.
    double farthest = 0.0;
    for (std::size_t k = 0; k < vertices.size(); ++k) {
        const swept::Vec3& p = vertices[k];
        if (std::hypot(p.x(), p.y()) > 2 * kBossRadius && k % 7 != 0) continue;
        BRepExtrema_DistShapeShape d(BRepBuilderAPI_MakeVertex(gp_Pnt(1000 * p.x(), 1000 * p.y(), 1000 * p.z())),
                                     shape);
        ASSERT_TRUE(d.IsDone());
        farthest = std::max(farthest, d.Value());
    }
    EXPECT_LE(farthest, 1000 * 6 * kNoise) << "mm from the scan's farthest vertex to the body";
}
