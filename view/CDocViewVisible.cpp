// Which faces and points the viewer sees inside a window rectangle: the
// shown meshes are rasterised in software into a depth and face buffer over
// the rectangle's pixels, as the view draws them.
#include "view/CDocView.h"

#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "view/uiGL.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool Shown(const ReEntity* e) { return e && e->IsShown() && !e->IsDeleted() && !e->TestFlag(RE_FLAG_SUPPRESSED); }

struct Projected {
    float x, y, z;
};

// Window position (y down, pixel centres at +0.5) and depth under a
// model-view matrix.
Projected Project(const double mv[16], const double pr[16], const int vp[4], double x, double y, double z)
{
    double wx = 0, wy = 0, wz = 0;
    gluProject(x, y, z, mv, pr, vp, &wx, &wy, &wz);
    return {static_cast<float>(wx), static_cast<float>(vp[1] + vp[3] - wy), static_cast<float>(2 * wz - 1)};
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
    };
    std::vector<MeshInView> meshes;
    struct CloudInView {
        const RePointCloud* cloud;
        double mv[16];
    };
    std::vector<CloudInView> clouds;
    for (const DocViewModel& m : m_LastModels) {
        if (!m.pModel)
            continue;
        CloudInView placed{};
        PlacedModelView(m_adModelView, m, placed.mv);
        const ReModel& model = m.pModel->m_Model;
        for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
            const ReMesh* mesh = model.GetMesh(i);
            if (!Shown(mesh))
                continue;
            MeshInView entry{mesh, std::vector<Projected>(static_cast<std::size_t>(mesh->GetNumOfVertices()))};
            const int nv = mesh->GetNumOfVertices();
            const int parts = ReThreadsFor(nv);
            ReRunParts(parts, [&](int t) {
                const auto [v0, v1] = RePartRange(static_cast<std::size_t>(nv), parts, t);
                for (std::size_t v = v0; v < v1; ++v) {
                    const ReVertex& p = mesh->GetVertexAt(static_cast<int>(v));
                    entry.at[v] = Project(placed.mv, m_adProjection, m_anViewport, p.X(), p.Y(), p.Z());
                }
            });
            visible[mesh].assign(static_cast<std::size_t>(mesh->GetNumOfFaces()), 0);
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

    // Depth and face buffers over the rectangle's pixels.
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<float> depth(pixels, std::numeric_limits<float>::infinity());
    std::vector<std::pair<int, int>> owner(pixels, {-1, -1});
    // Bands of rows on the worker threads: each band sees every face in
    // order, so the buffers do not depend on the thread count.
    std::size_t faceCount = 0;
    for (const MeshInView& entry : meshes)
        faceCount += static_cast<std::size_t>(entry.mesh->GetNumOfFaces());
    const int bands = std::min(ReThreadsFor(static_cast<int>(std::min<std::size_t>(faceCount, 1u << 30))), h);
    std::vector<float> bandNearest(static_cast<std::size_t>(bands), std::numeric_limits<float>::infinity());
    std::vector<float> bandFarthest(static_cast<std::size_t>(bands), -std::numeric_limits<float>::infinity());
    ReRunParts(bands, [&](int band) {
        const auto [r0, r1] = RePartRange(static_cast<std::size_t>(h), bands, band);
        const int by0 = py0 + static_cast<int>(r0), by1 = py0 + static_cast<int>(r1) - 1;
        float& nearest = bandNearest[static_cast<std::size_t>(band)];
        float& farthest = bandFarthest[static_cast<std::size_t>(band)];
        for (std::size_t k = 0; k < meshes.size(); ++k) {
            const ReMesh& mesh = *meshes[k].mesh;
            const std::vector<Projected>& at = meshes[k].at;
            const int nv = mesh.GetNumOfVertices();
            for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
                const ReTriangle& t = mesh.GetFaceAt(f);
                const int* id = t.m_nVertexID;
                if (t.IsDeleted() || std::min({id[0], id[1], id[2]}) < 0 || std::max({id[0], id[1], id[2]}) >= nv)
                    continue;
                const Projected a = at[id[0]], b = at[id[1]], c = at[id[2]];
                if (!std::isfinite(a.z + b.z + c.z + a.x + b.x + c.x + a.y + b.y + c.y))
                    continue;
                nearest = std::min({nearest, a.z, b.z, c.z});
                farthest = std::max({farthest, a.z, b.z, c.z});
                const int fy0 = std::max(by0, static_cast<int>(std::ceil(std::min({a.y, b.y, c.y}) - 0.5f)));
                const int fy1 = std::min(by1, static_cast<int>(std::floor(std::max({a.y, b.y, c.y}) - 0.5f)));
                if (fy0 > fy1)
                    continue;
                const double area = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
                if (area == 0)
                    continue;
                const int fx0 = std::max(px0, static_cast<int>(std::ceil(std::min({a.x, b.x, c.x}) - 0.5f)));
                const int fx1 = std::min(px1, static_cast<int>(std::floor(std::max({a.x, b.x, c.x}) - 0.5f)));
                for (int y = fy0; y <= fy1; ++y)
                    for (int x = fx0; x <= fx1; ++x) {
                        const double sx = x + 0.5, sy = y + 0.5;
                        // Barycentric weights; a pixel centre on an edge
                        // counts for both faces that share it.
                        const double wa =
                            ((double(b.x) - sx) * (double(c.y) - sy) - (double(c.x) - sx) * (double(b.y) - sy)) / area;
                        const double wb =
                            ((double(c.x) - sx) * (double(a.y) - sy) - (double(a.x) - sx) * (double(c.y) - sy)) / area;
                        const double wc = 1 - wa - wb;
                        if (wa < 0 || wb < 0 || wc < 0)
                            continue;
                        const float z = static_cast<float>(wa * a.z + wb * b.z + wc * c.z);
                        const std::size_t i = static_cast<std::size_t>(y - py0) * static_cast<std::size_t>(w) +
                                              static_cast<std::size_t>(x - px0);
                        if (z < depth[i]) {
                            depth[i] = z;
                            owner[i] = {static_cast<int>(k), f};
                        }
                    }
            }
        }
    });
    const float nearest = *std::min_element(bandNearest.begin(), bandNearest.end());
    const float farthest = *std::max_element(bandFarthest.begin(), bandFarthest.end());
    for (const auto& [k, f] : owner)
        if (k >= 0)
            visible[meshes[static_cast<std::size_t>(k)].mesh][static_cast<std::size_t>(f)] = 1;

    // Faces and points that cover no pixel centre show where they are no
    // deeper than the buffer at their pixel (within half a percent of the
    // scene's depth).
    const float slack = std::isfinite(farthest - nearest) ? 0.005f * (farthest - nearest) : 0.0f;
    // A neighbour (a face of the same mesh sharing a corner, turned the
    // same way towards the viewer) holding the pixel does not hide a face
    // either.
    auto turn = [](const Projected& a, const Projected& b, const Projected& c) {
        return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
    };
    auto seen = [&](float x, float y, float z, const ReMesh* mesh = nullptr, const int* corners = nullptr,
                    double facing = 0) {
        const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
        if (px < px0 || px > px1 || py < py0 || py > py1 || !std::isfinite(z))
            return false;
        const std::size_t i =
            static_cast<std::size_t>(py - py0) * static_cast<std::size_t>(w) + static_cast<std::size_t>(px - px0);
        const auto [k, f] = owner[i];
        if (k < 0) {
            // An empty pixel at the rim of a surface: the surface around
            // it decides.
            float around = std::numeric_limits<float>::infinity();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (px + dx >= px0 && px + dx <= px1 && py + dy >= py0 && py + dy <= py1)
                        around = std::min(around, depth[static_cast<std::size_t>(py + dy - py0) * static_cast<std::size_t>(w) +
                                                        static_cast<std::size_t>(px + dx - px0)]);
            return z <= around + slack;
        }
        const MeshInView& entry = meshes[static_cast<std::size_t>(k)];
        const int* id = entry.mesh->GetFaceAt(f).m_nVertexID;
        const Projected a = entry.at[id[0]], b = entry.at[id[1]], c = entry.at[id[2]];
        const double area = turn(a, b, c);
        if (entry.mesh == mesh && corners && area * facing > 0)
            for (int u = 0; u < 3; ++u)
                for (int v = 0; v < 3; ++v)
                    if (id[u] == corners[v])
                        return true;
        return z <= depth[i] + slack;
    };
    for (const MeshInView& entry : meshes) {
        const ReMesh& mesh = *entry.mesh;
        std::vector<unsigned char>& flags = visible[&mesh];
        const int nv = mesh.GetNumOfVertices();
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            if (flags[static_cast<std::size_t>(f)])
                continue;
            const ReTriangle& t = mesh.GetFaceAt(f);
            const int* id = t.m_nVertexID;
            if (t.IsDeleted() || std::min({id[0], id[1], id[2]}) < 0 || std::max({id[0], id[1], id[2]}) >= nv)
                continue;
            const Projected a = entry.at[id[0]], b = entry.at[id[1]], c = entry.at[id[2]];
            flags[static_cast<std::size_t>(f)] =
                seen((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3, &mesh, id, turn(a, b, c));
        }
    }
    for (const CloudInView& entry : clouds) {
        std::vector<unsigned char>& flags = visible[entry.cloud];
        for (int p = 0; p < entry.cloud->GetNumOfPoints(); ++p) {
            const RePointCloudPoint& pt = entry.cloud->GetPointAt(p);
            const Projected w = Project(entry.mv, m_adProjection, m_anViewport, pt.X(), pt.Y(), pt.Z());
            flags[static_cast<std::size_t>(p)] = seen(w.x, w.y, w.z);
        }
    }
    return visible;
}
