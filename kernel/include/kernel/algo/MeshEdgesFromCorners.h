// Edges and adjacency of a mesh whose vertex and face records are made, from
// a dense list of its faces' corners.
#pragma once

#include <cstddef>
#include <functional>

#include "kernel/ReProgress.h"

class ReMesh;

// As ReMesh::CalculateEdgesFromCorners, the corners read from `corners`
// (three per face, in face order; `count` must be three times the face
// count, else the mesh is left without edges and 0 returned).  release, when
// set, is called once the builder has read the corners, before the edge
// records are taken, so that their storage can go first; the corners are
// not read after it.  1 when built, 0 when stopped or refused.
int BuildMeshEdgesFromCorners(ReMesh& mesh, const int* corners, std::size_t count,
                              const std::function<void()>& release, const ReProgress& progress = ReProgress());
