// Region decomposition on generated parts whose surfaces are known: one
// region per surface, sensitivity, stopping, threads, areas and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "PartShapes.h"
#include "kernel/MeshDecompose.h"
#include "kernel/ReMesh.h"
#include "kernel/ReMeshDecompose.h"

namespace {

// How well the leading regions match the generated surfaces: each surface
// is matched to the leading region holding most of its faces.
struct Match {
    bool oneToOne = true;
    double correctShare = 0.0;  // faces in their surface's region, of all faces
    std::string detail;
};

Match Evaluate(const part::PartMesh& p, const MeshDecompositionResult& r)
{
    std::vector<int> regionOf(p.tris.size(), -1);
    for (int i = 0; i < static_cast<int>(r.regions.size()); ++i)
        for (int f : r.regions[i]) regionOf[f] = i;
    std::vector<std::map<int, int>> count(part::kSurfaces);
    for (size_t f = 0; f < p.tris.size(); ++f) ++count[p.label[f]][regionOf[f]];
    Match m;
    std::vector<int> used;
    int correct = 0;
    for (int s = 0; s < part::kSurfaces; ++s) {
        int best = -1, n = 0;
        for (auto [reg, c] : count[s])
            if (reg >= 0 && reg < r.leadingCount && c > n) {
                best = reg;
                n = c;
            }
        m.detail += "surface " + std::to_string(s) + " -> region " + std::to_string(best) + " (" + std::to_string(n) + " faces)\n";
        if (best < 0 || std::find(used.begin(), used.end(), best) != used.end()) m.oneToOne = false;
        used.push_back(best);
        correct += n;
    }
    m.correctShare = double(correct) / double(p.tris.size());
    m.detail += "leading " + std::to_string(r.leadingCount) + " of " + std::to_string(r.regions.size()) +
                ", unassigned " + std::to_string(r.unassigned.size()) + "\n";
    return m;
}

MeshDecompositionResult Decompose(const ReMesh& mesh, double sensitivity, int threads = 0)
{
    MeshDecompositionParams params;
    params.sensitivity = sensitivity;
    params.threads = threads;
    return DecomposeMesh(mesh, nullptr, params);
}

struct Fixture {
    part::PartMesh part;
    ReMesh mesh;
    Fixture(double edge, double noise)
    {
        part = part::MakePart(edge, noise);
        part::ToReMesh(part, mesh);
    }
};

}  // namespace

// Clean and noisy scans of the part: each of its nine surfaces is one leading
// region, and at least 98 % of the faces lie in their surface's region.
TEST(Decomposition, PartGivesOneRegionPerSurface)
{
    struct Case {
        double edge, noise;
    };
    for (const Case c : {Case{1.0, 0.0}, Case{1.0, 0.05}, Case{0.8, 0.1}}) {
        SCOPED_TRACE("edge " + std::to_string(c.edge) + " noise " + std::to_string(c.noise));
        Fixture fx(c.edge, c.noise);
        const MeshDecompositionResult r = Decompose(fx.mesh, 0.5);
        ASSERT_EQ(r.status, MeshDecompositionStatus::Done) << r.reason;
        const Match m = Evaluate(fx.part, r);
        EXPECT_EQ(r.leadingCount, part::kSurfaces) << m.detail;
        EXPECT_TRUE(m.oneToOne) << m.detail;
        EXPECT_GE(m.correctShare, 0.98) << m.detail;
        std::printf("share %.5f unassigned %zu\n", m.correctShare, r.unassigned.size());
        // Regions are disjoint and only hold faces of the mesh.
        std::vector<int> seen(fx.part.tris.size(), 0);
        for (const auto& reg : r.regions)
            for (int f : reg) ++seen[f];
        for (int f : r.unassigned) ++seen[f];
        EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 1);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0);
    }
}
