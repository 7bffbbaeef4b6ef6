// The mesh fit with a stop of the caller's own, for fits that run inside a
// larger operation on a helper thread.
#pragma once

#include <functional>

#include "kernel/algo/SurfaceFitting.h"

// FitSurfaceToMesh, which also asks `stop` (on the thread that runs it)
// before each round, between the steps of a round and inside its long ones
// (the parameter map's and the net's factorisations, the parameter
// correction in slices).  A stop ends it Stopped: with the last whole
// surface when there is one, else with none.
ReSurfaceFitResult FitSurfaceToMeshAsking(const ReMesh& mesh, const ReSurfaceFitParams& params,
                                          const std::function<bool()>& stop);
