// Fit samples from clouds, meshes and triangle lists.
#include <Eigen/Geometry>

#include "kernel/algo/FitPrimitive.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"

namespace {

using Vec3 = Eigen::Vector3d;

// Vertices of the given triangles with a third of each triangle's area and
// its area-weighted normal; vertices of no triangle dropped.
template <class Pos, class Tri>
ReFitSampleSet FromTriangles(std::size_t nVertices, std::size_t nTriangles, Pos pos, Tri tri)
{
    std::vector<Vec3> normal(nVertices, Vec3::Zero());
    std::vector<double> area(nVertices, 0.0);
    for (std::size_t f = 0; f < nTriangles; ++f) {
        std::array<int, 3> t;
        // tri returns false for a triangle to be left out; one with an index out of range is
        // dropped whole.
        if (!tri(f, t)) continue;
        bool valid = true;
        for (int v : t) valid = valid && v >= 0 && static_cast<std::size_t>(v) < nVertices;
        if (!valid) continue;
        const Vec3 a = pos(t[0]), b = pos(t[1]), c = pos(t[2]);
        const Vec3 n2 = (b - a).cross(c - a);  // twice the area along the normal
        // The cross product is twice the area long, so a sixth of it is a third of the area: legs
        // 3 and 4 give length 12, area 6 and 2 per vertex.
        const double third = n2.norm() / 6.0;
        for (int v : t) {
            area[v] += third;
            // Adding the unnormalised vector lets larger triangles count for more in the vertex
            // normal.
            normal[v] += n2;
        }
    }
    ReFitSampleSet s;
    for (std::size_t v = 0; v < nVertices; ++v) {
        // Vertices with only zero-area triangles go too, so sample indices need not match vertex
        // indices.
        if (!(area[v] > 0.0)) continue;
        s.points.push_back(pos(static_cast<int>(v)));
        s.normals.push_back(normal[v].normalized());
        s.weights.push_back(area[v]);
    }
    return s;
}

}  // namespace

// Fills only the points, without deleted ones; no normals or weights are added.
ReFitSampleSet ReFitSamplesFromCloud(const RePointCloud& cloud)
{
    ReFitSampleSet s;
    s.points.reserve(static_cast<std::size_t>(cloud.GetNumOfPoints()));
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i) {
        const RePointCloudPoint& p = cloud.GetPointAt(i);
        if (!p.IsDeleted()) s.points.emplace_back(p[0], p[1], p[2]);
    }
    return s;
}

// Deleted faces are skipped, so a vertex used by them alone yields no sample.
ReFitSampleSet ReFitSamplesFromMesh(const ReMesh& mesh)
{
    return FromTriangles(
        static_cast<std::size_t>(mesh.GetNumOfVertices()), static_cast<std::size_t>(mesh.GetNumOfFaces()),
        [&mesh](int v) {
            const ReVertex& p = mesh.GetVertexAt(v);
            return Vec3(p[0], p[1], p[2]);
        },
        [&mesh](std::size_t f, std::array<int, 3>& t) {
            const ReTriangle& tr = mesh.GetFaceAt(static_cast<int>(f));
            if (tr.IsDeleted()) return false;
            t = {tr.m_nVertexID[0], tr.m_nVertexID[1], tr.m_nVertexID[2]};
            return true;
        });
}

// Every triangle is offered, and the index check in FromTriangles still applies. Empty input gives
// an empty set.
ReFitSampleSet ReFitSamplesFromTriangles(std::span<const Eigen::Vector3d> vertices,
                                         std::span<const std::array<int, 3>> triangles)
{
    return FromTriangles(
        vertices.size(), triangles.size(), [&vertices](int v) { return vertices[static_cast<std::size_t>(v)]; },
        [&triangles](std::size_t f, std::array<int, 3>& t) {
            t = triangles[f];
            return true;
        });
}
