/*
 * Rebuilds a triangle mesh from a point cloud by way of a normalised copy. BuildMeshFromCloud
 * measures the live points, hands the kernel a centred and scaled copy, and maps the resulting
 * vertices back, so the input cloud is never changed. Its outcome travels in CloudMeshBuild, where
 * a null mesh goes with a flag, a reason or neither. ReconstructMergedScan turns that record into
 * a raw pointer and throws again when memory ran out.
 */
#include "meshprep/CloudReconstruction.h"

#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/MeshReconstruct.h"

#include <algorithm>
#include <exception>
#include <new>

void BuildMeshFromCloud(const RePointCloud& cloud, int option, const ReProgress& progress, CloudMeshBuild& out)
{
    out = CloudMeshBuild{};
    try {
        double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        bool any = false;
        for (int i = 0; i < cloud.GetNumOfPoints(); ++i) {
            const RePointCloudPoint& p = cloud.GetPointAt(i);
            if (p.IsDeleted())
                continue;
            // The first live point sets both bounds; starting from the zeros would stretch the box
            // to the origin.
            for (int a = 0; a < 3; ++a) {
                lo[a] = any ? std::min(lo[a], double(p.m_xyz[a])) : p.m_xyz[a];
                hi[a] = any ? std::max(hi[a], double(p.m_xyz[a])) : p.m_xyz[a];
            }
            any = true;
        }
        const double largest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        const double c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
        out.centre = RePoint<float>(c[0], c[1], c[2]);
        // With x from 10 to 30 as the largest extent, the centre is 20 and the scale 0.1, so x =
        // 30 becomes 1. An empty cloud or coinciding points give extent 0 and keep scale 1, which
        // avoids dividing by zero.
        out.scale = largest > 0 ? 2.0 / largest : 1.0;

        RePointCloud unit;
        unit.m_Points.reserve(static_cast<size_t>(cloud.GetNumOfPoints() - cloud.GetNumOfDeletedPoints()));
        for (int i = 0; i < cloud.GetNumOfPoints(); ++i) {
            const RePointCloudPoint& p = cloud.GetPointAt(i);
            if (p.IsDeleted())
                continue;
            // The centre is subtracted as the rounded float that was stored, because that same
            // value is added back to the vertices later.
            unit.AddPoint(RePointCloudPoint((p.m_xyz[0] - double(out.centre.m_xyz[0])) * out.scale,
                                            (p.m_xyz[1] - double(out.centre.m_xyz[1])) * out.scale,
                                            (p.m_xyz[2] - double(out.centre.m_xyz[2])) * out.scale));
        }
        auto mesh = std::make_unique<ReMesh>();
        mesh->m_nReconstructionOption = option;
        ReReconstructParams params;
        params.dRadiusRatioBound = option ? 3.0 : 5.0;
        params.progress = progress;
        const ReReconstructResult r = ReconstructMesh(unit, *mesh, params);
        mesh->m_nReconstructionOption = 0;
        if (r.status == ReReconstructResult::Status::Stopped)
            out.bStopped = 1;
        if (r.status == ReReconstructResult::Status::Refused)
            out.reason = r.reason;
        if (r.status != ReReconstructResult::Status::Done)
            return;
        // Back to the cloud's frame.
        const double back = 1.0 / out.scale;
        for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
            ReVertex& p = mesh->GetVertexAt(v);
            // Unscale first, then shift: with scale 0.1 and centre 20, a vertex at 1 returns to 1
            // * 10 + 20 = 30.
            for (int a = 0; a < 3; ++a)
                p.m_xyz[a] = static_cast<float>(p.m_xyz[a] * back) + out.centre.m_xyz[a];
        }
        mesh->CalculateBox();
        out.mesh = std::move(mesh);
    } catch (const std::bad_alloc&) {
        out.mesh.reset();
        out.bOutOfMemory = 1;
    } catch (const std::exception&) {
        out.mesh.reset();  // a geometric failure of the kernel: no mesh
    }
}

ReMesh* ReconstructMergedScan(RePointCloud& cloud, const ReProgress& progress, std::string& reason)
{
    CloudMeshBuild build;
    BuildMeshFromCloud(cloud, 0, progress, build);
    if (build.bOutOfMemory)
        throw std::bad_alloc();  // told as a memory failure by the caller
    reason = build.reason;
    // A stopped or failed build has no mesh, and release() then returns null.
    if (build.mesh)
        build.mesh->RemoveSpikeFaces();  // needles where scans met are not surface
    return build.mesh.release();
}
