// Point clouds from mesh faces: the vertices they use, or an even spread of
// points over their area.
#include "kernel/algo/MeshToCloud.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"

namespace {

using Vec3 = Eigen::Vector3d;

Vec3 Pos(const ReVertex& v)
{
    return {v.X(), v.Y(), v.Z()};
}

// The live faces of the set with three valid corners, each once, ascending.
std::vector<int> LiveFaces(const ReMesh& mesh, const std::vector<int>* faces)
{
    const int nF = mesh.GetNumOfFaces(), nV = mesh.GetNumOfVertices();
    // The flag array both drops repeats and sorts: a list of {5, 2, 5} marks two flags, and the
    // scan at the end gives {2, 5}.
    std::vector<char> take(static_cast<size_t>(nF), 0);
    const auto consider = [&](int f) {
        // The range test has to come before GetFaceAt, since a caller's list may hold any index;
        // such entries are skipped silently.
        if (f < 0 || f >= nF || mesh.GetFaceAt(f).IsDeleted()) return;
        for (int v : mesh.GetFaceAt(f).m_nVertexID)
            if (v < 0 || v >= nV) return;
        take[static_cast<size_t>(f)] = 1;
    };
    // A null set means the whole mesh, while an empty set selects nothing and leads MeshToCloud to
    // refuse.
    if (faces == nullptr)
        for (int f = 0; f < nF; ++f) consider(f);
    else
        for (int f : *faces) consider(f);
    std::vector<int> live;
    for (int f = 0; f < nF; ++f)
        if (take[static_cast<size_t>(f)]) live.push_back(f);
    return live;
}

// Twice the area times the unit normal of a face, by its winding.
Vec3 AreaNormal(const ReMesh& mesh, int f)
{
    const int* id = mesh.GetFaceAt(f).m_nVertexID;
    const Vec3 a = Pos(mesh.GetVertexAt(id[0])), b = Pos(mesh.GetVertexAt(id[1])), c = Pos(mesh.GetVertexAt(id[2]));
    // For corners (0,0,0), (1,0,0), (0,1,0) this gives (0,0,1): length 1, so area 0.5. Reversing
    // the winding flips the sign.
    return (b - a).cross(c - a);
}

// Geometry is worked out in double and narrowed to float only here, as the point is stored.
void SetPoint(RePointCloudPoint& p, const Vec3& x, const Vec3& n)
{
    p.Set(static_cast<float>(x.x()), static_cast<float>(x.y()), static_cast<float>(x.z()));
    p.SetNormal(static_cast<float>(n.x()), static_cast<float>(n.y()), static_cast<float>(n.z()));
}

// One point per vertex that a live face uses, in ascending vertex order. On a stop r.cloud stays
// null, which MeshToCloud reads as "no result".
void VertexCloud(const ReMesh& mesh, const std::vector<int>& live, MeshCloudResult& r, const MeshCloudParams& params)
{
    const int nV = mesh.GetNumOfVertices();
    std::vector<Vec3> normal(static_cast<size_t>(nV), Vec3::Zero());
    std::vector<char> used(static_cast<size_t>(nV), 0);
    for (size_t i = 0; i < live.size(); ++i) {
        if (!params.progress.Tick(static_cast<std::int64_t>(i), static_cast<std::int64_t>(live.size()))) {
            r.Stop();
            return;
        }
        const Vec3 n = AreaNormal(mesh, live[i]);
        for (int v : mesh.GetFaceAt(live[i]).m_nVertexID) {
            // Adding the unnormalised vector weights each face by its area: a face twice as large
            // pulls the vertex normal twice as hard. LiveFaces has already checked the corner
            // indices, so v is in range.
            normal[static_cast<size_t>(v)] += n;
            used[static_cast<size_t>(v)] = 1;
        }
    }
    auto cloud = std::make_unique<RePointCloud>();
    for (int v = 0; v < nV; ++v) {
        if (!used[static_cast<size_t>(v)]) continue;
        const Vec3& s = normal[static_cast<size_t>(v)];
        const double len = s.norm();
        RePointCloudPoint p;
        // The sum can be zero when all faces at the vertex are degenerate or their normals cancel;
        // the point then keeps a zero normal instead of dividing by zero.
        SetPoint(p, Pos(mesh.GetVertexAt(v)), len > 0.0 ? Vec3(s / len) : Vec3::Zero());
        cloud->AddPoint(p);
    }
    cloud->CalculateBox();
    r.cloud = std::move(cloud);
}

// Fractional part of a Weyl sequence: well spread in [0, 1) for any run of
// consecutive indices.
double Weyl(std::uint64_t i, double alpha)
{
    // Index 0 gives 0.5; with an alpha of 0.7548 index 1 gives 1.2548, so 0.2548. The value
    // depends on the index alone, so threads need no shared generator state.
    const double x = 0.5 + static_cast<double>(i) * alpha;
    return x - std::floor(x);
}

// Works in two passes: a serial one fixes how many points each face gets and which slots they
// fill, then a parallel one computes them. A refusal or stop leaves r.cloud null.
void UniformCloud(const ReMesh& mesh, const std::vector<int>& live, MeshCloudResult& r, const MeshCloudParams& params)
{
    std::vector<double> area(live.size());
    double total = 0.0;
    for (size_t i = 0; i < live.size(); ++i) {
        area[i] = 0.5 * AreaNormal(mesh, live[i]).norm();
        total += area[i];
    }
    // Written as a negated test so that a NaN total is refused too.
    if (!(total > 0.0) || !std::isfinite(total)) {
        r.Refuse("The faces have no area to spread points over.");
        return;
    }
    if (params.spacing <= 0.0 && params.targetPoints < 1) {
        r.Refuse("At least one point must be asked for.");
        return;
    }
    // The area each point stands for. A positive spacing wins over targetPoints: spacing 0.5 gives
    // 0.25, so an area of 10 expects 40 points.
    const double cell = params.spacing > 0.0 ? params.spacing * params.spacing : total / params.targetPoints;
    const double expected = total / cell;
    // Checked before any point storage is allocated. The negated form also refuses NaN, and a
    // spacing whose square underflows to zero gives an infinite count, refused as well.
    if (!(expected <= static_cast<double>(params.maxPoints))) {
        r.Refuse("The point spacing is too small for the faces' area.");
        return;
    }
    // Points per face by carrying the fractional share from face to face:
    // the total matches the area, and small faces still get their share.
    std::vector<std::int64_t> first(live.size() + 1, 0);
    double carry = 0.0;
    for (size_t i = 0; i < live.size(); ++i) {
        // Three faces with a share of 0.4 each bring carry to 0.4, 0.8 and 1.2, so only the third
        // gets a point and 0.2 is carried on; first becomes {0, 0, 0, 1}.
        carry += area[i] / cell;
        const auto k = static_cast<std::int64_t>(std::floor(carry));
        carry -= static_cast<double>(k);
        first[i + 1] = first[i] + k;
    }
    if (first.back() == 0) {
        // Rounding left no point at all: the largest face takes one.
        size_t big = 0;
        for (size_t i = 1; i < live.size(); ++i)
            if (area[i] > area[big]) big = i;
        // Keeps first a running sum: with three faces and big = 1 it becomes {0, 0, 1, 1}, so face
        // 1 owns slot 0.
        for (size_t i = 0; i <= live.size(); ++i) first[i] = i > big ? 1 : 0;
    }
    const std::int64_t n = first.back();

    auto cloud = std::make_unique<RePointCloud>();
    const int threads = params.threads > 0 ? params.threads : ReThreadsFor(n);
    // All slots must exist before the parallel pass, which writes points by index and never
    // appends.
    cloud->SetNumOfPoints(static_cast<int>(n), threads);
    constexpr double kA1 = 0.7548776662466927, kA2 = 0.5698402909980532;  // the plastic number's R2 sequence
    std::atomic<bool> stopped{false};
    // Face i writes only slots first[i] up to but not including first[i + 1]. These ranges don't
    // overlap, so the workers need no lock on the cloud.
    ReRunRanges(threads, live.size(), [&](int part, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            // Only part 0 reports progress, measured over its own range; the other parts just poll
            // for a stop.
            if (part == 0 ? !params.progress.Tick(static_cast<std::int64_t>(i - from),
                                                    static_cast<std::int64_t>(to - from))
                          : params.progress.Stopped()) {
                stopped = true;
                return;
            }
            if (first[i + 1] == first[i]) continue;
            const int* id = mesh.GetFaceAt(live[i]).m_nVertexID;
            const Vec3 a = Pos(mesh.GetVertexAt(id[0])), b = Pos(mesh.GetVertexAt(id[1])),
                       c = Pos(mesh.GetVertexAt(id[2]));
            const Vec3 s = (b - a).cross(c - a);
            const Vec3 nrm = s.norm() > 0.0 ? Vec3(s.normalized()) : Vec3::Zero();
            // j is the index in the whole cloud, not within the face, so each face takes a
            // consecutive run of the sequence and neighbouring faces don't repeat the same
            // pattern.
            for (std::int64_t j = first[i]; j < first[i + 1]; ++j) {
                // Square-root warp of a unit-square sample: even over the triangle.
                const double r1 = std::sqrt(Weyl(static_cast<std::uint64_t>(j), kA1)), r2 = Weyl(static_cast<std::uint64_t>(j), kA2);
                // The three weights sum to 1 and none is negative, so x lies in the triangle. With
                // r1 = 0.5 and r2 = 0.5 they are 0.5, 0.25 and 0.25.
                const Vec3 x = (1.0 - r1) * a + r1 * (1.0 - r2) * b + r1 * r2 * c;
                SetPoint(cloud->GetPointAt(static_cast<int>(j)), x, nrm);
            }
        }
    });
    // A stopped worker leaves its remaining slots unfilled, so the whole cloud is dropped rather
    // than returned in part.
    if (stopped || params.progress.Stopped()) {
        r.Stop();
        return;
    }
    cloud->CalculateBox();
    r.cloud = std::move(cloud);
}

// The caller owns the returned cloud and must free it. Refusals and stops both come back as null,
// without the reason held in the result.
RePointCloud* ConvertFaces(const ReMesh& mesh, const std::vector<int>* faces, MeshCloudParams::Mode mode, int target)
{
    MeshCloudParams params;
    params.mode = mode;
    params.targetPoints = target;
    MeshCloudResult r = MeshToCloud(mesh, faces, params);
    return r.IsDone() ? r.cloud.release() : nullptr;
}

}  // namespace

MeshCloudResult MeshToCloud(const ReMesh& mesh, const std::vector<int>* faces, const MeshCloudParams& params)
{
    MeshCloudResult r;
    const std::vector<int> live = LiveFaces(mesh, faces);
    r.nFacesUsed = static_cast<int>(live.size());
    if (live.empty()) {
        r.Refuse("There are no faces to take points from.");
        return r;
    }
    if (params.mode == MeshCloudParams::Mode::Vertices)
        VertexCloud(mesh, live, r, params);
    else
        UniformCloud(mesh, live, r, params);
    // A set cloud is the only sign of success from either builder; otherwise the status and reason
    // they recorded are passed on untouched.
    if (r.cloud) {
        // A stop can still arrive at this last step, so the finished cloud is discarded before the
        // status could become Done.
        if (!params.progress.Done()) {
            r.cloud.reset();
            r.Stop();
            return r;
        }
        r.status = ReAlgoStatus::Done;
        r.reason.clear();
    }
    return r;
}

RePointCloud* ReMesh::ConvertToPointCloud() const
{
    // The target of 1 is a filler: VertexCloud doesn't read targetPoints.
    return ConvertFaces(*this, nullptr, MeshCloudParams::Mode::Vertices, 1);
}

RePointCloud* ReMesh::ConvertToUniformPointCloud(int targetPoints) const
{
    return ConvertFaces(*this, nullptr, MeshCloudParams::Mode::Uniform, targetPoints);
}

RePointCloud* ReSubMesh::ConvertToPointCloud() const
{
    // m_FaceIDs index into the parent mesh, so without a parent there is nothing to convert.
    if (m_pParentMesh == nullptr) return nullptr;
    return ConvertFaces(*m_pParentMesh, &m_FaceIDs, MeshCloudParams::Mode::Vertices, 1);
}

RePointCloud* ReSubMesh::ConvertToUniformPointCloud(int targetPoints) const
{
    if (m_pParentMesh == nullptr) return nullptr;
    return ConvertFaces(*m_pParentMesh, &m_FaceIDs, MeshCloudParams::Mode::Uniform, targetPoints);
}
