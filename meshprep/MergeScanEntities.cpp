#include "meshprep/MergeScanEntities.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/ReAlgorithm.h"
#include "meshprep/MeshPrepCommon.h"
#include "pages/uiPageOperation.h"
#include "talvexres/ResourceIds.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <utility>

using namespace meshprep;

namespace {

// The mesh rebuilt from the gathered points, or why there is none.
struct ScanMeshBuild : ReAlgoResult {
    std::unique_ptr<ReMesh> mesh;
};

} // namespace

void ThinPointCloud(RePointCloud& cloud, double ratio)
{
    const int count = cloud.GetNumOfPoints();
    const int drop = static_cast<int>(count * (1.0 - std::clamp(ratio, 0.0, 1.0)));
    if (drop <= 0)
        return;
    // A fixed seed: the same import thins to the same points.
    std::mt19937 random(12345u);
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    for (int i = 0; i < drop; ++i) {
        std::uniform_int_distribution<int> pick(i, count - 1);
        std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(pick(random))]);
        cloud.GetPointAt(order[static_cast<size_t>(i)]).SetFlag(RE_FLAG_DELETED, 1);
    }
    cloud.RemoveDeletedPoints();
}

bool MergePointClouds(const MeshPrepPart& part, std::vector<RePointCloud*>& clouds, double ratio)
{
    if (clouds.empty())
        return true;
    RePointCloud* target = clouds.back();
    if (clouds.size() >= 2) {
        const int own = target->GetNumOfPoints();
        bool whole = true, cancelled = false;
        {
            uiPageOperation_c op(kIdsCloudStitchProgress, kIdsOutOfMemory, 0);
            const ReProgress& progress = op.Progress();
            try {
                const size_t others = clouds.size() - 1;
                for (size_t k = 0; k < others && whole; ++k) {
                    const RePointCloud* other = clouds[k];
                    const ReProgress step = progress.Sub(static_cast<int>(100 * k / others),
                                                         static_cast<int>(100 * (k + 1) / others));
                    const int n = other->GetNumOfPoints();
                    for (int i = 0; i < n && whole; ++i) {
                        target->AddPoint(other->GetPointAt(i));
                        whole = step.Tick(i, n);
                    }
                    whole = whole && step.Done();
                }
                cancelled = !whole;
            } catch (const std::bad_alloc&) {
                op.Note(uiOperationOutcome::OutOfMemory, {});
                whole = false;
            }
        }
        if (!whole) {
            // Cancelled, or out of memory: every cloud stays as it was.
            target->SetNumOfPoints(own);
            target->CalculateBox();
            return !cancelled;
        }
        target->CalculateBox();
        clouds.pop_back();
        // One host deletion for all: each deletion on its own costs a pass
        // over the part's features.
        if (part.features)
            part.features->DeleteEntities(std::vector<ReEntity*>(clouds.begin(), clouds.end()));
        clouds.clear();
    }
    ThinPointCloud(*target, ratio);
    return true;
}

ReMesh* MergeMeshesByReconstruction(const MeshPrepPart& part, std::vector<ReMesh*>& meshes,
                                    MeshFromCloudFn reconstruct, bool* cancelled)
{
    if (cancelled)
        *cancelled = false;
    if (meshes.empty())
        return nullptr;
    if (meshes.size() == 1)
        return meshes.front();
    if (!reconstruct)
        return nullptr;
    // The points of every mesh gathered into one cloud, then the mesh
    // rebuilt from them and analysed: one bar, a refusal told in the
    // kernel's words.  Everything that takes time runs here, where a Cancel
    // still leaves the part untouched.
    uiPageOperation_c op(kIdsScanStitchProgress, kIdsReconstructOutOfMemory, kIdsReconstructionFailed);
    ScanMeshBuild build = op.Run([&](const ReProgress& progress) {
        ScanMeshBuild b;
        // A Cancel leaves no mesh behind.
        auto stop = [&b] {
            b.mesh.reset();
            b.Stop();
            return std::move(b);
        };
        RePointCloud cloud;
        std::int64_t total = 0, gathered = 0;
        for (const ReMesh* mesh : meshes)
            total += mesh->GetNumOfVertices();
        cloud.m_Points.reserve(static_cast<size_t>(total));
        const ReProgress gather = progress.Sub(0, 5);
        for (const ReMesh* mesh : meshes)
            for (int i = 0; i < mesh->GetNumOfVertices(); ++i) {
                if (!gather.Tick(gathered++, total))
                    return stop();
                cloud.AddPoint(RePointCloudPoint(static_cast<const RePoint<float>&>(mesh->GetVertexAt(i))));
            }
        cloud.CalculateBox();
        if (!gather.Done())
            return stop();
        std::string reason;
        b.mesh.reset(reconstruct(cloud, progress.Sub(5, 95), reason));
        if (!b.mesh) {
            if (progress.Stopped())
                return stop();
            b.Refuse(reason);
            return b;
        }
        // Turned outward as the model would turn it, and the analysis its
        // feature is made with.
        b.mesh->SetNormalOutward(progress.Sub(95, 97));
        if (progress.Stopped())
            return stop();
        b.mesh->Analysis(0, progress.Sub(97, 100));
        // A Cancel pressed at the last report still counts.
        if (!progress.Done() || progress.Stopped())
            return stop();
        b.status = ReAlgoStatus::Done;
        return b;
    });
    const bool stopped = op.Stopped();
    op.Finish();
    if (!build.mesh) {
        // The input meshes stay: nothing of them has been touched yet.  A
        // Cancel is the user's own choice, not a failure to tell.
        if (cancelled)
            *cancelled = stopped;
        return nullptr;
    }
    ReMesh* result = build.mesh.release();
    // Only now that the new mesh exists do the inputs go; each one's single
    // texture moves over, at the position of its mesh.
    result->m_TextureRecords.clear();
    for (ReMesh* mesh : meshes) {
        result->m_TextureRecords.emplace_back();
        if (mesh->m_TextureRecords.size() == 1) {
            MeshTextureRecord& from = mesh->m_TextureRecords.front();
            MeshTextureRecord& to = result->m_TextureRecords.back();
            to = from;
            from.MoveTextureDataTo(to);
        }
    }
    if (part.features)
        part.features->DeleteEntities(std::vector<ReEntity*>(meshes.begin(), meshes.end()));
    result->m_TextureRecords.emplace_back();
    result->m_bTextureReload = 1;
    meshes.clear();
    if (part.wizard && !part.wizard->m_pPrepMesh)
        part.wizard->m_pPrepMesh = result;
    return result;
}

bool MergeScanEntities(const MeshPrepPart& part, std::vector<ReEntity*>& entities, double ratio, int merge,
                       MeshFromCloudFn reconstruct)
{
    if (entities.empty() || !entities.front())
        return true;
    const int kind = entities.front()->GetObjectType();
    if (kind == OT_POINTCLOUD) {
        if (merge && entities.size() > 1) {
            std::vector<RePointCloud*> clouds;
            for (ReEntity* e : entities)
                if (e && e->GetObjectType() == OT_POINTCLOUD)
                    clouds.push_back(static_cast<RePointCloud*>(e));
            if (!MergePointClouds(part, clouds, ratio))
                return false;
            // The caller's list still names the clouds merged away: only the
            // last one is left.
            std::vector<ReEntity*> kept{entities.back()};
            entities.swap(kept);
        } else {
            for (ReEntity* e : entities)
                if (e && e->GetObjectType() == OT_POINTCLOUD)
                    ThinPointCloud(*static_cast<RePointCloud*>(e), ratio);
        }
        return true;
    }
    if (kind != OT_MESH || !merge || entities.size() < 2)
        return true;
    std::vector<ReMesh*> meshes;
    for (ReEntity* e : entities)
        if (e && e->GetObjectType() == OT_MESH)
            meshes.push_back(static_cast<ReMesh*>(e));
    const int textured = meshes.back()->TestFlag(0x1000);
    bool cancelled = false;
    ReMesh* merged = MergeMeshesByReconstruction(part, meshes, reconstruct, &cancelled);
    if (!merged) {
        if (reconstruct && !cancelled)
            TellUser(kIdsScanMergeFailed);
        return !cancelled;  // the caller's list and its meshes stay
    }
    merged->SetFlag(0x1000, textured);
    merged->SetShown(1);
    entities.assign(1, merged);
    // Turned outward and analysed by the merge already.
    if (part.model)
        part.model->AddEntityIntoModel(merged, L"", L"", 0, 1);
    if (part.features)
        part.features->AddEntityFeature(merged, nullptr, 0);
    return true;
}
