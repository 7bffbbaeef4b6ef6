// A triangle mesh built from the live points of a point cloud, in a frame
// centred on the cloud and scaled to a cube of side 2 (the kernel works on
// small, centred coordinates whatever the scan's units and position), then
// brought back to the cloud's frame.
#pragma once

#include "kernel/RePoint.h"
#include "kernel/ReProgress.h"

#include <memory>
#include <string>

class ReMesh;
class RePointCloud;

struct CloudMeshBuild {
    std::unique_ptr<ReMesh> mesh;  // set when built
    RePoint<float> centre;
    double scale = 1.0;
    int bOutOfMemory = 0;
    int bStopped = 0;
    std::string reason;  // the kernel's, when it refused
};

// Builds into `out`; option 1 asks for finer detail (gaps are bridged less
// readily).  Never throws: a memory failure sets bOutOfMemory.
void BuildMeshFromCloud(const RePointCloud& cloud, int option, const ReProgress& progress, CloudMeshBuild& out);

// The merge of imported meshes' reconstruction: a new mesh owned by the
// caller, or null when none could be built (`reason` says why when the
// kernel refused) or the progress stopped it.
ReMesh* ReconstructMergedScan(RePointCloud& cloud, const ReProgress& progress, std::string& reason);
