// The coarse copy of a mesh by grid cells: checked against a plain
// map-based clustering, for closeness to the surface, for shading normals,
// for the faces it leaves out, and for the same result on any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "MeshShapes.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/MeshClusterCopy.h"

namespace {

ReClusterCopyParams CopyParams(double cellSize, int threads)
{
    ReClusterCopyParams p;
    p.dCellSize = cellSize;
    p.threads = threads;
    return p;
}

using Cell = std::array<long long, 3>;
using Corner = std::array<float, 3>;
using Face = std::array<Corner, 3>;

// The copy's faces as sets of corner positions (ids differ between two
// numberings, positions do not).
std::multiset<Face> FacesByPosition(const std::vector<float>& positions, const std::vector<int>& faces)
{
    std::multiset<Face> out;
    for (std::size_t i = 0; i + 2 < faces.size(); i += 3) {
        Face f;
        for (std::size_t k = 0; k < 3; ++k)
            f[k] = {positions[3 * faces[i + k]], positions[3 * faces[i + k] + 1], positions[3 * faces[i + k] + 2]};
        std::sort(f.begin(), f.end());
        out.insert(f);
    }
    return out;
}

// The same clustering written the plain way: cells in a map, means in
// double, faces with three different cells kept once per set of cells.
std::multiset<Face> Reference(const ReMesh& mesh, double h)
{
    const int nv = mesh.GetNumOfVertices();
    auto drawable = [&](const ReTriangle& t) {
        if (t.m_dwFlag & RE_FLAG_DELETED)
            return false;
        for (int v : t.m_nVertexID) {
            if (v < 0 || v >= nv)
                return false;
            const ReVertex& p = mesh.GetVertexAt(v);
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                return false;
        }
        return true;
    };
    auto cellOf = [&](int v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        return Cell{static_cast<long long>(std::floor(double(p[0]) / h)), static_cast<long long>(std::floor(double(p[1]) / h)),
                    static_cast<long long>(std::floor(double(p[2]) / h))};
    };
    std::set<int> used;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        if (drawable(mesh.GetFaceAt(f)))
            used.insert(mesh.GetFaceAt(f).m_nVertexID, mesh.GetFaceAt(f).m_nVertexID + 3);
    std::map<Cell, std::array<double, 4>> sums;
    for (int v : used) {
        auto& s = sums[cellOf(v)];
        const ReVertex& p = mesh.GetVertexAt(v);
        s[0] += p[0], s[1] += p[1], s[2] += p[2], s[3] += 1;
    }
    auto mean = [&](const Cell& c) {
        const auto& s = sums.at(c);
        return Corner{float(s[0] / s[3]), float(s[1] / s[3]), float(s[2] / s[3])};
    };
    std::set<std::array<Cell, 3>> seen;
    std::multiset<Face> out;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (!drawable(t))
            continue;
        std::array<Cell, 3> c = {cellOf(t.m_nVertexID[0]), cellOf(t.m_nVertexID[1]), cellOf(t.m_nVertexID[2])};
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2])
            continue;
        std::sort(c.begin(), c.end());
        if (!seen.insert(c).second)
            continue;
        Face face = {mean(c[0]), mean(c[1]), mean(c[2])};
        std::sort(face.begin(), face.end());
        out.insert(face);
    }
    return out;
}

// A bumpy sphere of radius about 1, with a few faces deleted, one face with
// a corner out of range and one far vertex used only by a deleted face.
void MakeBumpySphere(ReMesh& mesh)
{
    std::vector<std::array<float, 3>> pts;
    std::vector<shapes::Tri> tris;
    const std::array<float, 3> centre = {0.3f, -0.2f, 0.1f};
    shapes::AppendSphere(pts, tris, 40, 80, 1.0f, centre);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const float s = 1.0f + 0.02f * std::sin(float(i) * 0.37f);
        for (int k = 0; k < 3; ++k)
            pts[i][k] = centre[k] + s * (pts[i][k] - centre[k]);
    }
    pts.push_back({50, 50, 50});
    tris.push_back({0, 1, static_cast<int>(pts.size()) - 1});
    shapes::MakeMesh(mesh, pts, tris);
    for (int f = 0; f < mesh.GetNumOfFaces(); f += 13)
        mesh.GetFaceAt(f).m_dwFlag |= RE_FLAG_DELETED;
    mesh.GetFaceAt(mesh.GetNumOfFaces() - 1).m_dwFlag |= RE_FLAG_DELETED;
}

}  // namespace

// Same positions and faces as the plain clustering, for cells from below
// the edge length to a fifth of the sphere; no face has a repeated corner.
TEST(MeshClusterCopy, MatchesAPlainClusteringOfTheLiveFaces)
{
    ReMesh mesh;
    MakeBumpySphere(mesh);
    for (double h : {0.004, 0.05, 0.13, 0.4}) {
        SCOPED_TRACE(h);
        const ReClusterCopyResult copy = BuildMeshClusterCopy(mesh, CopyParams(h, 0));
        ASSERT_EQ(copy.status, ReClusterCopyResult::Status::Done) << copy.reason;
        ASSERT_EQ(copy.normals.size(), copy.positions.size());
        // Three different corners, the lowest first, each face turned the
        // way its corners' normals point.
        for (std::size_t i = 0; i < copy.faces.size(); i += 3) {
            const int* t = &copy.faces[i];
            EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
            EXPECT_LT(t[0], t[1]);
            EXPECT_LT(t[0], t[2]);
            const float *a = &copy.positions[3 * t[0]], *b = &copy.positions[3 * t[1]], *c = &copy.positions[3 * t[2]];
            const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
            const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
            const double g[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            double facing = 0;
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 3; ++j)
                    facing += g[j] * copy.normals[3 * t[k] + j];
            EXPECT_GE(facing, 0);
        }
        EXPECT_EQ(FacesByPosition(copy.positions, copy.faces), Reference(mesh, h));
        // Every copy vertex is used, numbered in the order the faces first
        // use them: a face's new vertices take the next ids.
        std::set<int> seen;
        for (std::size_t i = 0; i < copy.faces.size(); i += 3) {
            const int next = static_cast<int>(seen.size());
            std::set<int> added;
            for (std::size_t k = 0; k < 3; ++k)
                if (!seen.count(copy.faces[i + k]))
                    added.insert(copy.faces[i + k]);
            for (int v : added)
                EXPECT_EQ(v, next + static_cast<int>(std::distance(added.begin(), added.find(v))));
            seen.insert(added.begin(), added.end());
        }
        EXPECT_EQ(seen.size(), copy.positions.size() / 3);
        // Nothing stands near the far vertex of the deleted face.
        for (std::size_t v = 0; v < copy.positions.size(); v += 3)
            EXPECT_LT(std::abs(copy.positions[v]), 2.0f);
    }
}

// A cell smaller than every edge gives the mesh back: every used vertex
// where it was, every live face once; cells of two and a half edges keep
// every copy vertex within a cell diagonal of the sphere and shade like it.
TEST(MeshClusterCopy, SmallCellsGiveTheMeshBackAndLargerOnesStayNearTheSurface)
{
    ReMesh sphere;
    shapes::MakeSphere(sphere, 30, 60);
    int live = 0;
    for (int f = 0; f < sphere.GetNumOfFaces(); ++f)
        live += (sphere.GetFaceAt(f).m_dwFlag & RE_FLAG_DELETED) ? 0 : 1;
    const ReClusterCopyResult fine = BuildMeshClusterCopy(sphere, CopyParams(1e-4, 0));
    ASSERT_EQ(fine.status, ReClusterCopyResult::Status::Done);
    EXPECT_EQ(fine.nLiveFaces, live);
    // No two sphere vertices share a cell: no face is lost, and the copy's
    // vertices are the sphere's.
    EXPECT_EQ(static_cast<int>(fine.faces.size() / 3), live);
    std::multiset<Corner> mine, theirs;
    for (std::size_t v = 0; v < fine.positions.size(); v += 3)
        mine.insert({fine.positions[v], fine.positions[v + 1], fine.positions[v + 2]});
    for (int v = 0; v < sphere.GetNumOfVertices(); ++v)
        theirs.insert({sphere.GetVertexAt(v)[0], sphere.GetVertexAt(v)[1], sphere.GetVertexAt(v)[2]});
    EXPECT_EQ(mine, theirs);

    const double h = 0.25;
    const ReClusterCopyResult coarse = BuildMeshClusterCopy(sphere, CopyParams(h, 0));
    ASSERT_EQ(coarse.status, ReClusterCopyResult::Status::Done);
    EXPECT_LT(coarse.faces.size() / 3, static_cast<std::size_t>(live) / 4);
    EXPECT_GT(coarse.faces.size(), 0u);
    for (std::size_t v = 0; v < coarse.positions.size(); v += 3) {
        const float* p = &coarse.positions[v];
        const double r = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
        EXPECT_NEAR(r, 1.0, h * std::sqrt(3.0));
        const float* n = &coarse.normals[v];
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-5);
        EXPECT_GT((n[0] * p[0] + n[1] * p[1] + n[2] * p[2]) / r, 0.95);
    }
    // Every sphere vertex has a copy vertex within a cell diagonal.
    for (int i = 0; i < sphere.GetNumOfVertices(); i += 7) {
        const ReVertex& q = sphere.GetVertexAt(i);
        double best = HUGE_VAL;
        for (std::size_t v = 0; v < coarse.positions.size(); v += 3)
            best = std::min(best, std::hypot(double(coarse.positions[v]) - q[0], double(coarse.positions[v + 1]) - q[1],
                                             double(coarse.positions[v + 2]) - q[2]));
        EXPECT_LE(best, h * std::sqrt(3.0));
    }
}

TEST(MeshClusterCopy, SameResultOnAnyThreadCount)
{
    ReMesh mesh;
    shapes::MakeSphere(mesh, 300, 600);  // over a few pieces of work
    for (int f = 0; f < mesh.GetNumOfFaces(); f += 7)
        mesh.GetFaceAt(f).m_dwFlag |= RE_FLAG_DELETED;
    const ReClusterCopyResult one = BuildMeshClusterCopy(mesh, CopyParams(0.02, 1));
    ASSERT_EQ(one.status, ReClusterCopyResult::Status::Done);
    for (int threads : {2, 3, 8}) {
        const ReClusterCopyResult many = BuildMeshClusterCopy(mesh, CopyParams(0.02, threads));
        EXPECT_EQ(many.positions, one.positions) << threads;
        EXPECT_EQ(many.normals, one.normals) << threads;
        EXPECT_EQ(many.faces, one.faces) << threads;
    }
}

TEST(MeshClusterCopy, RefusalsAndMeshesWithNothingToDraw)
{
    ReMesh mesh;
    shapes::MakeGrid(mesh, 4, 4);
    for (double h : {0.0, -1.0, std::nan(""), HUGE_VAL, 1e-12}) {
        const ReClusterCopyResult r = BuildMeshClusterCopy(mesh, CopyParams(h, 0));
        EXPECT_EQ(r.status, ReClusterCopyResult::Status::Refused) << h;
        EXPECT_STRNE(r.reason.c_str(), "");
        EXPECT_TRUE(r.faces.empty() && r.positions.empty());
    }
    ReMesh empty;
    const ReClusterCopyResult none = BuildMeshClusterCopy(empty, CopyParams(1.0, 0));
    EXPECT_EQ(none.status, ReClusterCopyResult::Status::Done);
    EXPECT_TRUE(none.faces.empty() && none.positions.empty());
    // A face with a corner at infinity is not drawn, and its finite corners
    // used by no other face take no part.
    ReMesh odd;
    shapes::MakeMesh(odd, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {HUGE_VALF, 0, 0}}, {{0, 1, 2}, {3, 1, 4}});
    const ReClusterCopyResult some = BuildMeshClusterCopy(odd, CopyParams(0.1, 0));
    ASSERT_EQ(some.status, ReClusterCopyResult::Status::Done);
    EXPECT_EQ(some.nLiveFaces, 1);
    EXPECT_EQ(some.positions.size(), 9u);
    EXPECT_EQ(some.faces.size(), 3u);
}

namespace {

// A bumpy sphere (closed), optionally squashed flat along z and with every
// face turned the other way.
void MakeClosedShape(ReMesh& mesh, float squash, bool inward)
{
    std::vector<std::array<float, 3>> pts;
    std::vector<shapes::Tri> tris;
    shapes::AppendSphere(pts, tris, 40, 80);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const float s = 1.0f + 0.05f * std::sin(float(i) * 0.37f);
        pts[i] = {s * pts[i][0], s * pts[i][1], squash * s * pts[i][2]};
    }
    if (inward)
        for (shapes::Tri& t : tris)
            std::swap(t.b, t.c);
    shapes::MakeMesh(mesh, pts, tris);
}

// Each kept face's weight found the plain way: the mesh's faces on its
// cells counted +1 when they run round the cells the way it is drawn, -1
// the other way.
std::vector<int> PlainWeights(const ReMesh& mesh, double h, const ReClusterCopyResult& copy)
{
    auto cellOf = [&](const float* p) {
        return Cell{static_cast<long long>(std::floor(double(p[0]) / h)), static_cast<long long>(std::floor(double(p[1]) / h)),
                    static_cast<long long>(std::floor(double(p[2]) / h))};
    };
    // Cells of the mesh's vertices, and of the copy's (each lies in its cell).
    std::vector<Cell> vertexCell(static_cast<std::size_t>(mesh.GetNumOfVertices()));
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
        const ReVertex& p = mesh.GetVertexAt(v);
        const float q[3] = {p[0], p[1], p[2]};
        vertexCell[static_cast<std::size_t>(v)] = cellOf(q);
    }
    // Turning of three cells relative to their sorted order.
    auto key = [](std::array<Cell, 3> c, int& turning) {
        std::array<Cell, 3> s = c;
        std::sort(s.begin(), s.end());
        // An even permutation of the sorted cells runs their way.
        int swaps = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j)
                swaps += c[static_cast<std::size_t>(j)] < c[static_cast<std::size_t>(i)] ? 1 : 0;
        turning = swaps % 2 == 0 ? 1 : -1;
        return s;
    };
    std::map<std::array<Cell, 3>, int> net;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const int* id = mesh.GetFaceAt(f).m_nVertexID;
        const std::array<Cell, 3> c = {vertexCell[static_cast<std::size_t>(id[0])], vertexCell[static_cast<std::size_t>(id[1])],
                                       vertexCell[static_cast<std::size_t>(id[2])]};
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2])
            continue;
        // The key first: the right side of += is read before its left side.
        int turning = 0;
        const auto s = key(c, turning);
        net[s] += turning;
    }
    std::vector<int> weights;
    for (std::size_t i = 0; i < copy.faces.size(); i += 3) {
        std::array<Cell, 3> c;
        for (std::size_t k = 0; k < 3; ++k)
            c[k] = cellOf(&copy.positions[3 * static_cast<std::size_t>(copy.faces[i + k])]);
        int turning = 0;
        const auto s = key(c, turning);
        weights.push_back(net.at(s) * turning);
    }
    return weights;
}

}  // namespace

// The kept faces come in runs by their weight, checked against counting
// the mesh's faces; copies of closed shapes close up around a volume of
// the mesh's sign, a copy of an open mesh does not.  And what a drawer
// relies on: every line through the copy that crosses a face also crosses
// a weighted face whose counted turning faces the line's start.
TEST(MeshClusterCopy, RunsByWeightAndCopiesOfClosedMeshesCloseUp)
{
    struct Case {
        const char* name;
        float squash;
        bool inward;
        double cell;
        int orientation;
    };
    const Case cases[] = {{"sphere", 1, false, 0.13, 1},      {"sphere in large cells", 1, false, 0.4, 1},
                          {"inside out", 1, true, 0.13, -1},  {"flat, thinner than a cell", 0.02, false, 0.1, 1},
                          {"flat, inside out", 0.02, true, 0.1, -1}};
    int balancedSeen = 0, foldsSeen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReMesh mesh;
        MakeClosedShape(mesh, c.squash, c.inward);
        const ReClusterCopyResult copy = BuildMeshClusterCopy(mesh, CopyParams(c.cell, 0));
        ASSERT_EQ(copy.status, ReClusterCopyResult::Status::Done);
        EXPECT_EQ(copy.closedOrientation, c.orientation);
        const std::vector<int> weights = PlainWeights(mesh, c.cell, copy);
        const int faces = static_cast<int>(weights.size());
        ASSERT_LE(copy.nForwardFaces + copy.nReversedFaces, faces);
        for (int f = 0; f < faces; ++f) {
            const int run = f < copy.nForwardFaces ? 1 : f < copy.nForwardFaces + copy.nReversedFaces ? -1 : 0;
            EXPECT_EQ(run, (weights[f] > 0) - (weights[f] < 0)) << f;
        }
        balancedSeen += faces - copy.nForwardFaces - copy.nReversedFaces;
        foldsSeen += copy.nReversedFaces;

        // Lines in random directions through the copy's box.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit(-1, 1);
        int crossing = 0;
        for (int ray = 0; ray < 1500; ++ray) {
            double d[3] = {unit(random), unit(random), unit(random)};
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (double& x : d)
                x /= len;
            const double o[3] = {unit(random) * 0.8 - 3 * d[0], unit(random) * 0.8 - 3 * d[1],
                                 unit(random) * 0.8 * c.squash - 3 * d[2]};
            bool crossed = false, shown = false;
            for (int f = 0; f < faces; ++f) {
                const float* p[3];
                for (int k = 0; k < 3; ++k)
                    p[k] = &copy.positions[3 * static_cast<std::size_t>(copy.faces[3 * f + k])];
                double e1[3], e2[3], s[3];
                for (int k = 0; k < 3; ++k)
                    e1[k] = double(p[1][k]) - p[0][k], e2[k] = double(p[2][k]) - p[0][k], s[k] = o[k] - p[0][k];
                const double q[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
                const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
                if (det == 0)
                    continue;
                const double u = (s[0] * q[0] + s[1] * q[1] + s[2] * q[2]) / det;
                const double r[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
                const double v = (d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / det;
                if (u < 0 || v < 0 || u + v > 1 || (e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det <= 0)
                    continue;
                crossed = true;
                // det > 0: the drawn face turns towards the line's start.
                const int counted = (weights[f] > 0) - (weights[f] < 0);
                shown = shown || counted == 0 || (det > 0 ? counted : -counted) * copy.closedOrientation > 0;
            }
            crossing += crossed ? 1 : 0;
            EXPECT_EQ(crossed, shown) << "line " << ray;
        }
        EXPECT_GT(crossing, 300);
    }
    EXPECT_GT(balancedSeen, 0);  // the flat shapes' two sides share cells
    EXPECT_GT(foldsSeen, 0);

    // An open mesh does not close up.
    ReMesh open;
    MakeBumpySphere(open);
    EXPECT_EQ(BuildMeshClusterCopy(open, CopyParams(0.13, 0)).closedOrientation, 0);
}
