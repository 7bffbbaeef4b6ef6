// Which faces and points the viewer sees inside a window rectangle: the
// shown meshes are rasterised in software into a depth and face buffer over
// the rectangle's pixels, as the view draws them.
//
// Every face is visited once, on the thread that owns its range of faces.
// A pixel keeps the smallest (depth, face) pair written to it, packed into
// one 64-bit word and lowered with compare-and-swap, so the buffer is the
// same whatever the number of threads and the order of the writes.
#include "view/CDocView.h"

#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

bool Shown(const ReEntity* e) { return e && e->IsShown() && !e->IsDeleted() && !e->TestFlag(RE_FLAG_SUPPRESSED); }

struct Projected {
    float x, y, z;
};

// Model point to window position (y down, pixel centres at +0.5) and view
// depth (-1 near, 1 far) under one model-view, projection and viewport.
// A point at or behind the eye of a perspective view has no position: NaN.
class WindowProjection {
public:
    WindowProjection(const double mv[16], const double pr[16], const int vp[4])
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                double v = 0;
                for (int k = 0; k < 4; ++k)
                    v += pr[k * 4 + r] * mv[c * 4 + k];
                m_m[c * 4 + r] = v;
            }
        m_x0 = vp[0];
        m_w = vp[2];
        m_top = vp[1] + vp[3];
        m_y0 = vp[1];
        m_h = vp[3];
    }
    Projected operator()(double x, double y, double z) const
    {
        const double* m = m_m;
        const double w = m[3] * x + m[7] * y + m[11] * z + m[15];
        if (!(w > 0))
            return {NAN, NAN, NAN};
        const double cx = (m[0] * x + m[4] * y + m[8] * z + m[12]) / w;
        const double cy = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
        const double cz = (m[2] * x + m[6] * y + m[10] * z + m[14]) / w;
        return {static_cast<float>(m_x0 + m_w * (cx + 1) / 2), static_cast<float>(m_top - (m_y0 + m_h * (cy + 1) / 2)),
                static_cast<float>(cz)};
    }

private:
    double m_m[16];
    double m_x0, m_w, m_top, m_y0, m_h;
};

// A depth as an unsigned key that sorts like the float.
std::uint32_t DepthKey(float z)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(z);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

float KeyDepth(std::uint32_t key)
{
    return std::bit_cast<float>(key & 0x80000000u ? key & 0x7FFFFFFFu : ~key);
}

constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();

double Turn(const Projected& a, const Projected& b, const Projected& c)
{
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
}

}  // namespace

std::unordered_map<const ReEntity*, std::vector<unsigned char>> CDocView::VisibleElements(double x0, double y0,
                                                                                         double x1, double y1) const
{
    std::unordered_map<const ReEntity*, std::vector<unsigned char>> visible;
    const int width = m_anViewport[2], height = m_anViewport[3];
    // The pixels whose centres lie in the rectangle, within the window.
    const int px0 = std::max(0, static_cast<int>(std::ceil(std::min(x0, x1) - 0.5)));
    const int py0 = std::max(0, static_cast<int>(std::ceil(std::min(y0, y1) - 0.5)));
    const int px1 = std::min(width - 1, static_cast<int>(std::floor(std::max(x0, x1) - 0.5)));
    const int py1 = std::min(height - 1, static_cast<int>(std::floor(std::max(y0, y1) - 0.5)));
    const int w = px1 - px0 + 1, h = py1 - py0 + 1;

    struct MeshInView {
        const ReMesh* mesh;
        std::vector<Projected> at;
        std::uint32_t firstFace;  // the mesh's faces are numbered from here in the buffer
    };
    std::vector<MeshInView> meshes;
    struct CloudInView {
        const RePointCloud* cloud;
        double mv[16];
    };
    std::vector<CloudInView> clouds;
    std::uint64_t faceCount = 0;
    for (const DocViewModel& m : m_LastModels) {
        if (!m.pModel)
            continue;
        CloudInView placed{};
        PlacedModelView(m_adModelView, m, placed.mv);
        const WindowProjection project(placed.mv, m_adProjection, m_anViewport);
        const ReModel& model = m.pModel->m_Model;
        for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
            const ReMesh* mesh = model.GetMesh(i);
            if (!Shown(mesh))
                continue;
            visible[mesh].assign(static_cast<std::size_t>(mesh->GetNumOfFaces()), 0);
            // Face numbers of all meshes together must fit the low half of
            // a buffer word; faces beyond that are not seen.
            if (faceCount + static_cast<std::uint64_t>(mesh->GetNumOfFaces()) >= 0xFFFFFFFFu)
                continue;
            MeshInView entry{mesh, std::vector<Projected>(static_cast<std::size_t>(mesh->GetNumOfVertices())),
                             static_cast<std::uint32_t>(faceCount)};
            faceCount += static_cast<std::uint64_t>(mesh->GetNumOfFaces());
            const int nv = mesh->GetNumOfVertices();
            const int parts = ReThreadsFor(nv);
            ReRunParts(parts, [&](int t) {
                const auto [v0, v1] = RePartRange(static_cast<std::size_t>(nv), parts, t);
                for (std::size_t v = v0; v < v1; ++v) {
                    const ReVertex& p = mesh->GetVertexAt(static_cast<int>(v));
                    entry.at[v] = project(p.X(), p.Y(), p.Z());
                }
            });
            meshes.push_back(std::move(entry));
        }
        for (int i = 0; i < model.GetNumOfPointClouds(); ++i)
            if (const RePointCloud* cloud = model.GetPointCloud(i); Shown(cloud)) {
                placed.cloud = cloud;
                clouds.push_back(placed);
                visible[cloud].assign(static_cast<std::size_t>(cloud->GetNumOfPoints()), 0);
            }
    }
    if (w <= 0 || h <= 0)
        return visible;

    // The buffer over the rectangle's pixels: depth key in the high half of
    // each word, buffer face number in the low half.
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<std::uint64_t> buffer(pixels, kEmpty);
    auto cell = [&](int x, int y) -> std::uint64_t& {
        return buffer[static_cast<std::size_t>(y - py0) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x - px0)];
    };
    // The scene's depth range, over every drawable face.
    float nearest = std::numeric_limits<float>::infinity(), farthest = -nearest;
    for (const MeshInView& entry : meshes) {
        const ReMesh& mesh = *entry.mesh;
        const std::vector<Projected>& at = entry.at;
        const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
        const int parts = ReThreadsFor(nf, 16, 50000);
        std::vector<std::pair<float, float>> range(static_cast<std::size_t>(parts),
                                                   {std::numeric_limits<float>::infinity(),
                                                    -std::numeric_limits<float>::infinity()});
        ReRunParts(parts, [&](int part) {
            const auto [f0, f1] = RePartRange(static_cast<std::size_t>(nf), parts, part);
            float lo = std::numeric_limits<float>::infinity(), hi = -lo;
            for (std::size_t f = f0; f < f1; ++f) {
                const ReTriangle& t = mesh.GetFaceAt(static_cast<int>(f));
                const int* id = t.m_nVertexID;
                if (t.IsDeleted() || std::min({id[0], id[1], id[2]}) < 0 || std::max({id[0], id[1], id[2]}) >= nv)
                    continue;
                const Projected a = at[id[0]], b = at[id[1]], c = at[id[2]];
                if (!std::isfinite(a.z + b.z + c.z + a.x + b.x + c.x + a.y + b.y + c.y))
                    continue;
                lo = std::min({lo, a.z, b.z, c.z});
                hi = std::max({hi, a.z, b.z, c.z});
                // Pixel centres the face's box holds, within the rectangle.
                const int fy0 = std::max(py0, static_cast<int>(std::ceil(std::min({a.y, b.y, c.y}) - 0.5f)));
                const int fy1 = std::min(py1, static_cast<int>(std::floor(std::max({a.y, b.y, c.y}) - 0.5f)));
                if (fy0 > fy1)
                    continue;
                const int fx0 = std::max(px0, static_cast<int>(std::ceil(std::min({a.x, b.x, c.x}) - 0.5f)));
                const int fx1 = std::min(px1, static_cast<int>(std::floor(std::max({a.x, b.x, c.x}) - 0.5f)));
                if (fx0 > fx1)
                    continue;
                const double area = Turn(a, b, c);
                if (area == 0)
                    continue;
                const std::uint64_t name = entry.firstFace + static_cast<std::uint64_t>(f);
                for (int y = fy0; y <= fy1; ++y) {
                    const double sy = y + 0.5;
                    for (int x = fx0; x <= fx1; ++x) {
                        const double sx = x + 0.5;
                        // Weights of the corners; a pixel centre on an edge
                        // belongs to both faces that share it.
                        const double wa = ((double(b.x) - sx) * (double(c.y) - sy) - (double(c.x) - sx) * (double(b.y) - sy)) / area;
                        const double wb = ((double(c.x) - sx) * (double(a.y) - sy) - (double(a.x) - sx) * (double(c.y) - sy)) / area;
                        const double wc = 1 - wa - wb;
                        if (wa < 0 || wb < 0 || wc < 0)
                            continue;
                        const float z = static_cast<float>(wa * a.z + wb * b.z + wc * c.z);
                        const std::uint64_t word = std::uint64_t(DepthKey(z)) << 32 | name;
                        std::atomic_ref<std::uint64_t> held(cell(x, y));
                        std::uint64_t now = held.load(std::memory_order_relaxed);
                        while (word < now && !held.compare_exchange_weak(now, word, std::memory_order_relaxed)) {
                        }
                    }
                }
            }
            range[static_cast<std::size_t>(part)] = {lo, hi};
        });
        for (const auto& [lo, hi] : range) {
            nearest = std::min(nearest, lo);
            farthest = std::max(farthest, hi);
        }
    }

    // The mesh of a buffer face number.
    auto meshOf = [&](std::uint32_t name) -> std::size_t {
        std::size_t k = 0;
        while (k + 1 < meshes.size() && meshes[k + 1].firstFace <= name)
            ++k;
        return k;
    };
    for (const std::uint64_t word : buffer)
        if (word != kEmpty) {
            const auto name = static_cast<std::uint32_t>(word);
            const MeshInView& entry = meshes[meshOf(name)];
            visible[entry.mesh][name - entry.firstFace] = 1;
        }

    // Faces and points that cover no pixel centre show where they are no
    // deeper than the buffer at their pixel (within half a percent of the
    // scene's depth).
    const float slack = std::isfinite(farthest - nearest) ? 0.005f * (farthest - nearest) : 0.0f;
    auto depthAt = [&](int x, int y) {
        const std::uint64_t word = cell(x, y);
        return word == kEmpty ? std::numeric_limits<float>::infinity() : KeyDepth(static_cast<std::uint32_t>(word >> 32));
    };
    // A neighbour (a face of the same mesh sharing a corner, turned the
    // same way towards the viewer) holding the pixel does not hide a face
    // either.
    auto seen = [&](float x, float y, float z, const ReMesh* mesh = nullptr, const int* corners = nullptr,
                    double facing = 0) {
        const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
        if (px < px0 || px > px1 || py < py0 || py > py1 || !std::isfinite(z))
            return false;
        const std::uint64_t word = cell(px, py);
        if (word == kEmpty) {
            // An empty pixel at the rim of a surface: the surface around
            // it decides.
            float around = std::numeric_limits<float>::infinity();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (px + dx >= px0 && px + dx <= px1 && py + dy >= py0 && py + dy <= py1)
                        around = std::min(around, depthAt(px + dx, py + dy));
            return z <= around + slack;
        }
        if (z <= KeyDepth(static_cast<std::uint32_t>(word >> 32)) + slack)
            return true;
        const auto name = static_cast<std::uint32_t>(word);
        const MeshInView& entry = meshes[meshOf(name)];
        if (entry.mesh != mesh || !corners)
            return false;
        const int* id = entry.mesh->GetFaceAt(static_cast<int>(name - entry.firstFace)).m_nVertexID;
        for (int u = 0; u < 3; ++u)
            for (int v = 0; v < 3; ++v)
                if (id[u] == corners[v])
                    return Turn(entry.at[id[0]], entry.at[id[1]], entry.at[id[2]]) * facing > 0;
        return false;
    };
    for (const MeshInView& entry : meshes) {
        const ReMesh& mesh = *entry.mesh;
        std::vector<unsigned char>& flags = visible[&mesh];
        const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
        const int parts = ReThreadsFor(nf, 16, 50000);
        ReRunParts(parts, [&](int part) {
            const auto [f0, f1] = RePartRange(static_cast<std::size_t>(nf), parts, part);
            for (std::size_t f = f0; f < f1; ++f) {
                if (flags[f])
                    continue;
                const ReTriangle& t = mesh.GetFaceAt(static_cast<int>(f));
                const int* id = t.m_nVertexID;
                if (t.IsDeleted() || std::min({id[0], id[1], id[2]}) < 0 || std::max({id[0], id[1], id[2]}) >= nv)
                    continue;
                const Projected a = entry.at[id[0]], b = entry.at[id[1]], c = entry.at[id[2]];
                flags[f] = seen((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3, &mesh, id,
                                Turn(a, b, c));
            }
        });
    }
    for (const CloudInView& entry : clouds) {
        std::vector<unsigned char>& flags = visible[entry.cloud];
        const WindowProjection project(entry.mv, m_adProjection, m_anViewport);
        const int n = entry.cloud->GetNumOfPoints();
        const int parts = ReThreadsFor(n, 16, 50000);
        ReRunParts(parts, [&](int part) {
            const auto [p0, p1] = RePartRange(static_cast<std::size_t>(n), parts, part);
            for (std::size_t p = p0; p < p1; ++p) {
                const RePointCloudPoint& pt = entry.cloud->GetPointAt(static_cast<int>(p));
                const Projected at = project(pt.X(), pt.Y(), pt.Z());
                flags[p] = seen(at.x, at.y, at.z);
            }
        });
    }
    return visible;
}
