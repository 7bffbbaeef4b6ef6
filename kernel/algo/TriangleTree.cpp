// Closest points on a mesh: Embree's bounding-volume hierarchy finds the
// triangles near a point, the distances to them are measured here in
// double precision.
#include "kernel/algo/TriangleTree.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "MeshMemory.h"

namespace {

double Dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Sub(const double a[3], const double b[3], double out[3])
{
    for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

// Squared distance from p to the box of a triangle's corners: a bound below
// the triangle's own distance, cheap to test first.
inline double CornerBoxDistance2(const float* a, const float* b, const float* c, const double p[3])
{
    double s = 0;
    for (int k = 0; k < 3; ++k) {
        const double lo = std::min({a[k], b[k], c[k]}), hi = std::max({a[k], b[k], c[k]});
        const double d = std::max({lo - p[k], p[k] - hi, 0.0});
        s += d * d;
    }
    return s;
}

}  // namespace

namespace {

// The closest point q to p on the triangle (a, b, c), its feature and corner
// (as in ReClosestOnMesh); returns the squared distance.  Voronoi regions of
// the triangle in turn (corners, edges, inside), as in Ericson's Real-Time
// Collision Detection.
inline double ClosestOnTriangle(const double p[3], const double a[3], const double b[3], const double c[3],
                                double q[3], ReTriangleFeature& feature, int& corner)
{
    const auto put = [&](double x, double y, double z, ReTriangleFeature f, int k) {
        q[0] = x, q[1] = y, q[2] = z;
        feature = f;
        corner = k;
        const double d[3] = {p[0] - x, p[1] - y, p[2] - z};
        return Dot(d, d);
    };
    double ab[3], ac[3], ap[3];
    Sub(b, a, ab);
    Sub(c, a, ac);
    Sub(p, a, ap);
    const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return put(a[0], a[1], a[2], ReTriangleFeature::Vertex, 0);

    double bp[3];
    Sub(p, b, bp);
    const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return put(b[0], b[1], b[2], ReTriangleFeature::Vertex, 1);

    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double v = d1 / (d1 - d3);
        return put(a[0] + v * ab[0], a[1] + v * ab[1], a[2] + v * ab[2], ReTriangleFeature::Edge, 0);
    }

    double cp[3];
    Sub(p, c, cp);
    const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return put(c[0], c[1], c[2], ReTriangleFeature::Vertex, 2);

    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        return put(a[0] + w * ac[0], a[1] + w * ac[1], a[2] + w * ac[2], ReTriangleFeature::Edge, 2);  // edge c-a
    }

    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return put(b[0] + w * (c[0] - b[0]), b[1] + w * (c[1] - b[1]), b[2] + w * (c[2] - b[2]),
                   ReTriangleFeature::Edge, 1);
    }

    const double denom = va + vb + vc;
    if (!(std::abs(denom) > 0)) return put(a[0], a[1], a[2], ReTriangleFeature::Vertex, 0);  // degenerate: a corner
    const double v = vb / denom, w = vc / denom;
    return put(a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w,
               ReTriangleFeature::Face, -1);
}

}  // namespace

ReClosestOnMesh ReClosestOnTriangle(const double p[3], const double a[3], const double b[3], const double c[3])
{
    ReClosestOnMesh r;
    r.bFound = true;
    r.dDistance = std::sqrt(ClosestOnTriangle(p, a, b, c, r.point.data(), r.feature, r.nCorner));
    return r;
}

struct ReTriangleTree::Scene {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    ~Scene()
    {
        if (scene) rtcReleaseScene(scene);
        if (device) rtcReleaseDevice(device);
    }
};

namespace {

// Embree reports failures through the device: out of memory becomes
// bad_alloc, anything else a runtime error.
[[noreturn]] void ThrowEmbreeError(RTCDevice device)
{
    const RTCError e = device ? rtcGetDeviceError(device) : RTC_ERROR_UNKNOWN;
    if (e == RTC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
    throw std::runtime_error("triangle tree: Embree error " + std::to_string(static_cast<int>(e)));
}

}  // namespace

ReTriangleTree::ReTriangleTree(const ReMesh& mesh, int nThreads)
{
    const int nv = std::max(mesh.GetNumOfVertices(), 0), nf = std::max(mesh.GetNumOfFaces(), 0);
    const int threads = nThreads > 0 ? nThreads : ReThreadsForItems(static_cast<std::size_t>(nf), 50000);
    const auto usable = [&](int f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) return false;
        for (int v : t.m_nVertexID)
            if (v < 0 || v >= nv) return false;
        return true;
    };
    // Usable faces counted per chunk, then copied side by side, each chunk
    // to its place: slots follow the faces' order.
    constexpr int kChunk = 65536;
    const std::size_t chunks = (static_cast<std::size_t>(nf) + kChunk - 1) / kChunk;
    std::vector<std::size_t> start(chunks + 1, 0);
    ReForEachPiece(threads, chunks, [&](std::size_t c) {
        const int last = std::min(nf, static_cast<int>((c + 1) * kChunk));
        for (int f = static_cast<int>(c * kChunk); f < last; ++f) start[c + 1] += usable(f) ? 1 : 0;
    });
    for (std::size_t c = 0; c < chunks; ++c) start[c + 1] += start[c];
    const std::size_t n = start[chunks];
    if (n == 0) return;
    ReMeshCore::ResizeLarge(m_faces, n);
    ReMeshCore::ResizeLarge(m_corners, n);
    ReForEachPiece(threads, chunks, [&](std::size_t c) {
        const int last = std::min(nf, static_cast<int>((c + 1) * kChunk));
        std::size_t at = start[c];
        for (int f = static_cast<int>(c * kChunk); f < last; ++f)
            if (usable(f)) {
                const int* id = mesh.GetFaceAt(f).m_nVertexID;
                m_corners[at] = {static_cast<std::uint32_t>(id[0]), static_cast<std::uint32_t>(id[1]),
                                 static_cast<std::uint32_t>(id[2])};
                m_faces[at++] = f;
            }
    });
    // Embree reads a vertex with one 16-byte load: one float of padding.
    ReMeshCore::ResizeLarge(m_points, 3 * static_cast<std::size_t>(nv) + 1);
    const std::size_t vertexPieces = (static_cast<std::size_t>(nv) + kChunk - 1) / kChunk;
    ReForEachPiece(threads, vertexPieces, [&](std::size_t piece) {
        const int last = std::min(nv, static_cast<int>((piece + 1) * kChunk));
        for (int v = static_cast<int>(piece * kChunk); v < last; ++v) {
            const ReVertex& x = mesh.GetVertexAt(v);
            float* at = &m_points[3 * static_cast<std::size_t>(v)];
            at[0] = x.X(), at[1] = x.Y(), at[2] = x.Z();
        }
    });

    std::unique_ptr<Scene, void (*)(Scene*)> scene(new Scene, [](Scene* at) { delete at; });
    const std::string config = nThreads > 0 ? "threads=" + std::to_string(nThreads) : std::string();
    scene->device = rtcNewDevice(config.empty() ? nullptr : config.c_str());
    if (!scene->device) ThrowEmbreeError(nullptr);
    scene->scene = rtcNewScene(scene->device);
    if (!scene->scene) ThrowEmbreeError(scene->device);
    rtcSetSceneBuildQuality(scene->scene, RTC_BUILD_QUALITY_MEDIUM);
    RTCGeometry geometry = rtcNewGeometry(scene->device, RTC_GEOMETRY_TYPE_TRIANGLE);
    if (!geometry) ThrowEmbreeError(scene->device);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, m_points.data(), 0,
                               3 * sizeof(float), static_cast<std::size_t>(nv));
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, m_corners.data(), 0,
                               sizeof(m_corners[0]), n);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene->scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene->scene);
    if (rtcGetDeviceError(scene->device) != RTC_ERROR_NONE) ThrowEmbreeError(scene->device);
    m_scene = std::move(scene);
}

// The running best of one query, in squared distance; the full answer is
// made once, at the end.  Ties go to the lowest face id, so the answer does
// not depend on the order triangles are met in.
struct ReTriangleTree::Search {
    const ReTriangleTree* tree;
    double p[3];
    double best2;
    double slack;  // added to the bound Embree culls with (see Bound)
    int bestSlot = -1, bestFace = std::numeric_limits<int>::max(), bestCorner = -1;
    double bestPoint[3] = {0, 0, 0};
    ReTriangleFeature bestFeature = ReTriangleFeature::Face;

    // Measures one triangle; true when it became the best.
    bool Consider(int slot)
    {
        if (slot == bestSlot) return false;  // the hint's triangle, met again
        const auto& id = tree->m_corners[static_cast<std::size_t>(slot)];
        const float* a = &tree->m_points[3 * std::size_t{id[0]}];
        const float* b = &tree->m_points[3 * std::size_t{id[1]}];
        const float* c = &tree->m_points[3 * std::size_t{id[2]}];
        if (CornerBoxDistance2(a, b, c, p) > best2) return false;
        const double da[3] = {a[0], a[1], a[2]}, db[3] = {b[0], b[1], b[2]}, dc[3] = {c[0], c[1], c[2]};
        double q[3];
        ReTriangleFeature feature;
        int corner;
        const double d2 = ClosestOnTriangle(p, da, db, dc, q, feature, corner);
        const int face = tree->m_faces[static_cast<std::size_t>(slot)];
        if (!(d2 < best2 || (d2 == best2 && face < bestFace))) return false;
        best2 = d2;
        bestSlot = slot;
        bestFace = face;
        bestCorner = corner;
        bestFeature = feature;
        bestPoint[0] = q[0], bestPoint[1] = q[1], bestPoint[2] = q[2];
        return true;
    }

    // The radius Embree culls boxes with: single precision, in which the
    // query point is rounded and the box distance computed, so it is
    // widened by more than those errors can take away.  Every triangle as
    // near as the best is then still met, ties included.
    float Bound() const
    {
        if (!std::isfinite(best2) || !std::isfinite(slack)) return std::numeric_limits<float>::infinity();
        const double r = std::sqrt(best2) * (1 + 1e-5) + slack;
        return r < 1e38 ? std::nextafter(static_cast<float>(r), std::numeric_limits<float>::infinity())
                        : std::numeric_limits<float>::infinity();
    }

    static bool OnTriangle(RTCPointQueryFunctionArguments* args)
    {
        auto* s = static_cast<Search*>(args->userPtr);
        if (!s->Consider(static_cast<int>(args->primID))) return false;
        args->query->radius = std::min(args->query->radius, s->Bound());
        return true;
    }
};

ReClosestOnMesh ReTriangleTree::Closest(const double p[3], double maxDistance, int nHint) const
{
    ReClosestOnMesh best;
    if (!m_scene || !(maxDistance >= 0)) return best;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(p[k])) return best;
    Search s{this, {p[0], p[1], p[2]},
             std::isfinite(maxDistance) ? maxDistance * maxDistance : std::numeric_limits<double>::infinity(),
             1e-6 * std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2]), 1e-12})};
    // A hint's triangle is a true candidate: its distance bounds the search.
    if (nHint >= 0 && nHint < static_cast<int>(m_faces.size())) s.Consider(nHint);

    // Beyond single precision's range the point is clamped and nothing culled.
    constexpr double kFar = 1e37;
    if (std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2])}) > kFar)
        s.slack = std::numeric_limits<double>::infinity();
    RTCPointQuery query;
    query.x = static_cast<float>(std::clamp(p[0], -kFar, kFar));
    query.y = static_cast<float>(std::clamp(p[1], -kFar, kFar));
    query.z = static_cast<float>(std::clamp(p[2], -kFar, kFar));
    query.time = 0;
    query.radius = s.Bound();
    RTCPointQueryContext context;
    rtcInitPointQueryContext(&context);
    rtcPointQuery(m_scene->scene, &query, &context, &Search::OnTriangle, &s);

    if (s.bestSlot < 0) return best;
    best.bFound = true;
    best.point = {s.bestPoint[0], s.bestPoint[1], s.bestPoint[2]};
    best.dDistance = std::sqrt(s.best2);
    best.nFace = s.bestFace;
    best.feature = s.bestFeature;
    best.nCorner = s.bestCorner;
    best.nSlot = s.bestSlot;
    return best;
}
