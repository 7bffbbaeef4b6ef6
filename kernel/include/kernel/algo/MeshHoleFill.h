// Hole filling: each listed boundary loop is closed by a minimum-weight
// triangulation, refined to the density of its rim and faired (the new
// vertices placed so the patch continues the surrounding surface smoothly).
//
// The holes are found once (or given) and filled one after the other; a
// fill changes nothing outside its own hole, so the list stays valid.
#pragma once

#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct ReHoleFillParams : ReAlgoParams {
    // Boundary loops as ordered vertex ids (as ReMesh::FindHoles gives
    // them); empty: every boundary loop of the mesh.
    std::vector<std::vector<int>> holes;
    // Loops with more edges than this are left open (0: no limit).
    int nMaxHoleEdges = 0;
    // Add vertices inside the patch to match the rim's edge lengths.
    bool bRefine = true;
    // Place the new vertices smoothly (only with bRefine).
    bool bFair = true;
};

struct ReHoleFillResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    int nFilled = 0;
    int nSkipped = 0;     // loops too long, open chains, or loops no longer open
    int nNotFaired = 0;   // filled, but the fairing solve failed (left as refined)
    // The new elements are appended: faces [nFirstNewFace, face count),
    // vertices [nFirstNewVertex, vertex count).
    int nFirstNewFace = 0;
    int nFirstNewVertex = 0;
};

// Refused (mesh unchanged) when a live face names a vertex out of range or
// the faces do not form an oriented manifold surface.  Given holes on a mesh
// whose edges are built are read around their rims only (the work grows
// with the holes, not the mesh): when the faces there are sound the holes
// are filled, whatever the rest of the mesh is like.  A stop ends between
// two holes and keeps those filled.  New faces follow the orientation of
// the surrounding faces; after a change the topology is up to date: when the
// mesh's edges matched its faces, the new faces' edges are added to them
// (the old edges keep their ids), otherwise edges and normals are rebuilt.
ReHoleFillResult FillMeshHoles(ReMesh& mesh, const ReHoleFillParams& params);
