// The lighter display copy of a mesh: how much it keeps, that it covers the
// same surface, that its sides are exactly those of its faces, and when it
// stops being valid.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "MeshShapes.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/MeshDisplayCopy.h"

namespace {

double Area(const ReMesh& m, const int* t)
{
    const ReVertex &a = m.GetVertexAt(t[0]), &b = m.GetVertexAt(t[1]), &c = m.GetVertexAt(t[2]);
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

double LiveArea(const ReMesh& m)
{
    double sum = 0;
    for (int f = 0; f < m.GetNumOfFaces(); ++f)
        if (!(m.GetFaceAt(f).m_dwFlag & RE_FLAG_DELETED))
            sum += Area(m, m.GetFaceAt(f).m_nVertexID);
    return sum;
}

struct Case {
    const char* name;
    void (*make)(ReMesh&);
    bool closedSphere;  // a unit sphere about the origin
};

const Case kCases[] = {
    {"sphere", [](ReMesh& m) { shapes::MakeSphere(m, 60, 120); }, true},
    {"grid with a border", [](ReMesh& m) { shapes::MakeGrid(m, 150, 90); }, false},
    {"sphere with every third face deleted",
     [](ReMesh& m) {
         shapes::MakeSphere(m, 40, 80);
         for (int f = 0; f < m.GetNumOfFaces(); f += 3)
             m.GetFaceAt(f).m_dwFlag |= RE_FLAG_DELETED;
     },
     false},
};

}  // namespace

// About half the live faces remain; they cover the same surface (area within
// a few per cent), every vertex they use is a corner of a live face and
// stands within a few edges of the vertices it replaces (one on average);
// on a sphere the normals point out.
TEST(MeshDisplayCopy, KeepsAboutHalfAndCoversTheSameSurface)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ReMesh mesh;
        c.make(mesh);
        const ReDisplayCopyResult copy = BuildMeshDisplayCopy(mesh);
        ASSERT_EQ(copy.status, ReDisplayCopyResult::Status::Done);
        int live = 0;
        std::set<int> liveCorners;
        double longest = 0;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            if (t.m_dwFlag & RE_FLAG_DELETED)
                continue;
            ++live;
            for (int k = 0; k < 3; ++k) {
                liveCorners.insert(t.m_nVertexID[k]);
                const ReVertex &a = mesh.GetVertexAt(t.m_nVertexID[k]), &b = mesh.GetVertexAt(t.m_nVertexID[(k + 1) % 3]);
                longest = std::max(longest, std::hypot(double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]));
            }
        }
        EXPECT_EQ(copy.nLiveFaces, live);
        const int kept = static_cast<int>(copy.faces.size() / 3);
        EXPECT_LE(kept, 0.53 * live);
        EXPECT_GE(kept, 0.40 * live);

        double area = 0;
        int outward = 0;
        for (std::size_t i = 0; i < copy.faces.size(); i += 3) {
            area += Area(mesh, &copy.faces[i]);
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(liveCorners.count(copy.faces[i + k]));
            const float* n = &copy.normals[i];
            EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-5);
            const ReVertex& a = mesh.GetVertexAt(copy.faces[i]);
            outward += n[0] * a[0] + n[1] * a[1] + n[2] * a[2] > 0 ? 1 : 0;
        }
        if (c.closedSphere) {
            EXPECT_NEAR(area, LiveArea(mesh), 0.04 * LiveArea(mesh));
            EXPECT_GE(outward, 0.99 * kept);
        } else if (std::string(c.name) == "grid with a border") {
            EXPECT_NEAR(area, LiveArea(mesh), 0.04 * LiveArea(mesh));
        }
        ASSERT_EQ(copy.representative.size(), static_cast<std::size_t>(mesh.GetNumOfVertices()));
        double sum = 0;
        for (int v : liveCorners) {
            const ReVertex &a = mesh.GetVertexAt(v), &r = mesh.GetVertexAt(copy.representative[v]);
            const double d = std::hypot(double(a[0]) - r[0], double(a[1]) - r[1], double(a[2]) - r[2]);
            EXPECT_LE(d, 3 * longest + 1e-6);
            sum += d;
        }
        EXPECT_LE(sum / liveCorners.size(), longest);
    }
}

// The sides are the distinct sides of the kept faces, each once.
TEST(MeshDisplayCopy, SidesAreThoseOfTheKeptFaces)
{
    ReMesh mesh;
    shapes::MakeSphere(mesh, 30, 50);
    const ReDisplayCopyResult copy = BuildMeshDisplayCopy(mesh);
    std::set<std::pair<int, int>> fromFaces, fromEdges;
    for (std::size_t i = 0; i < copy.faces.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            const int a = copy.faces[i + k], b = copy.faces[i + (k + 1) % 3];
            fromFaces.insert({std::min(a, b), std::max(a, b)});
        }
    ASSERT_EQ(copy.edges.size() % 2, 0u);
    for (std::size_t i = 0; i < copy.edges.size(); i += 2)
        EXPECT_TRUE(fromEdges.insert({copy.edges[i], copy.edges[i + 1]}).second) << "a side twice";
    EXPECT_EQ(fromEdges, fromFaces);
}

TEST(MeshDisplayCopy, RefusalsAndEmptyMeshes)
{
    ReMesh mesh;
    shapes::MakeGrid(mesh, 4, 4);
    for (const ReDisplayCopyParams& p : {ReDisplayCopyParams{{}, 0.0, 4}, ReDisplayCopyParams{{}, 1.5, 4},
                                          ReDisplayCopyParams{{}, 0.5, 0}}) {
        const ReDisplayCopyResult r = BuildMeshDisplayCopy(mesh, p);
        EXPECT_EQ(r.status, ReDisplayCopyResult::Status::Refused);
        EXPECT_STRNE(r.reason.c_str(), "");
        EXPECT_TRUE(r.faces.empty());
    }
    // Keeping everything changes nothing.
    const ReDisplayCopyResult all = BuildMeshDisplayCopy(mesh, {{}, 1.0, 4});
    EXPECT_EQ(all.faces.size(), static_cast<std::size_t>(mesh.GetNumOfFaces()) * 3);
    ReMesh empty;
    const ReDisplayCopyResult none = BuildMeshDisplayCopy(empty);
    EXPECT_EQ(none.status, ReDisplayCopyResult::Status::Done);
    EXPECT_TRUE(none.faces.empty());
    EXPECT_EQ(empty.CreatSimplifiedToHalfMesh(), 0);
}

// The copy held by the mesh: valid once built, dropped by a change of the
// faces (a new face, a face deleted in place and reported), kept with new
// normals when vertices only moved, not carried over by a copy of the mesh.
TEST(MeshDisplayCopy, ValidUntilTheFacesChange)
{
    ReMesh mesh;
    shapes::MakeSphere(mesh, 30, 60);
    EXPECT_EQ(mesh.GetSimplifiedValidity(), 0);
    const int kept = mesh.CreatSimplifiedToHalfMesh();
    EXPECT_GT(kept, 0);
    EXPECT_EQ(mesh.GetNumOfSimplifiedFaces(), kept);
    EXPECT_GT(mesh.GetNumOfSimplifiedPairs(), kept);
    EXPECT_EQ(mesh.GetSimplifiedValidity(), 1);

    // Moving every vertex outward doubles the radius: the copy stays, and
    // its normals follow (checked against the cross product here).
    const std::uint64_t generation = mesh.GetDisplayGeneration();
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
        ReVertex& p = mesh.GetVertexAt(v);
        p.Set(p[0] * 2, p[1] * 2.5f, p[2] * 2);
    }
    mesh.UpdateDisplayData();
    EXPECT_GT(mesh.GetDisplayGeneration(), generation);
    ASSERT_EQ(mesh.GetSimplifiedValidity(), 1);
    for (int i = 0; i < mesh.GetNumOfSimplifiedFaces(); i += 97) {
        const int* t = &mesh.m_SimplifiedFaces[3 * i];
        const ReVertex &a = mesh.GetVertexAt(t[0]), &b = mesh.GetVertexAt(t[1]), &c = mesh.GetVertexAt(t[2]);
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(mesh.m_SimplifiedNormals[3 * i + k], n[k] / len, 1e-5);
    }

    // A face deleted in place and reported drops the copy.
    mesh.GetFaceAt(5).m_dwFlag |= RE_FLAG_DELETED;
    EXPECT_EQ(mesh.GetSimplifiedValidity(), 1);  // not reported yet: the sizes still match
    mesh.UpdateDisplayData();
    EXPECT_EQ(mesh.GetSimplifiedValidity(), 0);
    EXPECT_EQ(mesh.GetNumOfSimplifiedFaces(), 0);

    // Asking for validity builds it; a new face makes it stale at once.
    mesh.SetSimplifiedValidity(1);
    EXPECT_EQ(mesh.GetSimplifiedValidity(), 1);
    EXPECT_GE(mesh.AddFace(0, 2, 5), 0);
    EXPECT_EQ(mesh.GetSimplifiedValidity(), 0);

    mesh.SetSimplifiedValidity(1);
    ReMesh copy(mesh);
    EXPECT_EQ(copy.GetSimplifiedValidity(), 0);
    EXPECT_EQ(mesh.GetSimplifiedValidity(), 1);
    mesh.SetSimplifiedValidity(0);
    EXPECT_EQ(mesh.GetSimplifiedValidity(), 0);
    EXPECT_TRUE(mesh.m_SimplifiedFaces.empty());
}
