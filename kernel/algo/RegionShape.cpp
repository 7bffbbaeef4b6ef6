// Shape of a region: surface kind from fits, tessellation look.
#include "kernel/algo/RegionShape.h"

#include <algorithm>
#include <cmath>

#include "MeshLocalShape.h"
#include "SurfaceModels.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"

namespace {

// Tells which simple surface a set of mesh faces follows, and how much of its area lies in long,
// thin triangles. ClassifyRegionShape estimates the noise from local fits, derives a tolerance
// from it unless one is given, and names a surface kind only if the chosen model fits within that
// tolerance. ElongatedAreaShare works from the triangles alone. The ReSubMesh methods apply the
// two to their own faces on the parent mesh.
ReVector<double> ToRe(const ReLocalShape::Vec3& v)
{
    return ReVector<double>(v.x(), v.y(), v.z());
}

// Faces fitted at most: enough for the rms, bounded cost.
constexpr int kSampleFaces = 3000;

}  // namespace

RegionShapeResult ClassifyRegionShape(const ReMesh& mesh, const std::vector<int>& faces, const RegionShapeParams& params)
{
    using namespace ReSurfaceModels;
    RegionShapeResult r;
    ReLocalShape::FaceSet fs;
    const int threads = ReLocalShape::ThreadsFor(params.threads, static_cast<std::int64_t>(faces.size()));
    // On an early return the status is not set to Done and r.reason carries the cause.
    if (!ReLocalShape::BuildFaceSet(mesh, &faces, threads, fs, r.reason)) return r;
    // The negated comparison also catches a mean edge that is NaN.
    if (fs.NumFaces() < 4 || !(fs.meanEdge > 0.0)) {
        r.reason = "fewer than four faces";
        return r;
    }
    // The noise is the median residual of the vertices' local fits: evenly
    // spaced vertices, as many as the faces sampled below, give it at a
    // bounded cost (every vertex of a small region).
    const int nV = fs.NumVertices();
    const int fits = std::min(nV, kSampleFaces);
    std::vector<ReLocalShape::VertexShape> shape(static_cast<size_t>(fits));
    std::vector<int> stamp(static_cast<size_t>(nV), -1), scratch;
    const double radius = ReLocalShape::DefaultRadius(fs);
    for (int i = 0; i < fits; ++i) {
        // Spreads the picks evenly: 9000 vertices with 3000 fits give 0, 3, 6 and so on, and no
        // vertex twice because fits never exceeds nV. The product needs 64 bits, as 2999 times a
        // million vertices overflows an int.
        const int v = static_cast<int>(static_cast<std::int64_t>(i) * nV / fits);
        const ReLocalShape::LocalQuadric q = ReLocalShape::FitVertex(fs, v, radius, stamp, v, scratch);
        // A failed fit is stored as -1 so that it cannot pass for a perfect residual of 0.
        shape[static_cast<size_t>(i)].residual = q.ok ? static_cast<float>(q.residual) : -1.0f;
    }
    r.noise = ReLocalShape::NoiseLevel(shape);
    // The floor tied to the region's size keeps a noise-free mesh from getting a tolerance of
    // zero. With a diagonal of 50, noise of 0.01 gives max(0.03, 0.005) = 0.03, while noise of
    // 0.001 gives 0.005.
    r.tolerance = params.distanceTolerance > 0.0 ? params.distanceTolerance : std::max(3.0 * r.noise, 1e-4 * fs.diagonal);

    Sample s;
    const int n = fs.NumFaces();
    const int count = std::min(n, kSampleFaces);
    for (int i = 0; i < count; ++i) s.AddFace(fs, static_cast<int>(static_cast<std::int64_t>(i) * n / count));
    const Model m = SelectModel(s, r.tolerance);
    // Set before the model is checked: finding no suitable surface is a finished answer, with the
    // type left at its initial value.
    r.status = ReAlgoStatus::Done;
    if (!m.Valid()) return r;
    r.rms = m.rms;
    r.origin = ToRe(m.origin);
    r.axis = ToRe(m.axis);
    r.radius = m.radius;
    r.angle = m.angle;
    // The rms, axis, radius and angle above are filled in even when the model misses the
    // tolerance, so a caller must look at the type before relying on them.
    if (m.rms <= r.tolerance) {
        switch (m.kind) {
        case Kind::Plane:
            r.type = OT_QUADRICPLANE;
            break;
        case Kind::Sphere:
            r.type = OT_QUADRICSPHERE;
            break;
        case Kind::Cylinder:
            r.type = OT_QUADRICCYLINDER;
            break;
        case Kind::Cone:
            r.type = OT_QUADRICCONE;
            break;
        default:
            break;
        }
    }
    return r;
}

double ElongatedAreaShare(const ReMesh& mesh, const std::vector<int>& faces, double aspectRatio)
{
    const int nF = mesh.GetNumOfFaces(), nV = mesh.GetNumOfVertices();
    double total = 0.0, elongated = 0.0;
    for (int f : faces) {
        // Out-of-range and deleted faces are skipped, so they count in neither sum.
        if (f < 0 || f >= nF || mesh.GetFaceAt(f).IsDeleted()) continue;
        const ReTriangle& t = mesh.GetFaceAt(f);
        ReLocalShape::Vec3 p[3];
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            const int v = t.m_nVertexID[k];
            if (v < 0 || v >= nV) {
                ok = false;
                break;
            }
            const ReVertex& q = mesh.GetVertexAt(v);
            p[k] = ReLocalShape::Vec3(q.X(), q.Y(), q.Z());
        }
        if (!ok) continue;
        const double area = 0.5 * (p[1] - p[0]).cross(p[2] - p[0]).norm();
        // The ratio test below multiplies instead of dividing, so a zero area does no harm. A
        // right triangle with legs 10 and 1 has area 5 and longest squared 101, a ratio of 10.1,
        // and counts as elongated for a limit of 10.
        const double longest = std::max({(p[1] - p[0]).norm(), (p[2] - p[1]).norm(), (p[0] - p[2]).norm()});
        total += area;
        // Longest edge over the height onto it: longest^2 / (2 area).
        if (longest * longest > aspectRatio * 2.0 * area) elongated += area;
    }
    // An empty list, or one with only degenerate faces, gives 0 instead of a division by zero.
    return total > 0.0 ? elongated / total : 0.0;
}

ObjectType ReSubMesh::GetGaussBallType(RePointCloud** cloud, std::vector<ReVector<double>>* gaussImage) const
{
    if (cloud != nullptr) *cloud = nullptr;
    if (gaussImage != nullptr) gaussImage->clear();
    if (m_pParentMesh == nullptr) return OT_UNKNOWN;
    if (gaussImage != nullptr) {
        const ReMesh& m = *m_pParentMesh;
        for (int f : m_FaceIDs) {
            if (f < 0 || f >= m.GetNumOfFaces() || m.GetFaceAt(f).IsDeleted()) continue;
            bool ok = true;
            for (int v : m.GetFaceAt(f).m_nVertexID) ok = ok && v >= 0 && v < m.GetNumOfVertices();
            if (!ok) continue;
            const ReTriangle& t = m.GetFaceAt(f);
            const ReVertex &a = m.GetVertexAt(t.m_nVertexID[0]), &b = m.GetVertexAt(t.m_nVertexID[1]),
                           &c = m.GetVertexAt(t.m_nVertexID[2]);
            const ReVector<double> ab(b.X() - a.X(), b.Y() - a.Y(), b.Z() - a.Z());
            const ReVector<double> ac(c.X() - a.X(), c.Y() - a.Y(), c.Z() - a.Z());
            const ReVector<double> n = ab.Cross(ac);
            // A triangle without area has no direction and is left out, so entries of the image do
            // not line up with the face list.
            if (n.Length() > 0.0) gaussImage->push_back(n / n.Length());
        }
    }
    // Runs whether or not the image was requested, and does not use it.
    const RegionShapeResult r = ClassifyRegionShape(*m_pParentMesh, m_FaceIDs);
    return r.status == ReAlgoStatus::Done ? r.type : OT_UNKNOWN;
}

bool ReSubMesh::IsCADMode(double aspectRatio) const
{
    if (m_pParentMesh == nullptr) return false;
    // The mode needs at least half of the area, not half of the faces, so many tiny slivers do not
    // outweigh a few large, well-shaped triangles.
    return ElongatedAreaShare(*m_pParentMesh, m_FaceIDs, aspectRatio) >= 0.5;
}
