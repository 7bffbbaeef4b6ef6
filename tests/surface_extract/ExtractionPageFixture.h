// The set-up the extraction page tests share: a headless host with the
// entity list control registered, a scan part holding the generated part
// (0.05 mm noise) as its mesh, the regions the kernel's decomposition finds
// as shown working sub-meshes (each with the true surface most of its faces
// lie on), and the extraction page open on them.
// Include it before OpenCASCADE: the generated part brings CGAL, whose
// names OpenCASCADE's Handle macro trips on.
#pragma once

#include "PartShapes.h"

#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/Progress.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReSubMesh.h"
#include "kernel/algo/MeshDecompose.h"
#include "kestora/host.h"
#include "surface/uiASEWizardPage.h"
#include "tests/support/AddinHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace extraction_page {

inline std::string Narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

class ExtractionPageFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        using namespace addin_harness;
        host = StartHost();
        // The entity list control of the hidden-surface list.
        ASSERT_TRUE(host->RegisterServer(std::filesystem::path(OMBRIX_BIN_DIR) / "TalvexListBox.so", &error))
            << error;
        part = NewScanPart(*host, error);
        ASSERT_NE(part, nullptr) << error;
        host->ActiveDocument()->HideReferencePlanes();
        shape = part::MakePart(2.0, 0.05);
        mesh = new ReMesh;
        part::ToReMesh(shape, *mesh);
        AddMeshFeature(*part, mesh, L"Mesh1");
        // The regions the decomposition step leaves: sub-meshes of the
        // working mesh, shown.
        MeshDecompositionParams params;
        const MeshDecompositionResult d = DecomposeMesh(*mesh, nullptr, params);
        ASSERT_TRUE(d.IsDone());
        for (const std::vector<int>& faces : d.regions) {
            auto* r = new ReSubMesh(faces, mesh);
            r->m_nMark = RE_SUBMESH_WORKING_REGION;
            r->SetShown(1);
            ASSERT_GE(part->m_ScanModel.m_Model.AddEntity(r), 0);
            regions.push_back(r);
            // The surface most of the region's faces lie on.
            std::map<int, int> votes;
            for (int f : faces) ++votes[shape.label[static_cast<size_t>(f)]];
            const auto best = std::max_element(votes.begin(), votes.end(),
                                               [](auto& a, auto& b) { return a.second < b.second; });
            label[r] = best->first;
            purity[r] = double(best->second) / double(faces.size());
        }
        ASSERT_GE(regions.size(), size_t(part::kSurfaces));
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
    // The result made from the region, or null.
    ReEntity* ResultOf(const ReSubMesh* r) const
    {
        for (const auto& [result, region] : Page()->m_pSet->m_RegionMap)
            if (region == r) return result;
        return nullptr;
    }
    ReSubMesh* LargestRegionOn(int surface) const
    {
        ReSubMesh* best = nullptr;
        for (ReSubMesh* r : regions)
            if (label.at(r) == surface && (!best || r->GetFaceIDs().size() > best->GetFaceIDs().size())) best = r;
        return best;
    }
    // The names of Kestora's surface bodies, each checked valid.
    std::set<std::wstring> ValidSurfaceNames() const
    {
        std::set<std::wstring> names;
        for (const auto& shape : host->Shapes())
            if (shape.kind == L"Surface") {
                names.insert(shape.name);
                EXPECT_TRUE(shape.valid) << Narrow(shape.name);
            }
        return names;
    }
    // Selects `e` alone among the results and regions.
    void Select(ReEntity* e)
    {
        for (ReEntity* s : Page()->m_pSet->Results()) s->SetSelected(0);
        for (ReSubMesh* r : regions) r->SetSelected(0);
        e->SetSelected(1);
        Page()->OnPageSelectionChanged();
    }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
    part::PartMesh shape;
    ReMesh* mesh = nullptr;
    std::vector<ReSubMesh*> regions;
    std::map<const ReSubMesh*, int> label;
    std::map<const ReSubMesh*, double> purity;
    // Entities a test took out of the model while the page was open: kept
    // until the page has gone with the host.
    std::vector<std::unique_ptr<ReEntity>> removed;
};

}  // namespace extraction_page
