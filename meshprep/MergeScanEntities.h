// Merging the entities of one import: several point clouds into one cloud,
// several meshes into one mesh rebuilt from their combined points.
#pragma once

#include "meshprep/MeshPrepPart.h"
#include "kernel/ReProgress.h"
#include "kernel/ReTypes.h"

#include <string>
#include <vector>

class ReEntity;
class ReMesh;
class RePointCloud;

// Builds a mesh from a cloud's points; null when it cannot, with the
// kernel's reason when it refused (a stop of the progress counts as
// failure too).
using MeshFromCloudFn = ReMesh* (*)(RePointCloud& cloud, const ReProgress& progress, std::string& reason);

// Merges (merge 1, two or more entities) or thins (ratio: the fraction of
// points kept) the imported entities in place.  Clouds merge into the last
// one; meshes are rebuilt by `reconstruct` into one new mesh that replaces
// them, and stay as they are when there is no reconstruction or it fails.
// False when the user's Cancel stopped the merge: then every entity stays
// as it was and nothing is told.
bool MergeScanEntities(const MeshPrepPart& part, std::vector<ReEntity*>& entities, double ratio, int merge,
                       MeshFromCloudFn reconstruct);

// Merges the clouds into the last one, deletes the others and empties the
// list (two or more clouds), then thins the survivor by the ratio.  False
// when a Cancel stopped it: every cloud stays as it was.
bool MergePointClouds(const MeshPrepPart& part, std::vector<RePointCloud*>& clouds, double ratio);

// The only mesh of a list of one; otherwise a new mesh (not yet in the
// model, already turned outward and analysed) rebuilt from the points of
// all meshes, which are deleted and the list emptied, or null when it
// cannot be built: then the meshes and the list stay as they were, and
// `cancelled` (when given) says whether the user's Cancel stopped it.
ReMesh* MergeMeshesByReconstruction(const MeshPrepPart& part, std::vector<ReMesh*>& meshes,
                                    MeshFromCloudFn reconstruct, bool* cancelled = nullptr);

// Marks (int)(count × (1 − ratio)) randomly chosen points deleted and drops them.
void ThinPointCloud(RePointCloud& cloud, double ratio);
